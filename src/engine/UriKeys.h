// Keys given in a database's `file:` URI: `key=` (the text's bytes) and
// `hexkey=` (hexadecimal digits), as the key pragmas take them. The engine
// applies them to the main database when it opens the connection, and the
// key's text is then overwritten in every copy of the URI the engine holds
// (sqlite3_uri_parameter and sqlite3_db_filename answer the filler after
// that), so the key stays in no buffer of the connection.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// Keys the main database of `db` from the parameters of `parsed` (the
// engine's parsed copy of the name opened) and wipes them there and in the
// main database's filename. SQLITE_OK when no key is given or the key was
// applied; otherwise the error code, with its message on the connection (a
// key that cannot be applied fails the open).
int zelCodecUriKey(struct sqlite3* db, const char* parsed);

#ifdef __cplusplus
}
#endif
