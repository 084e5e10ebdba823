// The unlocker controller over real product databases.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <optional>
#include <vector>

#include "CZelUnlockerCtrl/CZelUnlockerCtrl.h"
#include "support/ChildProcess.h"
#include "support/Printers.h"
#include "support/ProductDb.h"
#include "support/TempDir.h"
#include "vcl/Dialogs.h"

namespace {

QString Q(const std::string& s) {
    return QString::fromStdString(s);
}

std::string Describe(const SPersonLock& r) {
    return std::to_string(r.ID) + "|" + r.PersonName.toStdString() + "|" +
           r.ComputerID.toStdString() + "|" + std::to_string(r.LockDateTime.Val);
}
std::string Describe(const SLoggedUser& r) {
    return r.UserName.toStdString() + "|" + r.PersonName.toStdString() + "|" +
           r.ComputerID.toStdString() + "|" + std::to_string(r.Login.Val);
}
template <typename List>
std::vector<std::string> Sorted(const List& list) {
    std::vector<std::string> out;
    for (const auto& r : list) out.push_back(Describe(r));
    std::sort(out.begin(), out.end());
    return out;
}

// Every rule of turning rows into records in one small product database.
constexpr char kRows[] =
    "INSERT INTO Persons VALUES (1,'Anna','Berg'), (2,NULL,'Ots'), (3,NULL,NULL), "
    "(4,'J\xc3\xb6rg','\xc3\x96hman'),"
    "  (5,'Bad\xff','Byte');"
    "INSERT INTO Users VALUES ('anna',1), ('ots',2), ('dup',3), ('dup',3), ('ghost',99), "
    "('j\xc3\xb6rg',4);"
    "INSERT INTO Locks VALUES (1,'WS-1',45000.5), (2,NULL,NULL), (4,'PC-\xc3\xa4',1.25), "
    "(1,'WS-2',2.0),"
    "  (99,'orphan',3.0), (NULL,'no id',4.0), (5,'WS-5',5.0);"
    "INSERT INTO LoggedUsers VALUES ('anna',45000.25,'WS-1'), ('ots',NULL,NULL), ('dup',7.5,'D'),"
    "  ('ghost',8.0,'G'), ('nobody',9.0,'N'), (NULL,10.0,'null user'), "
    "('j\xc3\xb6rg',11.0,'PC-\xc3\xa4');";

class CtrlTest : public ::testing::Test {
  protected:
    void SetUp() override {
        path = dir.File("product.s3db");
        MakeProductDb(path, kRows);
    }
    long long Count(const char* table) {
        return QueryInt(path, std::string("SELECT count(*) FROM ") + table);
    }
    TempDir dir;
    std::string path;
    TMessageRecorder messages;
};

TEST_F(CtrlTest, LoadsLocksByTheJoinRules) {
    CZelUnlockerCtrl ctrl(Q(path));
    SPersonLockList locks;
    ASSERT_TRUE(ctrl.LoadPersonLocks(locks));
    const std::vector<std::string> expected = {
        "1|Anna Berg|WS-1|45000.500000",
        "1|Anna Berg|WS-2|2.000000",                        // two rows with one ID: two records
        "2| Ots||0.000000",                                 // NULL first name, computer and time
        "4|J\xc3\xb6rg \xc3\x96hman|PC-\xc3\xa4|1.250000",  // UTF-8 under a UTF-8 locale
        "5|Bad\xef\xbf\xbd Byte|WS-5|5.000000",             // an invalid byte becomes U+FFFD
    };  // the orphan 99 and the NULL ID are dropped by the join
    EXPECT_EQ(Sorted(locks), expected);
    EXPECT_TRUE(messages.Messages().isEmpty());
}

TEST_F(CtrlTest, LoadsLoginsByTheJoinRules) {
    CZelUnlockerCtrl ctrl(Q(path));
    SLoggedUserList logins;
    ASSERT_TRUE(ctrl.LoadLoggedUsers(logins));
    const std::vector<std::string> expected = {
        "anna|Anna Berg|WS-1|45000.250000",
        "dup| |D|7.500000",  // both names NULL; two Users rows give two records
        "dup| |D|7.500000",
        "j\xc3\xb6rg|J\xc3\xb6rg \xc3\x96hman|PC-\xc3\xa4|11.000000",
        "ots| Ots||0.000000",
    };  // ghost (no person), nobody (no user) and the NULL user name are dropped
    EXPECT_EQ(Sorted(logins), expected);
}

TEST_F(CtrlTest, LoadsAppendAndKeepRecordAddresses) {
    CZelUnlockerCtrl ctrl(Q(path));
    SPersonLockList locks;
    locks.push_back(SPersonLock{7, "kept", "", 0.0});
    const SPersonLock* first = &locks.front();
    ASSERT_TRUE(ctrl.LoadPersonLocks(locks));
    ASSERT_TRUE(ctrl.LoadPersonLocks(locks));
    EXPECT_EQ(locks.size(), 11u);
    EXPECT_EQ(&locks.front(), first);
    EXPECT_EQ(locks.front().PersonName, "kept");
}

TEST_F(CtrlTest, EmptyTablesGiveEmptyLists) {
    const std::string empty = dir.File("empty.s3db");
    MakeProductDb(empty);
    CZelUnlockerCtrl ctrl(Q(empty));
    SPersonLockList locks;
    SLoggedUserList logins;
    EXPECT_TRUE(ctrl.LoadPersonLocks(locks));
    EXPECT_TRUE(ctrl.LoadLoggedUsers(logins));
    EXPECT_TRUE(locks.empty());
    EXPECT_TRUE(logins.empty());
}

TEST_F(CtrlTest, CompileFailuresNameTheUnitAndStatement) {
    const std::string bare = dir.File("bare.s3db");
    ExecSql(bare, "CREATE TABLE Other (x);");
    CZelUnlockerCtrl ctrl(Q(bare));
    SPersonLockList locks;
    locks.push_back(SPersonLock{1, "x", "", 0.0});
    SLoggedUserList logins;
    logins.push_back(SLoggedUser{"anna", "x", 0.0, ""});

    EXPECT_FALSE(ctrl.LoadPersonLocks(locks));
    EXPECT_EQ(locks.size(), 1u) << "list unchanged";
    EXPECT_FALSE(ctrl.RemoveLocks(locks));
    EXPECT_FALSE(ctrl.RemoveLoggedUsers(logins));
    EXPECT_FALSE(ctrl.LoadLoggedUsers(logins));
    EXPECT_EQ(messages.Messages(), (QStringList{
                                       "CZelUnlockerCtrl.cpp:37 no such table: Locks",
                                       "CZelUnlockerCtrl.cpp:63 no such table: Locks",
                                       "CZelUnlockerCtrl.cpp:92 no such table: LoggedUsers",
                                       "CZelUnlockerCtrl.cpp:136 no such table: Persons",
                                   }));
}

TEST_F(CtrlTest, ConstructorRefusesWhatTheEngineCannotOpen) {
    const std::string missing_folder = dir.File("no/such/folder.s3db");
    try {
        CZelUnlockerCtrl ctrl(Q(missing_folder));
        FAIL() << "no exception";
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message, "Failed to open database: " + Q(missing_folder));
    }
    EXPECT_FALSE(PathExists(missing_folder));
    EXPECT_TRUE(messages.Messages().isEmpty());
}

