// A key call keeps its word: it answers SQLITE_OK with the new key fully in
// force (in WAL mode: WAL again), or an error that names its true reason, and
// then nothing changed: the old key opens the file intact, and its journal
// mode is what it was.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "codec/KeyedDb.h"
#include "codec/RekeyFixtures.h"
#include "reliability/FaultVfs.h"
#include "support/ChildProcess.h"
#include "support/TempDir.h"

namespace {

constexpr int kRows = 200;
constexpr int kWidth = 100;
constexpr char kOldKey[] = "old key";
constexpr char kMainOnly[] = "the key pragmas act on the main database only";
constexpr char kReadOnly[] = "attempt to write a readonly database";

void MakeWalDb(const std::string& path, int rows = kRows) {
    MakeRowsDb(path, kOldKey, rows, kWidth);
    KeyedDb db(path, kOldKey);
    ASSERT_EQ(db.Query("PRAGMA journal_mode=WAL"), "wal") << db.Error();
}

// Leaves `path` with committed changes in a log that no checkpoint reached,
// as a crash leaves it.
void LeaveHotLog(const std::string& path) {
    ASSERT_EQ(LeaveLogAsCrashLeavesIt(path, kOldKey, "UPDATE t SET note = note WHERE id % 2 = 0;"),
              "");
}

// Leaves `path` with the log its last connection kept by request.
void KeepLog(const std::string& path) {
    KeyedDb db(path, kOldKey);
    int persist = 1;
    ASSERT_EQ(sqlite3_file_control(db.Handle(), "main", SQLITE_FCNTL_PERSIST_WAL, &persist),
              SQLITE_OK);
    ASSERT_EQ(db.Exec("UPDATE t SET note = note WHERE id % 2 = 0"), SQLITE_OK) << db.Error();
}

std::string JournalModeUnder(const std::string& path, const char* key) {
    KeyedDb db(path, key);
    return db.Query("PRAGMA journal_mode");
}

// Each refused call, on an encrypted database in WAL mode: the code and the
// message it must answer.
TEST(CodecRekeyReasons, RefusalsNameTheirTrueReasonAndChangeNothing) {
    struct Case {
        const char* Name;
        const char* Uri;        // opened as "file:<path><Uri>"
        const char* Key;        // given right after opening (null: none)
        const char* Setup;      // on the connection, before the call
        bool HotLog;            // a crash left committed frames in the log
        bool KeptLog;           // the last connection kept its log (SQLITE_FCNTL_PERSIST_WAL)
        const char* Statement;  // the key call
        int Rc;
        const char* Message;
    };
    const Case kCases[] = {
        {"read-only connection", "?mode=ro", kOldKey, "", false, false, "PRAGMA rekey='new'",
         SQLITE_READONLY, kReadOnly},
        {"query_only", "", kOldKey, "PRAGMA query_only=1", false, false, "PRAGMA rekey='new'",
         SQLITE_READONLY, kReadOnly},
        {"query_only, to plain", "", kOldKey, "PRAGMA query_only=1", false, false,
         "PRAGMA rekey=''", SQLITE_READONLY, kReadOnly},
        {"temp.rekey", "", kOldKey, "", false, false, "PRAGMA temp.rekey='new'", SQLITE_ERROR,
         kMainOnly},
        {"temp.hexrekey", "", kOldKey, "", false, false, "PRAGMA temp.hexrekey='6e6577'",
         SQLITE_ERROR, kMainOnly},
        {"temp.key", "", kOldKey, "", false, false, "PRAGMA temp.key='new'", SQLITE_ERROR,
         kMainOnly},
        {"opened without its key, to plain", "", nullptr, "", false, false, "PRAGMA rekey=''",
         SQLITE_NOTADB, kNotADatabase},
        {"opened without its key, to a key", "", nullptr, "", false, false, "PRAGMA rekey='new'",
         SQLITE_NOTADB, kNotADatabase},
        {"wrong key, a log left by a crash", "", "wrong", "", true, false, "PRAGMA rekey='new'",
         SQLITE_NOTADB, kNotADatabase},
        {"wrong key, a log left by a crash, read first", "", "wrong",
         "SELECT count(*) FROM sqlite_schema", true, false, "PRAGMA rekey='new'", SQLITE_NOTADB,
         kNotADatabase},
        {"wrong key, a log kept by request", "", "wrong", "", false, true, "PRAGMA rekey='new'",
         SQLITE_NOTADB, kNotADatabase},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.Name);
        TempDir dir;
        const std::string path = dir.File("reasons.s3db");
        MakeWalDb(path);
        if (c.HotLog) LeaveHotLog(path);
        if (c.KeptLog) KeepLog(path);
        const std::string before = ReadFileBytes(path);
        const std::string logBefore = ReadFileBytes(path + "-wal");
        {
            sqlite3* db = nullptr;
            ASSERT_EQ(sqlite3_open_v2(("file:" + path + c.Uri).c_str(), &db,
                                      SQLITE_OPEN_READWRITE | SQLITE_OPEN_URI, nullptr),
                      SQLITE_OK);
            if (c.Key != nullptr) sqlite3_key(db, c.Key, static_cast<int>(std::strlen(c.Key)));
            sqlite3_exec(db, c.Setup, nullptr, nullptr, nullptr);
            EXPECT_EQ(sqlite3_exec(db, c.Statement, nullptr, nullptr, nullptr), c.Rc);
            EXPECT_STREQ(sqlite3_errmsg(db), c.Message);
            if (c.Key == nullptr) {
                // The key call says the same.
                EXPECT_EQ(sqlite3_rekey(db, nullptr, 0), c.Rc);
                EXPECT_STREQ(sqlite3_errmsg(db), c.Message);
            }
            sqlite3_close(db);
        }
        if (c.HotLog || c.KeptLog) {
            EXPECT_TRUE(ReadFileBytes(path) == before) << "the file was changed";
            EXPECT_TRUE(ReadFileBytes(path + "-wal") == logBefore) << "the log was changed";
        }
        EXPECT_TRUE(OpensIntact(path, kOldKey, kRows, kWidth));
        EXPECT_EQ(JournalModeUnder(path, kOldKey), "wal");
    }
}

