/*
** What zel-sqlite3 adds to SQLite's shell around keys (ShellKeys.c).
*/
#pragma once

#include <stddef.h>

/* The longest pass phrase, in bytes, that the key derivation uses whole:
** longer ones count only up to here. */
enum { ZEL_SHELL_KEY_BYTES = 32 };

/* What the statement text [sql, end) asks of a key: the pragma it is (0 when
** it is none of key, hexkey, rekey, hexrekey) and the length of the key it
** gives, in bytes (hexadecimal digits decoded). */
typedef struct ZelKeyPragma {
    int IsKey;       /* key or hexkey */
    int IsRekey;     /* rekey or hexrekey */
    size_t KeyBytes; /* the length of the key given */
} ZelKeyPragma;

/* Reads the key pragma, if any, that the statement text [sql, end) starts
** with. Returns nonzero when it is one. */
int zelReadKeyPragma(const char* sql, const char* end, ZelKeyPragma* pragma);

/* Nonzero when `line` names a key: a key pragma or an ATTACH with KEY (it
** would put the key into the history file in clear). */
int zelLineNamesKey(const char* line);

/* The shell's help about keys, printed after its own -help text. */
void zelPrintKeyHelp(void);
