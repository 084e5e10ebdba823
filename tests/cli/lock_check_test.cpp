// zel-unlocker-cli check-locking: the real program on local files, a real
// second process holding the lock, locking switched off underneath through
// the check's VFS seam, and the mounts that keep locks on one computer.
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "CliProcess.h"
#include "cli/CliArguments.h"
#include "cli/LockCheck.h"
#include "cli/LockProbe.h"
#include "engine/EngineKeys.h"
#include "support/ChildProcess.h"
#include "support/ProductDb.h"
#include "support/TempDir.h"

namespace {

// Where a failure's text sends the reader: the manual page, on Windows the help.
#if defined(_WIN32)
const std::string kSeeManual = "see check-locking in zel-unlocker-cli /?";
#else
const std::string kSeeManual = "see SHARED DATABASES in zel-unlocker-cli(1)";
#endif

using ArgList = std::vector<std::string>;

// Most tests here build a database in a TempDir, run the check on it, and compare the exit status
// and the two output streams separately, so a message on the wrong stream fails too. RunCli goes
// through the whole program with its command line; CheckLocking is called directly where a VFS has
// to be named, with gtest capturing its output. The mount test creates no files: it hands
// LocalOnlyLocking a mount table as text and a path to judge against it.
constexpr char kWorks[] = "Locking works on '";
// The engine's VFS without locking on this platform.
#if defined(_WIN32)
constexpr char kNoLockingVfs[] = "win32-none";
#else
constexpr char kNoLockingVfs[] = "unix-none";
#endif
// Inserts only, so the Persons and Locks tables have to exist before this text runs.
constexpr char kRows[] =
    "INSERT INTO Persons VALUES (1, 'Anna', 'Berg');"
    "INSERT INTO Locks VALUES (1, 'WS-1', 45000.5);";

// The key is set before the first statement, because CREATE TABLE writes the first pages and they
// must already be encrypted. A failed ASSERT leaves only this helper, which is why it returns
// void.
void MakeEncryptedDb(const std::string& path) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    // 6 is the byte count of "secret" without its terminating zero.
    ASSERT_EQ(sqlite3_key(db, "secret", 6), SQLITE_OK);
    ASSERT_EQ(
        sqlite3_exec(db, "CREATE TABLE t(x); INSERT INTO t VALUES (1);", nullptr, nullptr, nullptr),
        SQLITE_OK)
        << sqlite3_errmsg(db);
    // Closed before the check runs, so that this process has no connection to the file left.
    sqlite3_close(db);
}

TEST(CheckLocking, WorksOnALocalFileAndChangesNothing) {
    TempDir dir;
    const std::string plain = dir.File("plain.s3db");
    MakeProductDb(plain, kRows);
    // An encrypted file is checked without its key: nothing is read.
    const std::string encrypted = dir.File("encrypted.s3db");
    MakeEncryptedDb(encrypted);

    for (const std::string& db : {plain, encrypted}) {
        SCOPED_TRACE(db);
        const std::string before = ReadFileBytes(db);
        const CliResult result = RunCli({"check-locking", db});
        EXPECT_EQ(result.ExitCode, 0) << result.Err;
        // The name of the second party comes from the program's own constant; the rest of the
        // sentence is spelled out, so a changed wording fails here.
        EXPECT_EQ(result.Out, kWorks + db + "': " + LockProbe::kWho +
                                  " saw the write lock and could "
                                  "not take it.\n");
        EXPECT_EQ(result.Err, "");
        // Comparing all bytes also catches a change that leaves the rows alone, such as a new
        // change counter in the header.
        EXPECT_EQ(ReadFileBytes(db), before);
        EXPECT_FALSE(PathExists(db + "-journal"));
    }
}

// While a process that opened `written` holds the write lock, the check of
// `checked` (the same file, perhaps by another name) reports it busy.
void ExpectBusyWhileAWriterHoldsTheLock(const std::string& written, const std::string& checked) {
    PeerProcess writer(written);
    ASSERT_EQ(writer.Run("BEGIN IMMEDIATE"), "ok");
    const CliResult busy = RunCli({"check-locking", checked});
    EXPECT_EQ(busy.ExitCode, 1);
    EXPECT_EQ(busy.Err, "zel-unlocker-cli: cannot check locking on '" + checked +
                            "': another process is writing to the database; try again\n");
    EXPECT_EQ(busy.Out, "");
    ASSERT_EQ(writer.Run("ROLLBACK"), "ok");
}