// A disk that fills while the log is checkpointed before the rewrite: the
// disk's reason, not other connections.
TEST(CodecRekeyReasons, FullDiskGivesTheDisksReason) {
    TempDir dir;
    const std::string path = dir.File("full.s3db");
    FaultVfs vfs;
    MakeWalDb(path);
    {
        KeyedDb db(path, kOldKey);
        ASSERT_EQ(
            db.Exec("PRAGMA wal_autocheckpoint=0; UPDATE t SET note = note WHERE id % 3 = 0;"),
            SQLITE_OK)
            << db.Error();
        vfs.Arm({IoCall::Write, 1, true, SQLITE_FULL, false});
        const int rc = db.Exec("PRAGMA rekey='new'");
        vfs.Disarm();
        EXPECT_EQ(rc, SQLITE_FULL);
        EXPECT_EQ(db.Error(), "database or disk is full");
    }
    EXPECT_TRUE(OpensIntact(path, kOldKey, kRows, kWidth));
}

// A log kept by request (SQLITE_FCNTL_PERSIST_WAL) does not stand in the way:
// the re-key ends in WAL under exactly the new key, and the request stays.
TEST(CodecRekeyReasons, KeptLogIsReKeyedToo) {
    TempDir dir;
    const std::string path = dir.File("kept.s3db");
    MakeWalDb(path);
    {
        KeyedDb db(path, kOldKey);
        int persist = 1;
        ASSERT_EQ(sqlite3_file_control(db.Handle(), "main", SQLITE_FCNTL_PERSIST_WAL, &persist),
                  SQLITE_OK);
        ASSERT_EQ(db.Exec("UPDATE t SET note = note WHERE id % 2 = 0"), SQLITE_OK) << db.Error();
        EXPECT_EQ(db.Exec("PRAGMA rekey='new'"), SQLITE_OK) << db.Error();
        EXPECT_EQ(db.Query("PRAGMA journal_mode"), "wal");
        persist = -1;
        sqlite3_file_control(db.Handle(), "main", SQLITE_FCNTL_PERSIST_WAL, &persist);
        EXPECT_EQ(persist, 1) << "the request was given back";
        EXPECT_EQ(db.Exec("UPDATE t SET note = note WHERE id % 5 = 0"), SQLITE_OK) << db.Error();
    }
    EXPECT_TRUE(OpensIntact(path, "new", kRows, kWidth));
    EXPECT_FALSE(OpensIntact(path, kOldKey, kRows, kWidth));
    EXPECT_EQ(JournalModeUnder(path, "new"), "wal");
}