TEST_F(CtrlTest, FilesThatAreNoProductDatabaseFailAtTheFirstQueryAndStayUntouched) {
    struct Case {
        const char* name;
        std::string content;
        const char* message;
    };
    const Case kCases[] = {
        {"text file", std::string(3000, 'x'), "CZelUnlockerCtrl.cpp:37 file is encrypted or is not a database"},
        {"empty file", "", "CZelUnlockerCtrl.cpp:37 no such table: Locks"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const std::string file = dir.File("notadb");
        WriteFileBytes(file, c.content);
        messages.Clear();
        {
            CZelUnlockerCtrl ctrl(Q(file));
            SPersonLockList locks;
            EXPECT_FALSE(ctrl.LoadPersonLocks(locks));
            EXPECT_TRUE(locks.empty());
        }
        EXPECT_EQ(messages.Messages(), QStringList{c.message});
        EXPECT_EQ(ReadFileBytes(file), c.content);
    }
}

TEST_F(CtrlTest, UnreadableFile) {
    if (geteuid() == 0) GTEST_SKIP() << "file permissions do not bind root";
    const std::string file = dir.File("locked.s3db");
    MakeProductDb(file);
    chmod(file.c_str(), 0);
    try {
        CZelUnlockerCtrl ctrl(Q(file));
        FAIL() << "opened an unreadable file";
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message, "Failed to open database: " + Q(file));
    }
}

TEST_F(CtrlTest, RemovesLocksInOneBatch) {
    CZelUnlockerCtrl ctrl(Q(path));
    SPersonLockList locks;
    ASSERT_TRUE(ctrl.LoadPersonLocks(locks));
    SPersonLockList chosen;
    for (const SPersonLock& l : locks) {
        if (l.ID == 1 || l.ID == 4) chosen.push_back(l);  // ID 1 twice: the second finds no row
    }
    chosen.push_back(SPersonLock{42, "", "", 0.0});  // no such row: still a success
    ASSERT_TRUE(ctrl.RemoveLocks(chosen));
    EXPECT_EQ(QueryInt(path, "SELECT count(*) FROM Locks WHERE ID IN (1, 4)"), 0);
    EXPECT_EQ(Count("Locks"), 4);
    EXPECT_TRUE(ctrl.RemoveLocks(SPersonLockList{}));
    EXPECT_EQ(Count("Locks"), 4);
}

