// Change tracking: the change counter with its per-connection triggers, how it
// meets the process-wide ChangeCount, and the persistent change log, across
// connections of this process and a second process (another workstation).
#include <gtest/gtest.h>

#include "OpenProductDb.h"
#include "support/ChildProcess.h"

namespace {

// The counter triggers' statements for `table`, as another workstation's copy of
// the database layer runs them on its own connection.
std::vector<std::string> CounterTriggerTexts(const std::string& table) {
    std::vector<std::string> texts;
    // Each entry supplies both the end of the trigger's name and its event clause, so "insert
    // AFTER INSERT" for Persons gives "Persons_counter_trigger_insert AFTER INSERT ON Persons".
    // The names match those InstallChangeCounter creates.
    for (const char* event :
         {"insert AFTER INSERT", "update AFTER UPDATE", "delete AFTER DELETE"}) {
        texts.push_back("CREATE TEMP TRIGGER " + table + "_counter_trigger_" + event + " ON " +
                        table + " FOR EACH ROW BEGIN UPDATE counter_table SET n = n + 1; END;");
    }
    return texts;
}

// Trigger names of one schema ("sqlite_master" or "sqlite_temp_master"), sorted,
// comma-separated.
std::string TriggerNames(sqlite3* connection, const std::string& schema) {
    // The inner select fixes the order in which group_concat sees the names. With no trigger in
    // the schema the result is NULL, which the tests expect to read as an empty string.
    return QueryOn(connection, "SELECT group_concat(name, ',') FROM (SELECT name FROM " + schema +
                                   " WHERE type='trigger' ORDER BY name)");
}

// The statement text the engine keeps for `name` in `schema`: the creating
// statement from CREATE on, without IF NOT EXISTS or TEMP and the final ";".
std::string StoredSql(sqlite3* connection, const std::string& schema, const std::string& name) {
    // The name goes into the statement unescaped, so pass only plain names without quotes.
    return QueryOn(connection, "SELECT sql FROM " + schema + " WHERE name = '" + name + "'");
}

// Fixture for the counter tests, working on the opened database db_ whose file is path_. Changes
// go through db_'s own connection, because the counter's triggers fire only there.
class ChangeCounter : public OpenProductDb {
  protected:
    // Takes the path and not db_'s handle, so it sees what has been committed to the file. Inside
    // an open transaction the tests ask ReadChangeCounter instead.
    long long Stored() { return QueryInt(path_, "SELECT n FROM counter_table"); }
    // A fatal assertion in a helper returns from the helper alone; the calling test is marked as
    // failed but runs on.
    void Change(const char* sql) { ASSERT_EQ(RunOn(db_.GetHandle(), sql), ""); }
};

// The two installers report in opposite ways: InstallChangeCounter gives 0 for success and -1 for
// failure, while InstallChangeLog gives true for failure. On an object that was never opened both
// must report failure.
TEST(ChangeTrackingClosed, FailureValuesWithoutEngineCall) {
    CZelDatabase_SQLite db("ZelDB30");
    EXPECT_EQ(db.InstallChangeCounter("Persons"), -1);
    EXPECT_TRUE(db.InstallChangeLog("Persons"));
}

TEST_F(ChangeCounter, CreatesTheCounterThenThreeTriggersOfThisConnection) {
    // FindTable answers 0 for a table that exists and 1 for one that does not, so this asserts
    // that the counter is not there yet.
    ASSERT_EQ(db_.FindTable("counter_table"), 1);
    EXPECT_EQ(db_.InstallChangeCounter("Persons"), 0);
    EXPECT_EQ(QueryInt(path_, "SELECT count(*) FROM counter_table"), 1);
    // The table needs its single row from the start: the triggers only UPDATE it, and an update of
    // an empty table counts nothing.
    EXPECT_EQ(Stored(), 0);
    EXPECT_EQ(TriggerNames(db_.GetHandle(), "sqlite_temp_master"),
              "Persons_counter_trigger_delete,Persons_counter_trigger_insert,"
              "Persons_counter_trigger_update");
    // TEMP triggers are kept in sqlite_temp_master, which belongs to one connection; only
    // counter_table itself reaches the file.
    EXPECT_EQ(TriggerNames(db_.GetHandle(), "sqlite_master"), "") << "nothing kept in the file";
    EXPECT_EQ(StoredSql(db_.GetHandle(), "sqlite_master", "counter_table"),
              "CREATE TABLE counter_table(n INTEGER)");
    for (const char* event : {"insert", "update", "delete"}) {
        const std::string name = std::string("Persons_counter_trigger_") + event;
        // SQLite keeps the statement without TEMP, so the expected text starts with a plain CREATE
        // TRIGGER, and the event appears in capitals although the name ends in lower case.
        EXPECT_EQ(StoredSql(db_.GetHandle(), "sqlite_temp_master", name),
                  "CREATE TRIGGER " + name + " AFTER " + QString(event).toUpper().toStdString() +
                      " ON Persons FOR EACH ROW BEGIN UPDATE counter_table SET n = n + 1; END");
    }

    Change("INSERT INTO Persons (ID) VALUES (1)");
    EXPECT_EQ(Stored(), 1);
    // Three rows take the counter from 1 to 4, and the update of IDs 2, 3 and 4 takes it on to 7.
    Change("INSERT INTO Persons (ID) VALUES (2), (3), (4)");
    Change("UPDATE Persons SET LastName = 'Berg' WHERE ID > 1");
    EXPECT_EQ(Stored(), 7) << "one count per row";
    Change("DELETE FROM Persons WHERE ID = 4");
    // The delete before this brought the counter to 8; Locks has no counter triggers here, so this
    // insert leaves it there.
    Change("INSERT INTO Locks VALUES (1, 'WS', 1.0)");
    EXPECT_EQ(Stored(), 8) << "untracked tables do not count";
    int value = -5;
    // The count is checked as the return value, read through the same connection that made the
    // changes.
    EXPECT_EQ(db_.ReadChangeCounter(value), 8);
}

TEST_F(ChangeCounter, SecondInstallForOneTableFailsAndCountsNothingTwice) {
    ASSERT_EQ(db_.InstallChangeCounter("Persons"), 0);
    Change("INSERT INTO Persons (ID) VALUES (1)");
    // The trigger names are already taken on this connection, so a repeated install fails. The
    // first set stays in place, which the next insert shows by adding exactly one.
    EXPECT_EQ(db_.InstallChangeCounter("Persons"), -1);
    EXPECT_EQ(Stored(), 1);
    Change("INSERT INTO Persons (ID) VALUES (2)");
    EXPECT_EQ(Stored(), 2);
    // Trigger names begin with the table's name, so those for Groups do not collide with those for
    // Persons, and the existing counter_table is shared.
    EXPECT_EQ(db_.InstallChangeCounter("Groups"), 0) << "another table still installs";
}

TEST_F(ChangeCounter, ExistingCounterKeepsItsValue) {
    // Stands for a counter that an earlier connection left in the file. An install must neither
    // reset the 42 nor add a second row, as a changed start value would look like a change to
    // everyone who compares it.
    ExecSql(path_, "CREATE TABLE counter_table(n INTEGER); INSERT INTO counter_table VALUES (42);");
    EXPECT_EQ(db_.InstallChangeCounter("Locks"), 0);
    EXPECT_EQ(QueryInt(path_, "SELECT count(*) FROM counter_table"), 1);
    EXPECT_EQ(Stored(), 42);
    Change("DELETE FROM Locks");  // no rows: nothing counted
    EXPECT_EQ(Stored(), 42);
}

TEST_F(ChangeCounter, FailurePartWayKeepsWhatWasCreated) {
    // The counter table is created before the triggers, so it remains when the first trigger finds
    // no table to attach to. It holds its row with 0 and can serve a later install, while no
    // trigger is left behind.
    EXPECT_EQ(db_.InstallChangeCounter("NoSuchTable"), -1);
    EXPECT_EQ(db_.FindTable("counter_table"), 0);
    EXPECT_EQ(Stored(), 0);
    EXPECT_EQ(TriggerNames(db_.GetHandle(), "sqlite_temp_master"), "");
}

// Refuses to compile an insert into counter_table.
int RefuseCounterInsert(void*, int action, const char* table, const char*, const char*,
                        const char*) {
    // For SQLITE_INSERT the first name passed is the table's. Only counter_table is refused, so
    // the CREATE TABLE, which itself writes to the schema table, still compiles and the failure
    // falls exactly between create and insert.
    const bool refused =
        action == SQLITE_INSERT && table != nullptr && std::string(table) == "counter_table";
    return refused ? SQLITE_DENY : SQLITE_OK;
}

TEST_F(ChangeCounter, ATableWhoseRowCannotBeInsertedIsNotLeftEmpty) {
    // The insert after the create fails (here refused at compile time; a busy
    // peer or a crash does the same): an empty counter_table would never count.
    sqlite3_set_authorizer(db_.GetHandle(), RefuseCounterInsert, nullptr);
    // The create has succeeded by the time the insert is refused, so the install has to take the
    // table back as well.
    EXPECT_EQ(db_.InstallChangeCounter("Persons"), -1);
    // The authorizer stays on the connection until it is removed, and would otherwise also refuse
    // the install further down.
    sqlite3_set_authorizer(db_.GetHandle(), nullptr, nullptr);
    EXPECT_EQ(db_.FindTable("counter_table"), 1) << "created and filled together, or not at all";
    EXPECT_TRUE(NoStatementLeft());
    // Inside a transaction of the caller's, too.
    ASSERT_TRUE(db_.BeginTransaction());
    // SQLite does not allow BEGIN inside an open transaction, so creating and filling the table
    // together must also work when the caller already holds one.
    EXPECT_EQ(db_.InstallChangeCounter("Persons"), 0);
    ASSERT_TRUE(db_.Commit());
    EXPECT_EQ(QueryInt(path_, "SELECT count(*) FROM counter_table"), 1);
    EXPECT_EQ(Stored(), 0);
}

// The triggers update counter_table in the same transaction as the change they count, so both are
// undone together. Here the count goes from 1 to 3 inside the transaction and back to 1.
TEST_F(ChangeCounter, RollbackUndoesTheCount) {
    ASSERT_EQ(db_.InstallChangeCounter("Persons"), 0);
    Change("INSERT INTO Persons (ID) VALUES (1)");
    ASSERT_TRUE(db_.BeginTransaction());
    Change("INSERT INTO Persons (ID) VALUES (2)");
    Change("DELETE FROM Persons WHERE ID = 1");
    int value = 0;
    EXPECT_EQ(db_.ReadChangeCounter(value), 3) << "counted inside the transaction";
    ASSERT_TRUE(db_.Rollback());
    EXPECT_EQ(Stored(), 1);
}

// Uses two database objects on one file within this process, so that the file is shared but the
// TEMP triggers are not.
TEST(ChangeCounterConnections, TriggersLiveAndDieWithTheirConnection) {
    TempDir dir;
    const std::string path = dir.File("product.s3db");
    MakeProductDb(path);
    CZelDatabase_SQLite first("ZelDB30");
    CZelDatabase_SQLite second("ZelDB30");
    ASSERT_TRUE(first.Open(ToPath(path)));
    ASSERT_TRUE(second.Open(ToPath(path)));
    ASSERT_EQ(first.InstallChangeCounter("Locks"), 0);

    // Counting belongs to the connection that installed it.
    ASSERT_EQ(RunOn(second.GetHandle(), "INSERT INTO Locks VALUES (1, 'WS-2', 1.0)"), "");
    // The row is in the shared file, yet the count stays 0, because the triggers of the first
    // connection do not see what the second one does.
    EXPECT_EQ(QueryInt(path, "SELECT n FROM counter_table"), 0);
    EXPECT_EQ(TriggerNames(second.GetHandle(), "sqlite_temp_master"), "");
    // Deletes the single row the second connection inserted, so the count rises by one.
    ASSERT_EQ(RunOn(first.GetHandle(), "DELETE FROM Locks"), "");
    EXPECT_EQ(QueryInt(path, "SELECT n FROM counter_table"), 1);

    // Each connection installs its own: the second one's changes count too.
    ASSERT_EQ(second.InstallChangeCounter("Locks"), 0);
    ASSERT_EQ(RunOn(second.GetHandle(), "INSERT INTO Locks VALUES (2, 'WS-2', 1.0)"), "");
    // One insert adds one, not two, though both connections now have triggers: only those of the
    // connection making the change fire.
    EXPECT_EQ(QueryInt(path, "SELECT n FROM counter_table"), 2);

    // A new connection of the same object starts without triggers.
    ASSERT_TRUE(first.Open(ToPath(path)));
    // Opening again replaced the connection and dropped its TEMP triggers, so this delete removes
    // a row without being counted.
    ASSERT_EQ(RunOn(first.GetHandle(), "DELETE FROM Locks"), "");
    EXPECT_EQ(QueryInt(path, "SELECT n FROM counter_table"), 2);
    EXPECT_EQ(first.InstallChangeCounter("Locks"), 0)
        << "the old triggers went with the old connection";
    ASSERT_EQ(RunOn(first.GetHandle(), "INSERT INTO Locks VALUES (3, 'WS-1', 1.0)"), "");
    EXPECT_EQ(QueryInt(path, "SELECT n FROM counter_table"), 3);
}

// ChangeCount follows this process's changes to Groups and Persons; counter_table
// follows every tracked change of every connection that installed the triggers.
TEST_F(ChangeCounter, OwnChangesKeepIsUnchangedTrueUntilARollback) {
    ASSERT_EQ(db_.InstallChangeCounter("Groups"), 0);
    ASSERT_EQ(db_.InstallChangeCounter("Persons"), 0);
    // Both counts start at 0 here, so they agree before the first change.
    EXPECT_TRUE(db_.IsUnchanged());

    Change("INSERT INTO Persons (ID) VALUES (1)");
    Change("INSERT INTO Groups (Name) VALUES ('Staff')");
    ASSERT_TRUE(db_.BeginTransaction());
    Change("UPDATE Persons SET LastName = 'Berg'");
    Change("DELETE FROM Groups");
    ASSERT_TRUE(db_.Commit());
    // Two inserts, one updated row and one deleted row make four, whether or not they ran inside a
    // transaction.
    EXPECT_EQ(CZelDatabase_SQLite::ChangeCount, 4);
    EXPECT_EQ(Stored(), 4);
    EXPECT_TRUE(db_.IsUnchanged());

    // The rollback takes the count back; ChangeCount stays one ahead until the
    // next check takes the stored value.
    ASSERT_TRUE(db_.BeginTransaction());
    // Raises both counts to 5, but the rollback restores only the one in the file; ChangeCount is
    // a variable of the process and takes no part in the transaction.
    Change("INSERT INTO Persons (ID) VALUES (2)");
    ASSERT_TRUE(db_.Rollback());
    EXPECT_EQ(Stored(), 4);
    EXPECT_EQ(CZelDatabase_SQLite::ChangeCount, 5);
    // The check changes state: it finds 4 stored against 5 expected, reports the difference and
    // adopts the 4. The same call right after it therefore returns true.
    EXPECT_FALSE(db_.IsUnchanged());
    EXPECT_TRUE(db_.IsUnchanged());
}

TEST_F(ChangeCounter, ChangesOfAnotherConnectionAreNoticedOnce) {
    ASSERT_EQ(db_.InstallChangeCounter("Persons"), 0);
    ASSERT_EQ(db_.InstallChangeCounter("Locks"), 0);
    CZelDatabase_SQLite other("ZelDB30");
    ASSERT_TRUE(other.Open(ToPath(path_)));
    // The second object needs its own triggers, or its changes would raise ChangeCount without
    // raising the stored counter.
    ASSERT_EQ(other.InstallChangeCounter("Persons"), 0);
    ASSERT_EQ(other.InstallChangeCounter("Locks"), 0);

    // A Persons change of this process counts in both, whichever object made it.
    ASSERT_EQ(RunOn(other.GetHandle(), "INSERT INTO Persons (ID) VALUES (1)"), "");
    // The insert brought both the stored counter and ChangeCount to 1, so no foreign change is
    // reported.
    EXPECT_TRUE(db_.IsUnchanged());

    // Locks is tracked by the counter only.
    ASSERT_EQ(RunOn(other.GetHandle(), "INSERT INTO Locks VALUES (1, 'WS', 1.0), (2, 'WS', 1.0)"),
              "");
    // The two Locks rows raise the stored counter to 3 while ChangeCount stays at 1. The first
    // check reports that and takes over the 3.
    EXPECT_FALSE(db_.IsUnchanged());
    EXPECT_TRUE(db_.IsUnchanged());
}

TEST_F(ChangeCounter, ChangesOfAnotherWorkstationAreNoticedOnce) {
    ASSERT_EQ(db_.InstallChangeCounter("Persons"), 0);
    EXPECT_TRUE(db_.IsUnchanged());

    // A separate process has its own memory, so its changes cannot raise this process's
    // ChangeCount; the stored counter is the only sign of them.
    PeerProcess workstation(path_);
    // The peer must create the triggers on its own connection, since those installed through db_
    // do not exist there.
    for (const std::string& text : CounterTriggerTexts("Persons")) {
        ASSERT_EQ(workstation.Run(text), "ok");
    }
    ASSERT_EQ(workstation.Run("INSERT INTO Persons (ID) VALUES (1)"), "ok");
    ASSERT_EQ(workstation.Run("UPDATE Persons SET LastName = 'Berg' WHERE ID = 1"), "ok");
    EXPECT_FALSE(db_.IsUnchanged());
    // The insert and the update of one row counted 2, and the failed check just before has already
    // copied that value.
    EXPECT_EQ(CZelDatabase_SQLite::ChangeCount, 2);
    EXPECT_TRUE(db_.IsUnchanged());

    // A workstation that installed nothing changes the data without counting.
    PeerProcess uncounted(path_);
    ASSERT_EQ(uncounted.Run("DELETE FROM Persons"), "ok");
    // True although the row is gone: the check compares counters and not data, so a change made
    // without triggers stays unnoticed.
    EXPECT_TRUE(db_.IsUnchanged());

    // A change the workstation rolls back leaves no trace.
    ASSERT_EQ(workstation.Run("BEGIN; INSERT INTO Persons (ID) VALUES (2); ROLLBACK;"), "ok");
    EXPECT_TRUE(db_.IsUnchanged());
    // The triggers did count the insert, but the peer's ROLLBACK took that back along with the
    // row.
    EXPECT_EQ(Stored(), 2);
}

// ---- the change log ----------------------------------------------------------

class ChangeLog : public OpenProductDb {
  protected:
    void Change(const char* sql) { ASSERT_EQ(RunOn(db_.GetHandle(), sql), ""); }
    // Every entry as TableName:TableID:Event, in the order they were written.
    std::string Entries() {
        // The inner select orders by the log's ID, which rises with each entry. An entry with a
        // NULL part would be missing from the result, because || with NULL gives NULL and
        // group_concat skips it.
        return QueryOn(db_.GetHandle(),
                       "SELECT group_concat(TableName || ':' || TableID || ':' || Event, ' ') "
                       "FROM (SELECT * FROM Change_Log ORDER BY ID)");
    }
};

TEST_F(ChangeLog, LogsEveryRowChangeByIdAndKind) {
    // These rows are there before the install and so never appear in the log as inserts.
    ExecSql(path_, "INSERT INTO Locks VALUES (7, 'WS-1', 1.0), (8, 'WS-2', 2.0);");
    ASSERT_EQ(db_.FindTable("Change_Log"), 1);
    // False is the success value here.
    EXPECT_FALSE(db_.InstallChangeLog("Locks"));
    EXPECT_EQ(db_.FindTable("Change_Log"), 0);
    // Unlike the counter's triggers these are stored in sqlite_master, that is in the file, and so
    // act for every connection that opens it.
    EXPECT_EQ(TriggerNames(db_.GetHandle(), "sqlite_master"),
              "Change_Log_cleanup_trigger,Locks_trigger_delete,Locks_trigger_insert,"
              "Locks_trigger_update");
    struct Stored {
        const char* Name;
        const char* Sql;
    };
    // The texts must match to the character, down to the two spaces after Change_Log, because
    // SQLite keeps the statement's body as it was written.
    constexpr Stored kTexts[] = {
        {"Change_Log",
         "CREATE TABLE Change_Log(ID INTEGER PRIMARY KEY, TableName TEXT, TableID INTEGER, "
         "Event TEXT, TimeStamp REAL)"},
        {"Locks_trigger_insert",
         "CREATE TRIGGER Locks_trigger_insert AFTER INSERT ON Locks FOR EACH ROW BEGIN INSERT "
         "INTO Change_Log  (TableName, TableID, Event, TimeStamp) VALUES('Locks', NEW.ID, 'I', "
         "julianday('now')); END"},
        {"Locks_trigger_update",
         "CREATE TRIGGER Locks_trigger_update AFTER UPDATE ON Locks FOR EACH ROW BEGIN INSERT "
         "INTO Change_Log  (TableName, TableID, Event, TimeStamp) VALUES('Locks', NEW.ID, 'U', "
         "julianday('now')); END"},
        {"Locks_trigger_delete",
         "CREATE TRIGGER Locks_trigger_delete AFTER DELETE ON Locks FOR EACH ROW BEGIN INSERT "
         "INTO Change_Log  (TableName, TableID, Event, TimeStamp) VALUES('Locks', OLD.ID, 'D', "
         "julianday('now')); END"},
        {"Change_Log_cleanup_trigger",
         "CREATE TRIGGER Change_Log_cleanup_trigger AFTER INSERT ON Change_Log FOR EACH ROW "
         "BEGIN DELETE FROM Change_Log  WHERE TimeStamp < julianday('now','-1 days'); END"},
    };
    for (const Stored& t : kTexts) {
        SCOPED_TRACE(t.Name);
        EXPECT_EQ(StoredSql(db_.GetHandle(), "sqlite_master", t.Name), t.Sql);
    }

    Change("DELETE FROM Locks WHERE ID = 7");
    // The update trigger records NEW.ID, so changing an ID from 8 to 18 is logged as 18 and the
    // old ID is not mentioned.
    Change("UPDATE Locks SET ID = 18 WHERE ID = 8");
    Change("INSERT INTO Locks VALUES (9, 'WS-3', 3.0)");
    Change("INSERT INTO Persons (ID) VALUES (1)");  // not logged
    EXPECT_EQ(Entries(), "Locks:7:D Locks:18:U Locks:9:I");
    // Julian days count in days, so 1.0 / 1440 is one minute of tolerance.
    EXPECT_EQ(QueryInt(path_,
                       "SELECT count(*) FROM Change_Log "
                       "WHERE abs(TimeStamp - julianday('now')) < 1.0 / 1440"),
              3)
        << "stamped with the current time";
}

TEST_F(ChangeLog, InstallingTwiceChangesNothing) {
    EXPECT_FALSE(db_.InstallChangeLog("Locks"));
    // Installing the log again for the same table succeeds, where a second counter install on one
    // connection fails: the triggers found in the file are accepted as they are.
    EXPECT_FALSE(db_.InstallChangeLog("Locks"));
    EXPECT_FALSE(db_.InstallChangeLog("Persons"));
    EXPECT_EQ(TriggerNames(db_.GetHandle(), "sqlite_master"),
              "Change_Log_cleanup_trigger,Locks_trigger_delete,Locks_trigger_insert,"
              "Locks_trigger_update,Persons_trigger_delete,Persons_trigger_insert,"
              "Persons_trigger_update");
    Change("INSERT INTO Locks VALUES (1, 'WS', 1.0)");
    // A second set of triggers would have logged this one insert twice.
    EXPECT_EQ(Entries(), "Locks:1:I");
}

TEST_F(ChangeLog, EntriesOlderThanOneDayGoWhenTheNextArrives) {
    ASSERT_FALSE(db_.InstallChangeLog("Locks"));
    ASSERT_FALSE(db_.InstallChangeLog("Persons"));
    Change("INSERT INTO Locks VALUES (1, 'WS', 1.0), (2, 'WS', 1.0)");
    // Written directly: ageing an entry adds none, so nothing is cleaned yet.
    Change("UPDATE Change_Log SET TimeStamp = julianday('now') - 1.01 WHERE TableID = 1");
    // 1.01 and 0.99 days lie about 14 minutes on either side of the one-day limit, which leaves
    // room for a slow test run.
    Change("UPDATE Change_Log SET TimeStamp = julianday('now') - 0.99 WHERE TableID = 2");
    EXPECT_EQ(Entries(), "Locks:1:I Locks:2:I");

    // This insert sets off a chain: the Persons trigger adds a log entry, and that entry fires the
    // cleanup trigger, which deletes the 1.01-day-old one. Entries of any table thus clean up
    // those of all.
    Change("INSERT INTO Persons (ID) VALUES (5)");
    EXPECT_EQ(Entries(), "Locks:2:I Persons:5:I");
}

TEST_F(ChangeLog, FailurePartWayKeepsTheLogTable) {
    EXPECT_TRUE(db_.InstallChangeLog("NoSuchTable"));
    EXPECT_EQ(db_.FindTable("Change_Log"), 0);
    // The cleanup trigger is missing as well, so a log table left by a failed install has no
    // triggers at all.
    EXPECT_EQ(TriggerNames(db_.GetHandle(), "sqlite_master"), "");
}

TEST_F(ChangeLog, ChangesOfAnotherWorkstationAreLoggedToo) {
    ExecSql(path_, "INSERT INTO Locks VALUES (7, 'WS-2', 1.0);");
    ASSERT_FALSE(db_.InstallChangeLog("Locks"));
    // The peer creates no triggers of its own; those stored in the file fire on its connection
    // too.
    PeerProcess workstation(path_);
    ASSERT_EQ(workstation.Run("DELETE FROM Locks WHERE ID = 7"), "ok");
    ASSERT_EQ(workstation.Run("INSERT INTO Locks VALUES (8, 'WS-2', 2.0)"), "ok");
    EXPECT_EQ(Entries(), "Locks:7:D Locks:8:I");
}

// Names that are not plain identifiers would change the trigger statements they
// are written into: refused before anything is compiled or created.
TEST_F(ChangeLog, NamesThatAreNotPlainIdentifiersRunNothing) {
    for (const char* bad : kNotPlainIdentifiers) {
        SCOPED_TRACE(bad ? bad : "(null)");
        // A new watch for each name, so the zero below covers only the two calls made with that
        // name.
        CompileWatch watch(db_.GetHandle());
        EXPECT_EQ(db_.InstallChangeCounter(bad), -1);
        EXPECT_TRUE(db_.InstallChangeLog(bad));
        EXPECT_EQ(watch.Checks(), 0);
    }
    EXPECT_EQ(db_.FindTable("counter_table"), 1);
    EXPECT_EQ(db_.FindTable("Change_Log"), 1);
    // Persons must still exist: a name carrying further SQL could have dropped or altered it.
    EXPECT_EQ(db_.FindTable("Persons"), 0);
}

}  // namespace
