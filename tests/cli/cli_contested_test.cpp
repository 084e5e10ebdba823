// zel-unlocker-cli on an administrator's bad day, as the real program: another
// program (zel-test-peer, a second process) holds the database's lock; the file
// is read-only or unreadable for this user; a small text file stands where a
// database should; the file's schema is hostile. Every case must end, say why,
// and stay small.
#include <gtest/gtest.h>
#include <pwd.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "CZelUnlockerCtrl/UnlockerTexts.h"
#include "CliProcess.h"
#include "cli/CliWaitWatcher.h"
#include "support/ChildProcess.h"
#include "support/ProductDb.h"
#include "support/TempDir.h"

namespace {

using ArgList = std::vector<std::string>;
using std::chrono::milliseconds;

constexpr char kRows[] =
    "INSERT INTO Persons VALUES (1, 'Anna', 'Berg'), (2, 'Bo', 'Ek'), (4, 'Cy', 'Oz');"
    "INSERT INTO Locks VALUES (1, 'L1', 45000), (2, 'L2', 45000), (4, 'L4', 45000);"
    "INSERT INTO Users VALUES ('anna', 1), ('bo', 2), ('cy', 4);"
    "INSERT INTO LoggedUsers VALUES ('anna', 45000, 'U1'), ('bo', 45000, 'U2'),"
    " ('cy', 45000, 'U4');";

// The computer IDs left in `table`, in row order.
std::string Left(const std::string& db, const std::string& table) {
    return QueryText(db, "SELECT group_concat(ComputerID, ' ') FROM (SELECT ComputerID FROM " +
                             table + " ORDER BY rowid)");
}

std::string Line(const std::string& text) {
    return "zel-unlocker-cli: " + text + "\n";
}
std::string WaitingLine(const std::string& db, int seconds) {
    return Line("waiting for '" + db + "': another program holds a lock on it (giving up after " +
                std::to_string(seconds) + " s)");
}
std::string LockAdvice(const std::string& db) {
    return Line("another program holds a lock on '" + db +
                "': run 'zel-unlocker-cli check-locking " + db +
                "', or find the workstation that holds the file, then try again");
}

// Peak memory that a command may reach on any file. Not checked under the
// sanitizers, which hold freed memory back (an endless trigger's rows reach
// hundreds of MiB there).
constexpr long kMemoryBoundKb = 100 * 1024;
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kMemoryMeasured = false;
#else
constexpr bool kMemoryMeasured = true;
#endif

// ---- another program holds the file -----------------------------------------

// How the second process holds the file.
enum class Hold {
    Reserved,   // a write transaction begun (BEGIN IMMEDIATE): readers pass, writers wait
    Exclusive,  // BEGIN EXCLUSIVE: everyone waits, also the open's first read
    Pending,    // a writer committing while a reader reads: no new reader gets in
    WalWriter,  // WAL mode, a write transaction begun: readers pass, writers wait
};

// True when a new reader is refused at once (the engine's SHARED lock).
bool ReadersRefused(const std::string& db) {
    sqlite3* probe = nullptr;
    const bool opened = sqlite3_open(db.c_str(), &probe) == SQLITE_OK;
    const bool refused = opened && sqlite3_exec(probe, "SELECT count(*) FROM Locks", nullptr,
                                                nullptr, nullptr) == SQLITE_BUSY;
    sqlite3_close(probe);
    return refused;
}

// The second process (and, for a pending lock, a third) holding `db` while
// it lives; Release lets go after `afterMs` (a rollback, or the writer's
// commit).
class Holder {
  public:
    Holder(const std::string& db, Hold hold) : hold_(hold), writer_(db) {
        if (hold == Hold::Pending) {
            reader_ = std::make_unique<PeerProcess>(db);
            EXPECT_EQ(reader_->Run("BEGIN; SELECT count(*) FROM Locks;"), "ok");
        }
        const char* begin = hold == Hold::Exclusive ? "BEGIN EXCLUSIVE;" : "BEGIN IMMEDIATE;";
        EXPECT_EQ(writer_.Run(begin), "ok");
        // A new lock of person 2, committed only when the holder lets go.
        EXPECT_EQ(writer_.Run("INSERT INTO Locks VALUES (2, 'NEW', 45000);"), "ok");
        if (hold == Hold::Pending) {
            writer_.Send("COMMIT;");  // waits for the reader, holding PENDING meanwhile
            for (int i = 0; i < 500 && !ReadersRefused(db); ++i) {
                std::this_thread::sleep_for(milliseconds(10));
            }
            EXPECT_TRUE(ReadersRefused(db)) << "the writer took no pending lock";
        }
    }
    // Lets go `afterMs` from now without waiting for it: the writer's work is
    // committed (a pending writer's once the reader has gone), else rolled back.
    void Release(int afterMs, bool commit) {
        if (hold_ == Hold::Pending) {
            reader_->Send("sleep " + std::to_string(afterMs));
            reader_->Send("COMMIT;");
            return;
        }
        writer_.Send("sleep " + std::to_string(afterMs));
        writer_.Send(commit ? "COMMIT;" : "ROLLBACK;");
    }

