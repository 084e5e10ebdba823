// The unlocker controller over real product databases.
#include <gtest/gtest.h>
#include <unistd.h>
#if defined(_WIN32)
#include <windows.h>
#endif

#include <algorithm>
#include <limits>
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

// Flattens a record to one line so that a failed comparison prints readable text. std::to_string
// writes six decimals, hence "45000.500000" for 45000.5 in the expected lists.
std::string Describe(const SPersonLock& r) {
    return std::to_string(r.ID) + "|" + r.PersonName.toStdString() + "|" +
           r.ComputerID.toStdString() + "|" + std::to_string(r.LockDateTime.Val);
}
std::string Describe(const SLoggedUser& r) {
    return r.UserName.toStdString() + "|" + r.PersonName.toStdString() + "|" +
           r.ComputerID.toStdString() + "|" + std::to_string(r.Login.Val);
}
// A byte that is no UTF-8, as the list shows it (in UTF-8): under the tests'
// UTF-8 locale the replacement character; on Windows the ANSI code page's
// character for it.
std::string ShownByte(char byte) {
#if defined(_WIN32)
    wchar_t wide = 0;
    if (MultiByteToWideChar(CP_ACP, 0, &byte, 1, &wide, 1) != 1) return "?";
    return QString(QChar(wide)).toStdString();
#else
    (void)byte;
    // These three bytes are U+FFFD in UTF-8.
    return "\xef\xbf\xbd";
#endif
}

// Makes the comparison independent of the order in which the engine returns rows. Duplicates stay,
// so a record loaded once too often still fails the test.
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

// A new fixture object is built for each test, so every one starts from its own database with
// seven rows in Locks and seven in LoggedUsers. The counts expected in the removal tests start
// from those sevens.
class CtrlTest : public ::testing::Test {
  protected:
    void SetUp() override {
        path_ = dir_.File("product.s3db");
        MakeProductDb(path_, kRows);
    }
    // Counts the stored rows, including those the loads leave out because their join finds no
    // person. The table name is pasted into the SQL, so it has to be a plain identifier.
    long long Count(const char* table) {
        return QueryInt(path_, std::string("SELECT count(*) FROM ") + table);
    }
    TempDir dir_;
    std::string path_;
    TMessageRecorder messages_;
};

// Five of the seven stored locks come back. A name is built as first name, blank, last name with
// NULL read as empty, which is why person 2 shows as " Ots" with a leading blank.
TEST_F(CtrlTest, LoadsLocksByTheJoinRules) {
    CZelUnlockerCtrl ctrl(Q(path_));
    SPersonLockList locks;
    ASSERT_TRUE(ctrl.LoadPersonLocks(locks));
    const std::vector<std::string> expected = {
        "1|Anna Berg|WS-1|45000.500000",
        "1|Anna Berg|WS-2|2.000000",                          // two rows with one ID: two records
        "2| Ots||0.000000",                                   // NULL first name, computer and time
        "4|J\xc3\xb6rg \xc3\x96hman|PC-\xc3\xa4|1.250000",    // UTF-8 read as UTF-8
        "5|Bad" + ShownByte('\xff') + " Byte|WS-5|5.000000",  // a byte that is no UTF-8
    };  // the orphan 99 and the NULL ID are dropped by the join
    EXPECT_EQ(Sorted(locks), expected);
    EXPECT_TRUE(messages_.Messages().isEmpty());
}

TEST_F(CtrlTest, LoadsLoginsByTheJoinRules) {
    CZelUnlockerCtrl ctrl(Q(path_));
    SLoggedUserList logins;
    // The single "dup" login meets two equal rows in Users and so yields two records, while three
    // of the seven logins find no partner and yield none.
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
    CZelUnlockerCtrl ctrl(Q(path_));
    SPersonLockList locks;
    locks.push_back(SPersonLock{7, "kept", "", 0.0});
    // The address is held across two loads, so a container that moves its elements while growing
    // would fail here.
    const SPersonLock* first = &locks.front();
    ASSERT_TRUE(ctrl.LoadPersonLocks(locks));
    ASSERT_TRUE(ctrl.LoadPersonLocks(locks));
    // One record placed by hand and five from each of the two loads.
    EXPECT_EQ(locks.size(), 11u);
    EXPECT_EQ(&locks.front(), first);
    EXPECT_EQ(locks.front().PersonName, "kept");
}

