// Failures that say why, and files the window must not take for what they
// are not: a database this user cannot change, text files named like a
// database. Real files; dialogs answered through the seam.
#include <gtest/gtest.h>

#if !defined(_WIN32)
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <climits>
#include <memory>
#include <string>

#include "Fmain/Fmain.h"
#include "support/ProductDb.h"
#include "support/Subprocess.h"
#include "support/TempDir.h"

namespace {

constexpr char kRows[] =
    "INSERT INTO Persons VALUES (1, 'Anna', 'Berg'), (3, 'Liisa', 'Tamm');"
    "INSERT INTO Users VALUES ('anna', 1);"
    "INSERT INTO Locks VALUES (1, 'WS-1', 45000.25), (3, 'WS-3', 45000.5);"
    "INSERT INTO LoggedUsers VALUES ('anna', 45000.75, 'PC-A');";

void Open(TMainForm& form, const std::string& path) {
    form.DBLocationEdit->setText(QString::fromStdString(path));
    form.OpenDBButton->click();
}

#if !defined(_WIN32)
// Runs the cases of this program that `filter` names as the unprivileged user
// of the test suite (scripts/setup makes it), for whom file modes bind.
void RunAsSuiteUser(const std::string& filter) {
    SubprocessOptions setup;
    setup.Argv = {ZEL_SETUP_SCRIPT, "--suite-user"};
    setup.Out = ChildStream::Pipe;
    const SubprocessResult made = RunSubprocess(setup);
    std::string user = made.Out.substr(0, made.Out.find('\n'));
    if (made.ExitCode != 0 || user.empty()) GTEST_SKIP() << "no unprivileged user: " << made.Err;
    char self[PATH_MAX] = {};
    const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
    ASSERT_GT(length, 0);
    SubprocessOptions child;
    child.Argv = {"setpriv",
                  "--reuid=" + user,
                  "--regid=" + user,
                  "--clear-groups",
                  "--",
                  std::string(self, static_cast<std::size_t>(length)),
                  "--gtest_filter=" + filter};
    child.SearchPath = true;
    child.Out = ChildStream::Pipe;
    child.Err = ChildStream::Pipe;
    const SubprocessResult run = RunSubprocess(child);
    EXPECT_EQ(run.ExitCode, 0) << run.Out << run.Err;
    EXPECT_NE(run.Out.find("[  PASSED  ] 1 test"), std::string::npos) << run.Out << run.Err;
}
#endif

TEST(FailureReasons, ReadOnlyDatabaseIsSaidOnceAndNothingCanBeRemoved) {
#if defined(_WIN32)
    GTEST_SKIP() << "POSIX file modes: on Windows a file's access-control list decides";
#else
    if (geteuid() == 0) {
        RunAsSuiteUser("FailureReasons.ReadOnlyDatabaseIsSaidOnceAndNothingCanBeRemoved");
        return;
    }
    TempDir dir;
    const std::string db = dir.File("read only.s3db");
    MakeProductDb(db, kRows);
    ASSERT_EQ(chmod(db.c_str(), 0444), 0);
    TDialogRecorder dialogs;
    TMainForm form(nullptr);
    for (int pass = 0; pass < 2; ++pass) {
        SCOPED_TRACE(pass);
        Open(form, db);
        EXPECT_EQ(dialogs.Texts(), QStringList{"The database is read-only for this user: nothing "
                                               "can be removed.\nattempt to write a readonly "
                                               "database"});
        EXPECT_EQ(form.OpenDBButton->Caption(), "Close");
        EXPECT_FALSE(form.DBLocationEdit->isEnabled());
        EXPECT_FALSE(form.RemovePersonLocksBtn->isEnabled());
        EXPECT_FALSE(form.RemoveLoggedUsersBtn->isEnabled());
        EXPECT_EQ(form.LocksListView->Items->Count(), 2);
        EXPECT_EQ(form.UsersListView->Items->Count(), 1);
        // Reloading says nothing again.
        form.RefreshLists();
        EXPECT_EQ(dialogs.Texts().size(), 1);
        EXPECT_FALSE(form.RemovePersonLocksBtn->isEnabled());
        form.OpenDBButton->click();  // "Close", as ever
        EXPECT_EQ(form.OpenDBButton->Caption(), "Open");
        EXPECT_TRUE(form.DBLocationEdit->isEnabled());
        EXPECT_EQ(form.LocksListView->Items->Count(), 0);
        dialogs.Clear();
    }
    // A file the user cannot read at all: the open fails with the system's reason.
    ASSERT_EQ(chmod(db.c_str(), 0), 0);
    Open(form, db);
    EXPECT_EQ(dialogs.Texts(),
              QStringList{"Failed to open database: " + QString::fromStdString(db) +
                          "\nunable to open database file (permission denied)"});
    EXPECT_EQ(form.OpenDBButton->Caption(), "Open");
#endif
}

TEST(FailureReasons, TextFilesNeverAskForAKey) {
    // Too short, or not a whole number of 512-byte units, for an encrypted
    // database: the plain path, with its messages, with a key file or without.
    TempDir dir;
    WriteFileBytes(dir.File("k.key"), "some key");
    const std::string kContents[] = {"notes", std::string(540, 't')};
    for (const bool keyFile : {false, true}) {
        for (const std::string& content : kContents) {
            SCOPED_TRACE(std::to_string(content.size()) +
                         (keyFile ? " bytes, key file" : " bytes"));
            const std::string path = dir.File("text.s3db");
            WriteFileBytes(path, content);
            TDialogRecorder dialogs;
            TMainForm form(nullptr);
            if (keyFile) form.UseKeyFile(QString::fromStdString(dir.File("k.key")));
            Open(form, path);
            EXPECT_TRUE(dialogs.KeyDialogs().empty());
            EXPECT_EQ(dialogs.Texts(),
                      QStringList({"CZelUnlockerCtrl.cpp:37 file is encrypted or is not a database",
                                   "CZelUnlockerCtrl.cpp:136 file is encrypted or is not a "
                                   "database"}));
            EXPECT_EQ(form.OpenDBButton->Caption(), "Close");
            EXPECT_EQ(ReadFileBytes(path), content);
        }
    }
}

}  // namespace
