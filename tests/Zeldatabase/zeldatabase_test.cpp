// The connection operations of CZelDatabase_SQLite on real files.
#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <filesystem>
#include <memory>

#include "Zeldatabase/Zeldatabase.h"
#include "support/ChildProcess.h"
#include "support/Printers.h"
#include "support/ProductDb.h"
#include "support/TempDir.h"

namespace {

// The bytes are decoded as UTF-8, which lets paths with non-ASCII letters compare equal to what
// GetFileName returns.
QString Q(const std::string& s) {
    return QString::fromStdString(s);
}

// A product database with the change counter and its TEMP triggers on Persons
// and Groups, as the product's workstations install them.
constexpr char kCounterTriggers[] =
    "CREATE TEMP TRIGGER pi AFTER INSERT ON Persons BEGIN UPDATE counter_table SET n = n + 1; END;"
    "CREATE TEMP TRIGGER pu AFTER UPDATE ON Persons BEGIN UPDATE counter_table SET n = n + 1; END;"
    "CREATE TEMP TRIGGER gi AFTER INSERT ON Groups BEGIN UPDATE counter_table SET n = n + 1; END;";

// Gives each test a product database of its own with a counter_table holding the single value 0.
// Unlike a fixture that opens the database, it leaves Open to the test, because many tests prepare
// the file first or open it in a special way.
class ZeldatabaseTest : public ::testing::Test {
  protected:
    void SetUp() override {
        path_ = dir_.File("product.s3db");
        MakeProductDb(
            path_, "CREATE TABLE counter_table (n INTEGER); INSERT INTO counter_table VALUES (0);");
    }
    // Runs on the object's own connection, so its update hook, TEMP triggers and open transaction
    // all take part. It returns the engine's result code and drops the message text.
    int Exec(CaZelDatabase& db, const char* sql) {
        return sqlite3_exec(db.GetHandle(), sql, nullptr, nullptr, nullptr);
    }
    TempDir dir_;
    std::string path_;
};

// Covers the state before the first Open. ReadChangeCounter still writes its output, turning 7
// into 0, and Close on an object that was never opened does nothing harmful.
TEST_F(ZeldatabaseTest, FreshObjectIsClosedAndAnswersWithoutTheEngine) {
    CZelDatabase_SQLite db("ZelDB30");
    EXPECT_EQ(db.GetHandle(), nullptr);
    EXPECT_EQ(db.GetFileName(), QString());
    EXPECT_EQ(db.GetEngineVersion(), nullptr);
    EXPECT_EQ(db.GetDatabaseType(), "SQLite");
    EXPECT_FALSE(db.BeginTransaction());
    EXPECT_FALSE(db.BeginExclusiveTransaction());
    EXPECT_FALSE(db.Commit());
    EXPECT_FALSE(db.Rollback());
    EXPECT_EQ(db.DropChangeCounter(), -1);
    int value = 7;
    EXPECT_EQ(db.ReadChangeCounter(value), 0);
    EXPECT_EQ(value, 0);
    db.Close();
    EXPECT_EQ(db.GetHandle(), nullptr);
}

TEST_F(ZeldatabaseTest, BaseDefaults) {
    // An implementation that overrides only what must be overridden answers the
    // base's defaults for everything else.
    struct Minimal : CaZelDatabase {
        Minimal() : CaZelDatabase("x") {}
        bool Open(const char*) override { return true; }
        void Close() override {}
        std::string GetDatabaseType() override { return "none"; }
        bool BeginTransaction() override { return true; }
        bool BeginExclusiveTransaction() override { return true; }
        bool Commit() override { return true; }
        bool Rollback() override { return true; }
        bool SetKey(const void*, int) override { return true; }
        bool ChangeKey(const void*, int) override { return true; }
        bool GetKey(CKeyCopy*, int*) override { return true; }
        bool HasKey() override { return true; }
        bool CheckReadable() override { return true; }
    } m;
    CaZelDatabase& base = m;
    EXPECT_EQ(base.GetFileName(), "0");
    EXPECT_FALSE(base.Open(QString("x")));
    EXPECT_EQ(base.FindTable("t"), 0);
    EXPECT_EQ(base.GetHandle(), nullptr);
    EXPECT_EQ(base.GetNextID("t"), 0);
    EXPECT_EQ(base.GetNextID("t", "c"), 0);
    EXPECT_EQ(base.InstallChangeCounter("t"), 0);
    EXPECT_EQ(base.DropChangeCounter(), 0);
    EXPECT_FALSE(base.InstallChangeLog("t"));
    int untouched = 5;
    EXPECT_EQ(base.ReadChangeCounter(untouched), 0);
    EXPECT_EQ(untouched, 5);
    EXPECT_FALSE(base.IsUnchanged());
    EXPECT_EQ(base.GetEngineVersion(), nullptr);
    std::string report = "r";
    EXPECT_FALSE(base.CheckIntegrity(report));
    EXPECT_EQ(report, "r");
    EXPECT_FALSE(base.Vacuum());
    EXPECT_EQ(base.GetUserVersion(), "");
    EXPECT_FALSE(base.AttachDatabase("p", "a"));
    EXPECT_FALSE(base.DetachDatabase("a"));
}

TEST_F(ZeldatabaseTest, OpenResults) {
    struct Case {
        const char* Name;
        std::string Path;
        bool Opens;
        bool FileAfterwards;
    };
    const Case kCases[] = {
        {"existing product database", path_, true, true},
        {"missing file in an existing folder is created", dir_.File("new.s3db"), true, true},
        {"folder that does not exist", dir_.File("no/such/folder/x.s3db"), false, false},
        {"empty path gives a private temporary database", "", true, false},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.Name);
        CZelDatabase_SQLite db("ZelDB30");
        EXPECT_EQ(db.Open(Q(c.Path)), c.Opens);
        EXPECT_EQ(db.GetHandle() != nullptr, c.Opens);
        // The name is that of the last attempt: it is stored even when opening failed and the
        // handle is null.
        EXPECT_EQ(db.GetFileName(), Q(c.Path));
        if (c.Opens) {
            EXPECT_STREQ(db.GetEngineVersion(), sqlite3_libversion());
            // Writing a row proves that the connection is usable. It also makes sure that a new
            // database really reaches the disk, since SQLite may put off creating the file until
            // it is needed.
            EXPECT_EQ(
                Exec(db, "CREATE TABLE IF NOT EXISTS probe (x); INSERT INTO probe VALUES (1);"),
                SQLITE_OK);
        }
        // The empty path names no file, so there is nothing to look for on disk.
        if (!c.Path.empty()) {
            EXPECT_EQ(PathExists(c.Path), c.FileAfterwards);
        }
        db.Close();
        EXPECT_EQ(db.GetHandle(), nullptr);
        EXPECT_EQ(db.GetFileName(), Q(c.Path)) << "kept after Close";
    }
}