TEST_F(CtrlTest, EmptyTablesGiveEmptyLists) {
    const std::string empty = dir_.File("empty.s3db");
    // Without rows the helper leaves the tables empty, so this separates "nothing stored", a
    // success, from a failed load.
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
    const std::string bare = dir_.File("bare.s3db");
    // A valid database without the product's tables: it opens normally, and the failure comes when
    // a statement is compiled.
    ExecSql(bare, "CREATE TABLE Other (x);");
    CZelUnlockerCtrl ctrl(Q(bare));
    SPersonLockList locks;
    // The lists are not empty because an empty batch could succeed without compiling its delete,
    // and because a failed load has to leave the existing record in place.
    locks.push_back(SPersonLock{1, "x", "", 0.0});
    SLoggedUserList logins;
    logins.push_back(SLoggedUser{"anna", "x", 0.0, ""});

    EXPECT_FALSE(ctrl.LoadPersonLocks(locks));
    EXPECT_EQ(locks.size(), 1u) << "list unchanged";
    EXPECT_FALSE(ctrl.RemoveLocks(locks));
    EXPECT_FALSE(ctrl.RemoveLoggedUsers(logins));
    EXPECT_FALSE(ctrl.LoadLoggedUsers(logins));
    // The messages follow the order of the four calls above. The number after the file name is
    // part of the text, so edits to the controller that shift it have to be carried over here.
    EXPECT_EQ(messages_.Messages(), (QStringList{
                                        "CZelUnlockerCtrl.cpp:37 no such table: Locks",
                                        "CZelUnlockerCtrl.cpp:63 no such table: Locks",
                                        "CZelUnlockerCtrl.cpp:92 no such table: LoggedUsers",
                                        "CZelUnlockerCtrl.cpp:136 no such table: Persons",
                                    }));
}

TEST_F(CtrlTest, ConstructorRefusesWhatTheEngineCannotOpen) {
    const std::string missingFolder = dir_.File("no/such/folder.s3db");
    try {
        CZelUnlockerCtrl ctrl(Q(missingFolder));
        FAIL() << "no exception";
    } catch (const Exception& e) {
        // The failure travels in the exception alone; the checks after the block make sure that no
        // message was shown and no file was created.
        EXPECT_EQ(e.Message, "Failed to open database: " + Q(missingFolder));
    }
    EXPECT_FALSE(PathExists(missingFolder));
    EXPECT_TRUE(messages_.Messages().isEmpty());
}

TEST_F(CtrlTest, FilesThatAreNoProductDatabaseFailAtTheFirstQueryAndStayUntouched) {
    struct Case {
        const char* Name;
        std::string Content;
        const char* Message;
    };
    // The engine takes a file of zero bytes for a new, empty database, so that case fails on the
    // missing table and not on the format.
    const Case kCases[] = {
        {"text file", std::string(3000, 'x'),
         "CZelUnlockerCtrl.cpp:37 file is encrypted or is not a database"},
        {"empty file", "", "CZelUnlockerCtrl.cpp:37 no such table: Locks"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.Name);
        const std::string file = dir_.File("notadb");
        WriteFileBytes(file, c.Content);
        messages_.Clear();
        {
            // The inner block destroys the controller before the file is read back, so a write
            // made while closing would be noticed too.
            CZelUnlockerCtrl ctrl(Q(file));
            SPersonLockList locks;
            EXPECT_FALSE(ctrl.LoadPersonLocks(locks));
            EXPECT_TRUE(locks.empty());
        }
        EXPECT_EQ(messages_.Messages(), QStringList{c.Message});
        EXPECT_EQ(ReadFileBytes(file), c.Content);
    }
}

