// The controller on the bad days: a file written by someone hostile, a table
// grown large, a file this user cannot write, files that cannot be encrypted
// databases. Real files in temporary folders; memory measured as the
// process's peak resident size, reset before each case.
#include <gtest/gtest.h>
#if !defined(_WIN32)
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <chrono>
#include <fstream>
#include <string>

#include "CZelUnlockerCtrl/CZelUnlockerCtrl.h"
#include "support/ChildProcess.h"
#include "support/ProductDb.h"
#include "support/TempDir.h"
#include "vcl/Dialogs.h"

namespace {

QString Q(const std::string& s) {
    return QString::fromStdString(s);
}

constexpr char kRows[] =
    "INSERT INTO Persons VALUES (1,'Anna','Berg'), (2,'Otto','Ots');"
    "INSERT INTO Users VALUES ('anna',1), ('otto',2);"
    "INSERT INTO Locks VALUES (1,'WS-1',1.0), (2,'WS-2',2.0);"
    "INSERT INTO LoggedUsers VALUES ('anna',1.0,'WS-1'), ('otto',2.0,'WS-2');";

// Under the sanitizers freed memory is held back for a while, so the peak
// says nothing there.
#if defined(__SANITIZE_ADDRESS__)
#define ZEL_TEST_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZEL_TEST_SANITIZED 1
#endif
#endif

#if defined(__linux__) && !defined(ZEL_TEST_SANITIZED)
// The process's peak resident size in KiB since the last ResetPeakMemory.
long PeakMemoryKiB() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
    }
    return -1;
}
void ResetPeakMemory() {
    std::ofstream("/proc/self/clear_refs") << "5";
}
#endif

class ContestedTest : public ::testing::Test {
  protected:
    void SetUp() override {
        path_ = dir_.File("product.s3db");
        MakeProductDb(path_, kRows);
    }
    TempDir dir_;
    std::string path_;
    TMessageRecorder messages_;
};

