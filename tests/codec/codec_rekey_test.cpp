// Re-keying the main database (sqlite3_rekey and the rekey pragmas): the three
// directions page by page, the lock page, lengths that are no key, and
// failures that leave the database under its old key.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "codec/KeyedDb.h"
#include "codec/RekeyFixtures.h"
#include "codec/StockShell.h"
#include "engine/EngineKeys.h"
#include "support/ChildProcess.h"
#include "support/TempDir.h"

namespace {

constexpr int kRows = 200;
constexpr int kWidth = 100;

// The engine's lock page moved to 64 KiB while the object lives, so that a
// file of a few hundred small pages has one. Process-wide: use only while no
// other process works on the same files.
class MovedLockPage {
  public:
    static constexpr unsigned kOffset = 0x10000;
    MovedLockPage() { sqlite3_test_control(SQLITE_TESTCTRL_PENDING_BYTE, kOffset); }
    ~MovedLockPage() { sqlite3_test_control(SQLITE_TESTCTRL_PENDING_BYTE, 0x40000000u); }
    MovedLockPage(const MovedLockPage&) = delete;
    MovedLockPage& operator=(const MovedLockPage&) = delete;
};

TEST(CodecRekey, EveryPageButTheLockPageIsRewrittenUnderTheNewKey) {
    constexpr int kPageSize = 1024;
    constexpr uint32_t kLockPage = MovedLockPage::kOffset / kPageSize + 1;
    for (const Direction& c : kDirections) {
        SCOPED_TRACE(c.Name);
        MovedLockPage moved;
        TempDir dir;
        const std::string path = dir.File("rekey.s3db");
        {
            KeyedDb db(path, c.From);
            ASSERT_EQ(db.Exec("PRAGMA page_size=1024;" + FillRows(300, 600)), SQLITE_OK)
                << db.Error();
        }
        std::string before = ReadFileBytes(path);
        const auto pages = static_cast<uint32_t>(before.size() / kPageSize);
        ASSERT_GT(pages, kLockPage + 100);
        // The lock page holds no data of the engine's; bytes placed there must
        // survive the rewrite untouched.
        before.replace((kLockPage - 1) * kPageSize, kPageSize, std::string(kPageSize, 'L'));
        WriteFileBytes(path, before);
        {
            KeyedDb db(path, c.From);
            // A small cache: changed pages spill into the file mid-transaction.
            ASSERT_EQ(db.Exec("PRAGMA cache_size=10"), SQLITE_OK);
            ASSERT_EQ(sqlite3_rekey(db.Handle(), c.To, KeyLength(c.To)), SQLITE_OK)
                << sqlite3_errmsg(db.Handle());
            EXPECT_EQ(db.Query("SELECT count(*) FROM t"), "300") << db.Error();
        }
        const std::string after = ReadFileBytes(path);
        ASSERT_EQ(after.size(), before.size());
        for (uint32_t page = 1; page <= pages; ++page) {
            SCOPED_TRACE(page);
            const std::size_t at = std::size_t{page - 1} * kPageSize;
            const bool unchanged = after.compare(at, kPageSize, before, at, kPageSize) == 0;
            EXPECT_EQ(unchanged, page == kLockPage);
            if (page == kLockPage) continue;
            // The same content under the new key (page 1's change counter and
            // version number, in its first 100 bytes, move on).
            const std::size_t skip = page == 1 ? 100 : 0;
            EXPECT_TRUE(PlainPage(after, page, kPageSize, c.To, KeyLength(c.To)).substr(skip) ==
                        PlainPage(before, page, kPageSize, c.From, KeyLength(c.From)).substr(skip));
        }
        EXPECT_TRUE(OpensIntact(path, c.To, 300, 600));
        KeyedDb old(path, c.From);
        EXPECT_EQ(old.Query("SELECT count(*) FROM t"), "");
        EXPECT_EQ(old.Error(), kNotADatabase);
    }
}

// A negative length is what most of the engine's calls take for "up to the
// terminating zero": a re-key given one is refused and changes nothing, in
// every direction it could have gone.
TEST(CodecRekey, NegativeLengthIsRefusedAndChangesNothing) {
    for (const char* key : {static_cast<const char*>(nullptr), "old key"}) {
        for (const int length : {-1, -32, INT32_MIN}) {
            SCOPED_TRACE(std::string(key != nullptr ? "encrypted" : "plain") + ", length " +
                         std::to_string(length));
            TempDir dir;
            const std::string path = dir.File("db.s3db");
            MakeRowsDb(path, key, kRows, kWidth);
            const std::string before = ReadFileBytes(path);
            {
                KeyedDb db(path, key);
                EXPECT_EQ(sqlite3_rekey(db.Handle(), "new key", length), SQLITE_MISUSE);
                EXPECT_STREQ(sqlite3_errmsg(db.Handle()), "a key length must not be negative");
                // The connection goes on under its key, and so do its writes.
                ASSERT_EQ(db.Exec("DELETE FROM t WHERE id > 100"), SQLITE_OK) << db.Error();
                ASSERT_EQ(db.Exec("INSERT INTO t SELECT id + 100, printf('row %d %0100d', id + "
                                  "100, id + 100) FROM t"),
                          SQLITE_OK)
                    << db.Error();
            }
            EXPECT_EQ(StartsWithMagic(ReadFileBytes(path)), key == nullptr);
            EXPECT_EQ(ReadFileBytes(path).size(), before.size());
            EXPECT_TRUE(OpensIntact(path, key, kRows, kWidth));
            EXPECT_FALSE(OpensIntact(path, "new key", kRows, kWidth));
        }
    }
}

TEST(CodecRekey, RekeyPragmasActAsTheReKeyCall) {
    struct Case {
        const char* Name;
        const char* From;
        const char* Pragma;
        const char* To;
    };
    const Case kCases[] = {
        {"rekey encrypts", nullptr, "PRAGMA rekey='new key'", "new key"},
        {"hexrekey changes the key", "old key", "PRAGMA hexrekey='6E6577206b6579'", "new key"},
        {"rekey with an empty text decrypts", "old key", "PRAGMA main.rekey=''", nullptr},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.Name);
        TempDir dir;
        const std::string path = dir.File("pragma.s3db");
        MakeRowsDb(path, c.From, kRows, kWidth);
        {
            KeyedDb db(path, c.From);
            ASSERT_EQ(db.Exec(c.Pragma), SQLITE_OK) << db.Error();
            EXPECT_EQ(db.Query("SELECT count(*) FROM t"), std::to_string(kRows));
        }
        EXPECT_TRUE(OpensIntact(path, c.To, kRows, kWidth));
        // The stock shell, which knows no keys, reads exactly the plain result.
        EXPECT_EQ(StockShellRefuses(path), c.To != nullptr);
        if (c.To == nullptr) {
            EXPECT_EQ(StockShell(path, "SELECT count(*) FROM t; PRAGMA integrity_check;"),
                      std::to_string(kRows) + "\nok\n");
        }
    }
}

