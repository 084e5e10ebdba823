// Encrypted databases in motion: rollback journals (in this process, and hot
// ones left by a process killed mid-transaction), other connections and
// processes, the write-ahead log, and memory mapping, which the codec refuses
// (a mapped page would bypass it).
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "codec/KeyedDb.h"
#include "support/ChildProcess.h"
#include "support/TempDir.h"

namespace {

constexpr char kKey[] = "journal key";
constexpr char kMarker[] = "MARKER-51c9";

// 2000 committed rows of about 120 bytes with kMarker: some 70 pages of 4096.
const std::string kFill =
    "PRAGMA page_size=4096;"
    "CREATE TABLE t(id INTEGER PRIMARY KEY, note TEXT);"
    "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 2000)"
    " INSERT INTO t SELECT i, printf('MARKER-51c9 committed %d %0100d', i, i) FROM n;";

// Changes every page, and adds as many again, with a cache too small to hold
// them: the engine spills changed pages into the file mid-transaction.
const char kBigChange[] =
    "UPDATE t SET note = 'UNCOMMITTED ' || note;"
    "INSERT INTO t(note) SELECT 'UNCOMMITTED' FROM t;";

void MakeDb(const std::string& path, const char* key) {
    KeyedDb db(path, key);
    ASSERT_EQ(db.Exec(kFill), SQLITE_OK) << db.Error();
}

void ExpectCommittedRowsOnly(KeyedDb& db) {
    EXPECT_EQ(db.Query("PRAGMA integrity_check"), "ok") << db.Error();
    EXPECT_EQ(db.Query("SELECT count(*) FROM t"), "2000");
    EXPECT_EQ(db.Query("SELECT count(*) FROM t WHERE note LIKE 'MARKER-51c9 committed %'"), "2000");
}

TEST(CodecJournal, JournalPageImagesAreEncrypted) {
    struct Case {
        const char* Name;
        const char* Key;
        bool MarkerVisible;
    };
    const Case kCases[] = {{"plain", nullptr, true}, {"encrypted", kKey, false}};
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.Name);
        TempDir dir;
        const std::string path = dir.File("persist.s3db");
        MakeDb(path, c.Key);
        {
            // A persistent journal keeps the page images after the commit.
            KeyedDb db(path, c.Key);
            ASSERT_EQ(db.Exec("PRAGMA journal_mode=PERSIST; UPDATE t SET note = upper(note);"),
                      SQLITE_OK)
                << db.Error();
        }
        const std::string journal = ReadFileBytes(path + "-journal");
        EXPECT_GT(journal.size(), 50u * 4096);
        EXPECT_EQ(journal.find(kMarker) != std::string::npos, c.MarkerVisible);
        EXPECT_EQ(ReadFileBytes(path).find("MARKER-51C9") != std::string::npos, c.MarkerVisible);
    }
}

TEST(CodecJournal, RollbacksRestoreTheCommittedState) {
    // A rolled back transaction leaves the file as it was; a savepoint's
    // release then commits a new change counter.
    struct Case {
        const char* Name;
        const char* Begin;
        const char* Undo;
        bool SameBytes;
    };
    const Case kCases[] = {
        {"transaction", "BEGIN", "ROLLBACK", true},
        {"savepoint", "SAVEPOINT s", "ROLLBACK TO s; RELEASE s", false},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.Name);
        TempDir dir;
        const std::string path = dir.File("rollback.s3db");
        MakeDb(path, kKey);
        const std::string before = ReadFileBytes(path);
        KeyedDb db(path, kKey);
        ASSERT_EQ(db.Exec(std::string("PRAGMA cache_size=5;") + c.Begin + ";" + kBigChange),
                  SQLITE_OK)
            << db.Error();
        ASSERT_TRUE(ReadFileBytes(path) != before);  // spilled
        ASSERT_EQ(db.Exec(c.Undo), SQLITE_OK) << db.Error();
        ExpectCommittedRowsOnly(db);
        EXPECT_EQ(ReadFileBytes(path) == before, c.SameBytes);
    }
}

// A second process takes a transaction on an encrypted database, spills part
// of it into the file and is killed (SIGKILL); the journal it leaves is hot.
TEST(CodecJournal, HotJournalOfAKilledProcessIsReplayed) {
    struct Case {
        const char* Name;
        const char* FirstKey;
    };
    const Case kCases[] = {
        {"replayed under the key", kKey},
        {"replayed first without a key", nullptr},
        {"replayed first under a wrong key", "wrong key"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.Name);
        TempDir dir;
        const std::string path = dir.File("crash.s3db");
        MakeDb(path, kKey);
        const std::string before = ReadFileBytes(path);
        {
            PeerProcess peer(path);
            ASSERT_EQ(peer.Run(std::string("PRAGMA key='") + kKey + "'"), "ok");
            ASSERT_EQ(peer.Run("PRAGMA cache_size=5"), "ok");
            ASSERT_EQ(peer.Run("BEGIN"), "ok");
            ASSERT_EQ(peer.Run(kBigChange), "ok");
            ASSERT_TRUE(ReadFileBytes(path) != before);  // the cache spilled into the file
            // Busy when the kill comes, so it cannot see its input close and
            // end the transaction itself.
            peer.Send("sleep 60000");
        }  // killed (SIGKILL) mid-transaction
        ASSERT_TRUE(PathExists(path + "-journal"));
        EXPECT_EQ(ReadFileBytes(path + "-journal").find(kMarker), std::string::npos);

        if (c.FirstKey != kKey) {
            // Whatever key replays the journal, the file comes back exactly.
            KeyedDb first(path, c.FirstKey);
            EXPECT_EQ(first.Query("SELECT count(*) FROM t"), "");
            EXPECT_EQ(first.LastResult(), SQLITE_NOTADB);
        }
        KeyedDb db(path, kKey);
        ExpectCommittedRowsOnly(db);
        EXPECT_TRUE(ReadFileBytes(path) == before);
    }
}