// Each hostile file: what is done to it, what the tool then tries, and what
// the message must say. Every case must end quickly with little memory, and
// leave the tables as they were.
TEST_F(ContestedTest, AHostileSchemaCannotStopTheTool) {
    enum class Try { LoadLocks, LoadLogins, RemoveLocks, OpenAndLoad };
    struct Case {
        const char* Name;
        const char* Sql;
        Try Attempt;
        const char* Message;  // a part of the message shown or of the failure's reason
    };
    const Case kCases[] = {
        {"Persons a view over a 400 MB string",
         "DROP TABLE Persons; CREATE VIEW Persons AS SELECT 1 AS ID, "
         "printf('%.*c', 400000000, 'x') AS FirstName, 'x' AS LastName;",
         Try::LoadLocks, "'Persons' is a view in this database, not a table"},
        {"Locks a view over an endless query",
         "DROP TABLE Locks; CREATE VIEW Locks AS WITH RECURSIVE r(i) AS (SELECT 1 UNION ALL "
         "SELECT i + 1 FROM r) SELECT 1 AS ID, 'WS' AS ComputerID, i AS LockDateTime FROM r;",
         Try::LoadLocks, "'Locks' is a view in this database"},
        {"Locks a view over a huge zeroblob",
         "DROP TABLE Locks; CREATE VIEW Locks AS SELECT 1 AS ID, zeroblob(900000000) AS "
         "ComputerID, 1.0 AS LockDateTime;",
         Try::LoadLocks, "'Locks' is a view in this database"},
        {"Users a view",
         "DROP TABLE Users; CREATE VIEW Users AS SELECT 'anna' AS UserName, 1 AS PersonID;",
         Try::LoadLogins, "'Users' is a view in this database"},
        {"Locks without row IDs",
         "DROP TABLE Locks; CREATE TABLE Locks (ID INTEGER PRIMARY KEY, ComputerID TEXT, "
         "LockDateTime REAL) WITHOUT ROWID;",
         Try::LoadLocks, "'Locks' is a table without row IDs in this database"},
        {"an AFTER DELETE trigger on Locks that never ends",
         "CREATE TRIGGER forever AFTER DELETE ON Locks BEGIN SELECT count(*) FROM (WITH "
         "RECURSIVE r(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM r) SELECT i FROM r); END;",
         Try::RemoveLocks, "ran far longer than the product's data can need"},
        {"counter_table a view over an endless query (read while opening)",
         "CREATE VIEW counter_table AS WITH RECURSIVE r(i) AS (SELECT 1 UNION ALL SELECT i + 1 "
         "FROM r) SELECT count(*) AS n FROM r;",
         Try::OpenAndLoad, ""},
        {"a Persons value of 500 MB",
         "UPDATE Persons SET FirstName = zeroblob(500000000) WHERE ID = 1;", Try::LoadLocks,
         "string or blob too big"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.Name);
        const std::string file = dir_.File("hostile.s3db");
        std::remove(file.c_str());
        MakeProductDb(file, kRows);
        ExecSql(file, c.Sql);
        const std::string before =
            QueryText(file, "SELECT group_concat(sql, ';') FROM sqlite_schema");
        messages_.Clear();
#if defined(__linux__) && !defined(ZEL_TEST_SANITIZED)
        ResetPeakMemory();
        const long baseline = PeakMemoryKiB();
#endif
        const auto start = std::chrono::steady_clock::now();
        {
            CZelUnlockerCtrl ctrl(Q(file));
            SPersonLockList locks;
            SLoggedUserList logins;
            switch (c.Attempt) {
                case Try::LoadLocks:
                    EXPECT_FALSE(ctrl.LoadPersonLocks(locks));
                    EXPECT_TRUE(locks.empty());
                    break;
                case Try::LoadLogins:
                    EXPECT_FALSE(ctrl.LoadLoggedUsers(logins));
                    break;
                case Try::OpenAndLoad:
                    EXPECT_TRUE(ctrl.LoadPersonLocks(locks));
                    EXPECT_EQ(locks.size(), 2u);
                    break;
                case Try::RemoveLocks:
                    ASSERT_TRUE(ctrl.LoadPersonLocks(locks));
                    EXPECT_FALSE(ctrl.RemoveLocks(locks));
                    break;
            }
            const QString said =
                messages_.Messages().join(u'\n') + u'\n' + ctrl.LastFailureReason();
            EXPECT_TRUE(said.contains(QString::fromUtf8(c.Message))) << said.toStdString();
        }
        const auto took = std::chrono::steady_clock::now() - start;
        // Generous for a loaded two-core machine: what matters is that the
        // statement ends at all, and without taking the machine's memory.
        EXPECT_LT(took, std::chrono::seconds(60));
#if defined(__linux__) && !defined(ZEL_TEST_SANITIZED)
        EXPECT_LT(PeakMemoryKiB() - baseline, 100 * 1024) << "KiB beyond the test's own";
#endif
        if (c.Attempt == Try::RemoveLocks) {
            EXPECT_EQ(QueryInt(file, "SELECT count(*) FROM Locks"), 2) << "rolled back";
        }
        EXPECT_EQ(QueryText(file, "SELECT group_concat(sql, ';') FROM sqlite_schema"), before);
    }
}

TEST_F(ContestedTest, ChangeLogTriggersOfTheProductStillRecordTheRemovals) {
    {
        CZelDatabase_SQLite other("ZelDB30");
        ASSERT_TRUE(other.Open(Q(path_)));
        ASSERT_FALSE(other.InstallChangeLog("Locks"));
        ASSERT_FALSE(other.InstallChangeLog("LoggedUsers"));
    }
    // The log's cleanup trigger runs on every entry: an old one goes.
    ExecSql(path_,
            "INSERT INTO Change_Log (TableName, TableID, Event, TimeStamp) "
            "VALUES ('Locks', 9, 'D', julianday('now', '-3 days'));");
    CZelUnlockerCtrl ctrl(Q(path_));
    SPersonLockList locks;
    ASSERT_TRUE(ctrl.LoadPersonLocks(locks));
    locks.remove_if([](const SPersonLock& lock) { return lock.ID != 1; });
    ASSERT_TRUE(ctrl.RemoveLocks(locks)) << ctrl.LastFailureReason().toStdString();
    EXPECT_EQ(QueryText(path_,
                        "SELECT group_concat(TableName || ':' || Event || TableID) FROM "
                        "Change_Log"),
              "Locks:D1");
}

