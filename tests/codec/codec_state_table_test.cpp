// Every key operation in every engine state: each cell of states x
// operations, on a plain and on an encrypted database, either completes or is
// refused with SQLITE_ERROR/SQLITE_MISUSE and a message, changing nothing.
// Afterwards exactly one key opens each database file of the folder with
// every row intact, and no file of an encrypted database (main, journal, log,
// attached, copies) holds a byte of plaintext.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "codec/KeyedDb.h"
#include "engine/EngineKeys.h"
#include "support/TempDir.h"

namespace {

constexpr char kMarker[] = "PLAINTEXT-MARKER";
constexpr int kRows = 60;
constexpr const char* kKeys[] = {nullptr, "old", "new", "okey", "dkey", "skey"};

std::string Fill(int pageSize) {
    return "PRAGMA page_size=" + std::to_string(pageSize) +
           ";CREATE TABLE t(id INTEGER PRIMARY KEY, note TEXT);"
           "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
           std::to_string(kRows) + ") INSERT INTO t SELECT i, printf('" + kMarker +
           " %d %080d', i, i) FROM n;";
}

void MakeDb(const std::string& path, const char* key, int pageSize) {
    KeyedDb db(path, key);
    ASSERT_EQ(db.Exec("PRAGMA synchronous=OFF;" + Fill(pageSize)), SQLITE_OK) << db.Error();
}

// True when `key` opens the file with a sound structure and every row made
// by Fill in place.
bool OpensIntact(const std::string& path, const char* key) {
    KeyedDb db(path, key);
    return db.Query("PRAGMA integrity_check") == "ok" &&
           db.Query("SELECT count(*) FROM t WHERE id <= " + std::to_string(kRows) +
                    " AND note = printf('" + kMarker + " %d %080d', id, id)") ==
               std::to_string(kRows);
}

// One connection of a cell, opened with the flavour's key.
struct Cell {
    const TempDir& Dir;
    const char* MainKey;  // the flavour's key: null plain
    sqlite3* Db;          // the connection the state was set up on
    std::string Main() const { return Dir.File("main.db"); }
};

struct Outcome {
    int Rc;
    std::string Message;
};

Outcome Exec(sqlite3* db, const std::string& sql) {
    char* error = nullptr;
    const int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error);
    Outcome outcome{rc, error != nullptr ? error : ""};
    sqlite3_free(error);
    return outcome;
}

// A backup from `source` ("main" of that connection) into `dest`'s "main".
Outcome Backup(sqlite3* dest, sqlite3* source) {
    sqlite3_backup* backup = sqlite3_backup_init(dest, "main", source, "main");
    if (backup == nullptr) return {sqlite3_errcode(dest), sqlite3_errmsg(dest)};
    int rc = sqlite3_backup_step(backup, -1);
    const std::string message = rc == SQLITE_DONE ? "" : sqlite3_errmsg(dest);
    const int finished = sqlite3_backup_finish(backup);
    return {rc == SQLITE_DONE ? finished : rc, message};
}

struct Operation {
    const char* Name;
    std::function<Outcome(Cell&)> Run;
    const char* Copy;  // a file it writes that must stand under main's key, if any
};

// A database of its own in the cell's folder for the backups, under `key`.
std::unique_ptr<KeyedDb> Other(Cell& cell, const char* name, const char* key, int pageSize) {
    MakeDb(cell.Dir.File(name), key, pageSize);
    return std::make_unique<KeyedDb>(cell.Dir.File(name), key);
}

const std::vector<Operation>& Operations() {
    static const std::vector<Operation> kOperations = {
        {"key", [](Cell& c) { return Exec(c.Db, "PRAGMA key='new'"); }, nullptr},
        {"re-key to a key", [](Cell& c) { return Exec(c.Db, "PRAGMA rekey='new'"); }, nullptr},
        {"re-key to plain", [](Cell& c) { return Exec(c.Db, "PRAGMA rekey=''"); }, nullptr},
        {"re-key of temp", [](Cell& c) { return Exec(c.Db, "PRAGMA temp.rekey='new'"); }, nullptr},
        {"ATTACH with KEY",
         [](Cell& c) {
             return Exec(c.Db, "ATTACH '" + c.Dir.File("other.db") +
                                   "' AS o KEY 'okey'; CREATE TABLE o.t AS SELECT * FROM t; "
                                   "DETACH o");
         },
         nullptr},
        {"ATTACH without KEY",
         [](Cell& c) {
             return Exec(c.Db, "ATTACH '" + c.Dir.File("other.db") +
                                   "' AS o; CREATE TABLE o.t AS SELECT * FROM t; DETACH o");
         },
         "other.db"},
        {"ATTACH without KEY through another VFS",
         [](Cell& c) {
             return Exec(c.Db, "ATTACH 'file:" + c.Dir.File("other.db") + "?vfs=" + kPlatformVfs +
                                   "' AS o; CREATE TABLE o.t AS SELECT * FROM t; "
                                   "DETACH o");
         },
         "other.db"},
        {"VACUUM", [](Cell& c) { return Exec(c.Db, "PRAGMA page_size=1024; VACUUM"); }, nullptr},
        {"VACUUM INTO",
         [](Cell& c) { return Exec(c.Db, "VACUUM INTO '" + c.Dir.File("copy.db") + "'"); },
         "copy.db"},
        {"VACUUM INTO through another VFS",
         [](Cell& c) {
             return Exec(
                 c.Db, "VACUUM INTO 'file:" + c.Dir.File("copy.db") + "?vfs=" + kPlatformVfs + "'");
         },
         "copy.db"},
        {"backup to an encrypted file, same page size",
         [](Cell& c) { return Backup(Other(c, "dest.db", "dkey", 4096)->Handle(), c.Db); },
         nullptr},
        {"backup to an encrypted file, other page size",
         [](Cell& c) { return Backup(Other(c, "dest.db", "dkey", 1024)->Handle(), c.Db); },
         nullptr},
        {"backup from an encrypted file, same page size",
         [](Cell& c) { return Backup(c.Db, Other(c, "source.db", "skey", 4096)->Handle()); },
         nullptr},
        {"backup from an encrypted file, other page size",
         [](Cell& c) { return Backup(c.Db, Other(c, "source.db", "skey", 1024)->Handle()); },
         nullptr},
    };
    return kOperations;
}