  private:
    Hold hold_;
    PeerProcess writer_;
    std::unique_ptr<PeerProcess> reader_;
};

std::string MakeDb(const TempDir& dir, Hold hold, const std::string& extra = "") {
    const std::string db = dir.File("product.s3db");
    MakeProductDb(db, kRows + extra);
    if (hold == Hold::WalWriter) ExecSql(db, "PRAGMA journal_mode = WAL;");
    return db;
}

TEST(CliWaiting, SaysSoAndGivesUpAtTheTimeoutWithTheReason) {
    struct Case {
        const char* Name;
        Hold How;
        ArgList Args;        // after the database
        const char* Reason;  // the lines between the waiting line and the advice
    };
    const Case kCases[] = {
        {"EXCLUSIVE, a listing",
         Hold::Exclusive,
         {"locks"},
         "zel-unlocker-cli: CZelUnlockerCtrl.cpp:37 database is locked\n"},
        {"EXCLUSIVE, a removal",
         Hold::Exclusive,
         {"remove-locks", "1"},
         "zel-unlocker-cli: CZelUnlockerCtrl.cpp:37 database is locked\n"},
        {"RESERVED, a removal by key",
         Hold::Reserved,
         {"remove-locks", "1"},
         "zel-unlocker-cli: Failed to remove locks.\nzel-unlocker-cli: database is locked\n"},
        {"RESERVED, a removal by age, JSON",
         Hold::Reserved,
         {"remove-logins", "--older-than", "1d", "--json"},
         "zel-unlocker-cli: Failed to remove login data.\nzel-unlocker-cli: database is locked\n"},
        {"a pending lock, a listing",
         Hold::Pending,
         {"logins", "--json"},
         "zel-unlocker-cli: CZelUnlockerCtrl.cpp:136 database is locked\n"},
        {"WAL, a writer beside a removal",
         Hold::WalWriter,
         {"remove-locks", "--older-than", "1d"},
         "zel-unlocker-cli: Failed to remove locks.\nzel-unlocker-cli: database is locked\n"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.Name);
        TempDir dir;
        const std::string db = MakeDb(dir, c.How);
        ArgList args{c.Args[0], db, "--timeout", "2s"};
        args.insert(args.end(), c.Args.begin() + 1, c.Args.end());
        CliResult r;
        {
            const Holder holder(db, c.How);
            r = RunCli(args);
        }  // the holder ends here, its transaction with it
        std::printf("%s: gave up after %.2f s\n", c.Name, r.Seconds);
        EXPECT_EQ(r.ExitCode, 1);
        EXPECT_EQ(r.Out, "");
        EXPECT_EQ(r.Err, WaitingLine(db, 2) + c.Reason + LockAdvice(db));
        EXPECT_GE(r.Seconds, 2.0);  // it waited for the timeout, not less
        EXPECT_EQ(Left(db, "Locks"), "L1 L2 L4");
        EXPECT_EQ(Left(db, "LoggedUsers"), "U1 U2 U4");
    }
}

TEST(CliWaiting, TimeoutZeroDoesNotWait) {
    struct Case {
        const char* Name;
        Hold How;
        ArgList Args;
        const char* Reason;
    };
    const Case kCases[] = {
        {"EXCLUSIVE, a listing",
         Hold::Exclusive,
         {"locks"},
         "zel-unlocker-cli: CZelUnlockerCtrl.cpp:37 database is locked\n"},
        {"RESERVED, a removal",
         Hold::Reserved,
         {"remove-locks", "2"},
         "zel-unlocker-cli: Failed to remove locks.\nzel-unlocker-cli: database is locked\n"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.Name);
        TempDir dir;
        const std::string db = MakeDb(dir, c.How);
        ArgList args{c.Args[0], db, "--timeout=0"};
        args.insert(args.end(), c.Args.begin() + 1, c.Args.end());
        CliResult r;
        {
            const Holder holder(db, c.How);
            r = RunCli(args);
        }
        EXPECT_EQ(r.ExitCode, 1);
        EXPECT_EQ(r.Err, c.Reason + LockAdvice(db));  // no waiting line: no wait
        EXPECT_EQ(Left(db, "Locks"), "L1 L2 L4");
    }
    // A database nobody holds: 0 does not stop statements that run.
    TempDir dir;
    const std::string db = MakeDb(dir, Hold::Reserved, kManyRows);
    const CliResult r = RunCli({"remove-locks", db, "--older-than", "1d", "--timeout", "0"});
    EXPECT_EQ(r.ExitCode, 0) << r.Err;
    EXPECT_EQ(r.Err, "");
    EXPECT_EQ(QueryInt(db, "SELECT count(*) FROM Locks L JOIN Persons P ON L.ID = P.ID"), 0);
}

TEST(CliWaiting, ARemovalWaitsAndSucceedsWhenTheOtherProgramLetsGo) {
    struct Case {
        const char* Name;
        Hold How;
        bool Commit;            // the holder's new lock "NEW" is committed
        ArgList Args;           // after the database
        const char* LocksLeft;  // after the removal
        const char* FirstLine;  // of standard output
    };
    const Case kCases[] = {
        {"RESERVED, rolled back", Hold::Reserved, false, {"2"}, "L1 L4", "Removed 1 lock:"},
        {"EXCLUSIVE, committed: the open waited, so the new lock of person 2 is listed and goes",
         Hold::Exclusive,
         true,
         {"2"},
         "L1 L4",
         "Removed 2 locks:"},
        {"a pending writer committing", Hold::Pending, true, {"4"}, "L1 L2 NEW", "Removed 1 lock:"},
        {"WAL, a writer committing: its new row is newer than the read and stays",
         Hold::WalWriter,
         true,
         {"--older-than", "1d"},
         "NEW",
         "Removed 3 locks:"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.Name);
        TempDir dir;
        const std::string db = MakeDb(dir, c.How);
        Holder holder(db, c.How);
        holder.Release(1500, c.Commit);
        ArgList args{"remove-locks", db};
        args.insert(args.end(), c.Args.begin(), c.Args.end());
        const CliResult r = RunCli(args);
        EXPECT_EQ(r.ExitCode, 0) << r.Err;
        EXPECT_EQ(r.Out.substr(0, r.Out.find('\n')), c.FirstLine) << r.Out;
        // Announced once, with the whole budget of the command left.
        EXPECT_EQ(r.Err, WaitingLine(db, 120));
        EXPECT_EQ(Left(db, "Locks"), c.LocksLeft);
    }
}

// The watcher itself, fed the waits the layer reports: the budget of a
// command without --timeout is one layer's wait for all lock waits together.
TEST(CliWaitWatcherRules, LockWaitsShareOneBudgetAndEachIsAnnouncedOnce) {
    CliWaitWatcher watcher(QStringLiteral("DB"), std::nullopt);
    using TWait = CaZelWaitWatcher::TWait;
    testing::internal::CaptureStderr();
    bool allWaited = true;
    for (int ms = 0; ms <= 70000; ms += 500) {
        allWaited = watcher.Waiting(TWait::Locked, milliseconds(ms)) && allWaited;
    }
    EXPECT_TRUE(allWaited);
    // A statement is not timed without --timeout.
    EXPECT_TRUE(watcher.Waiting(TWait::Running, milliseconds(10'000'000)));
    int lastWaited = -1;
    for (int ms = 0; ms <= 60000; ms += 500) {
        if (!watcher.Waiting(TWait::Locked, milliseconds(ms))) break;
        lastWaited = ms;
    }
    EXPECT_EQ(lastWaited, 120000 - 70000 - 500);  // the second ended when both made 120 s
    EXPECT_EQ(watcher.GaveUp(), CliWaitWatcher::TGaveUp::LockWait);
    EXPECT_FALSE(watcher.Waiting(TWait::Locked, milliseconds(0)));  // nothing left
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              WaitingLine("DB", 120) + WaitingLine("DB", 50));
}