// Removal by key takes every row with a chosen key: the one read, others of
// the same key that were read, and one another workstation added after the
// read; a row that took a removed row's ID with another key stays.
TEST_F(ContestedTest, ARemovalByKeyFindsItsRowsByRowID) {
    ExecSql(path_, "INSERT INTO Locks VALUES (1,'WS-1b',3.0), (2,'WS-2b',4.0);");
    CZelUnlockerCtrl ctrl(Q(path_));
    SPersonLockList locks;
    ASSERT_TRUE(ctrl.LoadPersonLocks(locks));
    SPersonLockList chosen;
    for (const SPersonLock& lock : locks) {
        if (lock.ComputerID == u"WS-1") chosen.push_back(lock);
    }
    ASSERT_EQ(chosen.size(), 1u);
    ExecSql(path_,
            "INSERT INTO Locks VALUES (1,'added later',5.0);"
            // The row of WS-2b goes and a new row takes its row ID with
            // another key: it stays.
            "DELETE FROM Locks WHERE ComputerID = 'WS-2b';"
            "INSERT INTO Locks (rowid, ID, ComputerID, LockDateTime) VALUES (4, 2, 'WS-2c', 6.0);");
    ASSERT_TRUE(ctrl.RemoveLocks(chosen));
    EXPECT_EQ(QueryText(path_,
                        "SELECT group_concat(ComputerID) FROM (SELECT ComputerID FROM Locks "
                        "ORDER BY ComputerID)"),
              "WS-2,WS-2c");
}

// A file whose user names are stored as numbers (a schema that declares them
// so): each chosen name is its own key, so every chosen login goes.
TEST_F(ContestedTest, LoginsWithNumbersForNamesAreRemovedKeyByKey) {
    ExecSql(path_,
            "DROP TABLE Users; DROP TABLE LoggedUsers;"
            "CREATE TABLE Users (UserName INTEGER, PersonID INTEGER);"
            "CREATE TABLE LoggedUsers (UserName INTEGER, Login REAL, ComputerID TEXT);"
            "INSERT INTO Users VALUES (11, 1), (12, 2), (13, 2);"
            "INSERT INTO LoggedUsers VALUES (11, 1.0, 'A'), (12, 2.0, 'B'), (13, 3.0, 'C');");
    CZelUnlockerCtrl ctrl(Q(path_));
    SLoggedUserList logins;
    ASSERT_TRUE(ctrl.LoadLoggedUsers(logins));
    ASSERT_EQ(logins.size(), 3u);
    logins.remove_if([](const SLoggedUser& login) { return login.ComputerID == u"C"; });
    ASSERT_TRUE(ctrl.RemoveLoggedUsers(logins));
    EXPECT_EQ(QueryText(path_, "SELECT group_concat(UserName) FROM LoggedUsers"), "13");
}

TEST_F(ContestedTest, ARemovalByRowTakesExactlyTheRowsRead) {
    CZelUnlockerCtrl ctrl(Q(path_));
    SLoggedUserList logins;
    ASSERT_TRUE(ctrl.LoadLoggedUsers(logins));
    // A new login of the same user, from the same computer at the same time:
    // not among the rows read, so it stays.
    ExecSql(path_, "INSERT INTO LoggedUsers VALUES ('anna',1.0,'WS-1');");
    logins.remove_if([](const SLoggedUser& login) { return login.UserName != u"anna"; });
    ASSERT_TRUE(ctrl.RemoveLoggedUserRows(logins));
    EXPECT_EQ(QueryInt(path_, "SELECT count(*) FROM LoggedUsers WHERE UserName = 'anna'"), 1);
}

