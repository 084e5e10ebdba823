// Helpers shared by the database layer's own source files and by callers that
// run their own SQL on the layer's connection (the unlocker controller); not
// part of CaZelDatabase's interface.
#pragma once

#include <sqlite3.h>

#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "vcl/SysUtils.h"

namespace zeldb {

struct StatementFinalizer {
    void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
};

// A prepared statement, finalized when it goes out of scope, so that no path of
// an operation can leave it open and keep Close() from releasing the connection.
using Statement = std::unique_ptr<sqlite3_stmt, StatementFinalizer>;

// Prepares `text` (its byte length given) on `db`. Null when the engine refuses
// the text; the engine's message is then in sqlite3_errmsg(db).
// prepare_v2: a statement whose schema another workstation changed in between is
// prepared again by the engine instead of failing its first step.
inline Statement Prepare(sqlite3* db, std::string_view text) {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db, text.data(), static_cast<int>(text.size()), &statement, nullptr) !=
        SQLITE_OK) {
        sqlite3_finalize(statement);
        return nullptr;
    }
    return Statement(statement);
}

// The engine's message for the last failure on `db`, followed by the system's
// reason when the engine recorded one: "unable to open database file
// (permission denied)". For a user who must learn why, not only that.
UnicodeString EngineReason(sqlite3* db);

// True for a name that can stand unquoted in a statement as an identifier and
// inside a string literal: letters, digits and underscores, not starting with a
// digit, not empty. Names are written into statement texts as they are, so
// anything else (quotes, spaces, semicolons, comments) is refused before any SQL
// is built from it.
inline bool IsPlainIdentifier(const char* name) {
    if (name == nullptr || *name == '\0' || (*name >= '0' && *name <= '9')) return false;
    for (const char* c = name; *c != '\0'; ++c) {
        const bool letter = (*c >= 'A' && *c <= 'Z') || (*c >= 'a' && *c <= 'z');
        const bool digit = *c >= '0' && *c <= '9';
        if (!letter && !digit && *c != '_') return false;
    }
    return true;
}

// The engine reads a name that begins with "file:" as a URI, whose query can
// name another file, another VFS, or turn off locking. Paths given to the layer
// are always the names of files, so such a (relative) name is handed over as
// "./file:...", which names the same file and is no URI.
inline std::string PlainFileName(const char* path) {
    return std::strncmp(path, "file:", 5) == 0 ? std::string("./") + path : std::string(path);
}
inline UnicodeString PlainFileName(const UnicodeString& path) {
    return path.startsWith(QLatin1String("file:")) ? QStringLiteral("./") + path : path;
}

}  // namespace zeldb