TEST(CliWaitWatcherRules, ATimeoutBoundsTheWholeCommand) {
    using TWait = CaZelWaitWatcher::TWait;
    {
        CliWaitWatcher none(QStringLiteral("DB"), milliseconds(0));
        EXPECT_TRUE(none.Waiting(TWait::Running, milliseconds(0)));  // 0 is about locks
        EXPECT_FALSE(none.Waiting(TWait::Locked, milliseconds(0)));
        EXPECT_EQ(none.GaveUp(), CliWaitWatcher::TGaveUp::LockWait);
    }
    CliWaitWatcher watcher(QStringLiteral("DB"), milliseconds(200));
    // The command's own time counts, not what one wait reports.
    EXPECT_TRUE(watcher.Waiting(TWait::Locked, milliseconds(0)));
    EXPECT_TRUE(watcher.Waiting(TWait::Running, milliseconds(0)));
    std::this_thread::sleep_for(milliseconds(250));
    EXPECT_FALSE(watcher.Waiting(TWait::Running, milliseconds(1)));
    EXPECT_EQ(watcher.GaveUp(), CliWaitWatcher::TGaveUp::Statement);
    EXPECT_FALSE(watcher.Waiting(TWait::Locked, milliseconds(0)));
    EXPECT_EQ(watcher.GaveUp(), CliWaitWatcher::TGaveUp::LockWait);
}