TEST_F(CtrlTest, UnreadableFile) {
#if defined(_WIN32)
    GTEST_SKIP() << "POSIX file modes: on Windows a file's access-control list decides";
#else
    // Root may read a file whatever its mode, so the open would succeed and the test would fail
    // for the wrong reason.
    if (geteuid() == 0) GTEST_SKIP() << "file permissions do not bind root";
#endif
    const std::string file = dir_.File("locked.s3db");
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
    CZelUnlockerCtrl ctrl(Q(path_));
    SPersonLockList locks;
    ASSERT_TRUE(ctrl.LoadPersonLocks(locks));
    SPersonLockList chosen;
    for (const SPersonLock& l : locks) {
        if (l.ID == 1 || l.ID == 4) chosen.push_back(l);  // ID 1 twice: the second finds no row
    }
    chosen.push_back(SPersonLock{42, "", "", 0.0});  // no such row: still a success
    // The batch holds the IDs 1, 1, 4 and 42. Deleting by ID 1 takes both WS-1 and WS-2 at once,
    // and with the row of ID 4 three of seven rows go, leaving four.
    ASSERT_TRUE(ctrl.RemoveLocks(chosen));
    EXPECT_EQ(QueryInt(path_, "SELECT count(*) FROM Locks WHERE ID IN (1, 4)"), 0);
    EXPECT_EQ(Count("Locks"), 4);
    // An empty batch counts as done and must not be taken for "delete everything".
    EXPECT_TRUE(ctrl.RemoveLocks(SPersonLockList{}));
    EXPECT_EQ(Count("Locks"), 4);
}

TEST_F(CtrlTest, RemovesLoginsByNameIncludingTheEmptyName) {
    ExecSql(path_,
            "INSERT INTO LoggedUsers VALUES ('',1.0,'e1'), ('',2.0,'e2'), ('anna',3.0,'again');");
    CZelUnlockerCtrl ctrl(Q(path_));
    SLoggedUserList chosen;
    chosen.push_back(SLoggedUser{"anna", "", 0.0, ""});
    chosen.push_back(SLoggedUser{"", "", 0.0, ""});
    chosen.push_back(SLoggedUser{QString::fromUtf8("j\xc3\xb6rg"), "", 0.0, ""});
    ASSERT_TRUE(ctrl.RemoveLoggedUsers(chosen));
    EXPECT_EQ(QueryInt(path_, "SELECT count(*) FROM LoggedUsers WHERE UserName = 'anna'"), 0);
    EXPECT_EQ(QueryInt(path_, "SELECT count(*) FROM LoggedUsers WHERE UserName = ''"), 0);
    EXPECT_EQ(QueryInt(path_, "SELECT count(*) FROM LoggedUsers WHERE UserName IS NULL"), 1);
    EXPECT_EQ(QueryInt(path_, "SELECT count(*) FROM LoggedUsers WHERE UserName = 'j\xc3\xb6rg'"),
              0);
    // Ten rows after the insert, less two for "anna", two for the empty name and one for the name
    // beyond ASCII. The NULL name is not equal to the empty one in SQL and stays.
    EXPECT_EQ(Count("LoggedUsers"), 5);
}