TEST_F(ContestedTest, RemovingManyLocksCostsNoScanPerRecord) {
    // 20,000 locks without an index on ID: a table scan per record would make
    // this 400 million row visits; by row ID it is a moment. (Timed only by
    // the suite's overall limit: the benchmark measures it.)
    ExecSql(path_,
            "WITH RECURSIVE n(i) AS (SELECT 3 UNION ALL SELECT i + 1 FROM n WHERE i < 20002)"
            " INSERT INTO Persons SELECT i, 'P', i FROM n;"
            "INSERT INTO Locks SELECT ID, 'WS', 1.0 FROM Persons WHERE ID > 2;");
    CZelUnlockerCtrl ctrl(Q(path_));
    SPersonLockList locks;
    ASSERT_TRUE(ctrl.LoadPersonLocks(locks));
    ASSERT_EQ(locks.size(), 20002u);
    ASSERT_TRUE(ctrl.RemoveLocks(locks));
    EXPECT_EQ(QueryInt(path_, "SELECT count(*) FROM Locks"), 0);
}

TEST_F(ContestedTest, OnlyAFileThatCanBeAnEncryptedDatabaseNeedsAKey) {
    const std::string encrypted = dir_.File("encrypted.s3db");
    ExecSql(encrypted, std::string("PRAGMA key = 'secret';") + kProductSchema);
    struct Case {
        const char* Name;
        std::string Content;
        bool NeedsKey;
    };
    const Case kCases[] = {
        {"empty", "", false},
        {"a 5-byte text", "hello", false},
        {"a 540-byte text", std::string(540, 't'), false},
        {"1024 bytes of text", std::string(1024, 't'), true},
        {"a plain database", ReadFileBytes(path_), false},
        {"an encrypted database", ReadFileBytes(encrypted), true},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.Name);
        const std::string file = dir_.File("candidate.s3db");
        WriteFileBytes(file, c.Content);
        EXPECT_EQ(CZelUnlockerCtrl::NeedsKey(Q(file)), c.NeedsKey);
    }
}

// A database in WAL mode whose main file is empty beside a log that holds its
// frames: the log's first frame tells a plain from an encrypted one.
TEST_F(ContestedTest, AnEmptyFileWithALogNeedsAKeyWhenTheLogIsEncrypted) {
    for (const bool encrypted : {false, true}) {
        SCOPED_TRACE(encrypted ? "encrypted" : "plain");
        const std::string written = dir_.File(encrypted ? "wal-enc.s3db" : "wal-plain.s3db");
        PeerProcess peer(written);
        if (encrypted) {
            ASSERT_EQ(peer.Run("PRAGMA key = 'secret';"), "ok");
        }
        ASSERT_EQ(peer.Run("PRAGMA journal_mode = WAL;"), "ok");
        ASSERT_EQ(peer.Run("CREATE TABLE t(x); INSERT INTO t VALUES (1);"), "ok");
        const std::string file = dir_.File("empty-main.s3db");
        WriteFileBytes(file, "");
        WriteFileBytes(file + "-wal", ReadFileBytes(written + "-wal"));
        EXPECT_EQ(CZelUnlockerCtrl::NeedsKey(Q(file)), encrypted);
        WriteFileBytes(file + "-wal", "");
        EXPECT_FALSE(CZelUnlockerCtrl::NeedsKey(Q(file))) << "an empty log holds no frame";
    }
}