// ---- files this user cannot write or read -----------------------------------

// How to run the program as an unprivileged user: nothing to add for a user
// who is one already; as root (whom file modes do not bind) setpriv to the
// user scripts/setup provides. `why` is not empty when there is none.
struct Unprivileged {
    Unprivileged() {
        if (geteuid() != 0) return;
        SubprocessOptions setup;
        setup.Argv = {ZEL_SOURCE_DIR "/scripts/setup", "--suite-user"};
        setup.Out = ChildStream::Pipe;
        const SubprocessResult user = RunSubprocess(setup);
        const std::string name = user.Out.substr(0, user.Out.find('\n'));
        const passwd* entry = name.empty() ? nullptr : getpwnam(name.c_str());
        if (user.ExitCode != 0 || entry == nullptr) {
            Why = "no unprivileged user to run as (scripts/setup --suite-user)";
            return;
        }
        Uid = entry->pw_uid;
        Gid = entry->pw_gid;
        Prefix = {"setpriv", "--reuid=" + name, "--regid=" + name, "--init-groups", "--"};
    }
    ArgList Prefix;  // before the program
    uid_t Uid = getuid();
    gid_t Gid = getgid();
    std::string Why;
};

TEST(CliFileModes, AReadOnlyDatabaseIsListedAndNotChanged) {
    const Unprivileged as;
    if (!as.Why.empty()) GTEST_SKIP() << as.Why;
    TempDir dir;
    chmod(dir.Path().c_str(), 0755);  // the folder stays the owner's: no journal can be made
    const std::string db = MakeDb(dir, Hold::Reserved);
    chmod(db.c_str(), 0444);
    const std::string before = ReadFileBytes(db);
    struct Case {
        const char* Name;
        ArgList Args;  // after the database
        int ExitCode;
        std::string Err;
        const char* FirstLine;
    };
    const std::string readOnly = Line("attempt to write a readonly database");
    const Case kCases[] = {
        {"a removal of locks fails before it starts",
         {"remove-locks", "1"},
         1,
         Line(unlocker_texts::kRemoveLocksFailed) + readOnly,
         ""},
        {"of logins by age too",
         {"remove-logins", "--older-than", "1d"},
         1,
         Line(unlocker_texts::kRemoveLoginsFailed) + readOnly,
         ""},
        {"a dry run works",
         {"remove-locks", "--dry-run", "1"},
         0,
         "",
         "Would remove 1 lock (dry run, nothing was changed):"},
        {"the listing works", {"locks"}, 0, "", "ID  Person     Locked By  Lock Created"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.Name);
        ArgList args{c.Args[0], db};
        args.insert(args.end(), c.Args.begin() + 1, c.Args.end());
        const CliResult r = RunCliThrough(as.Prefix, args);
        EXPECT_EQ(r.ExitCode, c.ExitCode);
        EXPECT_EQ(r.Err, c.Err);
        EXPECT_EQ(r.Out.substr(0, r.Out.find('\n')), c.FirstLine);
    }
    EXPECT_EQ(ReadFileBytes(db), before);
}