TEST(CheckLocking, AWriterElsewhereIsReportedAndTheCheckWorksAfterIt) {
    TempDir dir;
    const std::string db = dir.File("busy.s3db");
    MakeProductDb(db, kRows);
    ExpectBusyWhileAWriterHoldsTheLock(db, db);
    EXPECT_EQ(RunCli({"check-locking", db}).ExitCode, 0);
}

TEST(CheckLocking, LockingSwitchedOffUnderneathIsReported) {
    TempDir dir;
    const std::string db = dir.File("nolocks.s3db");
    MakeProductDb(db, kRows);

    // The lock of this process is taken through the engine's VFS without
    // locking; the second process's real lock then meets nothing.
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    const int status = CheckLocking(QString::fromStdString(db), kNoLockingVfs);
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(status, kExitFailure);
    EXPECT_EQ(out, "");
    EXPECT_EQ(err, "zel-unlocker-cli: locking does not work on '" + db + "': " + LockProbe::kWho +
                       " took the write lock while this one held it, so "
                       "workstations sharing the database can overwrite each other's changes "
                       "and corrupt it; " +
                       kSeeManual + "\n");

    // The same check with the engine's default VFS passes.
    testing::internal::CaptureStdout();
    EXPECT_EQ(CheckLocking(QString::fromStdString(db)), kExitSuccess);
    EXPECT_EQ(testing::internal::GetCapturedStdout().rfind(kWorks, 0), 0u);
}

#if defined(_WIN32)
// A database on a share, named by its UNC path (\\server\share\db.s3db):
// the check, a writer elsewhere, and a removal through that name.
// ZEL_TEST_UNC_SHARE and ZEL_TEST_UNC_LOCAL name one folder, by UNC and
// locally (under Wine the test's fixture makes the share).
TEST(CheckLocking, OnAUncPath) {
    const char* share = std::getenv("ZEL_TEST_UNC_SHARE");
    const char* local = std::getenv("ZEL_TEST_UNC_LOCAL");
    if (share == nullptr || local == nullptr)
        GTEST_SKIP() << "ZEL_TEST_UNC_SHARE and ZEL_TEST_UNC_LOCAL name no share";
    const std::string unc = std::string(share) + "\\unc.s3db";
    const std::string db = std::string(local) + "\\unc.s3db";
    std::remove(db.c_str());
    MakeProductDb(db, kRows);

    const CliResult works = RunCli({"check-locking", unc});
    EXPECT_EQ(works.ExitCode, 0) << works.Err;
    EXPECT_EQ(works.Out, kWorks + unc + "': " + LockProbe::kWho +
                             " saw the write lock and could not take it.\n");

    // A writer that reached the file by its local name holds the lock the UNC
    // name meets: both are one file to Windows' locking.
    ExpectBusyWhileAWriterHoldsTheLock(db, unc);

    EXPECT_EQ(RunCli({"remove-locks", unc, "1"}).ExitCode, 0);
    EXPECT_EQ(RunCli({"locks", unc, "--json"}).Out, "[]\n");
    std::remove(db.c_str());
}
#endif

