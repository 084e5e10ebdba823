/*
** Everything that crosses the engine boundary, in one list: the engine unit
** (sqlite_engine.c, the only code that sees the engine's internals), the
** project's patches inside the engine (engine-patches/, which carry only call
** sites), and the codec (C++). C linkage throughout. The engine unit includes
** this header before the amalgamation, so every call site in a patch is
** checked against the declaration here.
**
** Threading: unless said otherwise, call under the connection's mutex.
*/
#pragma once

#ifdef ZEL_ENGINE_UNIT
/* Included before the amalgamation, which brings sqlite3.h itself (and
** defines what the header only declares). */
typedef struct sqlite3 sqlite3;
typedef struct sqlite3_file sqlite3_file;
typedef struct sqlite3_value sqlite3_value;
typedef struct sqlite3_vfs sqlite3_vfs;
#else
#include <sqlite3.h>
#endif

#include "engine/LogPages.h"
#include "engine/UriKeys.h"

#ifdef __cplusplus
extern "C" {
#endif

/* What the engine knows about one database of a connection when its key is
** to change (Codec's transitions decide on it). */
typedef struct ZelEngineFacts {
    int InTransaction;     /* a transaction is open on it (any connection sharing its cache) */
    int StatementsRunning; /* statements of the connection are running */
    int SharedWithOthers;  /* other connections share its page cache */
    int ReadUnderKey;      /* its pages were read and accepted under the key in force */
    int JournalMode;       /* ZEL_JOURNAL_*; WAL also when its log is open */
} ZelEngineFacts;

/* The engine's journal modes, by the engine's own numbers. */
enum {
    ZEL_JOURNAL_DELETE = 0,
    ZEL_JOURNAL_PERSIST = 1,
    ZEL_JOURNAL_OFF = 2,
    ZEL_JOURNAL_TRUNCATE = 3,
    ZEL_JOURNAL_MEMORY = 4,
    ZEL_JOURNAL_WAL = 5
};

/* ==== the codec, called by the engine unit and the patches ================ */

/* Registers the engine's codec VFS as the default VFS, wrapping the default
** VFS found (the platform's). Called by sqlite3_initialize() before it marks
** the engine initialised, so no database is ever opened without it; safe to
** call again (after sqlite3_shutdown() the platform VFS is default again).
** Returns an SQLite result code. */
int zelCodecVfsRegister(void);

/* Nonzero when the database file has a codec that transforms pages: such a
** file must not take pages of another page size from a backup. */
int zelFileIsEncrypted(sqlite3_file* file);

/* Nonzero when files opened through `vfs` can be encrypted. */
int zelCodecVfsCanEncrypt(sqlite3_vfs* vfs);

/* The message for a key given to a database that cannot be encrypted. */
extern const char zelCannotEncryptMessage[];

/* Gives database `to` of `db` a copy of the key of database `from`, or no
** codec when `from` is plain. SQLITE_OK; SQLITE_NOMEM; SQLITE_ERROR when
** `from` is encrypted and `to` cannot be (its pages would go out in clear). */
int zelCodecShare(sqlite3* db, int from, int to);

/* The engine's codec attachment for database `index` of `db` (0 main, 2 and
** up attached): with a key (not null, length > 0) a codec under that key;
** for an attached database and a negative length (an ATTACH without KEY) the
** main database's key when that one is encrypted; otherwise nothing. Returns
** SQLITE_OK, or an error code with its message on the connection when the
** key cannot be given (see Codec's transitions; a file that cannot be
** encrypted under an encrypted main database). */
int AttachCodec(sqlite3* db, int index, const void* key, int length);

/* Answers *key = null and *length = -1 for every database: no pass phrase is
** stored that could be handed out. ATTACH without a KEY clause passes that
** answer on to AttachCodec, which reads it as "the main database's key". */
void GetCodecKey(sqlite3* db, int index, void** key, int* length);

/* The engine is about to write `count` pages (at most ZEL_PAGES_AHEAD) of
** `pageSize` bytes to the database file `file`, pages[0] (page
** pageNumbers[0]) first: the codec may encrypt them now, side by side, and
** store each from that image when it comes. Changes nothing the engine sees;
** ignored for other files. */
enum { ZEL_PAGES_AHEAD = 8 };
void zelCodecEncryptAhead(sqlite3_file* file, int pageSize, const void* const* pages,
                          const unsigned int* pageNumbers, int count);

/* ---- the write-ahead log ---------------------------------------------------
** Every frame stores its page as the database file would store it (under the
** codec's write key, or plain), so that the log's checksums, which the engine
** computes over what it writes, cover the stored image, and a checkpoint
** copies frames into the database file unchanged. */

/* The file controls of the codec VFS, which VFSes stacked above pass down as
** every file control they do not know:
** - ZEL_FCNTL_CODEC_FILE, answered only by a database file opened through the
**   codec VFS, with that file (the argument: a sqlite3_file**): how the codec
**   tells its own files, through any stack of VFSes, and how a database's
**   journal and log find its codec;
** - ZEL_FCNTL_JOURNAL_OF, sent to a main journal the engine has opened, with
**   the database file the engine holds for it (the argument). */
enum { ZEL_FCNTL_CODEC_FILE = 0x7a656c01, ZEL_FCNTL_JOURNAL_OF = 0x7a656c02 };

/* The engine opened the database file `file` (as it holds it): a codec VFS
** file below it learns that the engine's file controls reach it, which an
** encrypted database needs to be written (its journal and log find the codec
** that way). */
void zelCodecDatabaseOpened(sqlite3_file* file);

/* The codec VFS's file below `database`, the engine's database file (through
** ZEL_FCNTL_CODEC_FILE), or null when none answers: its log is then plain (the
** codec VFS never lets an encrypted database that the engine cannot reach be
** written). */
sqlite3_file* zelCodecLogFile(sqlite3_file* database);

/* The image a frame stores for page `pageNumber` (`page`, `pageSize` bytes)
** of the database whose codec file is `file`: `page` itself when the pages
** are stored plain, an encrypted copy valid until the next call on that file,
** or null when the cipher failed (nothing may be written). */
const void* zelCodecFrameImage(sqlite3_file* file, unsigned int pageNumber, const void* page,
                               int pageSize);

/* A frame's image read back into `page`, decrypted in place: under the key of
** the committed pages, or (`ownTransaction`) under the key of the pages the
** open write transaction writes. SQLITE_OK or SQLITE_IOERR_READ. */
int zelCodecFrameRead(sqlite3_file* file, unsigned int pageNumber, void* page, int pageSize,
                      int ownTransaction);

/* A checkpoint is about to write the frame image in `page` to the database
** file: decrypted in place so that the write stores exactly that image.
** SQLITE_OK or SQLITE_IOERR_READ. */
int zelCodecFrameToDatabase(sqlite3_file* file, unsigned int pageNumber, void* page, int pageSize);

/* Writes `amount` bytes at `offset` to the file below the codec VFS's
** database file `file` as they are, when its codec transforms pages: they are
** an image stored under it already. SQLITE_NOTFOUND when it does not (the
** caller writes them through the file as usual). */
int zelCodecWriteStored(sqlite3_file* file, const void* image, int amount, long long offset);

/* As zelCodecEncryptAhead, for pages about to be written as frames. */
void zelCodecFramesAhead(sqlite3_file* file, int pageSize, const void* const* pages,
                         const unsigned int* pageNumbers, int count);

/* ==== the engine unit, called by the codec ================================= */

/* The file of database `index` of `db` and, in *btree, its B-tree; null (and
** *btree null) when the index is out of range or the slot has no open
** B-tree. */
sqlite3_file* zelEngineDatabaseFile(sqlite3* db, int index, void** btree);

/* The index of the database named `name` ("main", "temp" or an attached
** name; null: "main") on `db`, or -1 when there is none by that name. */
int zelEngineDatabaseIndex(sqlite3* db, const char* name);

/* Sets the connection's error code and message, as the engine's own calls do. */
void zelEngineSetError(sqlite3* db, int rc, const char* message);

/* Takes (Enter) and gives back (Leave) the mutex of database `index`'s B-tree,
** which serialises every connection sharing its cache: the codec of a shared
** database changes only under it. No-ops for a slot without a B-tree. */
void zelEngineEnter(sqlite3* db, int index);
void zelEngineLeave(sqlite3* db, int index);

/* Nonzero when database `index` of `db` is only read: PRAGMA query_only, a
** read-only connection (mode=ro, SQLITE_OPEN_READONLY) or a read-only file. */
int zelEngineIsReadOnly(sqlite3* db, int index);

/* Fills `facts` for database `index` of `db`. Call between zelEngineEnter and
** zelEngineLeave. */
void zelEngineFacts(sqlite3* db, int index, ZelEngineFacts* facts);

/* After a key was given to database `index` while nothing was read under
** it: drops the page cache (pages read under another key must not be written
** back under this one) and takes the page size from page 1's header as the
** codec now decrypts it, when no transaction is open and the header is valid
** (before a key the engine took it from the encrypted header, which is
** noise). Call between zelEngineEnter and zelEngineLeave. */
void zelEngineKeyChanged(sqlite3* db, int index);

/* The engine's lock page for `pageSize`: the page holding the pending byte
** (at 1 GiB unless a test has moved it), which the pager never stores. Any
** thread. */
unsigned int zelEngineLockPage(int pageSize);

/* Re-writes every page of database `index` in one write transaction: each
** page (the lock page excepted) is read, journalled and written back at the
** commit, so that it passes the database file's codec once each way.
** `begin(arg, facts)` is asked first with the facts before any transaction
** (and changes nothing); then, once the write transaction has begun (when the
** journal mode is known), asked again to give the codec its new keys. A code
** other than SQLITE_OK refuses, with the message `begin` set through
** zelEngineSetError. On any failure after the keys changed, `abandon(arg)`
** puts the old keys back before the transaction is rolled back; after the
** commit `commit(arg)` makes the new keys the file's. A journal that outlives
** the commit (journal_mode PERSIST, exclusive locking) is truncated, so that
** no page image under the old key, or plain, stays in it. With `toWal`, the
** same commit marks the database as one in WAL mode (as PRAGMA
** journal_mode=WAL would), so that the new key and the return to WAL are one
** step; the connection takes up WAL at once when it can read, else at its next
** read. Returns the failed step's code (also on the connection with its
** message), SQLITE_OK on success. */
int zelEngineRewritePages(sqlite3* db, int index, int toWal,
                          int (*begin)(void* arg, const ZelEngineFacts* facts, int started),
                          void (*abandon)(void* arg), void (*commit)(void* arg), void* arg);

/* ==== the engine unit, called from the patched engine ===================== */

/* sqlite3_initialize(), while it holds its mutex and before it marks the
** engine initialised: registers the codec VFS. */
int zelEngineInit(void);

/* ATTACH, after the attached file's B-tree is open and before its schema is
** read: gives database `index` its codec from the KEY value. On an error
** *pzErr holds the message (allocated with the engine's allocator). */
int zelEngineAttachKey(sqlite3* db, int index, sqlite3_value* key, char** pzErr);

/* VACUUM INTO, before the output file is opened: refuses (SQLITE_ERROR, the
** message in *pzErrMsg) when database `index` is encrypted and the file named
** `output` would be opened through a VFS that cannot encrypt, so that no
** output file is left behind. */
int zelEngineVacuumIntoCheck(sqlite3* db, int index, const char* output, char** pzErrMsg);

/* VACUUM INTO: the output file, attached as database `out`, is written under
** the codec of database `index`, the one copied (or plain when that one is). */
int zelEngineVacuumIntoKey(sqlite3* db, int index, int out, char** pzErrMsg);

/* VACUUM of database `index`: the page size the copy is given (0: the
** database's own). A page size requested with PRAGMA page_size is not used
** for an encrypted database, which keeps its page size (the codec's pages must
** stay where its page size puts them); a plain one takes it as with the stock
** engine. */
int zelEngineVacuumPageSize(sqlite3* db, int index);

/* sqlite3OsOpen(), after `file` was opened as `name` with `flags`: a main
** database file is made known to its codec (zelCodecDatabaseOpened); a main
** journal is told its database file (ZEL_FCNTL_JOURNAL_OF), which the
** engine's journal name leads to (sqlite3_database_file_object()). */
void zelEngineFileOpened(const char* name, sqlite3_file* file, int flags);

/* Nonzero when `name`, read from a hot journal, names a super-journal as the
** engine names them (the database's name, "-mj", eight or nine hexadecimal
** digits). The journal may have been written by anyone who can write the
** database's folder: the engine opens and removes no other file as a
** super-journal. */
int zelEngineIsSuperJournalName(const char* name);

/* The sorter's temporary files (this engine keeps temporary storage in
** memory): *file becomes a file held in memory, allocated with
** sqlite3_malloc (sqlite3OsCloseFree closes it), that reads and writes at any
** offset and reads zeros where nothing was written. SQLITE_OK, or
** SQLITE_NOMEM with *file null. See sqlite_engine_memfile.c. */
int zelEngineOpenMemoryFile(sqlite3_file** file);

/* The engine's internal objects the remaining call sites hand over. */
struct Btree;
struct Pager;
struct PgHdr;
struct Parse;
struct Vdbe;
struct Wal;

/* The log `wal` of a database (its codec file found by zelCodecLogFile when it
** opened): the image to write as the frame of page `pageNumber` (null: the
** cipher failed), a frame `frame` read back decrypted (`pageSize`: the
** database's, which a damaged log may contradict), a frame copied into
** the database file at `offset` by a checkpoint, and, before a frame of
** `page` is written, the pages of the list that follow it offered to the
** codec (zelCodecFramesAhead). */
const void* zelEngineFrameImage(struct Wal* wal, unsigned int pageNumber, const void* page);
int zelEngineFrameRead(struct Wal* wal, unsigned int frame, unsigned int pageNumber, void* page,
                       int pageSize);
int zelEngineFrameToDatabase(struct Wal* wal, unsigned int pageNumber, void* page,
                             long long offset);
void zelEngineFramesAhead(struct Wal* wal, struct PgHdr* page);

/* Before a read transaction reads the log `wal` (`checkpoint` 0) and before
** a checkpoint copies it (1): SQLITE_OK when the log belongs to its database,
** a ZEL_LOG_* code (LogPages.h) when it does not (it is then neither read nor
** copied nor removed), another code when it could not be looked at. See
** sqlite_engine_log.c. */
int zelEngineLogCheck(struct Wal* wal, int checkpoint);

/* The pager, writing `page` to its database file: offers the codec the page
** with the pages it will likely write next (zelCodecEncryptAhead): the rest
** of the list being written or, for a page spilled alone, the next pages the
** cache would spill. */
void zelEngineWriteAhead(struct Pager* pager, struct PgHdr* page);

/* The backup API, once both transactions are open: SQLITE_READONLY (with
** the message on `destDb`) when pages of `sourcePageSize` bytes would go into
** an encrypted destination of `destPageSize`; SQLITE_OK otherwise. */
int zelEngineBackupCheck(sqlite3* destDb, struct Btree* dest, int sourcePageSize, int destPageSize);

/* sqlite3_backup_finish(), after it set the destination connection's error
** code `rc`: puts the message of a refusal by zelEngineBackupCheck back. */
struct sqlite3_backup;
void zelEngineBackupFinished(struct sqlite3_backup* backup, int rc);

/* The pragma `name` with `value` (null: none) on database `index` being
** prepared by `parse`, before it reaches the files: nonzero when it is a key
** pragma or codec_version, answered here (a failure set on the parse), zero
** for the others. */
int zelEngineKeyPragma(struct Parse* parse, int index, const char* name, char* value);

/* The key pragmas and codec_version, answered for zelEngineKeyPragma
** (KeyPragmas.cpp): SQLITE_OK when answered (with the pragma's one-row
** result in *message when it has one), SQLITE_NOTFOUND for the other
** pragmas, or an error code with its message in *message. *message is
** allocated with sqlite3_mprintf. */
int zelCodecKeyPragma(sqlite3* db, int index, int explain, const char* name, char* value,
                      char** message);

#ifdef __cplusplus
}
#endif