TEST(CodecJournal, CacheSurvivesTransactionsAndOtherWritersAreSeen) {
    TempDir dir;
    const std::string path = dir.File("shared.s3db");
    MakeDb(path, kKey);
    KeyedDb db(path, kKey);
    ASSERT_EQ(db.Query("SELECT count(*) FROM t WHERE id % 3 = 0"), "666");

    // A new read transaction keeps the cache when nobody changed the file:
    // the change counter the engine compares is read through the codec.
    int hits = 0, misses = 0, high = 0;
    sqlite3_db_status(db.Handle(), SQLITE_DBSTATUS_CACHE_MISS, &misses, &high, 1);
    EXPECT_EQ(db.Query("SELECT count(*) FROM t WHERE id % 3 = 0"), "666");
    sqlite3_db_status(db.Handle(), SQLITE_DBSTATUS_CACHE_MISS, &misses, &high, 0);
    sqlite3_db_status(db.Handle(), SQLITE_DBSTATUS_CACHE_HIT, &hits, &high, 0);
    EXPECT_EQ(misses, 0);
    EXPECT_GT(hits, 0);

    PeerProcess peer(path);
    ASSERT_EQ(peer.Run(std::string("PRAGMA key='") + kKey + "'"), "ok");
    ASSERT_EQ(peer.Run("INSERT INTO t(note) VALUES ('from the peer')"), "ok");
    EXPECT_EQ(db.Query("SELECT count(*) FROM t"), "2001");
    ASSERT_EQ(db.Exec("INSERT INTO t(note) VALUES ('from here')"), SQLITE_OK) << db.Error();
    ASSERT_EQ(peer.Run("DELETE FROM t WHERE note = 'from here'"), "ok");
    EXPECT_EQ(db.Query("SELECT count(*) FROM t"), "2001");
}

TEST(CodecJournal, WriteAheadLogOfAnEncryptedDatabaseHoldsNoPlainPage) {
    TempDir dir;
    for (const char* pragma : {"PRAGMA journal_mode=WAL", "PRAGMA main.journal_mode=wal"}) {
        SCOPED_TRACE(pragma);
        const std::string encrypted = dir.File("encrypted.s3db");
        MakeDb(encrypted, kKey);
        {
            KeyedDb db(encrypted, kKey);
            EXPECT_EQ(db.Query(pragma), "wal") << db.Error();
            ASSERT_EQ(db.Exec("PRAGMA wal_autocheckpoint=0; UPDATE t SET note = note || '!';"),
                      SQLITE_OK)
                << db.Error();
            ASSERT_TRUE(PathExists(encrypted + "-wal"));
            EXPECT_EQ(ReadFileBytes(encrypted + "-wal").find(kMarker), std::string::npos);
            EXPECT_EQ(ReadFileBytes(encrypted + "-shm").find(kMarker), std::string::npos);
        }
        {
            KeyedDb again(encrypted, kKey);
            EXPECT_EQ(again.Query("PRAGMA journal_mode"), "wal");
            EXPECT_EQ(again.Query("SELECT count(*) FROM t WHERE note LIKE '%!'"), "2000");
        }
        // Closed first: Windows removes no file that is still open.
        std::filesystem::remove(encrypted);
    }

    // A plain database in WAL mode stays usable plain, and opened with a key it
    // is refused rather than mixed with encrypted pages.
    const std::string plain = dir.File("plain.s3db");
    MakeDb(plain, nullptr);
    {
        KeyedDb walDb(plain);
        EXPECT_EQ(walDb.Query("PRAGMA journal_mode=WAL"), "wal");
        EXPECT_EQ(walDb.Exec("INSERT INTO t(note) VALUES ('in the log')"), SQLITE_OK);
        KeyedDb keyed(plain, kKey);
        EXPECT_EQ(keyed.Exec("INSERT INTO t(note) VALUES ('keyed')"), SQLITE_NOTADB);
        EXPECT_EQ(walDb.Query("SELECT count(*) FROM t"), "2001");
    }
    KeyedDb again(plain);
    EXPECT_EQ(again.Query("PRAGMA integrity_check"), "ok");
    EXPECT_EQ(again.Query("SELECT count(*) FROM t"), "2001");
}

TEST(CodecJournal, MemoryMappingIsNotUsedForEncryptedDatabases) {
    TempDir dir;
    const std::string path = dir.File("mmap.s3db");
    MakeDb(path, kKey);
    KeyedDb db(path, kKey);
    ASSERT_EQ(db.Exec("PRAGMA mmap_size=268435456"), SQLITE_OK);
    ExpectCommittedRowsOnly(db);
    ASSERT_EQ(db.Exec("UPDATE t SET note = note || '!' WHERE id % 7 = 0"), SQLITE_OK);
    KeyedDb other(path, kKey);
    ASSERT_EQ(other.Exec("PRAGMA mmap_size=268435456"), SQLITE_OK);
    EXPECT_EQ(other.Query("SELECT count(*) FROM t WHERE note LIKE '%!'"), "285");
    EXPECT_EQ(other.Query("PRAGMA integrity_check"), "ok");
}

}  // namespace