struct EngineState {
    const char* Name;
    const char* Setup;   // on the cell's connection, after the key
    const char* Finish;  // after the operation (its failure is not the cell's)
    bool SharedCache;    // a second connection shares the cache
    const char* Other;   // run by a second connection of its own (null: none),
                         // which stays open until the cell's end
    const char* Later;   // then on the cell's connection again
    bool HotLog;         // the file starts with a log left by a crash
};
constexpr char kWal[] = "PRAGMA journal_mode=WAL; PRAGMA wal_autocheckpoint=0;";
constexpr char kRead[] = "BEGIN; SELECT count(*) FROM t;";
constexpr char kWrite[] = "BEGIN; INSERT INTO t(note) VALUES ('PLAINTEXT-MARKER in flight');";
constexpr EngineState kStates[] = {
    {"autocommit", "", "", false, nullptr, "", false},
    {"read transaction", kRead, "COMMIT", false, nullptr, "", false},
    {"write transaction", kWrite, "COMMIT", false, nullptr, "", false},
    {"savepoint", "SAVEPOINT s; INSERT INTO t(note) VALUES ('PLAINTEXT-MARKER in flight');",
     "RELEASE s", false, nullptr, "", false},
    {"exclusive locking, pages cached", "PRAGMA locking_mode=EXCLUSIVE; SELECT count(*) FROM t;",
     "", false, nullptr, "", false},
    {"WAL open", "PRAGMA journal_mode=WAL; SELECT count(*) FROM t;", "", false, nullptr, "", false},
    {"WAL, a read transaction", "PRAGMA journal_mode=WAL; BEGIN; SELECT count(*) FROM t;", "COMMIT",
     false, nullptr, "", false},
    {"WAL, a write transaction",
     "PRAGMA journal_mode=WAL; BEGIN; INSERT INTO t(note) VALUES ('PLAINTEXT-MARKER in flight');",
     "COMMIT", false, nullptr, "", false},
    {"WAL, a reader in another connection", kWal, "", false, kRead,
     "INSERT INTO t(note) VALUES ('PLAINTEXT-MARKER logged')", false},
    {"WAL, a checkpoint stopped at another connection's reader", kWal, "", false, kRead,
     "INSERT INTO t(note) VALUES ('PLAINTEXT-MARKER logged'); PRAGMA wal_checkpoint;", false},
    {"WAL, a writer in another connection", kWal, "", false, kWrite, "", false},
    {"WAL, a log left by a crash", "SELECT count(*) FROM t", "", false, nullptr, "", true},
    {"journal DELETE", "PRAGMA journal_mode=DELETE", "", false, nullptr, "", false},
    {"journal TRUNCATE", "PRAGMA journal_mode=TRUNCATE", "", false, nullptr, "", false},
    {"journal PERSIST", "PRAGMA journal_mode=PERSIST", "", false, nullptr, "", false},
    {"journal MEMORY", "PRAGMA journal_mode=MEMORY", "", false, nullptr, "", false},
    {"journal OFF", "PRAGMA journal_mode=OFF", "", false, nullptr, "", false},
    {"synchronous OFF", "PRAGMA synchronous=OFF", "", false, nullptr, "", false},
    {"query_only", "PRAGMA query_only=1", "PRAGMA query_only=0", false, nullptr, "", false},
    {"shared cache, two connections", "SELECT count(*) FROM t", "", true, nullptr, "", false},
};

sqlite3* Open(const std::string& path, const char* key, bool shared) {
    sqlite3* db = nullptr;
    sqlite3_open_v2(path.c_str(), &db,
                    SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE |
                        (shared ? SQLITE_OPEN_SHAREDCACHE : SQLITE_OPEN_PRIVATECACHE),
                    nullptr);
    sqlite3_busy_timeout(db, 2000);
    if (key != nullptr) sqlite3_key(db, key, static_cast<int>(std::strlen(key)));
    return db;
}

