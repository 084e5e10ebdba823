// The layer's waits: a watcher sees the retries of a lock wait and the run of a
// long statement and may end either; the statement bound ends a runaway
// statement; the defensive settings keep the layer's own change tracking
// working. Real files, a second process holding the lock.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "Zeldatabase/Zeldatabase.h"
#include "support/ChildProcess.h"
#include "support/ProductDb.h"
#include "support/TempDir.h"

namespace {

using std::chrono::milliseconds;
using TWait = CaZelWaitWatcher::TWait;

// Records every call and ends a wait of `kind` once it has lasted `limit`.
class TRecordingWatcher : public CaZelWaitWatcher {
  public:
    TRecordingWatcher(TWait kind, milliseconds limit) : kind_(kind), limit_(limit) {}
    bool Waiting(TWait wait, milliseconds waited) override {
        Calls.push_back({wait, waited});
        return !(wait == kind_ && waited >= limit_);
    }
    struct Call {
        TWait Wait;
        milliseconds Waited;
    };
    std::vector<Call> Calls;

  private:
    TWait kind_;
    milliseconds limit_;
};

// A query that runs until something ends it, with constant memory.
constexpr char kEndless[] =
    "WITH RECURSIVE r(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM r) SELECT count(*) FROM r;";

class WaitsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        path_ = dir_.File("product.s3db");
        MakeProductDb(path_, "INSERT INTO Locks VALUES (1, 'WS-1', 1.0);");
        ASSERT_TRUE(db_.Open(QString::fromStdString(path_)));
    }
    int Exec(const char* sql) {
        return sqlite3_exec(db_.GetHandle(), sql, nullptr, nullptr, nullptr);
    }

    TempDir dir_;
    std::string path_;
    CZelDatabase_SQLite db_{"ZelDB30"};
};

TEST_F(WaitsTest, TheWatcherSeesALockWaitAndCanEndIt) {
    PeerProcess peer(path_);
    ASSERT_EQ(peer.Run("BEGIN EXCLUSIVE;"), "ok");
    TRecordingWatcher watcher(TWait::Locked, milliseconds(300));
    db_.SetWaitWatcher(&watcher);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(Exec("SELECT count(*) FROM Locks;"), SQLITE_BUSY);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10))
        << "ended by the watcher, not after the handler's 120000 retries";
    ASSERT_GE(watcher.Calls.size(), 2u);
    EXPECT_EQ(watcher.Calls.front().Wait, TWait::Locked);
    EXPECT_EQ(watcher.Calls.front().Waited, milliseconds(0)) << "told at the first retry";
    EXPECT_GE(watcher.Calls.back().Waited, milliseconds(300));
    // Once the other program lets go, the same connection reads again.
    ASSERT_EQ(peer.Run("COMMIT;"), "ok");
    EXPECT_EQ(Exec("SELECT count(*) FROM Locks;"), SQLITE_OK);
    db_.SetWaitWatcher(nullptr);
}

TEST_F(WaitsTest, ALockWaitGoesOnWhileTheWatcherAgrees) {
    PeerProcess peer(path_);
    ASSERT_EQ(peer.Run("BEGIN EXCLUSIVE;"), "ok");
    peer.Send("sleep 400");
    peer.Send("COMMIT;");
    TRecordingWatcher watcher(TWait::Locked, milliseconds(60000));
    db_.SetWaitWatcher(&watcher);
    EXPECT_EQ(Exec("DELETE FROM Locks;"), SQLITE_OK) << sqlite3_errmsg(db_.GetHandle());
    EXPECT_FALSE(watcher.Calls.empty());
    db_.SetWaitWatcher(nullptr);
}

TEST_F(WaitsTest, TheWatcherSeesALongStatementAndCanEndIt) {
    TRecordingWatcher watcher(TWait::Running, milliseconds(200));
    db_.SetWaitWatcher(&watcher);
    EXPECT_EQ(Exec(kEndless), SQLITE_INTERRUPT);
    ASSERT_FALSE(watcher.Calls.empty());
    EXPECT_EQ(watcher.Calls.back().Wait, TWait::Running);
    EXPECT_GE(watcher.Calls.back().Waited, milliseconds(200));
    EXPECT_FALSE(db_.StatementBoundReached()) << "the watcher ended it, not the bound";
    // The next statement starts its own count.
    EXPECT_EQ(Exec("SELECT count(*) FROM Locks;"), SQLITE_OK);
    db_.SetWaitWatcher(nullptr);
}

TEST_F(WaitsTest, TheBoundEndsARunawayStatementAndItsTriggers) {
    ASSERT_TRUE(db_.MakeDefensive(1 << 16, 5'000'000));
    EXPECT_EQ(Exec(kEndless), SQLITE_INTERRUPT);
    EXPECT_TRUE(db_.StatementBoundReached());
    // A trigger's instructions count with the statement that fired it.
    ExecSql(path_,
            "CREATE TRIGGER endless AFTER DELETE ON Locks BEGIN "
            "SELECT count(*) FROM (WITH RECURSIVE r(i) AS (SELECT 1 UNION ALL SELECT i + 1 "
            "FROM r) SELECT i FROM r); END;");
    EXPECT_EQ(Exec("DELETE FROM Locks;"), SQLITE_INTERRUPT);
    EXPECT_TRUE(db_.StatementBoundReached());
    EXPECT_EQ(QueryInt(path_, "SELECT count(*) FROM Locks"), 1) << "the delete was undone";
    // Statements within the bound run as ever, and the bound stays across Open.
    EXPECT_EQ(Exec("SELECT count(*) FROM Persons;"), SQLITE_OK);
    EXPECT_FALSE(db_.StatementBoundReached());
    ASSERT_TRUE(db_.Open(QString::fromStdString(path_)));
    EXPECT_EQ(Exec(kEndless), SQLITE_INTERRUPT);
}

TEST_F(WaitsTest, DefensiveSettingsRefuseWhatCouldCorruptAndLimitValues) {
    ASSERT_TRUE(db_.MakeDefensive(1 << 16, 0));
    EXPECT_NE(Exec("PRAGMA writable_schema = ON; UPDATE sqlite_schema SET sql = 'x';"), SQLITE_OK);
    EXPECT_EQ(Exec("SELECT zeroblob(65536);"), SQLITE_OK);
    EXPECT_EQ(Exec("SELECT zeroblob(65537);"), SQLITE_TOOBIG);
}

TEST_F(WaitsTest, ChangeTrackingWorksOnADefensiveConnection) {
    ASSERT_TRUE(db_.MakeDefensive(1 << 16, 1'000'000'000));
    ASSERT_EQ(db_.InstallChangeCounter("Locks"), 0);
    ASSERT_FALSE(db_.InstallChangeLog("Locks"));
    EXPECT_EQ(Exec("INSERT INTO Locks VALUES (7, 'WS-7', 2.0); DELETE FROM Locks WHERE ID = 7;"),
              SQLITE_OK)
        << sqlite3_errmsg(db_.GetHandle());
    int counted = 0;
    EXPECT_EQ(db_.ReadChangeCounter(counted), 2);
    EXPECT_EQ(QueryText(path_, "SELECT group_concat(Event || TableID) FROM Change_Log"), "I7,D7");
}

}  // namespace