TEST_F(ZeldatabaseTest, NarrowOpenDecodesThePath) {
    // The two escaped bytes are the UTF-8 form of one letter. Read byte by byte they would turn
    // into two characters, and both the stored name and the file's name would be wrong.
    const std::string named = dir_.File("J\xc3\xb6rg.s3db");
    CZelDatabase_SQLite db("ZelDB30");
    ASSERT_TRUE(db.Open(named.c_str()));
    EXPECT_EQ(db.GetFileName(), QString::fromUtf8(named.c_str()));
    db.Close();
    EXPECT_TRUE(PathExists(named));
}

TEST_F(ZeldatabaseTest, SecondOpenClosesTheFirstAndResetsTheCount) {
    // Set before Open, which reads counter_table and takes 42 as the starting value of
    // ChangeCount.
    ExecSql(path_, "UPDATE counter_table SET n = 42;");
    const std::string other = dir_.File("other.s3db");
    MakeProductDb(other);
    CZelDatabase_SQLite db("ZelDB30");
    ASSERT_TRUE(db.Open(Q(path_)));
    // ChangeCount is a static member, so all objects in the process share it, and a later Open of
    // any object overwrites it.
    EXPECT_EQ(CZelDatabase_SQLite::ChangeCount, 42);
    sqlite3* first = db.GetHandle();
    // No Close comes in between: Open itself gives up the first connection and starts the count
    // anew from the second file.
    ASSERT_TRUE(db.Open(Q(other)));
    EXPECT_NE(db.GetHandle(), nullptr);
    EXPECT_EQ(CZelDatabase_SQLite::ChangeCount, 0) << "no counter_table in the second file";
    EXPECT_EQ(db.GetFileName(), Q(other));
    (void)first;  // released: the engine would report it under the sanitizers otherwise
}

