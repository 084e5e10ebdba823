#include "engine/UriKeys.h"

#include <cstring>
#include <initializer_list>

#include "engine/EngineGlue.h"
#include "engine/KeyPragmas.h"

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
    char* key = Parameter(parsed, "key");
    char* hexKey = Parameter(parsed, "hexkey");
    if (key == nullptr && hexKey == nullptr) return SQLITE_OK;
    const bool both = key != nullptr && hexKey != nullptr;
    char* copy = both ? nullptr : sqlite3_mprintf("%s", key != nullptr ? key : hexKey);
    // Every copy of the URI the connection holds: the parsed one and the
    // main database's filename, which the pager keeps for its lifetime.
    const char* kept = sqlite3_db_filename(db, "main");
    for (const char* name : {"key", "hexkey"}) {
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
    char* args[3] = {nullptr, const_cast<char*>(key != nullptr ? "key" : "hexkey"), copy};
    int rc = AnswerKeyPragma(db, true, args);  // wipes the copy
    sqlite3_free(copy);
    if (rc != SQLITE_OK) {
        zelEngineSetError(db, rc, args[0] != nullptr ? args[0] : sqlite3_errstr(rc));
        sqlite3_free(args[0]);
    }
    return rc;
}