// The database file `path` names, for a journal, log or shared-memory file.
std::string DatabaseOf(const std::string& path) {
    for (const char* suffix : {"-journal", "-wal", "-shm"}) {
        const std::size_t n = std::strlen(suffix);
        if (path.size() > n && path.compare(path.size() - n, n, suffix) == 0)
            return path.substr(0, path.size() - n);
    }
    return path;
}

// Leaves the database at `path` (under `key`) in WAL mode with committed
// changes in a log that no checkpoint reached, as a crash leaves it.
void LeaveHotLog(const std::string& path, const char* key) {
    ASSERT_EQ(LeaveLogAsCrashLeavesIt(path, key,
                                      "UPDATE t SET note = note WHERE id % 2 = 0;"
                                      "INSERT INTO t(note) VALUES ('PLAINTEXT-MARKER logged');"),
              "");
}

// Checks the folder after a cell: the keys that open each database, and no
// plaintext in any file of an encrypted one. Answers the key of each
// database file by name ("" plain).
std::map<std::string, std::string> CheckFolder(const TempDir& dir) {
    std::map<std::string, std::string> keys;
    for (const auto& entry : std::filesystem::directory_iterator(dir.Path())) {
        const std::string path = entry.path().string();
        if (DatabaseOf(path) != path || std::filesystem::file_size(path) == 0) continue;
        std::vector<const char*> opening;
        for (const char* key : kKeys) {
            if (OpensIntact(path, key)) opening.push_back(key);
        }
        EXPECT_EQ(opening.size(), 1u) << path << ": keys that open it intact";
        if (opening.size() != 1) continue;
        const std::string key = opening[0] != nullptr ? opening[0] : "";
        keys[entry.path().filename().string()] = key;
        if (key.empty()) continue;
        for (const std::string& file : {path, path + "-journal", path + "-wal"}) {
            EXPECT_EQ(ReadFileBytes(file).find(kMarker), std::string::npos)
                << "plaintext in " << file << " of a database under " << key;
        }
    }
    return keys;
}

TEST(CodecStateTable, EveryOperationInEveryStateCompletesOrIsRefused) {
    int completed = 0, refused = 0;
    for (const char* flavour : {static_cast<const char*>(nullptr), "old"}) {
        for (const EngineState& state : kStates) {
            for (const Operation& operation : Operations()) {
                SCOPED_TRACE(std::string(flavour != nullptr ? "encrypted" : "plain") + ", " +
                             state.Name + ", " + operation.Name);
                TempDir dir;
                MakeDb(dir.File("main.db"), flavour, 4096);
                if (state.HotLog) LeaveHotLog(dir.File("main.db"), flavour);
                sqlite3* db = Open(dir.File("main.db"), flavour, state.SharedCache);
                sqlite3* second = state.SharedCache || state.Other != nullptr
                                      ? Open(dir.File("main.db"), flavour, state.SharedCache)
                                      : nullptr;
                ASSERT_EQ(Exec(db, state.Setup).Rc, SQLITE_OK) << sqlite3_errmsg(db);
                if (second != nullptr) {
                    const char* setup = state.Other != nullptr ? state.Other : state.Setup;
                    ASSERT_EQ(Exec(second, setup).Rc, SQLITE_OK) << sqlite3_errmsg(second);
                }
                ASSERT_EQ(Exec(db, state.Later).Rc, SQLITE_OK) << sqlite3_errmsg(db);
                Cell cell{dir, flavour, db};
                const Outcome outcome = operation.Run(cell);
                Exec(db, state.Finish);
                if (state.Other != nullptr) Exec(second, "COMMIT");
                Exec(db, "INSERT INTO t(note) VALUES ('PLAINTEXT-MARKER after')");
                sqlite3_close(second);
                sqlite3_close(db);
                std::map<std::string, std::string> keys = CheckFolder(dir);
                const std::string mainKey = keys["main.db"];
                if (outcome.Rc == SQLITE_OK) {
                    // A copy made without being asked for a key stands under
                    // main's: plaintext there would be a leak.
                    if (operation.Copy != nullptr && keys.count(operation.Copy) != 0) {
                        EXPECT_EQ(keys[operation.Copy], mainKey) << operation.Copy;
                    }
                    ++completed;
                    continue;
                }
                ++refused;
                // Besides the codec's refusals, the engine's own: a backup
                // source written by its connection (busy), a WAL destination
                // of another page size (read-only).
                EXPECT_TRUE(outcome.Rc == SQLITE_ERROR || outcome.Rc == SQLITE_MISUSE ||
                            outcome.Rc == SQLITE_BUSY || outcome.Rc == SQLITE_READONLY)
                    << outcome.Rc << " " << outcome.Message;
                EXPECT_FALSE(outcome.Message.empty());
                EXPECT_EQ(mainKey, flavour != nullptr ? flavour : "") << "a refusal changed it";
            }
        }
    }
    std::printf("state table: %d cells completed, %d refused\n", completed, refused);
}

}  // namespace