TEST_F(CtrlTest, AFailingDeleteRollsTheWholeBatchBack) {
    // The triggers make a delete fail in the middle of a batch: ID 1 goes first and succeeds, ID 4
    // aborts, and ID 2 is still to come. A batch without a rollback would leave six locks.
    ExecSql(path_,
            "CREATE TRIGGER no_delete_4 BEFORE DELETE ON Locks WHEN old.ID = 4 "
            "BEGIN SELECT RAISE(ABORT, 'kept by policy'); END;"
            "CREATE TRIGGER no_delete_ots BEFORE DELETE ON LoggedUsers WHEN old.UserName = 'ots' "
            "BEGIN SELECT RAISE(ABORT, 'kept by policy'); END;");
    const std::string before = ReadFileBytes(path_);
    CZelUnlockerCtrl ctrl(Q(path_));
    SPersonLockList locks = {{1, "", "", 0.0}, {4, "", "", 0.0}, {2, "", "", 0.0}};
    SLoggedUserList logins = {{"anna", "", 0.0, ""}, {"ots", "", 0.0, ""}};
    EXPECT_FALSE(ctrl.RemoveLocks(locks));
    EXPECT_FALSE(ctrl.RemoveLoggedUsers(logins));
    EXPECT_EQ(Count("Locks"), 7);
    EXPECT_EQ(Count("LoggedUsers"), 7);
    EXPECT_TRUE(messages_.Messages().isEmpty()) << "a failed step shows nothing of its own";
    // No transaction is left open: the next batch works.
    EXPECT_TRUE(ctrl.RemoveLocks(SPersonLockList{{2, "", "", 0.0}}));
    EXPECT_EQ(Count("Locks"), 6);
}

TEST_F(CtrlTest, RemovalWaitsForAnotherWorkstationsLock) {
    PeerProcess peer(path_);
    // BEGIN IMMEDIATE takes the write lock at once, and Run returns after the peer's answer, so
    // the lock is held before the controller starts its removal.
    ASSERT_EQ(peer.Run("BEGIN IMMEDIATE; INSERT INTO Locks VALUES (3,'peer',1.0);"), "ok");
    // Send does not wait for an answer, so the peer sleeps and commits while RemoveLocks is
    // already running. The two answers are collected afterwards.
    peer.Send("sleep 300");
    peer.Send("COMMIT;");
    CZelUnlockerCtrl ctrl(Q(path_));
    EXPECT_TRUE(ctrl.RemoveLocks(SPersonLockList{{3, "", "", 0.0}, {1, "", "", 0.0}}));
    EXPECT_EQ(peer.ReadLine(), "ok");
    EXPECT_EQ(peer.ReadLine(), "ok");
    // The row with ID 3 becomes visible with the peer's commit, so finding it gone shows that the
    // delete ran after the commit and did not give up on a busy database.
    EXPECT_EQ(QueryInt(path_, "SELECT count(*) FROM Locks WHERE ID IN (1, 3)"), 0)
        << "the peer's committed lock row is removed too";
}

TEST_F(CtrlTest, ALockRemovedMeanwhileStillCounts) {
    CZelUnlockerCtrl ctrl(Q(path_));
    SPersonLockList locks;
    ASSERT_TRUE(ctrl.LoadPersonLocks(locks));
    PeerProcess peer(path_);
    ASSERT_EQ(peer.Run("DELETE FROM Locks;"), "ok");
    // Every delete of the batch matches no row here, and that is still a success because the
    // wanted state is reached.
    EXPECT_TRUE(ctrl.RemoveLocks(locks));
}

