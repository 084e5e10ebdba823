// Schema and maintenance queries of CZelDatabase_SQLite on real database files.
#include <gtest/gtest.h>

#include <climits>
#include <functional>

#include "OpenProductDb.h"
#include "support/ChildProcess.h"
#include "support/Printers.h"
#include "vcl/Dialogs.h"

namespace {

using SchemaQueries = OpenProductDb;

// A closed object answers with fixed failure values: -1 from FindTable, 0 from GetNextID, empty
// text from GetUserVersion and false from the rest. The caller's report keeps its text, and the
// recorder proves that no message is shown.
TEST(SchemaQueriesClosed, FailureResultsWithoutMessageOrEngineCall) {
    TMessageRecorder messages;
    CZelDatabase_SQLite db("ZelDB30");
    std::string report = "kept";
    EXPECT_EQ(db.FindTable("Persons"), -1);
    EXPECT_EQ(db.GetNextID("Locks"), 0);
    EXPECT_EQ(db.GetNextID("Locks", "ID"), 0);
    EXPECT_FALSE(db.CheckIntegrity(report));
    EXPECT_EQ(report, "kept");
    EXPECT_FALSE(db.Vacuum());
    EXPECT_EQ(db.GetUserVersion(), "");
    EXPECT_FALSE(db.AttachDatabase("", "aux"));
    EXPECT_FALSE(db.DetachDatabase("aux"));

    // Closed again after having been open: the released connection is not used.
    TempDir dir;
    ASSERT_TRUE(db.Open(ToPath(dir.File("a.s3db"))));
    db.Close();
    ASSERT_EQ(db.GetHandle(), nullptr);
    // FindTable has three answers: 0 for found, 1 for not found and -1 when the lookup could not
    // run. Getting -1 here shows that the object stopped before asking about the name.
    EXPECT_EQ(db.FindTable("sqlite_master"), -1);
    EXPECT_FALSE(db.CheckIntegrity(report));
    EXPECT_EQ(db.GetUserVersion(), "");
    EXPECT_TRUE(messages.Messages().isEmpty());
}

TEST_F(SchemaQueries, FindTableSeesOnlyTablesOfTheMainSchemaByExactName) {
    // An index and a view are listed in sqlite_master beside the tables, so a lookup that compared
    // names without the entry's type would wrongly find these two.
    ExecSql(path_,
            "CREATE INDEX PersonsByName ON Persons(LastName);"
            "CREATE VIEW PersonNames AS SELECT LastName FROM Persons;");
    TempDir other;
    MakeProductDb(other.File("other.s3db"), "CREATE TABLE OnlyThere(ID INTEGER);");
    // The attached table is listed in the schema of aux and the temporary one in the temp schema.
    // Both can be reached through this connection, yet both must answer 1 because they lie outside
    // main.
    ASSERT_TRUE(db_.AttachDatabase(other.File("other.s3db").c_str(), "aux"));
    ASSERT_EQ(RunOn(db_.GetHandle(), "CREATE TEMP TABLE Scratch(x);"), "");
    struct Case {
        const char* Name;
        int Expected;
    };
    // The last name is bound as a value: just a name that does not exist.
    constexpr Case kCases[] = {
        {"Persons", 0},       {"LoggedUsers", 0},        {"persons", 1}, {"PERSONS", 1},
        {"PersonsByName", 1}, {"PersonNames", 1},        {"Scratch", 1}, {"OnlyThere", 1},
        {"NoSuchTable", 1},   {"Persons' OR '1'='1", 1},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.Name);
        // SQLite itself matches table names without regard to case, but this lookup does not:
        // "Persons" answers 0 while "persons" and "PERSONS" answer 1.
        EXPECT_EQ(db_.FindTable(c.Name), c.Expected);
        EXPECT_TRUE(NoStatementLeft());
    }
}