#if !defined(_WIN32)
// Makes `path` unwritable for this user, root included (root ignores modes
// but not the immutable flag); false where the file system cannot.
bool MakeUnwritable(const std::string& path) {
    if (geteuid() != 0) return chmod(path.c_str(), 0444) == 0;
    const int fd = open(path.c_str(), O_RDONLY);
    if (fd < 0) return false;
    int flags = 0;
    const bool done = ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 &&
                      (flags |= FS_IMMUTABLE_FL, ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0);
    close(fd);
    return done;
}
void MakeWritable(const std::string& path) {
    chmod(path.c_str(), 0644);
    const int fd = open(path.c_str(), O_RDONLY);
    int flags = 0;
    if (fd >= 0 && ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0) {
        flags &= ~FS_IMMUTABLE_FL;
        ioctl(fd, FS_IOC_SETFLAGS, &flags);
    }
    if (fd >= 0) close(fd);
}

TEST_F(ContestedTest, ADatabaseThisUserCannotWriteIsKnownAtTheOpen) {
    if (!MakeUnwritable(path_)) GTEST_SKIP() << "cannot make the file unwritable here";
    {
        CZelUnlockerCtrl ctrl(Q(path_));
        UnicodeString reason;
        EXPECT_TRUE(ctrl.IsReadOnly(reason));
        EXPECT_EQ(reason, "attempt to write a readonly database");
        SPersonLockList locks;
        ASSERT_TRUE(ctrl.LoadPersonLocks(locks)) << "reading works";
        EXPECT_FALSE(ctrl.RemoveLocks(locks));
        EXPECT_EQ(ctrl.LastFailureReason(), "attempt to write a readonly database");
    }
    MakeWritable(path_);
    CZelUnlockerCtrl ctrl(Q(path_));
    UnicodeString reason;
    EXPECT_FALSE(ctrl.IsReadOnly(reason));
}

TEST_F(ContestedTest, AnOpenThatFailsSaysWhy) {
    const std::string notAFolder = dir_.File("plain-file");
    WriteFileBytes(notAFolder, "x");
    try {
        CZelUnlockerCtrl ctrl(Q(notAFolder + "/product.s3db"));
        FAIL() << "opened a file below a file";
    } catch (const EDatabaseOpenFailed& failure) {
        EXPECT_EQ(failure.Message, "Failed to open database: " + Q(notAFolder + "/product.s3db"));
        EXPECT_EQ(failure.Reason, "unable to open database file (not a directory)");
    }
}
#endif

TEST_F(ContestedTest, ALockWaitThatWasEndedIsABusyFailureWithItsReason) {
    PeerProcess peer(path_);
    ASSERT_EQ(peer.Run("BEGIN EXCLUSIVE;"), "ok");
    struct TGiveUp : CaZelWaitWatcher {
        bool Waiting(TWait wait, std::chrono::milliseconds) override {
            return wait != TWait::Locked;
        }
    } giveUp;
    // Given at the construction: the open itself reads the file.
    const auto start = std::chrono::steady_clock::now();
    CZelUnlockerCtrl ctrl(Q(path_), nullptr, 0, &giveUp);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    EXPECT_FALSE(ctrl.IsReadable());
    EXPECT_EQ(ctrl.LastFailureCode(), SQLITE_BUSY);
    EXPECT_EQ(ctrl.LastFailureReason(), "database is locked");
    ASSERT_EQ(peer.Run("COMMIT;"), "ok");
    SPersonLockList locks;
    ASSERT_TRUE(ctrl.LoadPersonLocks(locks));
    // A removal whose write lock is refused rolls back and says why.
    ASSERT_EQ(peer.Run("BEGIN IMMEDIATE;"), "ok");
    EXPECT_FALSE(ctrl.RemoveLocks(locks));
    EXPECT_EQ(ctrl.LastFailureReason(), "database is locked");
    ASSERT_EQ(peer.Run("ROLLBACK;"), "ok");
    EXPECT_EQ(QueryInt(path_, "SELECT count(*) FROM Locks"), 2);
    ctrl.SetWaitWatcher(nullptr);
}

}  // namespace