// RemoveLocks deletes by ID and would take a fresh lock along with an old one of the same person.
// The row-wise removals have to tell such rows apart by the values that were read.
TEST_F(CtrlTest, RemovalOfRowsTakesExactlyTheRowsRead) {
    // Old and fresh rows sharing a key (the fresh ones were taken a minute ago);
    // NULL computers and times; two rows equal in every column.
    const std::string rows =
        "INSERT INTO Locks VALUES (1,'OLD',10.0), (1,'FRESH',45000.9), (2,NULL,NULL), "
        "(2,'FRESH',45000.9), (3,'SAME',20.0), (3,'SAME',20.0), (3,'NEWER',20.5);"
        "INSERT INTO Users VALUES ('bo',2), ('cy',3);"
        "INSERT INTO LoggedUsers VALUES ('bo',10.0,'OLD'), ('bo',45000.9,'FRESH'), "
        "('cy',NULL,NULL), ('cy',45000.9,NULL);";
    const std::string db = dir_.File("ages.s3db");
    MakeProductDb(db, "INSERT INTO Persons VALUES (1,'A','B'), (2,'C','D'), (3,'E','F');" + rows);
    struct Case {
        const char* Name;
        double OlderThan;       // records with a time below this are removed
        const char* LocksLeft;  // computer IDs, NULL as "-"
        const char* LoginsLeft;
    };
    // A NULL time loads as 0.0, so it is below 45000.0 and 20.2 but not below 0.0. With 20.2 the
    // old row, the NULL row and both equal rows go, while NEWER at 20.5 stays.
    const Case kCases[] = {
        {"the old rows only", 45000.0, "FRESH FRESH", "FRESH -"},
        {"nothing", 0.0, "OLD FRESH - FRESH SAME SAME NEWER", "OLD FRESH - -"},
        {"a NULL time and rows equal in every column", 20.2, "FRESH FRESH NEWER", "FRESH -"},
    };
    // Lists what is left in the order of insertion. NULL is replaced by "-" because group_concat
    // would skip it and hide the row.
    auto left = [&](const char* table) {
        return QueryText(db, std::string("SELECT group_concat(coalesce(ComputerID, '-'), ' ') "
                                         "FROM (SELECT ComputerID FROM ") +
                                 table + " ORDER BY rowid)");
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.Name);
        // Users is emptied as well because the refill inserts its rows again, and doubled users
        // would double the login records. Persons stays as it was created.
        ExecSql(db, "DELETE FROM Locks; DELETE FROM LoggedUsers; DELETE FROM Users;" + rows);
        // Opened after the refill, so that the records refer to the rows of this case.
        CZelUnlockerCtrl ctrl(Q(db));
        SPersonLockList locks, oldLocks;
        SLoggedUserList logins, oldLogins;
        ASSERT_TRUE(ctrl.LoadPersonLocks(locks));
        ASSERT_TRUE(ctrl.LoadLoggedUsers(logins));
        for (const SPersonLock& l : locks)
            if (l.LockDateTime.Val < c.OlderThan) oldLocks.push_back(l);
        for (const SLoggedUser& l : logins)
            if (l.Login.Val < c.OlderThan) oldLogins.push_back(l);
        EXPECT_TRUE(ctrl.RemoveLockRows(oldLocks));
        EXPECT_TRUE(ctrl.RemoveLoggedUserRows(oldLogins));
        EXPECT_EQ(left("Locks"), c.LocksLeft);
        EXPECT_EQ(left("LoggedUsers"), c.LoginsLeft);
    }
    // A record that was not read from the database names no row: the batch fails.
    CZelUnlockerCtrl ctrl(Q(db));
    // The record shows the same values as a stored row but was built by hand, without the values a
    // load keeps. The three rows counted next are those the last case left.
    EXPECT_FALSE(ctrl.RemoveLockRows(SPersonLockList{{1, "", "FRESH", 45000.9}}));
    EXPECT_EQ(QueryInt(db, "SELECT count(*) FROM Locks"), 3);
    EXPECT_TRUE(messages_.Messages().isEmpty());
}