// Other processes keep committing, each with a short connection of its own
// (three at a time, under the key in force or the one about to be), while
// this one re-keys again and again: every call that answers OK left the new
// key in force with the database in WAL, every other one left the old key in
// force.
TEST(CodecRekeyReasons, ReKeyBesideACommittingProcessKeepsItsWord) {
    TempDir dir;
    const std::string path = dir.File("busy.s3db");
    constexpr int kManyRows = 3000;  // a rewrite that takes a while
    MakeWalDb(path, kManyRows);
    std::mutex keyMutex;
    std::string keys[2] = {kOldKey, "key 0"};  // in force, next
    std::atomic<bool> stop{false};
    auto commit = [&](int first) {
        for (int turn = first; !stop; ++turn) {
            std::string key;
            {
                std::lock_guard<std::mutex> lock(keyMutex);
                key = keys[turn % 2];
            }
            PeerProcess peer(path);
            peer.Run("PRAGMA key='" + key + "'");
            peer.Run("UPDATE t SET note = note WHERE id = 1");
            peer.Send("exit");
        }
    };
    std::thread committers[] = {std::thread(commit, 0), std::thread(commit, 1),
                                std::thread(commit, 1)};
    int changed = 0;
    for (int attempt = 0; attempt < 30; ++attempt) {
        SCOPED_TRACE(attempt);
        std::string key, next;
        {
            std::lock_guard<std::mutex> lock(keyMutex);
            key = keys[0];
            next = keys[1];
        }
        int rc;
        {
            KeyedDb db(path, key.c_str());
            rc = db.Exec("PRAGMA rekey='" + next + "'");
            EXPECT_TRUE(rc == SQLITE_OK || rc == SQLITE_BUSY) << rc << " " << db.Error();
            if (rc != SQLITE_OK) {
                EXPECT_EQ(db.Error(),
                          "cannot change the key of a database in WAL mode while other "
                          "connections use it");
            }
        }
        const std::string inForce = rc == SQLITE_OK ? next : key;
        KeyedDb check(path, inForce.c_str());
        EXPECT_EQ(check.Query("PRAGMA quick_check"), "ok") << check.Error();
        EXPECT_EQ(check.Query("PRAGMA journal_mode"), "wal") << check.Error();
        if (rc == SQLITE_OK) {
            std::lock_guard<std::mutex> lock(keyMutex);
            keys[0] = next;
            keys[1] = "key " + std::to_string(attempt + 1);
            ++changed;
        }
    }
    stop = true;
    for (std::thread& committer : committers) committer.join();
    std::printf("re-keys beside a committing process: %d of 30 changed the key\n", changed);
    std::string inForce;
    {
        std::lock_guard<std::mutex> lock(keyMutex);
        inForce = keys[0];
    }
    EXPECT_TRUE(OpensIntact(path, inForce.c_str(), kManyRows, kWidth));
}

}  // namespace
