#include "engine/UriKeys.h"

#include <cstring>
#include <initializer_list>

#include "engine/EngineGlue.h"
#include "engine/KeyPragmaNames.h"

namespace {

constexpr char kBothKeys[] = "a URI takes key= or hexkey=, not both";
constexpr char kFiller = '*';

// The parameter `name` of `filename` as a writable pointer into the
// filename's own buffer, or null.
char* Parameter(const char* filename, const char* name) {
    if (filename == nullptr) return nullptr;
    return const_cast<char*>(sqlite3_uri_parameter(filename, name));
}

// The value's text overwritten in place. Its length stays (the parameter
// list behind it keeps its place), its bytes do not.
void Wipe(char* value) {
    if (value != nullptr) std::memset(value, kFiller, std::strlen(value));
}

}  // namespace

extern "C" int zelCodecUriKey(sqlite3* db, const char* parsed) {
    char* key = Parameter(parsed, ZEL_PRAGMA_KEY);
    char* hexKey = Parameter(parsed, ZEL_PRAGMA_HEXKEY);
    if (key == nullptr && hexKey == nullptr) return SQLITE_OK;
    const bool both = key != nullptr && hexKey != nullptr;
    char* copy = both ? nullptr : sqlite3_mprintf("%s", key != nullptr ? key : hexKey);
    // Every copy of the URI the connection holds: the parsed one and the
    // main database's filename, which the pager keeps for its lifetime.
    const char* kept = sqlite3_db_filename(db, "main");
    for (const char* name : {ZEL_PRAGMA_KEY, ZEL_PRAGMA_HEXKEY}) {
        Wipe(Parameter(parsed, name));
        Wipe(Parameter(kept, name));
    }
    if (both) {
        zelEngineSetError(db, SQLITE_ERROR, kBothKeys);
        return SQLITE_ERROR;
    }
    if (copy == nullptr) {
        zelEngineSetError(db, SQLITE_NOMEM, "out of memory");
        return SQLITE_NOMEM;
    }
    // The key pragma's own path: the same bytes, hexadecimal digits decoded,
    // the same messages; it wipes the copy.
    char* message = nullptr;
    const int rc = zelCodecKeyPragma(db, 0, 0, key != nullptr ? ZEL_PRAGMA_KEY : ZEL_PRAGMA_HEXKEY,
                                     copy, &message);
    sqlite3_free(copy);
    if (rc != SQLITE_OK)
        zelEngineSetError(db, rc, message != nullptr ? message : sqlite3_errstr(rc));
    sqlite3_free(message);
    return rc;
}