// How many descriptors of this process have `path` open.
int OpenDescriptors(const std::string& path) {
    int count = 0;
    std::error_code error;
    // With an error code, a directory that cannot be opened gives an empty range instead of an
    // exception, and the count stays 0.
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", error)) {
        // Each entry is a link to the opened file. If it cannot be read, the result is an empty
        // path, which matches no real file and is skipped.
        if (std::filesystem::read_symlink(entry.path(), error) == path) ++count;
    }
    return count;
}

// A connection with an unfinished statement cannot be closed at once. Open must still succeed on
// the second file, so the old connection is left to the engine, which ends it together with its
// last statement.
TEST_F(ZeldatabaseTest, OpenAfterARefusedCloseHandsTheOldConnectionToTheEngine) {
#if defined(_WIN32)
    GTEST_SKIP() << "counts the process's open descriptors in /proc/self/fd (Linux)";
#endif
    const std::string other = dir_.File("other.s3db");
    MakeProductDb(other);
    CZelDatabase_SQLite db("ZelDB30");
    ASSERT_TRUE(db.Open(Q(path_)));
    sqlite3_stmt* st = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db.GetHandle(), "SELECT n FROM counter_table", -1, &st, nullptr),
              SQLITE_OK);
    // The statement is stepped once and not finished, so it keeps its read transaction open across
    // the second Open.
    ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);  // holds a read lock on the first file
    ASSERT_TRUE(db.Open(Q(other)));
    EXPECT_EQ(OpenDescriptors(path_), 1) << "the old connection lives while its statement does";
    // Finalizing the last statement ends the old connection, its lock and its
    // file (LeakSanitizer would report a lost connection too).
    EXPECT_EQ(sqlite3_finalize(st), SQLITE_OK);
    EXPECT_EQ(OpenDescriptors(path_), 0);
    PeerProcess peer(path_);
    // Without a wait, a lock that was left behind would show as an error right away rather than as
    // a delay.
    EXPECT_EQ(peer.Run("PRAGMA busy_timeout=0;"), "ok");
    // An exclusive transaction needs the file free of readers too, so its success proves that the
    // old read lock is gone.
    EXPECT_EQ(peer.Run("BEGIN EXCLUSIVE; COMMIT;"), "ok");
}

TEST_F(ZeldatabaseTest, BeginExclusiveTransactionKeepsOutEvenReaders) {
    CZelDatabase_SQLite db("ZelDB30");
    ASSERT_TRUE(db.Open(Q(path_)));
    PeerProcess peer(path_);
    // The peer must not wait, or its SELECT would hang on the lock that this process holds until
    // the Commit further down.
    ASSERT_EQ(peer.Run("PRAGMA busy_timeout=0;"), "ok");
    ASSERT_TRUE(db.BeginExclusiveTransaction());
    EXPECT_EQ(peer.Run("SELECT count(*) FROM Persons;"), "error: database is locked");
    ASSERT_TRUE(db.Commit());
    EXPECT_EQ(peer.Run("SELECT count(*) FROM Persons;"), "ok");
    // A deferred transaction takes no lock until its first statement touches the file, so the peer
    // can still read.
    ASSERT_TRUE(db.BeginTransaction());
    EXPECT_EQ(peer.Run("SELECT count(*) FROM Persons;"), "ok") << "a deferred one does not";
    ASSERT_TRUE(db.Rollback());
}