TEST(CheckLocking, CommandLine) {
    TempDir dir;
    const std::string db = dir.File("db.s3db");
    MakeProductDb(db);
    struct Case {
        const char* Name;
        ArgList Args;
        int ExitCode;
        std::string Err;
    };
    // Status 2 stands for a command line that is refused, status 1 for a well-formed one whose
    // path leads to no database file.
    const Case cases[] = {
        {"no database", {"check-locking"}, 2, "zel-unlocker-cli: DATABASE is missing\n"},
        {"extra argument",
         {"check-locking", db, "x"},
         2,
         "zel-unlocker-cli: unexpected argument 'x' after DATABASE\n"},
        {"json",
         {"check-locking", db, "--json"},
         2,
         "zel-unlocker-cli: --json applies to the listings and removals only\n"},
        {"missing file",
         {"check-locking", dir.File("none.s3db")},
         1,
         "zel-unlocker-cli: no database file at '" + dir.File("none.s3db") +
             "' (none was created)\n"},
        {"folder",
         {"check-locking", dir.Path()},
         1,
         "zel-unlocker-cli: '" + dir.Path() + "' is a folder, not a database file\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        const CliResult result = RunCli(c.Args);
        EXPECT_EQ(result.ExitCode, c.ExitCode);
        // Only the start is compared, so the program may print more after the expected message. An
        // error text shorter than expected still fails, since substr then returns it whole.
        EXPECT_EQ(result.Err.substr(0, c.Err.size()), c.Err);
        EXPECT_EQ(result.Out, "");
    }
    // Opening a missing path with SQLite's create flag would leave a new file there; this shows
    // that the check did not.
    EXPECT_FALSE(PathExists(dir.File("none.s3db")));
}

TEST(CheckLocking, MountsThatKeepLocksOnThisComputer) {
    // The file system type, source and options follow the lone "-". The fields before it vary in
    // number: some lines below carry a "shared:" field and others do not.
    const std::string root = "22 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n";
    struct Case {
        const char* Name;
        std::string Mount;  // a mountinfo line after the root's
        const char* Path;
        const char* Reason;  // the start of the answer; null: none
    };
    // Three cases guard the choice of mount. "/mnt/zel2" begins with the text "/mnt/zel" but does
    // not lie below it, so a bare prefix comparison would wrongly blame the share. Of two mounts
    // on one point the later hides the earlier, so ext4 decides. A blank in a mount point is
    // written as a backslash and 040, its octal code, and must be turned back before it can match
    // the path.
    const Case cases[] = {
        {"local disk", "", "/home/a/db.s3db", nullptr},
        {"cifs with byte-range locks",
         "40 22 0:50 / /mnt/zel rw,relatime shared:30 - cifs //srv/zel rw,vers=3.1.1,cache=strict",
         "/mnt/zel/db.s3db", nullptr},
        {"cifs with nobrl",
         "40 22 0:50 / /mnt/zel rw,relatime shared:30 - cifs //srv/zel rw,vers=3.1.1,nobrl,uid=0",
         "/mnt/zel/db.s3db", "it lies on a cifs share mounted with nobrl"},
        {"smb3 with nobrl", "40 22 0:50 / /mnt/zel rw - smb3 //srv/zel rw,nobrl",
         "/mnt/zel/sub/db.s3db", "it lies on a smb3 share mounted with nobrl"},
        {"beside the share", "40 22 0:50 / /mnt/zel rw - cifs //srv/zel rw,nobrl",
         "/mnt/zel2/db.s3db", nullptr},
        {"a later mount on the same point",
         "40 22 0:50 / /mnt/zel rw - cifs //srv/zel rw,nobrl\n"
         "41 22 8:2 / /mnt/zel rw - ext4 /dev/sda2 rw",
         "/mnt/zel/db.s3db", nullptr},
        {"escaped space", "40 22 0:50 / /mnt/zel\\040data rw - cifs //srv/zel rw,nobrl",
         "/mnt/zel data/db.s3db", "it lies on a cifs share mounted with nobrl"},
        {"nfs4 with locking", "50 22 0:60 / /srv/nfs rw - nfs4 h:/e rw,vers=4.2,local_lock=none",
         "/srv/nfs/db.s3db", nullptr},
        {"nfs without lock manager", "50 22 0:60 / /srv/nfs rw - nfs h:/e rw,vers=3,local_lock=all",
         "/srv/nfs/db.s3db", "it lies on an nfs share mounted with local_lock=all"},
        {"nfs nolock", "50 22 0:60 / /srv/nfs rw - nfs h:/e rw,vers=3,nolock", "/srv/nfs/db.s3db",
         "it lies on an nfs share mounted with nolock"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        const std::optional<UnicodeString> reason = LocalOnlyLocking(root + c.Mount + "\n", c.Path);
        if (c.Reason == nullptr) {
            // The streamed text is evaluated only when the expectation fails, which is just when
            // there is a reason to dereference.
            EXPECT_FALSE(reason.has_value()) << reason->toStdString();
        } else {
            ASSERT_TRUE(reason.has_value());
            EXPECT_EQ(reason->toStdString().rfind(c.Reason, 0), 0u) << reason->toStdString();
        }
    }
}

}  // namespace
