/*
** Whether the frames of a write-ahead log are pages of the database beside
** it: the engine unit asks this before a log is read or checkpointed
** (sqlite_engine_log.c), with the frames decrypted under the database's key.
** A log made for another database, or under another key, is refused rather
** than read or copied into the file. C linkage; pure functions of the bytes,
** callable from any thread.
*/
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

/* Result codes of a refused log: extended codes of the engine's own, each
** with its own message (zelLogRefusalText). */
enum {
    ZEL_LOG_OTHER_PAGE_SIZE = 11 | (0x7a << 8),  /* SQLITE_CORRUPT: page size differs */
    ZEL_LOG_NOT_THIS_DATABASE = 26 | (0x7a << 8) /* SQLITE_NOTADB: frames not its pages */
};

/* The message of a refused log's code, or null for any other code. */
const char* zelLogRefusalText(int rc);

/* The page size named by the database header at the start of `page` (at
** least 100 bytes, as decrypted), or 0 when it is no database header. */
int zelLogHeaderPageSize(const unsigned char* page);

/* Nonzero when `page` (`pageSize` bytes, as decrypted) can be a page other
** than page 1 of a database of at most `pageCount` pages: a B-tree page with
** a consistent header, or a page whose first field is 0 or a page number
** (an overflow page, a freelist trunk, a zeroed free page). Bytes decrypted
** under another key pass by chance only (about 1 in 20,000). */
int zelLogIsOtherPage(const unsigned char* page, int pageSize, unsigned int pageCount);

#ifdef __cplusplus
}
#endif