// The results come from the engine's own transaction state: ending a transaction that was not
// begun fails, and so does beginning a second one.
TEST_F(ZeldatabaseTest, TransactionsFollowTheEngine) {
    CZelDatabase_SQLite db("ZelDB30");
    ASSERT_TRUE(db.Open(Q(path_)));
    EXPECT_FALSE(db.Commit()) << "no transaction begun";
    EXPECT_FALSE(db.Rollback());
    EXPECT_TRUE(db.BeginTransaction());
    EXPECT_FALSE(db.BeginTransaction()) << "nested";
    // The refused nested begin left the first transaction running, so this insert belongs to it
    // and disappears with the Rollback.
    EXPECT_EQ(Exec(db, "INSERT INTO Groups (Name) VALUES ('a');"), SQLITE_OK);
    EXPECT_TRUE(db.Rollback());
    // Counted through the path rather than through db, so the result is what the file holds for
    // others.
    EXPECT_EQ(QueryInt(path_, "SELECT count(*) FROM Groups"), 0);
    EXPECT_TRUE(db.BeginExclusiveTransaction());
    EXPECT_EQ(Exec(db, "INSERT INTO Groups (Name) VALUES ('b');"), SQLITE_OK);
    EXPECT_TRUE(db.Commit());
    EXPECT_EQ(QueryInt(path_, "SELECT count(*) FROM Groups"), 1);
}

// A prepared statement blocks Close even if it was never stepped. The handle stays valid after the
// refusal, so the caller can finalize the statement and call Close again.
TEST_F(ZeldatabaseTest, CloseIsRefusedWhileAStatementIsOpen) {
    CZelDatabase_SQLite db("ZelDB30");
    ASSERT_TRUE(db.Open(Q(path_)));
    sqlite3_stmt* st = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db.GetHandle(), "SELECT 1", -1, &st, nullptr), SQLITE_OK);
    db.Close();
    EXPECT_NE(db.GetHandle(), nullptr) << "the engine keeps the connection";
    sqlite3_finalize(st);
    db.Close();
    EXPECT_EQ(db.GetHandle(), nullptr);
}

// Close may refuse and keep the handle, but a destructor cannot. It therefore leaves the
// connection to the engine, and the statement stays valid beyond the object's life.
TEST_F(ZeldatabaseTest, DestroyingWithAnOpenStatementReleasesTheConnectionLater) {
    auto db = std::make_unique<CZelDatabase_SQLite>("ZelDB30");
    ASSERT_TRUE(db->Open(Q(path_)));
    sqlite3_stmt* st = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db->GetHandle(), "SELECT 1", -1, &st, nullptr), SQLITE_OK);
    db.reset();
    // The statement still works and its finalization releases the connection
    // (LeakSanitizer would report it otherwise).
    EXPECT_EQ(sqlite3_step(st), SQLITE_ROW);
    EXPECT_EQ(sqlite3_finalize(st), SQLITE_OK);
}

// SQLite passes the number of earlier calls for the same lock. A nonzero answer makes it try
// again, and 0 makes it give up and report that the database is busy. The limit is inclusive:
// 120000 still retries, 120001 does not.
TEST(BusyHandler, RetriesUpToTheLimit) {
    EXPECT_EQ(CZelDatabase_SQLite::BusyHandler(nullptr, 0), 1);
    EXPECT_EQ(CZelDatabase_SQLite::BusyHandler(nullptr, 120000), 1);
    // The clock starts after the two retrying calls, because those may sleep and would spoil the
    // measurement.
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(CZelDatabase_SQLite::BusyHandler(nullptr, 120001), 0);
    EXPECT_EQ(CZelDatabase_SQLite::BusyHandler(nullptr, 1 << 30), 0);
    // Giving up does not sleep; a generous bound that only a sleep would break.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(500));
}

TEST(UpdateHook, TheCountWrapsAtTheLargestValue) {
    // counter_table may hold any value; the count follows it past the largest
    // 32-bit value as that counter, read in 32 bits, does (no signed overflow,
    // which the sanitizer build would stop at).
    CZelDatabase_SQLite::ChangeCount = INT_MAX;
    CZelDatabase_SQLite::UpdateHook(nullptr, SQLITE_UPDATE, "main", "Persons", 1);
    EXPECT_EQ(CZelDatabase_SQLite::ChangeCount, INT_MIN);
    // The count is static, so it is put back for the tests that run later in the same process.
    CZelDatabase_SQLite::ChangeCount = 0;
}

