// Key files as the real zel-unlocker-cli reads them: a file other users can
// read is warned about and used; a FIFO without a writer, a folder or a
// device is refused at once (never waited on); "-" is the standard input; a
// key that ends in a line end and does not open the database says so.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CZelUnlockerCtrl/ProductSchema.h"
#include "CliProcess.h"
#include "support/ProductDb.h"
#include "support/Subprocess.h"
#include "support/TempDir.h"

#if !defined(_WIN32)
#include <sys/stat.h>
#include <sys/types.h>
#endif

namespace {

using ArgList = std::vector<std::string>;

constexpr char kRows[] =
    "INSERT INTO Persons VALUES (1, 'Anna', 'Berg');"
    "INSERT INTO Locks VALUES (1, 'L1', 45000);";
constexpr char kKey[] = "k3y";
constexpr char kNotReadable[] =
    "zel-unlocker-cli: CZelUnlockerCtrl.cpp:37 file is encrypted or is not a database\n";

class CliKeyFileTest : public testing::Test {
  protected:
    void SetUp() override {
        ExecSql(db_, std::string("PRAGMA key = '") + kKey + "';" + kProductSchema + kRows);
    }
    TempDir dir_;
    std::string db_ = dir_.File("secure.s3db");
};

TEST_F(CliKeyFileTest, TheStandardInputHoldsTheKey) {
    const CliResult r = RunCliWithInput({"locks", db_, "--key-file", "-"}, kKey);
    EXPECT_EQ(r.ExitCode, 0) << r.Err;
    EXPECT_TRUE(r.Out.starts_with("ID  Person")) << r.Out;
    EXPECT_EQ(r.Err, "");
    const CliResult empty = RunCliWithInput({"locks", db_, "--key-file=-"}, "");
    EXPECT_EQ(empty.ExitCode, 1);
    EXPECT_EQ(empty.Err, "zel-unlocker-cli: the standard input holds no key\n");
}

TEST_F(CliKeyFileTest, ALineEndAtTheEndIsNamedWhenTheKeyFails) {
    struct Case {
        const char* Name;
        std::string Bytes;
        bool Noted;
    };
    const Case kCases[] = {
        {"written with echo", std::string(kKey) + "\n", true},
        {"another wrong key", "k3y!", false},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.Name);
        const std::string file = dir_.File("wrong.key");
        WriteKeyFile(file, c.Bytes);
        const CliResult r = RunCli({"locks", db_, "--key-file", file});
        EXPECT_EQ(r.ExitCode, 1);
        const std::string failed = std::string(kNotReadable) + "zel-unlocker-cli: the key in '" +
                                   file + "' does not open this database";
#if defined(_WIN32)
        const std::string howTo =
            "echo in a command prompt writes one at the end: write the key file without it, e.g. "
            "with <nul set /p =KEY>FILE";
#else
        const std::string howTo =
            "echo writes one at the end: write the key file without it, e.g. with printf '%s'";
#endif
        EXPECT_EQ(r.Err, failed + (c.Noted ? "; its last byte is a line end, which is part of the "
                                             "key (" +
                                                 howTo + ")\n"
                                           : "\n"));
    }
}

#if !defined(_WIN32)
TEST_F(CliKeyFileTest, AFileOtherUsersCanReadIsWarnedAboutAndUsed) {
    struct Case {
        const char* Name;
        mode_t Mode;
        const char* Shown;  // null: no warning
    };
    const Case kCases[] = {
        {"owner alone", 0600, nullptr},
        {"owner read only", 0400, nullptr},
        {"group", 0640, "0640"},
        {"everyone", 0644, "0644"},
        {"anyone may write too", 0666, "0666"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.Name);
        const std::string file = dir_.File("key");
        WriteKeyFile(file, kKey);
        ASSERT_EQ(chmod(file.c_str(), c.Mode), 0);
        const CliResult r = RunCli({"locks", db_, "--key-file", file});
        EXPECT_EQ(r.ExitCode, 0) << r.Err;
        EXPECT_TRUE(r.Out.starts_with("ID  Person")) << r.Out;
        EXPECT_EQ(r.Err, c.Shown == nullptr
                             ? std::string()
                             : "zel-unlocker-cli: warning: the key file '" + file +
                                   "' can be read by other users (mode " + c.Shown +
                                   "); make it readable by its owner alone: chmod 600 '" + file +
                                   "'\n");
        chmod(file.c_str(), 0600);
    }
}

TEST_F(CliKeyFileTest, WhatIsNoRegularFileIsRefusedAtOnce) {
    const std::string fifo = dir_.File("key.fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string folder = dir_.File("folder");
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    // A FIFO no one writes to: read, it would block the program for ever.
    for (const std::string& path : {fifo, folder, std::string("/dev/null")}) {
        SCOPED_TRACE(path);
        const CliResult r = RunCli({"locks", db_, "--key-file", path});
        EXPECT_EQ(r.ExitCode, 1) << "-1 is a program that had to be killed";
        EXPECT_EQ(r.Err, "zel-unlocker-cli: the key file '" + path +
                             "' is not a regular file (a pipe, a device or a folder); give the key "
                             "in a file, or on the standard input with --key-file -\n");
        EXPECT_EQ(r.Out, "");
    }
}
#endif

}  // namespace