TEST_F(SchemaQueries, GetNextIdAnswersMaximumPlusOneOrItsFailureCode) {
    // The NULL rows check that the maximum skips them: 3, 9 and NULL give 9, so the next ID is 10.
    // The smallest 64-bit integer in the view has no positive counterpart, so abs() raises an
    // overflow error when the row is computed, not when the query is compiled.
    ExecSql(path_,
            "INSERT INTO Persons (ID) VALUES (3), (9), (NULL);"
            "CREATE TABLE Numbers(ID INTEGER, Code INTEGER);"
            "INSERT INTO Numbers VALUES (-7, 41), (-5, NULL);"
            "CREATE TABLE Largest(ID INTEGER);"
            "INSERT INTO Largest VALUES (2147483647);"
            "CREATE TABLE Beyond(ID INTEGER);"
            "INSERT INTO Beyond VALUES (4294967297);"
            // A view whose every row fails while it is read: the query compiles,
            // then its step fails before any row arrives.
            "CREATE VIEW Failing AS SELECT abs(-9223372036854775807 - 1) AS ID;");
    struct Case {
        const char* Name;
        const char* Table;
        const char* Column;  // null: the one-argument form
        int Expected;
    };
    // 0 stands for a query that cannot be compiled or a result that does not fit in an int; -1
    // stands for a step that failed. 4294967297 is 2^32 + 1: cut to 32 bits it would read as 1 and
    // yield 2, so the expected 0 proves that the full value is examined. Negative results are
    // genuine answers too: the larger of -7 and -5 is -5, and the next ID is -4.
    constexpr Case kCases[] = {
        {"empty table", "Locks", nullptr, 1},
        {"IDs 3 and 9", "Persons", nullptr, 10},
        {"named ID column", "Persons", "ID", 10},
        {"negative IDs", "Numbers", nullptr, -4},
        {"other column", "Numbers", "Code", 42},
        {"no next ID after the largest 32-bit one", "Largest", nullptr, 0},
        {"a maximum beyond 32 bits", "Beyond", nullptr, 0},
        {"missing table", "NoSuchTable", nullptr, 0},
        {"missing column", "Persons", "NoSuchColumn", 0},
        {"table without ID", "LoggedUsers", nullptr, 0},
        {"no row before the step failed", "Failing", nullptr, -1},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.Name);
        // The one-argument form works on the column ID, which is why a table without such a column
        // answers 0.
        EXPECT_EQ(c.Column ? db_.GetNextID(c.Table, c.Column) : db_.GetNextID(c.Table), c.Expected);
        EXPECT_TRUE(NoStatementLeft());
    }
}

TEST_F(SchemaQueries, CheckIntegrityAppendsOneLineFeedPerLine) {
    TMessageRecorder messages;
    std::string report;
    EXPECT_TRUE(db_.CheckIntegrity(report));
    EXPECT_EQ(report, "ok\n");

    // The report is extended, not replaced, so a caller that reuses a string has to clear it
    // first.
    report = "before\n";
    EXPECT_TRUE(db_.CheckIntegrity(report));
    EXPECT_EQ(report, "before\nok\n");
    EXPECT_TRUE(messages.Messages().isEmpty());
    EXPECT_TRUE(NoStatementLeft());
}

// The return value says that the check ran, not that the file is sound. A caller must compare the
// report with "ok" to learn about damage.
TEST(SchemaQueriesOnDamagedFiles, IntegrityProblemsAreReportedAsTrueWithEveryLine) {
    // Two rows that break a NOT NULL constraint written into the schema afterwards.
    TempDir dir;
    const std::string path = dir.File("damaged.s3db");
    // The order matters: the rows go in while the column still accepts NULL, and writable_schema
    // must be on before sqlite_master can be updated. The stored rows are not checked again when
    // the schema text changes, which leaves the contradiction in the file.
    ExecSql(path,
            "CREATE TABLE T(x); INSERT INTO T VALUES (NULL), (NULL);"
            "PRAGMA writable_schema=ON;"
            "UPDATE sqlite_master SET sql='CREATE TABLE T(x NOT NULL)' WHERE name='T';");
    CZelDatabase_SQLite db("ZelDB30");
    // Opened after the edit, so this connection parses the altered schema text and knows of the
    // NOT NULL rule.
    ASSERT_TRUE(db.Open(ToPath(path)));
    std::string report = "x\n";
    EXPECT_TRUE(db.CheckIntegrity(report));
    // Two broken rows give two identical lines, each with its own line feed, after the text that
    // was already there.
    EXPECT_EQ(report, "x\nNULL value in T.x\nNULL value in T.x\n");
}