TEST(UpdateHook, CountsGroupsAndPersonsOnly) {
    struct Case {
        const char* Database;
        const char* Table;
        int Raise;
    };
    // Table names are compared exactly and with regard to case, while the database name plays no
    // part: Groups counts in main and in aux alike. Changes to counter_table must not count, or
    // the triggers' own updates would raise the count a second time.
    constexpr Case kCases[] = {
        {"main", "Persons", 1},    {"main", "Groups", 1},  {"aux", "Groups", 1},
        {"temp", "Persons", 1},    {"main", "persons", 0}, {"main", "GROUPS", 0},
        {"main", "Groups2", 0},    {"main", "Group", 0},   {"main", "counter_table", 0},
        {"main", "Change_Log", 0}, {"main", "", 0},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(std::string(c.Database) + "." + c.Table);
        // Differences are compared because the static count carries over from one case to the
        // next.
        const int before = CZelDatabase_SQLite::ChangeCount;
        CZelDatabase_SQLite::UpdateHook(nullptr, SQLITE_INSERT, c.Database, c.Table, 1);
        EXPECT_EQ(CZelDatabase_SQLite::ChangeCount - before, c.Raise);
    }
}

TEST_F(ZeldatabaseTest, UpdateHookCountsEveryRowOfAStatement) {
    // Inserted before Open and by path, so these three rows do not pass through the hook under
    // test.
    ExecSql(path_, "INSERT INTO Persons VALUES (1,'a','b'),(2,'c','d'),(3,'e','f');");
    CZelDatabase_SQLite db("ZelDB30");
    ASSERT_TRUE(db.Open(Q(path_)));
    const int before = CZelDatabase_SQLite::ChangeCount;
    ASSERT_EQ(Exec(db, "UPDATE Persons SET LastName = 'x';"), SQLITE_OK);
    // The engine calls the hook once for each changed row, so one UPDATE over three rows raises
    // the count by 3, as triggers that run for each row would.
    EXPECT_EQ(CZelDatabase_SQLite::ChangeCount - before, 3);
    ASSERT_EQ(Exec(db, "UPDATE Users SET PersonID = 1;"), SQLITE_OK);
    // Still 3: a statement on Users leaves the count where it was.
    EXPECT_EQ(CZelDatabase_SQLite::ChangeCount - before, 3);
}

TEST_F(ZeldatabaseTest, ReadChangeCounter) {
    struct Case {
        const char* Name;
        const char* Setup;
        int Expected;
    };
    constexpr Case kCases[] = {
        {"one row", "UPDATE counter_table SET n = 42;", 42},
        {"several rows: the last wins",
         "INSERT INTO counter_table VALUES (5); INSERT INTO counter_table VALUES (9);", 9},
        {"no row", "DELETE FROM counter_table;", 0},
        {"no table", "DROP TABLE counter_table;", 0},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.Name);
        // Some setups delete the rows or drop the whole table, so each case works on a file of its
        // own.
        TempDir own;
        const std::string p = own.File("c.s3db");
        // The setup runs after a first row with 0 exists. The case with several rows therefore
        // reads 0, 5 and 9 in turn and ends with 9.
        MakeProductDb(
            p,
            std::string(
                "CREATE TABLE counter_table (n INTEGER); INSERT INTO counter_table VALUES (0);") +
                c.Setup);
        CZelDatabase_SQLite db("ZelDB30");
        ASSERT_TRUE(db.Open(Q(p)));
        // Starts at a value that no case expects, so a result of 0 must have been written by the
        // call.
        int value = -1;
        EXPECT_EQ(db.ReadChangeCounter(value), c.Expected);
        EXPECT_EQ(value, c.Expected);
    }
}

TEST_F(ZeldatabaseTest, NotADatabaseReadsAsCounterZero) {
    const std::string junk = dir_.File("junk.s3db");
    WriteFileBytes(junk, std::string(4096, 'x'));
    CZelDatabase_SQLite db("ZelDB30");
    ASSERT_TRUE(db.Open(Q(junk))) << "the engine opens any file; reading it fails later";
    int value = -1;
    EXPECT_EQ(db.ReadChangeCounter(value), 0);
    EXPECT_EQ(value, 0);
    // Open took the unreadable counter as 0 and the new reading is 0 as well, so the two agree.
    // True here means that no difference was seen, not that the file could be read.
    EXPECT_TRUE(db.IsUnchanged());
    EXPECT_EQ(ReadFileBytes(junk), std::string(4096, 'x')) << "nothing written";
}