TEST(CliFileModes, AnUnreadableFileSaysPermissionDenied) {
    const Unprivileged as;
    if (!as.Why.empty()) GTEST_SKIP() << as.Why;
    TempDir dir;
    chmod(dir.Path().c_str(), 0755);
    const std::string db = MakeDb(dir, Hold::Reserved);
    chmod(db.c_str(), 0);
    WriteKeyFile(dir.File("k"), "key");  // the user's own, readable by it alone
    ASSERT_EQ(chown(dir.File("k").c_str(), as.Uid, as.Gid), 0);
    for (const ArgList& args : {ArgList{"locks", db}, ArgList{"remove-logins", db, "anna"},
                                ArgList{"logins", db, "--key-file", dir.File("k")}}) {
        SCOPED_TRACE(args[0]);
        const CliResult r = RunCliThrough(as.Prefix, args);
        EXPECT_EQ(r.ExitCode, 1);
        EXPECT_EQ(r.Out, "");
        // No claim about the encryption of a file that cannot be read.
        EXPECT_EQ(r.Err, Line("Failed to open database: " + db) +
                             Line("unable to open database file (permission denied)"));
    }
}

// ---- a key file on a file that cannot be encrypted ----------------------------

TEST(CliKeyFile, NotUsedOnADatabaseThatCannotBeEncrypted) {
    TempDir dir;
    const std::string plain = MakeDb(dir, Hold::Reserved);
    WriteFileBytes(dir.File("five.s3db"), "hello");
    WriteFileBytes(dir.File("text.s3db"), std::string(539, 'x') + "\n");
    const std::string key = dir.File("site.key");
    WriteKeyFile(key, "secret");
    const auto notEncrypted = [&](const std::string& db) {
        return Line("'" + db + "' is not encrypted: the key in '" + key + "' was not used");
    };
    const std::string notADatabase =
        Line("CZelUnlockerCtrl.cpp:37 file is encrypted or is not a database");
    struct Case {
        const char* Name;
        ArgList Args;
        int ExitCode;
        std::string Err;
        const char* FirstLine;
    };
    const Case kCases[] = {
        {"a plain database with a key file opens as without",
         {"locks", plain, "--key-file", key},
         0,
         notEncrypted(plain),
         "ID  Person     Locked By  Lock Created"},
        {"and its removals work",
         {"remove-locks", plain, "4", "--key-file", key},
         0,
         notEncrypted(plain),
         "Removed 1 lock:"},
        {"a 5-byte text file with a key file: the plain path, no key hint",
         {"locks", dir.File("five.s3db"), "--key-file", key},
         1,
         notEncrypted(dir.File("five.s3db")) + notADatabase,
         ""},
        {"and without", {"locks", dir.File("five.s3db")}, 1, notADatabase, ""},
        {"a 540-byte text file", {"locks", dir.File("text.s3db")}, 1, notADatabase, ""},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.Name);
        const CliResult r = RunCli(c.Args);
        EXPECT_EQ(r.ExitCode, c.ExitCode);
        EXPECT_EQ(r.Err, c.Err);
        EXPECT_EQ(r.Out.substr(0, r.Out.find('\n')), c.FirstLine);
    }
    EXPECT_EQ(ReadFileBytes(dir.File("five.s3db")), "hello");
}