TEST(SchemaQueriesOnDamagedFiles, NotADatabaseShowsTheEnginesMessageAlone) {
    TempDir dir;
    const std::string path = dir.File("garbage.s3db");
    // SQLite reads the file's header on first access, not on opening, so Open still succeeds on
    // these bytes and the queries below are the first to fail.
    WriteFileBytes(path, std::string(4096, 'G'));
    CZelDatabase_SQLite db("ZelDB30");
    ASSERT_TRUE(db.Open(ToPath(path)));

    TMessageRecorder messages;
    std::string report = "kept";
    EXPECT_FALSE(db.CheckIntegrity(report));
    EXPECT_EQ(report, "kept");
    // The text is the engine's own, without a prefix or a file name added to it.
    EXPECT_EQ(messages.Messages(), QStringList{"file is encrypted or is not a database"});

    // Emptied so that the final check covers just the four quiet operations that follow.
    messages.Clear();
    EXPECT_EQ(db.GetUserVersion(), "");  // compiles; only reading the file fails
    EXPECT_EQ(db.FindTable("Persons"), -1);
    // The same unreadable file gives 0 here but -1 from FindTable, so the two failure codes cannot
    // be handled alike.
    EXPECT_EQ(db.GetNextID("Persons"), 0);
    EXPECT_FALSE(db.Vacuum());
    EXPECT_TRUE(messages.Messages().isEmpty());
    db.Close();
    EXPECT_EQ(db.GetHandle(), nullptr);
}

// Refusing through the authorizer makes compilation fail on a healthy database. GetUserVersion
// stays silent when its step fails, as on the garbage file above, but shows a message when its
// statement does not compile.
TEST_F(SchemaQueries, StatementsThatCannotBeCompiledShowTheEnginesMessage) {
    TMessageRecorder messages;
    // Declared inside the test, so its destructor removes the authorizer while the fixture's
    // connection is still open.
    CompileWatch refuseAll(db_.GetHandle(), /*deny=*/true);
    std::string report = "kept";
    EXPECT_FALSE(db_.CheckIntegrity(report));
    EXPECT_EQ(report, "kept");
    EXPECT_EQ(db_.GetUserVersion(), "");
    EXPECT_EQ(messages.Messages(), (QStringList{"not authorized", "not authorized"}));
    EXPECT_TRUE(NoStatementLeft());
}

// SQLite does not allow VACUUM inside a transaction. Commit is the one thing that happens between
// the refused call and the successful one, which pins the refusal on the open transaction.
TEST_F(SchemaQueries, VacuumIsRefusedInsideATransaction) {
    ExecSql(path_, "INSERT INTO Persons (ID) VALUES (1); DELETE FROM Persons;");
    ASSERT_TRUE(db_.BeginTransaction());
    EXPECT_FALSE(db_.Vacuum());
    ASSERT_TRUE(db_.Commit());
    EXPECT_TRUE(db_.Vacuum());
    std::string report;
    EXPECT_TRUE(db_.CheckIntegrity(report));
    EXPECT_EQ(report, "ok\n");
}

// This connection has read the schema before another workstation changed it:
// the lookups see the new schema instead of failing on the stale one.
TEST_F(SchemaQueries, TablesAnotherWorkstationCreatedAreFound) {
    // These two calls make the connection load and keep the schema. Without them the lookups after
    // the change would read it for the first time, and nothing would be stale.
    ASSERT_EQ(db_.FindTable("Persons"), 0);
    ASSERT_EQ(db_.GetNextID("Locks"), 1);
    PeerProcess workstation(path_);
    ASSERT_EQ(workstation.Run("CREATE TABLE Fresh(ID INTEGER); INSERT INTO Fresh VALUES (4);"),
              "ok");
    // The new table holds the ID 4, so the next one is 5.
    EXPECT_EQ(db_.FindTable("Fresh"), 0);
    EXPECT_EQ(db_.GetNextID("Fresh"), 5);
    ASSERT_EQ(workstation.Run("DROP TABLE Fresh; PRAGMA user_version = 3;"), "ok");
    // The answer 1 means that the lookup ran and found no such table; a failure on the stale
    // schema would give -1.
    EXPECT_EQ(db_.FindTable("Fresh"), 1);
    EXPECT_EQ(db_.GetUserVersion(), "3");
}

