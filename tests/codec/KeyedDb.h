// A connection of the project's engine for the codec tests, given a key (or
// none) right after opening, as the database layer does.
#pragma once

#include <sqlite3.h>

#include <filesystem>
#include <string>

#include "engine/EngineKeys.h"

// The engine's own VFS of this platform, which the codec's VFS wraps.
#if defined(_WIN32)
inline constexpr char kPlatformVfs[] = "win32";
#else
inline constexpr char kPlatformVfs[] = "unix";
#endif

class KeyedDb {
  public:
    // Opens `path` (created when missing); with `key` non-null, sqlite3_key
    // with the key's bytes. `vfs` null: the engine's default VFS.
    explicit KeyedDb(const std::string& path, const char* key = nullptr,
                     const char* vfs = nullptr) {
        sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, vfs);
        sqlite3_busy_timeout(db_, 10000);
        if (key != nullptr)
            keyResult_ = sqlite3_key(db_, key, static_cast<int>(std::string(key).size()));
    }
    ~KeyedDb() { sqlite3_close(db_); }
    KeyedDb(const KeyedDb&) = delete;
    KeyedDb& operator=(const KeyedDb&) = delete;

    sqlite3* Handle() const { return db_; }
    int KeyResult() const { return keyResult_; }

    // Runs `sql`; answers the engine's result code (message in Error()).
    int Exec(const std::string& sql) {
        char* error = nullptr;
        const int rc = sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &error);
        error_ = error != nullptr ? error : "";
        sqlite3_free(error);
        return rc;
    }

    // The first column of the first row of `sql` as text; "" when there is
    // none or the statement fails (code in LastResult(), message in Error()).
    std::string Query(const std::string& sql) {
        sqlite3_stmt* statement = nullptr;
        std::string text;
        lastResult_ = sqlite3_prepare_v2(db_, sql.c_str(), -1, &statement, nullptr);
        if (lastResult_ == SQLITE_OK) {
            lastResult_ = sqlite3_step(statement);
            if (lastResult_ == SQLITE_ROW && sqlite3_column_text(statement, 0) != nullptr)
                text = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
            if (lastResult_ == SQLITE_ROW || lastResult_ == SQLITE_DONE) lastResult_ = SQLITE_OK;
        }
        error_ = lastResult_ == SQLITE_OK ? "" : sqlite3_errmsg(db_);
        sqlite3_finalize(statement);
        return text;
    }

    int LastResult() const { return lastResult_; }
    const std::string& Error() const { return error_; }

  private:
    sqlite3* db_ = nullptr;
    int keyResult_ = SQLITE_OK;
    int lastResult_ = SQLITE_OK;
    std::string error_;
};

// Runs `statements` on the database at `path` (under `key`, in WAL mode with
// no checkpoint) and leaves the file beside the log its commits wrote, as a
// crash leaves them: closing the connection would checkpoint and remove the
// log, so the file and its log are copied while it is open and put back after.
// Answers "" or the statements' error.
inline std::string LeaveLogAsCrashLeavesIt(const std::string& path, const char* key,
                                           const std::string& statements) {
    const std::string crash = path + ".crash";
    {
        KeyedDb db(path, key);
        if (db.Exec("PRAGMA journal_mode=WAL; PRAGMA wal_autocheckpoint=0;" + statements) !=
            SQLITE_OK)
            return db.Error();
        std::filesystem::copy_file(path, crash);
        std::filesystem::copy_file(path + "-wal", crash + "-wal");
    }
    std::filesystem::rename(crash, path);
    std::filesystem::rename(crash + "-wal", path + "-wal");
    return "";
}