// ---- the check after a removal ---------------------------------------------

TEST(CliRemove, ARecordListedAgainAfterTheRemovalIsReported) {
    // A trigger makes a row again as it goes (as another workstation could),
    // or keeps it (RAISE(IGNORE) skips the delete).
    constexpr char kMakeAgain[] =
        "CREATE TRIGGER again AFTER DELETE ON Locks WHEN OLD.ComputerID = 'L2' BEGIN"
        " INSERT INTO Locks VALUES (OLD.ID, OLD.ComputerID, OLD.LockDateTime); END;"
        "CREATE TRIGGER loginAgain AFTER DELETE ON LoggedUsers WHEN OLD.ComputerID = 'U2' BEGIN"
        " INSERT INTO LoggedUsers VALUES (OLD.UserName, OLD.Login, OLD.ComputerID); END;";
    constexpr char kKeep[] =
        "CREATE TRIGGER keep BEFORE DELETE ON Locks WHEN OLD.ComputerID = 'L4' BEGIN"
        " SELECT RAISE(IGNORE); END;";
    struct Case {
        const char* Name;
        const char* Triggers;
        ArgList Args;  // after the database
        const char* Err;
        const char* Out;
    };
    const Case kCases[] = {
        {"by key, made again",
         kMakeAgain,
         {"remove-locks", "1", "2"},
         "zel-unlocker-cli: the lock with the ID 2 is still listed after the removal\n",
         "Removed 1 lock:\n"
         "ID  Person     Locked By  Lock Created\n"
         "1   Anna Berg  L1         15.03.2023 00:00:00\n"},
        {"by age, made again with the same values",
         kMakeAgain,
         {"remove-locks", "--older-than", "0s"},
         "zel-unlocker-cli: the lock with the ID 2 is still listed after the removal\n",
         "Removed 2 locks:\n"
         "ID  Person     Locked By  Lock Created\n"
         "1   Anna Berg  L1         15.03.2023 00:00:00\n"
         "4   Cy Oz      L4         15.03.2023 00:00:00\n"},
        {"by age, kept",
         kKeep,
         {"remove-locks", "--older-than", "0s"},
         "zel-unlocker-cli: the lock with the ID 4 is still listed after the removal\n",
         "Removed 2 locks:\n"
         "ID  Person     Locked By  Lock Created\n"
         "1   Anna Berg  L1         15.03.2023 00:00:00\n"
         "2   Bo Ek      L2         15.03.2023 00:00:00\n"},
        {"a login by key",
         kMakeAgain,
         {"remove-logins", "bo", "cy"},
         "zel-unlocker-cli: the login of user 'bo' is still listed after the removal\n",
         "Removed 1 login:\n"
         "User  Person  Computer ID  Login\n"
         "cy    Cy Oz   U4           15.03.2023 00:00:00\n"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.Name);
        TempDir dir;
        const std::string db = MakeDb(dir, Hold::Reserved, c.Triggers);
        ArgList args{c.Args[0], db};
        args.insert(args.end(), c.Args.begin() + 1, c.Args.end());
        const CliResult r = RunCli(args);
        EXPECT_EQ(r.ExitCode, 1);
        EXPECT_EQ(r.Err, c.Err);
        EXPECT_EQ(r.Out, c.Out);
    }
}

// ---- hostile schemas ----------------------------------------------------------