TEST_F(SchemaQueries, UserVersionAsDecimalText) {
    // A database whose version was never set answers "0", which keeps it apart from the empty text
    // that means failure.
    EXPECT_EQ(db_.GetUserVersion(), "0");
    ExecSql(path_, "PRAGMA user_version = 2024;");
    EXPECT_EQ(db_.GetUserVersion(), "2024");
    EXPECT_TRUE(NoStatementLeft());
}

TEST_F(SchemaQueries, AttachAndDetach) {
    const std::string other = dir_.File("other.s3db");
    MakeProductDb(other, "INSERT INTO Locks VALUES (5, 'WS-2', 45000.5);");
    ASSERT_TRUE(db_.AttachDatabase(other.c_str(), "aux"));
    // Both files have a table Locks, but the row with ID 5 was put into the other file, so reading
    // it through the alias shows which file was attached.
    EXPECT_EQ(QueryOn(db_.GetHandle(), "SELECT ID FROM aux.Locks"), "5");

    EXPECT_FALSE(db_.AttachDatabase(other.c_str(), "aux")) << "alias already in use";
    EXPECT_TRUE(db_.DetachDatabase("aux"));
    EXPECT_FALSE(db_.DetachDatabase("aux")) << "no longer attached";
    // main is the connection's own database, and the engine refuses to detach it.
    EXPECT_FALSE(db_.DetachDatabase("main"));
    EXPECT_TRUE(NoStatementLeft());
}

TEST_F(SchemaQueries, AttachTakesAnyPathAsItIs) {
    struct Case {
        const char* Name;
        std::string Path;
        bool Expected;
    };
    const Case kCases[] = {
        {"quote in the file name", dir_.File("it's.s3db"), true},
        {"quotes and SQL in the name", dir_.File("x' AS y; DROP TABLE Persons; --"), true},
        {"missing folder", dir_.File("missing/other.s3db"), false},
        {"empty path: a private temporary database", "", true},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(db_.AttachDatabase(c.Path.c_str(), "aux"), c.Expected);
        if (c.Expected) {
            // The alias is the same for each case, so it has to be free again before the next one
            // attaches.
            EXPECT_TRUE(db_.DetachDatabase("aux"));
            if (!c.Path.empty()) {
                EXPECT_TRUE(PathExists(c.Path)) << "file created under its own name";
            }
        }
        EXPECT_TRUE(NoStatementLeft());
    }
    // The failed attach must not have created the folder on its way.
    EXPECT_FALSE(PathExists(dir_.File("missing")));
    EXPECT_EQ(db_.FindTable("Persons"), 0);
    // A null path is refused, whereas the empty path above is accepted.
    EXPECT_FALSE(db_.AttachDatabase(nullptr, "aux"));
}

// Names that are not plain identifiers would change the statement they are
// written into: each operation refuses them before the engine compiles anything.
TEST_F(SchemaQueries, NamesThatAreNotPlainIdentifiersRunNothing) {
    const std::string other = dir_.File("other.s3db");
    MakeProductDb(other);
    // The null at the end of the array is a case of its own, not an end mark: the loop runs over
    // it, and the trace prints it as "(null)".
    for (const char* bad : kNotPlainIdentifiers) {
        SCOPED_TRACE(bad ? bad : "(null)");
        // A new watch for each name starts its count at zero and removes its authorizer at the end
        // of the round.
        CompileWatch watch(db_.GetHandle());
        EXPECT_EQ(db_.GetNextID(bad), 0);
        EXPECT_EQ(db_.GetNextID(bad, "ID"), 0);
        // The table name is valid here, so the refusal must come from the column; likewise the
        // file below exists, so the alias alone is at fault.
        EXPECT_EQ(db_.GetNextID("Locks", bad), 0);
        EXPECT_FALSE(db_.AttachDatabase(other.c_str(), bad));
        EXPECT_FALSE(db_.DetachDatabase(bad));
        EXPECT_EQ(watch.Checks(), 0);
    }
    // The same operations with plain names do compile, so the watch sees them.
    CompileWatch watch(db_.GetHandle());
    // A digit after the first character and a leading underscore are both allowed. These tables do
    // not exist, so the answer is 0 just as for a refused name, and the watch's count is what
    // tells the two apart.
    EXPECT_EQ(db_.GetNextID("Locks_2"), 0);
    EXPECT_EQ(db_.GetNextID("_Locks", "ID"), 0);
    EXPECT_GT(watch.Checks(), 0);
    EXPECT_EQ(QueryInt(path_, "SELECT count(*) FROM sqlite_master WHERE name='Persons'"), 1);
}

