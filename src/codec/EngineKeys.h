/*
** The engine's key entry points, which a distribution's SQLite lacks.
**
** A key is a byte string (pass phrase) of which only the first 32 bytes count;
** it is turned into a derived key at once and never stored, shown or logged.
** A wrong or missing key is not detected here: the first statement that reads
** the database fails with SQLITE_NOTADB, "file is encrypted or is not a
** database".
**
** Besides these calls the engine answers the pragmas key='…', rekey='…',
** hexkey='…', hexrekey='…' (the key in hexadecimal) and
** activate_extensions='see-…', all on the main database. ATTACH takes a key
** with KEY '…' (text or blob; '' attaches plain; no KEY clause: the main
** database's keys when it is encrypted, plain otherwise; a number fails with
** "Invalid key value"). VACUUM keeps key and page size; VACUUM INTO writes
** the copy under the key of the database copied. Call from the thread that
** uses the connection, with no other call on it running.
*/
#pragma once

#include <sqlite3.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Encrypts the main database of `db` under `key` (`length` bytes): pages read
** are decrypted and pages written encrypted from now on. A null key or a
** length of 0 or less attaches nothing (a codec attached before stays). Call
** right after opening, before the first statement. Returns SQLITE_OK;
** SQLITE_MISUSE for a null connection; SQLITE_ERROR when the database was
** opened through a VFS other than the engine's default one, which cannot
** encrypt (nothing is attached then, and the message says so). */
int sqlite3_key(sqlite3* db, const void* key, int length);

/* Rewrites every page of the main database of `db` under `key` (`length`
** bytes) in one write transaction: encrypts a plain database, changes the key
** of an encrypted one, or, with a null key or a length of 0, decrypts it. A
** non-null key with a negative length is the key derived from an empty pass
** phrase. Without a key on a plain database nothing happens (SQLITE_OK).
**
** Returns SQLITE_OK, or the code of the failed step with its message on the
** connection: SQLITE_BUSY when other connections hold locks (after the busy
** handler gave up), SQLITE_NOTADB when the key in force does not fit the
** file, SQLITE_READONLY, an I/O error; SQLITE_ERROR inside an open transaction,
** while statements run, in WAL mode, with journal_mode OFF, or for a database
** that cannot be encrypted; SQLITE_MISUSE for a null connection. After a
** failure the transaction is rolled back and the database is read and written
** under its old key (or plain) as before. A crash before the commit leaves a
** hot journal that restores the old form. */
int sqlite3_rekey(sqlite3* db, const void* key, int length);

/* Accepted for compatibility; has no effect. */
void sqlite3_activate_see(const char* text);

/* The engine's codec attachment for database `index` of `db` (0 main, 2 and
** up attached): with a key (not null, length > 0) a codec under that key;
** for an attached database and a negative length (an ATTACH without KEY) a
** copy of the main database's codec when that one encrypts; otherwise
** nothing. Nothing is attached to a slot without an open B-tree or to a file
** not opened through the engine's VFS. Returns SQLITE_OK. Call under the
** connection's mutex. */
int AttachCodec(sqlite3* db, int index, const void* key, int length);

/* Answers *key = null and *length = -1 for every database: no pass phrase is
** stored that could be handed out. */
void GetCodecKey(sqlite3* db, int index, void** key, int* length);

#ifdef __cplusplus
}
#endif
