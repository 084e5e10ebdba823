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
** not switch to write-ahead logging (the log would hold plain pages). */
int zelFileIsEncrypted(sqlite3_file* file);

/* Nonzero when database `index` of `db` can be encrypted: its file was opened
** through the codec's VFS shim, or it has no file at all (in memory). */
int zelCodecCanEncrypt(sqlite3* db, int index);

/* The message for a key given to a database that cannot be encrypted. */
extern const char zelCannotEncryptMessage[];

/* Gives database `to` of `db` a copy of the codec of database `from`, or no
** codec when `from` is not encrypted. SQLITE_OK; SQLITE_NOMEM; SQLITE_ERROR
** when `from` is encrypted and `to` cannot be (its pages would go out in
** clear). Call under the connection's mutex. */
int zelCodecShare(sqlite3* db, int from, int to);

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

/* The engine's lock page for `pageSize`: the page holding the pending byte
** (at 1 GiB unless a test has moved it), which the pager never stores. */
unsigned int zelEngineLockPage(int pageSize);

/* Re-writes every page of database `index` in one write transaction: each
** page (the lock page excepted) is read, journalled and written back at the
** commit, so that it passes the database file's codec once each way. Refused
** (SQLITE_ERROR) inside an open transaction, while statements run, and in
** WAL mode or with journal_mode OFF. Once the transaction has begun,
** `start(arg)` gives the codec its new keys (a code other than SQLITE_OK
** fails the rewrite); on any failure after it `restore(arg)` puts the old
** keys back before the transaction is rolled back. Returns the failed step's
** code (also set on the connection with its message), SQLITE_OK on success.
** Call under the connection's mutex. */
int zelEngineRewritePages(sqlite3* db, int index, int (*start)(void*), void (*restore)(void*),
                          void* arg);

#ifdef __cplusplus
}
#endif