// None of the operations, on any path, leaves a statement behind that would keep
// Close from releasing the connection.
TEST(SchemaQueriesAndClose, CloseReleasesTheConnectionAfterEveryOperation) {
    TempDir dir;
    const std::string path = dir.File("product.s3db");
    const std::string other = dir.File("other.s3db");
    MakeProductDb(path, "INSERT INTO Locks VALUES (1, 'WS', 1.0);");
    MakeProductDb(other);
    ExecSql(path, "CREATE VIEW Failing AS SELECT abs(-9223372036854775807 - 1) AS ID;");
    std::string report;
    // Only what each operation leaves open counts here, not its answer.
    struct Case {
        const char* Name;
        std::function<void(CZelDatabase_SQLite&)> Run;
    };
    // The lambdas that capture do so by reference, so the folder, the paths and the report must
    // outlive this array.
    const Case kCases[] = {
        {"FindTable found", [](auto& db) { (void)db.FindTable("Locks"); }},
        {"FindTable missing", [](auto& db) { (void)db.FindTable("Nothing"); }},
        {"GetNextID", [](auto& db) { (void)db.GetNextID("Locks"); }},
        {"GetNextID failing step", [](auto& db) { (void)db.GetNextID("Failing"); }},
        {"GetNextID missing", [](auto& db) { (void)db.GetNextID("Nothing", "ID"); }},
        {"CheckIntegrity", [&](auto& db) { (void)db.CheckIntegrity(report); }},
        {"Vacuum", [](auto& db) { (void)db.Vacuum(); }},
        {"GetUserVersion", [](auto& db) { (void)db.GetUserVersion(); }},
        {"AttachDatabase", [&](auto& db) { (void)db.AttachDatabase(other.c_str(), "aux"); }},
        {"AttachDatabase missing folder",
         [&](auto& db) { (void)db.AttachDatabase(dir.File("no/x.s3db").c_str(), "aux"); }},
        {"DetachDatabase not attached", [](auto& db) { (void)db.DetachDatabase("aux"); }},
        {"attach then detach",
         [&](auto& db) {
             (void)db.AttachDatabase(other.c_str(), "aux");
             (void)db.DetachDatabase("aux");
         }},
        {"InstallChangeCounter", [](auto& db) { (void)db.InstallChangeCounter("Locks"); }},
        {"InstallChangeCounter twice",
         [](auto& db) {
             (void)db.InstallChangeCounter("Locks");
             (void)db.InstallChangeCounter("Locks");
         }},
        {"InstallChangeLog", [](auto& db) { (void)db.InstallChangeLog("Locks"); }},
        {"InstallChangeLog missing table", [](auto& db) { (void)db.InstallChangeLog("Nothing"); }},
    };
    // Each case gets a new object and connection, so an alias left attached does not reach the
    // next case. The file is shared, however, and keeps whatever earlier cases stored in it.
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.Name);
        CZelDatabase_SQLite db("ZelDB30");
        ASSERT_TRUE(db.Open(ToPath(path)));
        c.Run(db);
        // Asked with a null statement, the engine returns the connection's first open one, so null
        // means there is none. This is checked before Close, where the trace still names the
        // operation that left it.
        EXPECT_EQ(sqlite3_next_stmt(db.GetHandle(), nullptr), nullptr);
        db.Close();
        EXPECT_EQ(db.GetHandle(), nullptr);
    }
}

}  // namespace
