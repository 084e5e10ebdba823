/*
** The seam between the engine unit (sqlite_engine.c, the only code that sees
** the engine's internals) and the codec (C++). C linkage both ways.
*/
#pragma once

#include <sqlite3.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ---- provided by the codec, called by the engine unit -------------------- */

/* Registers the codec's VFS shim as the default VFS, wrapping the default
** VFS found. Called from sqlite3_initialize(); safe to call again (after
** sqlite3_shutdown() the platform VFS is default again). Returns an SQLite
** result code. */
int zelCodecVfsRegister(void);

/* Nonzero when the database file has a codec that encrypts: such a file must
** not switch to write-ahead logging (the log would hold plain pages) nor
** change its page size in VACUUM (the copy would go back in the old size). */
int zelFileIsEncrypted(sqlite3_file* file);

/* ---- provided by the engine unit, called by the codec -------------------- */

/* The file of database `index` of `db` and, in *btree, its B-tree; null (and
** *btree null) when the index is out of range or the slot has no open
** B-tree. Call under the connection's mutex. */
sqlite3_file* zelEngineDatabaseFile(sqlite3* db, int index, void** btree);

/* Sets the connection's error code and message, as the engine's own calls do. */
void zelEngineSetError(sqlite3* db, int rc, const char* message);

/* Brings the engine's page size for database `index` in line with the header
** of page 1 as the file's codec now decrypts it, when no transaction is open
** and that header is valid; otherwise changes nothing. Before a key is given
** the engine has taken the page size from the encrypted header, which is
** noise. Call under the connection's mutex. */
void zelEngineAdoptPageSize(sqlite3* db, int index);

#ifdef __cplusplus
}
#endif