TEST_F(CtrlTest, RecordsKeepEveryStoredValueExactly) {
    // Untyped columns keep each value in the type it was written in; each case
    // puts one lock beside a row that differs only in its computer.
    using Kind = SStoredValue::Kind;
    // The helpers fill the one member that belongs to the kind and leave the others at zero or
    // empty, so comparing whole values also checks that a load sets nothing else.
    auto integer = [](std::int64_t i) { return SStoredValue{Kind::Integer, i, 0.0, {}}; };
    auto real = [](double r) { return SStoredValue{Kind::Real, 0, r, {}}; };
    auto text = [](std::string bytes) { return SStoredValue{Kind::Text, 0, 0.0, bytes}; };
    auto blob = [](std::string bytes) { return SStoredValue{Kind::Blob, 0, 0.0, bytes}; };
    const SStoredValue null{Kind::Null, 0, 0.0, {}};
    struct Case {
        const char* Name;
        const char* Values;  // ID, ComputerID, LockDateTime as SQL
        SStoredRow Stored;
        const char* Computer;  // as shown
    };
    // Shown and stored values differ on purpose: the text with a zero byte shows as "A" but is
    // kept as three bytes. 9007199254740993 is 2^53 + 1, which a double rounds to
    // 9007199254740992, so a removal that compared by double could miss the exact value.
    const Case kCases[] = {
        {"ASCII text and a real",
         "1, 'WS-1', 45000.5",
         {integer(1), text("WS-1"), real(45000.5)},
         "WS-1"},
        {"text beyond ASCII",
         "1, 'PC-\xc3\xa4', 2.0",
         {integer(1), text("PC-\xc3\xa4"), real(2.0)},
         "PC-\xc3\xa4"},
        {"a zero byte inside a text",
         "1, 'A' || char(0) || 'B', 2.0",
         {integer(1), text(std::string("A\0B", 3)), real(2.0)},
         "A"},
        {"a blob", "1, x'41ff', 2.0", {integer(1), blob("A\xff"), real(2.0)}, "A\xef\xbf\xbd"},
        {"numbers in place of text and of a real",
         "1, 12, 45000",
         {integer(1), integer(12), integer(45000)},
         "12"},
        {"an integer time no real holds",
         "1, 'W', 9007199254740993",
         {integer(1), text("W"), integer(9007199254740993LL)},
         "W"},
        {"a real and a text ID",
         "'1', 1.5, '2024-01-01'",
         {text("1"), real(1.5), text("2024-01-01")},
         "1.5"},
        {"NULL computer and time", "1.0, NULL, NULL", {real(1.0), null, null}, ""},
    };
    const std::string db = dir_.File("types.s3db");
    // Columns declared without a type convert nothing on insert, which lets '1' stay a text and 12
    // an integer. Persons.ID is an INTEGER column, so the comparison in the join still matches 1,
    // '1' and 1.0.
    ExecSql(db,
            "CREATE TABLE Persons (ID INTEGER, FirstName TEXT, LastName TEXT);"
            "CREATE TABLE Locks (ID, ComputerID, LockDateTime);"
            "INSERT INTO Persons VALUES (1,'A','B');");
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.Name);
        // The KEEP row goes in second. The checks below take the front record for the row under
        // test and the back one for KEEP.
        ExecSql(db, std::string("DELETE FROM Locks; INSERT INTO Locks VALUES (") + c.Values +
                        "), (1, 'KEEP', 2.0);");
        CZelUnlockerCtrl ctrl(Q(db));
        SPersonLockList locks;
        ASSERT_TRUE(ctrl.LoadPersonLocks(locks));
        ASSERT_EQ(locks.size(), 2u);
        const SPersonLock& read = locks.front();
        EXPECT_EQ(read.ID, 1);
        EXPECT_EQ(read.ComputerID, QString::fromUtf8(c.Computer));
        EXPECT_EQ(StoredRowOf(read), c.Stored);
        // The record is copied into a list and out again, and the removal works on the copy, so
        // the stored values have to travel with a record and not depend on the loaded list.
        SPersonLockList copies{read};
        const SPersonLock copy = copies.front();
        EXPECT_TRUE(SameStoredRow(copy, read));
        EXPECT_FALSE(SameStoredRow(locks.back(), read));
        EXPECT_EQ(StoredRowOf(locks.back()).ComputerID.Bytes, "KEEP");
        ASSERT_TRUE(ctrl.RemoveLockRows(copies));
        // Only the neighbour is left: the removal found the row under test in its stored type and
        // did not touch the other one.
        EXPECT_EQ(QueryText(db, "SELECT group_concat(ComputerID) FROM Locks"), "KEEP");
    }
    // A record built by hand has an empty stored row, which is how it differs from one that was
    // read.
    EXPECT_EQ(StoredRowOf(SPersonLock{1, "", "", 0.0}), SStoredRow{});
}