TEST_F(CtrlTest, RemovesLoginsByNameIncludingTheEmptyName) {
    ExecSql(path,
            "INSERT INTO LoggedUsers VALUES ('',1.0,'e1'), ('',2.0,'e2'), ('anna',3.0,'again');");
    CZelUnlockerCtrl ctrl(Q(path));
    SLoggedUserList chosen;
    chosen.push_back(SLoggedUser{"anna", "", 0.0, ""});
    chosen.push_back(SLoggedUser{"", "", 0.0, ""});
    chosen.push_back(SLoggedUser{QString::fromUtf8("j\xc3\xb6rg"), "", 0.0, ""});
    ASSERT_TRUE(ctrl.RemoveLoggedUsers(chosen));
    EXPECT_EQ(QueryInt(path, "SELECT count(*) FROM LoggedUsers WHERE UserName = 'anna'"), 0);
    EXPECT_EQ(QueryInt(path, "SELECT count(*) FROM LoggedUsers WHERE UserName = ''"), 0);
    EXPECT_EQ(QueryInt(path, "SELECT count(*) FROM LoggedUsers WHERE UserName IS NULL"), 1);
    EXPECT_EQ(QueryInt(path, "SELECT count(*) FROM LoggedUsers WHERE UserName = 'j\xc3\xb6rg'"), 0);
    EXPECT_EQ(Count("LoggedUsers"), 5);
}

TEST_F(CtrlTest, AFailingDeleteRollsTheWholeBatchBack) {
    ExecSql(path,
            "CREATE TRIGGER no_delete_4 BEFORE DELETE ON Locks WHEN old.ID = 4 "
            "BEGIN SELECT RAISE(ABORT, 'kept by policy'); END;"
            "CREATE TRIGGER no_delete_ots BEFORE DELETE ON LoggedUsers WHEN old.UserName = 'ots' "
            "BEGIN SELECT RAISE(ABORT, 'kept by policy'); END;");
    const std::string before = ReadFileBytes(path);
    CZelUnlockerCtrl ctrl(Q(path));
    SPersonLockList locks = {{1, "", "", 0.0}, {4, "", "", 0.0}, {2, "", "", 0.0}};
    SLoggedUserList logins = {{"anna", "", 0.0, ""}, {"ots", "", 0.0, ""}};
    EXPECT_FALSE(ctrl.RemoveLocks(locks));
    EXPECT_FALSE(ctrl.RemoveLoggedUsers(logins));
    EXPECT_EQ(Count("Locks"), 7);
    EXPECT_EQ(Count("LoggedUsers"), 7);
    EXPECT_TRUE(messages.Messages().isEmpty()) << "a failed step shows nothing of its own";
    // No transaction is left open: the next batch works.
    EXPECT_TRUE(ctrl.RemoveLocks(SPersonLockList{{2, "", "", 0.0}}));
    EXPECT_EQ(Count("Locks"), 6);
}

TEST_F(CtrlTest, RemovalWaitsForAnotherWorkstationsLock) {
    PeerProcess peer(path);
    ASSERT_EQ(peer.Run("BEGIN IMMEDIATE; INSERT INTO Locks VALUES (3,'peer',1.0);"), "ok");
    peer.Send("sleep 300");
    peer.Send("COMMIT;");
    CZelUnlockerCtrl ctrl(Q(path));
    EXPECT_TRUE(ctrl.RemoveLocks(SPersonLockList{{3, "", "", 0.0}, {1, "", "", 0.0}}));
    EXPECT_EQ(peer.ReadLine(), "ok");
    EXPECT_EQ(peer.ReadLine(), "ok");
    EXPECT_EQ(QueryInt(path, "SELECT count(*) FROM Locks WHERE ID IN (1, 3)"), 0)
        << "the peer's committed lock row is removed too";
}

TEST_F(CtrlTest, ALockRemovedMeanwhileStillCounts) {
    CZelUnlockerCtrl ctrl(Q(path));
    SPersonLockList locks;
    ASSERT_TRUE(ctrl.LoadPersonLocks(locks));
    PeerProcess peer(path);
    ASSERT_EQ(peer.Run("DELETE FROM Locks;"), "ok");
    EXPECT_TRUE(ctrl.RemoveLocks(locks));
}

TEST_F(CtrlTest, SchemaChangedByAnotherWorkstationBetweenLoads) {
    CZelUnlockerCtrl ctrl(Q(path));
    SPersonLockList locks;
    ASSERT_TRUE(ctrl.LoadPersonLocks(locks));
    ASSERT_EQ(locks.size(), 5u);
    PeerProcess peer(path);
    ASSERT_EQ(peer.Run("CREATE TABLE counter_table (n INTEGER);"), "ok");
    // The compiled statement sees a stale schema; it must be compiled again, not
    // answered with an empty list.
    locks.clear();
    ASSERT_TRUE(ctrl.LoadPersonLocks(locks));
    EXPECT_EQ(locks.size(), 5u);
}

}  // namespace