// Follows two numbers: n in counter_table, which the triggers of all workstations raise, and
// ChangeCount, which the hook raises for this process alone. IsUnchanged compares them and, when
// they differ, takes n over as the new ChangeCount.
TEST_F(ZeldatabaseTest, ChangeCountAcrossWorkstations) {
    // Done before Open and without triggers, so both n and ChangeCount start at 0 although two
    // rows exist.
    ExecSql(path_, "INSERT INTO Persons VALUES (1,'a','b'),(2,'c','d');");
    CZelDatabase_SQLite db("ZelDB30");
    ASSERT_TRUE(db.Open(Q(path_)));
    EXPECT_TRUE(db.IsUnchanged()) << "right after Open";

    // This process, with counter triggers: both counts rise alike.
    ASSERT_EQ(Exec(db, kCounterTriggers), SQLITE_OK);
    // Two rows change, so the triggers bring n to 2 and the hook brings ChangeCount to 2.
    ASSERT_EQ(Exec(db, "UPDATE Persons SET LastName = 'x';"), SQLITE_OK);
    EXPECT_TRUE(db.IsUnchanged());

    // Another workstation, a second process with its own triggers, changes two rows.
    PeerProcess peer(path_);
    ASSERT_EQ(peer.Run(kCounterTriggers), "ok");
    // The peer's triggers bring n to 4 while ChangeCount here stays at 2, because the hook does
    // not see another process's changes.
    ASSERT_EQ(peer.Run("UPDATE Persons SET FirstName = 'y';"), "ok");
    // The first call reports the difference and takes over 4, so the same change is not reported
    // twice: the second call answers true.
    EXPECT_FALSE(db.IsUnchanged());
    EXPECT_EQ(CZelDatabase_SQLite::ChangeCount, 4);
    EXPECT_TRUE(db.IsUnchanged());

    // A change of this process rolled back: ChangeCount runs one ahead of n.
    ASSERT_TRUE(db.BeginTransaction());
    // The hook fires at once and raises ChangeCount to 5, while the trigger's update of n is part
    // of the transaction and returns to 4 with the Rollback.
    ASSERT_EQ(Exec(db, "INSERT INTO Persons VALUES (3,'e','f');"), SQLITE_OK);
    ASSERT_TRUE(db.Rollback());
    EXPECT_EQ(CZelDatabase_SQLite::ChangeCount, 5);
    // A false alarm that corrects itself: no data changed, yet 5 differs from 4, and the call sets
    // the count back to 4.
    EXPECT_FALSE(db.IsUnchanged());
    EXPECT_EQ(CZelDatabase_SQLite::ChangeCount, 4);
    EXPECT_TRUE(db.IsUnchanged());
}

TEST_F(ZeldatabaseTest, IsUnchangedAfterAnotherWorkstationChangedTheSchema) {
    ExecSql(path_, "UPDATE counter_table SET n = 5;");
    CZelDatabase_SQLite db("ZelDB30");
    ASSERT_TRUE(db.Open(Q(path_)));
    // Reads the counter once, so the connection holds the schema that the peer is about to change.
    ASSERT_TRUE(db.IsUnchanged());
    // The peer's new table makes this connection's view of the schema stale.
    PeerProcess peer(path_);
    ASSERT_EQ(peer.Run("CREATE TABLE Added (x); UPDATE counter_table SET n = 7;"), "ok");
    EXPECT_FALSE(db.IsUnchanged());
    // A failed reading would give 0 and also make IsUnchanged answer false, so the value 7 is what
    // proves that the counter was really read.
    EXPECT_EQ(CZelDatabase_SQLite::ChangeCount, 7);
    EXPECT_TRUE(db.IsUnchanged());
}

