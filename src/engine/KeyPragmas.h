// The key pragmas, answered where every pragma reaches the database file
// (SQLITE_FCNTL_PRAGMA, at prepare time): key='…' and hexkey='…' act as
// sqlite3_key, rekey='…' and hexrekey='…' as sqlite3_rekey, on the main
// database only (with another schema named they fail); activate_extensions=
// 'see-…' acts as sqlite3_activate_see. A key never appears in a message, and
// the pragma's copy of it is wiped once used.
#pragma once

#include <sqlite3.h>

// Answers the pragma in `args` (the engine's SQLITE_FCNTL_PRAGMA array:
// [0] message out, [1] name, [2] value or null) for connection `db`, sent to
// its main database's file when `mainDatabase`, else to another's. Returns
// SQLITE_OK when answered, SQLITE_NOTFOUND for pragmas of others (and for the
// key pragmas without a value, which reveal nothing), or an error code with
// its message in args[0] (allocated with sqlite3_mprintf).
int AnswerKeyPragma(sqlite3* db, bool mainDatabase, char** args);
