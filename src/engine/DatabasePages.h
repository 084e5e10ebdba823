// Reads and writes of an encrypted database file in any unit. The file's
// pages are transformed whole, each under its own page key, so a call is
// answered over the pages it covers: whole pages are transformed in the
// caller's buffer (reads) or page by page through the codec's buffer
// (writes); a part of a page is read whole, decrypted, and copied out or
// merged and encrypted again.
//
// Contract: `real` is the lower file; `pageSize` the database's page size
// (a power of two, 512 to 65536). Short reads are zero-filled and answer
// SQLITE_IOERR_SHORT_READ as the lower file does; bytes of the file that do
// not fill a 16-byte block cannot be decrypted and read as zeros. A failed
// cipher fails the call (SQLITE_IOERR_READ, SQLITE_IOERR_WRITE) and nothing is
// written then. The caller serialises calls on one codec.
#pragma once

#include <sqlite3.h>

class Codec;

// The page size a database header announces in its bytes 16 and 17, or 0
// when they do not name one or the header does not start with the database
// magic. `header` holds at least 18 bytes.
int HeaderPageSize(const unsigned char* header);

// The page size in page 1's header as the codec reads it (decrypted under
// the read key, or plain), or 0 when the file holds no valid header (empty,
// shorter than the header, or under another key) or could not be read: then
// *failure holds the lower file's error code (SQLITE_OK otherwise).
int StoredPageSize(Codec& codec, sqlite3_file* real, int* failure);

// Reads `amount` bytes at `offset` of a database file whose pages stand
// under the codec's read key.
int ReadPages(Codec& codec, sqlite3_file* real, int pageSize, unsigned char* out, int amount,
              sqlite3_int64 offset);

// Writes `amount` bytes at `offset`, encrypted under the codec's write key.
// A part of a page is merged into the covering page as the file holds it
// (bytes past the end of the file count as zeros); that needs the page
// under the key it is written with, so it is refused (SQLITE_IOERR_WRITE)
// while the key changes.
int WritePages(Codec& codec, sqlite3_file* real, int pageSize, const unsigned char* data,
               int amount, sqlite3_int64 offset);