// Another connection (a second process) holds a read lock through the whole
// re-key, so its commit cannot take the file: SQLITE_BUSY once the busy
// handler gives up, and the database goes on under its old key.
TEST(CodecRekey, FailedReKeyLeavesTheOldKeyInForce) {
    for (const Direction& c : kDirections) {
        SCOPED_TRACE(c.Name);
        TempDir dir;
        const std::string path = dir.File("busy.s3db");
        MakeRowsDb(path, c.From, kRows, kWidth);
        const std::string before = ReadFileBytes(path);
        {
            PeerProcess peer(path);
            if (c.From != nullptr) {
                ASSERT_EQ(peer.Run(std::string("PRAGMA key='") + c.From + "'"), "ok");
            }
            ASSERT_EQ(peer.Run("BEGIN; SELECT count(*) FROM t;"), "ok");
            KeyedDb db(path, c.From);
            sqlite3_busy_timeout(db.Handle(), 100);
            EXPECT_EQ(sqlite3_rekey(db.Handle(), c.To, KeyLength(c.To)), SQLITE_BUSY);
            EXPECT_STREQ(sqlite3_errmsg(db.Handle()), "database is locked");
            EXPECT_TRUE(ReadFileBytes(path) == before);
            EXPECT_FALSE(PathExists(path + "-journal"));
            // The same connection reads, and later writes, under the old key.
            EXPECT_EQ(db.Query("SELECT count(*) FROM t"), std::to_string(kRows)) << db.Error();
            ASSERT_EQ(peer.Run("COMMIT"), "ok");
            EXPECT_EQ(db.Exec("INSERT INTO t VALUES (1000, 'written after the failure')"),
                      SQLITE_OK)
                << db.Error();
            // So does the pragma, and its message names the failure, not the key.
            ASSERT_EQ(peer.Run("BEGIN; SELECT count(*) FROM t;"), "ok");
            EXPECT_EQ(db.Exec("PRAGMA hexrekey='0123456789'"), SQLITE_BUSY);
            EXPECT_EQ(db.Error(), "database is locked");
        }
        KeyedDb old(path, c.From);
        EXPECT_EQ(old.Query("PRAGMA integrity_check"), "ok") << old.Error();
        EXPECT_EQ(old.Query("SELECT count(*) FROM t"), std::to_string(kRows + 1));
        KeyedDb other(path, c.To);
        EXPECT_EQ(other.Query("SELECT count(*) FROM t"), "");
        EXPECT_EQ(other.LastResult(), SQLITE_NOTADB);
    }
}