TEST_F(CtrlTest, IdsBeyond32Bits) {
    // 4294967297 is 2^32 + 1. Cut to 32 bits it would become 1, and the removal would hit the
    // locks of person 1. The other ID is the smallest 64-bit value.
    ExecSql(
        path_,
        "INSERT INTO Persons VALUES (4294967297,'Big','Id'), (-9223372036854775808,'Min','Id');"
        "INSERT INTO Locks VALUES (4294967297,'WS-BIG',1.0), (-9223372036854775808,'WS-MIN',1.0);");
    CZelUnlockerCtrl ctrl(Q(path_));
    SPersonLockList locks;
    ASSERT_TRUE(ctrl.LoadPersonLocks(locks));
    SPersonLockList big;
    std::vector<std::int64_t> ids;
    for (const SPersonLock& l : locks) {
        if (l.ComputerID == u"WS-BIG" || l.ComputerID == u"WS-MIN") {
            big.push_back(l);
            ids.push_back(l.ID);
        }
    }
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(ids,
              (std::vector<std::int64_t>{std::numeric_limits<std::int64_t>::min(), 4294967297LL}));
    ASSERT_TRUE(ctrl.RemoveLocks(big));
    // WS-1 and WS-2 belong to person 1 and would be missing if the ID had been cut; WS-5 belongs
    // to person 5.
    EXPECT_EQ(QueryText(path_,
                        "SELECT group_concat(ComputerID) FROM Locks WHERE ComputerID LIKE "
                        "'WS-%'"),
              "WS-1,WS-2,WS-5")
        << "person 1's locks stay";
}

TEST_F(CtrlTest, ANameInAnotherCodeSetIsRemovedAsStored) {
    // Latin-1 bytes in a UTF-8 database: shown as the platform's 8-bit code set
    // reads them (a replacement character under the tests' UTF-8 locale),
    // deleted as the bytes stored. Another name that shows the same, or was
    // read from other bytes, stays.
    ExecSql(path_,
            "INSERT INTO Users VALUES ('b\xe4r',1), ('b\xf6r',1);"
            "INSERT INTO LoggedUsers VALUES ('b\xe4r',1.0,'L1'), ('b\xe4r',2.0,'L2'), "
            "('b\xf6r',3.0,'KEPT');");
    // Under a UTF-8 locale both new names show as the same text, so the displayed name is not
    // enough to choose the rows to delete.
    CZelUnlockerCtrl ctrl(Q(path_));
    SLoggedUserList logins, chosen;
    ASSERT_TRUE(ctrl.LoadLoggedUsers(logins));
    for (const SLoggedUser& l : logins)
        if (l.ComputerID == u"L1") chosen.push_back(l);
    ASSERT_EQ(chosen.size(), 1u);
    EXPECT_EQ(chosen.front().UserName, QString::fromStdString("b" + ShownByte('\xe4') + "r"));
    // One record is passed but two rows go: removal is by name, and L2 carries the same bytes as
    // L1.
    ASSERT_TRUE(ctrl.RemoveLoggedUsers(chosen));
    // NOT IN gives NULL for a NULL name, so the second condition is needed to list that row.
    EXPECT_EQ(QueryText(path_,
                        "SELECT group_concat(ComputerID) FROM LoggedUsers WHERE "
                        "UserName NOT IN ('anna','ots','dup','ghost','nobody','j\xc3\xb6rg') "
                        "OR UserName IS NULL"),
              "null user,KEPT");
}

