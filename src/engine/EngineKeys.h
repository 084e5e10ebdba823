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
** "Invalid key value"; no KEY clause for a file that cannot be encrypted
** under an encrypted main database is refused). VACUUM keeps key and page
** size; VACUUM INTO writes the copy under the key of the database copied.
** The backup API copies pages as they read: into a destination without a key
** the copy is plain, by request; into an encrypted destination of another
** page size it is refused. Under EXPLAIN the key pragmas are refused (they
** act while prepared). Call from the thread that uses the connection, with no
** other call on it running; the codec of a database other connections share
** changes only under its B-tree's mutex.
*/
#pragma once

#include <sqlite3.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Encrypts the main database of `db` under `key` (`length` bytes): pages read
** are decrypted and pages written encrypted from now on. A null key or a
** length of 0 attaches nothing (a codec attached before stays). Call
** right after opening, before the first statement; a key that turned out
** wrong (the first statement failed) may be corrected by another call.
** Returns SQLITE_OK; SQLITE_MISUSE for a null connection, and for a key with
** a negative length (nothing changed: most of the engine's calls read such a
** length as "up to the terminating zero", which a key has not); SQLITE_ERROR, with
** its message on the connection and nothing changed, when the database was
** opened through a VFS that cannot encrypt, inside a transaction,
** while other connections share its cache, or when it was already read under
** another key (giving the same key again changes nothing). */
int sqlite3_key(sqlite3* db, const void* key, int length);

/* Rewrites every page of the main database of `db` under `key` (`length`
** bytes) in one write transaction: encrypts a plain database, changes the key
** of an encrypted one, or, with a null key or a length of 0, decrypts it. A
** key with a negative length is refused as by sqlite3_key (SQLITE_MISUSE,
** nothing changed). Without a key on a plain database nothing happens
** (SQLITE_OK).
**
** Returns SQLITE_OK, or the code of the failed step with its message on the
** connection: SQLITE_BUSY when other connections hold locks (after the busy
** handler gave up), SQLITE_NOTADB when the key in force does not fit the
** file, SQLITE_READONLY, an I/O error; SQLITE_ERROR inside an open transaction,
** while statements run, with journal_mode OFF or MEMORY, while other
** connections share its cache, or for a database that cannot be encrypted;
** SQLITE_MISUSE for a null connection. A journal kept after the commit
** (journal_mode PERSIST, exclusive locking) is truncated. After a failure the
** transaction is rolled back and the database is read and written under its
** old key (or plain) as before. A crash before the commit leaves a hot
** journal that restores the old form.
**
** In WAL mode the database leaves WAL for the rewrite (its log checkpointed
** into the file and removed, which takes an exclusive lock: while other
** connections use the database, SQLITE_BUSY or SQLITE_ERROR with "cannot
** change the key of a database in WAL mode while other connections use it",
** nothing changed) and returns to WAL after it, so no frame under the old
** key, or plain, outlives the change. A crash part-way leaves the database in
** the rollback-journal mode, under the old key or the new one. */
int sqlite3_rekey(sqlite3* db, const void* key, int length);

/* sqlite3_key and sqlite3_rekey for the database named `name` ("main",
** "temp" or the name given to ATTACH; null: "main"). sqlite3_key_v2 on an
** attached database acts as ATTACH ... KEY would have; on "temp", which lives
** in memory, it changes nothing. An unknown name fails with SQLITE_ERROR. */
int sqlite3_key_v2(sqlite3* db, const char* name, const void* key, int length);
int sqlite3_rekey_v2(sqlite3* db, const char* name, const void* key, int length);

/* Accepted for compatibility; has no effect. */
void sqlite3_activate_see(const char* text);

#ifdef __cplusplus
}
#endif
