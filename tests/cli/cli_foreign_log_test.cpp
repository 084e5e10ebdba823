// The real zel-unlocker-cli beside a write-ahead log that is not the
// database's own (a plain database's, or the same database's under another
// key): `locks`, which only reads, fails with the refusal's message and
// leaves the database file and the log byte for byte as they were.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdio>
#include <string>

#include "CliProcess.h"
#include "engine/LogPages.h"
#include "support/ProductDb.h"
#include "support/TempDir.h"

namespace {

constexpr char kKey[] = "k3y";
constexpr char kOtherKey[] = "0ther";
constexpr char kRows[] =
    "INSERT INTO Persons VALUES (1, 'Anna', 'Berg');"
    "INSERT INTO Locks VALUES (1, 'L1', 45000);";

std::string KeyPragma(const char* key) {
    return key != nullptr ? std::string("PRAGMA key = '") + key + "';" : "";
}

// An encrypted (or plain: null key) product database in WAL mode, its log
// checkpointed away.
void MakeWalProductDb(const std::string& path, const char* key) {
    ExecSql(path, KeyPragma(key) + "PRAGMA journal_mode=WAL;" + kProductSchema + kRows +
                      "PRAGMA wal_checkpoint(TRUNCATE);");
}

// The log a new lock leaves beside the database at `path`, whose file stays
// as it was.
std::string LogOfNewLock(const std::string& path, const char* key) {
    sqlite3* db = nullptr;
    sqlite3_open(path.c_str(), &db);
    sqlite3_db_config(db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
    const std::string sql = KeyPragma(key) +
                            "PRAGMA wal_autocheckpoint=0;"
                            "INSERT INTO Locks VALUES (2, 'elsewhere', 45001);";
    EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK)
        << sqlite3_errmsg(db);
    sqlite3_close(db);
    const std::string log = ReadFileBytes(path + "-wal");
    std::remove((path + "-wal").c_str());
    std::remove((path + "-shm").c_str());
    return log;
}

TEST(CliForeignLog, LocksRefusesALogFromElsewhereAndChangesNothing) {
    for (const char* foreignKey : {static_cast<const char*>(nullptr), kOtherKey}) {
        SCOPED_TRACE(foreignKey != nullptr ? "another key's log" : "a plain database's log");
        TempDir dir;
        const std::string db = dir.File("shared.s3db");
        const std::string other = dir.File("other.s3db");
        const std::string keyFile = dir.File("key");
        MakeWalProductDb(db, kKey);
        MakeWalProductDb(other, foreignKey);
        const std::string log = LogOfNewLock(other, foreignKey);
        ASSERT_FALSE(log.empty());
        WriteFileBytes(db + "-wal", log);
        WriteKeyFile(keyFile, kKey);
        const std::string stored = ReadFileBytes(db);

        const CliResult r = RunCli({"locks", db, "--key-file", keyFile});
        EXPECT_NE(r.ExitCode, 0) << r.Out;
        EXPECT_NE(r.Err.find(zelLogRefusalText(ZEL_LOG_NOT_THIS_DATABASE)), std::string::npos)
            << r.Err;
        EXPECT_TRUE(ReadFileBytes(db) == stored) << "the database file changed";
        EXPECT_TRUE(ReadFileBytes(db + "-wal") == log) << "the log changed or was removed";

        // Without the log, the database's own lock is listed.
        std::remove((db + "-wal").c_str());
        const CliResult own = RunCli({"locks", db, "--key-file", keyFile});
        EXPECT_EQ(own.ExitCode, 0) << own.Err;
        EXPECT_NE(own.Out.find("L1"), std::string::npos) << own.Out;
    }
}

}  // namespace