TEST_F(CtrlTest, ALoadThatFailsPartWayIsAFailure) {
    // Locks spread over many pages; one leaf page in the middle is damaged.
    struct Case {
        const char* Table;
        const char* Message;
    };
    const Case kCases[] = {
        {"Locks", "CZelUnlockerCtrl.cpp:37 database disk image is malformed"},
        {"LoggedUsers", "CZelUnlockerCtrl.cpp:136 database disk image is malformed"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.Table);
        const std::string file = dir_.File(std::string("damaged-") + c.Table);
        // The table has to fill many pages, so that the load has already read good rows when it
        // reaches the damaged one.
        MakeProductDb(file, kManyRows);
        DamageLeafPage(file, c.Table);
        messages_.Clear();
        CZelUnlockerCtrl ctrl(Q(file));
        // Each list starts with one record: a failing load must not leave behind the rows it had
        // read before the damage.
        SPersonLockList locks{{7, "kept", "", 0.0}};
        SLoggedUserList logins{{"kept", "", 0.0, ""}};
        const bool loaded = std::string(c.Table) == "Locks" ? ctrl.LoadPersonLocks(locks)
                                                            : ctrl.LoadLoggedUsers(logins);
        EXPECT_FALSE(loaded);
        EXPECT_EQ(messages_.Messages(), QStringList{c.Message});
        EXPECT_EQ(locks.size(), 1u) << "the list is as it was";
        EXPECT_EQ(logins.size(), 1u);
    }
}

TEST_F(CtrlTest, EncryptedDatabaseWithItsKey) {
    const std::string file = dir_.File("encrypted.s3db");
    // The key is set before the first table is created; a file that already had content would have
    // been written unencrypted.
    ExecSql(file, std::string("PRAGMA key = 'k\x01y';") + kProductSchema +
                      "INSERT INTO Persons VALUES (1,'Anna','Berg');"
                      "INSERT INTO Locks VALUES (1,'WS-1',1.0), (1,'WS-2',2.0);");
    const struct {
        const char* Name;
        const char* Key;
        bool Loads;
    } kCases[] = {
        {"its key", "k\x01y", true}, {"a wrong key", "kay", false}, {"none", nullptr, false}};
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.Name);
        messages_.Clear();
        // The constructor succeeds with a wrong key or none, as the mismatch shows at the first
        // query. Both keys in the table are three bytes long, and the length is passed apart from
        // the pointer.
        CZelUnlockerCtrl ctrl(Q(file), c.Key, c.Key != nullptr ? 3 : 0);
        SPersonLockList locks;
        EXPECT_EQ(ctrl.LoadPersonLocks(locks), c.Loads);
        EXPECT_EQ(locks.size(), c.Loads ? 2u : 0u);
        EXPECT_EQ(messages_.Messages(),
                  c.Loads ? QStringList()
                          : QStringList{
                                "CZelUnlockerCtrl.cpp:37 file is encrypted or is not a database"});
        if (c.Loads) {
            // Leaves one of the two records, so the removal also shows that writing works with the
            // key.
            locks.pop_front();
            EXPECT_TRUE(ctrl.RemoveLockRows(locks));
        }
    }
}

TEST_F(CtrlTest, SchemaChangedByAnotherWorkstationBetweenLoads) {
    // The controller stays open across both loads, so the second one runs on a connection that
    // learned the schema before the peer changed it.
    CZelUnlockerCtrl ctrl(Q(path_));
    SPersonLockList locks;
    ASSERT_TRUE(ctrl.LoadPersonLocks(locks));
    ASSERT_EQ(locks.size(), 5u);
    PeerProcess peer(path_);
    ASSERT_EQ(peer.Run("CREATE TABLE counter_table (n INTEGER);"), "ok");
    // The compiled statement sees a stale schema; it must be compiled again, not
    // answered with an empty list.
    locks.clear();
    ASSERT_TRUE(ctrl.LoadPersonLocks(locks));
    // The list was cleared in between, so five means that the second load returned all of its
    // records, not that old ones were left over.
    EXPECT_EQ(locks.size(), 5u);
}

}  // namespace