TEST_F(ZeldatabaseTest, DropChangeCounterNeverDropsTheSharedTable) {
    ExecSql(path_, "UPDATE counter_table SET n = 17;");
    {
        CZelDatabase_SQLite db("ZelDB30");
        ASSERT_TRUE(db.Open(Q(path_)));
        // Even on an open database that has the table, the call answers -1 and leaves it in place,
        // since other workstations count in it.
        EXPECT_EQ(db.DropChangeCounter(), -1);
        int value = 0;
        EXPECT_EQ(db.ReadChangeCounter(value), 17);
    }  // the destructor calls it too
    // Read by path after the object is gone, so the destructor's effect is included in the check.
    EXPECT_EQ(QueryInt(path_, "SELECT n FROM counter_table"), 17);
}

TEST_F(ZeldatabaseTest, BusyHandlerWaitsForAnotherWorkstation) {
    PeerProcess peer(path_);
    // An immediate transaction takes the write lock at once, so the lock is held before this
    // process opens the file. Reading remains possible, which lets Open get at counter_table.
    ASSERT_EQ(peer.Run("BEGIN IMMEDIATE; INSERT INTO Groups (Name) VALUES ('peer');"), "ok");
    // The peer lets go after a while; meanwhile this connection waits in its
    // busy handler instead of failing.
    peer.Send("sleep 300");
    peer.Send("COMMIT;");
    CZelDatabase_SQLite db("ZelDB30");
    ASSERT_TRUE(db.Open(Q(path_)));
    // Beginning is deferred and takes no lock; the wait for the peer happens in the INSERT that
    // follows.
    ASSERT_TRUE(db.BeginTransaction());
    EXPECT_EQ(Exec(db, "INSERT INTO Groups (Name) VALUES ('mine');"), SQLITE_OK);
    EXPECT_TRUE(db.Commit());
    // Collects the two replies still outstanding, one for the sleep and one for the COMMIT.
    EXPECT_EQ(peer.ReadLine(), "ok");
    EXPECT_EQ(peer.ReadLine(), "ok");
    EXPECT_EQ(QueryInt(path_, "SELECT count(*) FROM Groups"), 2);
}

TEST(Keys, RememberedKeyIsCopiedInAndOut) {
    CZelDatabase_SQLite db("ZelDB30");
    CKeyCopy out;
    int length = -1;
    EXPECT_FALSE(db.HasKey());
    EXPECT_FALSE(db.GetKey(nullptr, &length));
    EXPECT_EQ(length, -1) << "nothing written";
    ASSERT_TRUE(db.GetKey(&out, &length));
    EXPECT_NE(out, nullptr);
    EXPECT_EQ(length, 0);

    const unsigned char key[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    EXPECT_TRUE(db.SetKey(key, 16));
    EXPECT_TRUE(db.SetKey(nullptr, 5)) << "null leaves the key as it is";
    EXPECT_TRUE(db.HasKey());
    for (int round = 0; round < 2; ++round) {
        ASSERT_TRUE(db.GetKey(&out, &length));
        ASSERT_EQ(length, 16);
        EXPECT_EQ(std::memcmp(out.get(), key, 16), 0);
    }
    EXPECT_FALSE(db.SetKey(key, -1)) << "a negative length";
    ASSERT_TRUE(db.GetKey(&out, &length));
    EXPECT_EQ(length, 16) << "the key stays as it was";
    EXPECT_TRUE(db.SetKey(key, 0));
    EXPECT_FALSE(db.HasKey()) << "a zero-length key is remembered but empty";
    EXPECT_FALSE(db.ChangeKey(key, 16)) << "closed";
}

TEST_F(ZeldatabaseTest, CheckReadable) {
    const std::string junk = dir_.File("junk.s3db");
    WriteFileBytes(junk, std::string(2048, '\x5a'));
    CZelDatabase_SQLite db("ZelDB30");
    EXPECT_FALSE(db.CheckReadable()) << "closed";
    ASSERT_TRUE(db.Open(Q(path_)));
    EXPECT_TRUE(db.CheckReadable());
    // Open accepts this file although it is no database, so its result says nothing about the
    // content. CheckReadable is the call that tells the two files apart.
    ASSERT_TRUE(db.Open(Q(junk)));
    EXPECT_FALSE(db.CheckReadable());
}

}  // namespace