TEST(CliHostileSchema, EndsSoonWithBoundedMemoryAndNamesTheObject) {
    const std::string notATable =
        "is a view in this database, not a table: the tool reads and deletes only in the "
        "product's tables";
    struct Case {
        const char* Name;
        std::string Tables;  // the product's tables the case keeps
        const char* Schema;  // what it adds
        ArgList Args;        // after the database
        std::string Err;     // all of standard error
    };
    // The product's tables but `table`, which the case defines itself.
    const auto without = [](const std::string& table) {
        std::string schema;
        std::istringstream lines(kProductSchema);
        for (std::string line; std::getline(lines, line);) {
            if (line.starts_with("CREATE TABLE ") &&
                line.compare(13, table.size() + 1, table + " ") != 0) {
                schema += line + "\n";
            }
        }
        return schema;
    };
    constexpr char kForever[] =
        "CREATE TRIGGER forever AFTER DELETE ON Locks BEGIN SELECT count(*) FROM (WITH RECURSIVE"
        " r(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM r) SELECT x FROM r); END;";
    // The same, each step slow (a 10 kB text made and measured), so that the
    // statement bound lies minutes away and the --timeout, not the bound,
    // ends it on any machine.
    constexpr char kForeverSlowly[] =
        "CREATE TRIGGER forever AFTER DELETE ON Locks BEGIN SELECT sum(length(printf('%.*c',"
        " 10000, x))) FROM (WITH RECURSIVE r(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM r)"
        " SELECT x FROM r); END;";
    const Case kCases[] = {
        {"Persons, a view over a 400 MB text",
         without("Persons"),
         "CREATE VIEW Persons AS SELECT 1 AS ID, printf('%.*c', 400000000, 'x') AS FirstName,"
         " '' AS LastName;",
         {"locks"},
         Line("CZelUnlockerCtrl.cpp:37 'Persons' " + notATable)},
        {"Locks, a view over an endless recursive query",
         without("Locks"),
         "CREATE VIEW Locks AS WITH RECURSIVE r(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM r)"
         " SELECT 1 AS ID, 'WS' AS ComputerID, n AS LockDateTime FROM r;",
         {"remove-locks", "--older-than", "1d"},
         Line("CZelUnlockerCtrl.cpp:37 'Locks' " + notATable)},
        {"LoggedUsers, a view over a huge zeroblob",
         without("LoggedUsers"),
         "CREATE VIEW LoggedUsers AS SELECT 'anna' AS UserName, 45000 AS Login,"
         " zeroblob(1000000000) AS ComputerID;",
         {"logins", "--json"},
         Line("CZelUnlockerCtrl.cpp:136 'LoggedUsers' " + notATable)},
        {"Persons, a table with a 500 MB value",
         kProductSchema,
         "INSERT INTO Persons VALUES (5, 'Big', zeroblob(500000000));"
         "INSERT INTO Locks VALUES (5, 'L5', 45000);",
         {"locks"},
         Line("CZelUnlockerCtrl.cpp:37 string or blob too big")},
        {"an AFTER DELETE trigger on Locks that never ends",
         kProductSchema,
         kForever,
         {"remove-locks", "--older-than", "1d"},
         Line(unlocker_texts::kRemoveLocksFailed) + Line(unlocker_texts::kStatementBoundReached)},
        {"an AFTER DELETE trigger on Locks that never ends, under --timeout",
         kProductSchema,
         kForeverSlowly,
         {"remove-locks", "1", "--timeout", "3s"},
         Line(unlocker_texts::kRemoveLocksFailed) + Line("interrupted") +
             Line("gave up after the --timeout of 3s: a statement was still running")},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.Name);
        TempDir dir;
        const std::string db = dir.File("hostile.s3db");
        // The rows of the tables that are tables; a view takes no rows.
        ExecSql(db, c.Tables + c.Schema);
        for (const char* row :
             {"INSERT INTO Persons VALUES (1, 'Anna', 'Berg');",
              "INSERT INTO Locks VALUES (1, 'L1', 45000);", "INSERT INTO Users VALUES ('anna', 1);",
              "INSERT INTO LoggedUsers VALUES ('anna', 45000, 'U1');"}) {
            sqlite3* handle = nullptr;
            sqlite3_open(db.c_str(), &handle);
            sqlite3_exec(handle, row, nullptr, nullptr, nullptr);  // fails on a view: no row
            sqlite3_close(handle);
        }
        ArgList args{c.Args[0], db};
        args.insert(args.end(), c.Args.begin() + 1, c.Args.end());
        const CliResult r = RunCli(args);
        EXPECT_EQ(r.ExitCode, 1);
        EXPECT_EQ(r.Err, c.Err);
        EXPECT_GT(r.PeakRssKb, 0);
        if (kMemoryMeasured) {
            EXPECT_LT(r.PeakRssKb, kMemoryBoundKb);
        }
        std::printf("%s: %.2f s, peak %ld KiB\n", c.Name, r.Seconds, r.PeakRssKb);
    }
}

}  // namespace