TEST(CodecRekey, WrongKeyInForceFailsWithNotADatabase) {
    for (const char* to : {"new key", static_cast<const char*>(nullptr)}) {
        SCOPED_TRACE(to != nullptr ? "change the key" : "decrypt");
        TempDir dir;
        const std::string path = dir.File("wrong.s3db");
        MakeRowsDb(path, "right key", kRows, kWidth);
        const std::string before = ReadFileBytes(path);
        {
            KeyedDb db(path, "wrong key");
            EXPECT_EQ(sqlite3_rekey(db.Handle(), to, KeyLength(to)), SQLITE_NOTADB);
            EXPECT_STREQ(sqlite3_errmsg(db.Handle()), kNotADatabase);
        }
        EXPECT_TRUE(ReadFileBytes(path) == before);
        EXPECT_TRUE(OpensIntact(path, "right key", kRows, kWidth));
    }
}

// Without a key on a plain database there is nothing to do: no transaction is
// begun, so another process's exclusive lock does not get in the way.
TEST(CodecRekey, NoKeyOnAPlainDatabaseStartsNoTransaction) {
    TempDir dir;
    const std::string path = dir.File("plain.s3db");
    MakeRowsDb(path, nullptr, kRows, kWidth);
    const std::string before = ReadFileBytes(path);
    PeerProcess peer(path);
    ASSERT_EQ(peer.Run("BEGIN EXCLUSIVE"), "ok");
    KeyedDb db(path);
    sqlite3_busy_timeout(db.Handle(), 100);
    EXPECT_EQ(sqlite3_rekey(db.Handle(), nullptr, 16), SQLITE_OK);
    EXPECT_EQ(sqlite3_rekey(db.Handle(), "key", 0), SQLITE_OK);
    EXPECT_EQ(db.Exec("PRAGMA rekey=''"), SQLITE_OK);
    ASSERT_EQ(peer.Run("COMMIT"), "ok");
    EXPECT_TRUE(ReadFileBytes(path) == before);
    EXPECT_EQ(sqlite3_rekey(nullptr, "key", 3), SQLITE_MISUSE);
}

// Where a failure part-way could not be undone, or the caller's own
// transaction would be committed with it, nothing is begun.
TEST(CodecRekey, RefusedWhereItCouldNotBeUndone) {
    struct Case {
        const char* Name;
        const char* Setup;
        bool StatementRunning;
        const char* Message;
        int RowsSeen;
    };
    const Case kCases[] = {
        {"inside a transaction", "BEGIN; DELETE FROM t WHERE id = 1;", false,
         "cannot change the key inside a transaction", kRows - 1},
        {"while a statement runs", "", true, "cannot change the key - SQL statements in progress",
         kRows},
        {"in WAL mode, inside a transaction",
         "PRAGMA journal_mode=WAL; BEGIN; DELETE FROM t WHERE id = 1;", false,
         "cannot change the key inside a transaction", kRows - 1},
        {"without a journal", "PRAGMA journal_mode=OFF", false,
         "cannot change the key while journal_mode is OFF", kRows},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.Name);
        TempDir dir;
        const std::string path = dir.File("refused.s3db");
        MakeRowsDb(path, nullptr, kRows, kWidth);
        KeyedDb db(path);
        ASSERT_EQ(db.Exec(c.Setup), SQLITE_OK) << db.Error();
        sqlite3_stmt* running = nullptr;
        if (c.StatementRunning) {
            ASSERT_EQ(sqlite3_prepare_v2(db.Handle(), "SELECT id FROM t", -1, &running, nullptr),
                      SQLITE_OK);
            ASSERT_EQ(sqlite3_step(running), SQLITE_ROW);
        }
        EXPECT_EQ(sqlite3_rekey(db.Handle(), "new key", 7), SQLITE_ERROR);
        EXPECT_STREQ(sqlite3_errmsg(db.Handle()), c.Message);
        sqlite3_finalize(running);
        EXPECT_EQ(db.Query("SELECT count(*) FROM t"), std::to_string(c.RowsSeen));
        EXPECT_TRUE(StartsWithMagic(ReadFileBytes(path)));
    }

    KeyedDb memory(":memory:");
    EXPECT_EQ(sqlite3_rekey(memory.Handle(), "new key", 7), SQLITE_ERROR);
}

}  // namespace
