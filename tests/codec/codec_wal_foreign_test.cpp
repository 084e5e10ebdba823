// A write-ahead log that is not the database's own, beside an encrypted (or
// plain) database: a log of another page size, a plain database's log, the
// log of the same database under another key. Each is refused with a message
// of its own, never read, never copied into the database file and never
// removed; the database's own logs, with and without a frame of page 1, are
// read and checkpointed as ever.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "codec/KeyedDb.h"
#include "codec/WalFiles.h"
#include "engine/LogPages.h"
#include "support/TempDir.h"

namespace {

constexpr char kKey[] = "right key";
constexpr char kOtherKey[] = "another key";
constexpr int kPageSize = 4096;
constexpr std::size_t kLogHeader = 32, kFrameHeader = 24;

// A change that leaves page 1 alone (one row of the table's only leaf) and
// one that grows the file (page 1's header counts the pages).
constexpr char kLeafOnly[] = "UPDATE t SET b = 'changed' WHERE a = 7;";
constexpr char kGrows[] = "INSERT INTO t SELECT a + 100, randomblob(300) FROM t;";

struct Frame {
    uint32_t PageNumber;
    uint32_t CommitSize;  // 0 but in a commit's last frame
    std::string Page;
};

std::vector<Frame> FramesOf(const std::string& log) {
    const uint32_t pageSize = wal_files::BigEndian(log, 8);
    std::vector<Frame> frames;
    for (std::size_t at = kLogHeader; at + kFrameHeader + pageSize <= log.size();
         at += kFrameHeader + pageSize)
        frames.push_back({wal_files::BigEndian(log, at), wal_files::BigEndian(log, at + 4),
                          log.substr(at + kFrameHeader, pageSize)});
    return frames;
}

void PutBigEndian(std::string& bytes, std::size_t at, uint32_t value) {
    for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>(value >> (24 - 8 * i));
}

// A log of `frames` in pages of `pageSize` bytes (each frame's page cut or
// padded with zeros), its checksums computed over the stored bytes as the
// engine's recovery checks them: no key is needed to make one.
std::string MakeLog(const std::vector<Frame>& frames, uint32_t pageSize) {
    std::string log(kLogHeader, '\0');
    PutBigEndian(log, 0, 0x377f0683u);  // checksums in big-endian order
    PutBigEndian(log, 4, 3007000);
    PutBigEndian(log, 8, pageSize);
    PutBigEndian(log, 16, 0x5a5a1234u);
    PutBigEndian(log, 20, 0x0badf00du);
    uint32_t s1 = 0, s2 = 0;
    wal_files::Checksum(log, 0, 24, true, s1, s2);
    PutBigEndian(log, 24, s1);
    PutBigEndian(log, 28, s2);
    for (const Frame& frame : frames) {
        const std::size_t at = log.size();
        std::string page = frame.Page.substr(0, pageSize);
        page.resize(pageSize, '\0');
        log += std::string(kFrameHeader, '\0') + page;
        PutBigEndian(log, at, frame.PageNumber);
        PutBigEndian(log, at + 4, frame.CommitSize);
        log.replace(at + 8, 8, log, 16, 8);  // the salts
        wal_files::Checksum(log, at, 8, true, s1, s2);
        wal_files::Checksum(log, at + kFrameHeader, pageSize, true, s1, s2);
        PutBigEndian(log, at + 16, s1);
        PutBigEndian(log, at + 20, s2);
    }
    return log;
}

bool HoldsPageOne(const std::string& log) {
    for (const Frame& frame : FramesOf(log))
        if (frame.PageNumber == 1) return true;
    return false;
}

// A database in WAL mode, its log checkpointed away: 50 small rows on one
// leaf page.
void MakeWalDb(const std::string& path, const char* key) {
    KeyedDb db(path, key);
    ASSERT_EQ(db.Exec("PRAGMA page_size=4096; PRAGMA journal_mode=WAL;"
                      "CREATE TABLE t(a INTEGER PRIMARY KEY, b);"
                      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 50)"
                      " INSERT INTO t SELECT i, 'row ' || i FROM n;"
                      "PRAGMA wal_checkpoint(TRUNCATE);"),
              SQLITE_OK)
        << db.Error();
}

// The log `change` leaves beside the database at `path`, which is left as it
// was (the change reaches only the log, which is then removed).
std::string LogOfChange(const std::string& path, const char* key, const std::string& change) {
    std::string log;
    {
        KeyedDb db(path, key);
        sqlite3_db_config(db.Handle(), SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
        EXPECT_EQ(db.Exec("PRAGMA wal_autocheckpoint=0;" + change), SQLITE_OK) << db.Error();
    }
    log = ReadFileBytes(path + "-wal");
    std::remove((path + "-wal").c_str());
    std::remove((path + "-shm").c_str());
    return log;
}

struct Outcome {
    int Code = SQLITE_OK;  // extended code of the first read
    std::string Message;
};

// Reads the database at `path` with `key`, asks for a checkpoint, and closes.
Outcome ReadWithLog(const std::string& path, const char* key) {
    KeyedDb db(path, key);
    sqlite3_extended_result_codes(db.Handle(), 1);
    Outcome outcome;
    db.Query("SELECT count(*) FROM t");
    outcome.Code = db.LastResult();
    outcome.Message = db.Error();
    db.Exec("PRAGMA wal_checkpoint(TRUNCATE)");
    db.Exec("INSERT INTO t(b) VALUES ('written over a refused log')");
    return outcome;
}

struct ForeignCase {
    const char* Name;
    const char* LogKey;    // the key the foreign database stands under (null: plain)
    const char* Change;    // what made its log
    const char* DbKey;     // the key the database stands under and is opened with
    uint32_t LogPageSize;  // the page size the log is rewritten in (0: as made)
    int Expected;          // ZEL_LOG_*
};

constexpr ForeignCase kForeign[] = {
    {"plain database's log, with page 1", nullptr, kGrows, kKey, 0, ZEL_LOG_NOT_THIS_DATABASE},
    {"plain database's log, a leaf only", nullptr, kLeafOnly, kKey, 0, ZEL_LOG_NOT_THIS_DATABASE},
    {"other key's log, with page 1", kOtherKey, kGrows, kKey, 0, ZEL_LOG_NOT_THIS_DATABASE},
    {"other key's log, a leaf only", kOtherKey, kLeafOnly, kKey, 0, ZEL_LOG_NOT_THIS_DATABASE},
    {"own log in pages of 16384", kKey, kGrows, kKey, 16384, ZEL_LOG_OTHER_PAGE_SIZE},
    {"own log in pages of 16384, a leaf only", kKey, kLeafOnly, kKey, 16384,
     ZEL_LOG_OTHER_PAGE_SIZE},
    {"own log in pages of 1024", kKey, kGrows, kKey, 1024, ZEL_LOG_OTHER_PAGE_SIZE},
    {"plain: own log in pages of 16384", nullptr, kGrows, nullptr, 16384, ZEL_LOG_OTHER_PAGE_SIZE},
};

TEST(CodecWalForeign, ALogNotTheDatabasesIsRefusedAndLeftAsItIs) {
    for (const ForeignCase& c : kForeign) {
        SCOPED_TRACE(c.Name);
        TempDir dir;
        const std::string path = dir.File("db.s3db");
        const std::string other = dir.File("other.s3db");
        MakeWalDb(path, c.DbKey);
        MakeWalDb(other, c.LogKey);
        std::string log = LogOfChange(other, c.LogKey, c.Change);
        ASSERT_TRUE(wal_files::Summarise(log).ValidFrames > 0);
        EXPECT_EQ(HoldsPageOne(log), c.Change == kGrows);
        if (c.LogPageSize != 0) log = MakeLog(FramesOf(log), c.LogPageSize);
        ASSERT_EQ(wal_files::Summarise(log).ValidFrames, static_cast<int>(FramesOf(log).size()));
        WriteFileBytes(path + "-wal", log);
        const std::string stored = ReadFileBytes(path);

        const Outcome outcome = ReadWithLog(path, c.DbKey);
        EXPECT_EQ(outcome.Code, c.Expected);
        EXPECT_EQ(outcome.Message, zelLogRefusalText(c.Expected));
        EXPECT_TRUE(ReadFileBytes(path) == stored) << "the database file changed";
        EXPECT_TRUE(ReadFileBytes(path + "-wal") == log) << "the log changed or was removed";

        // The database's own state is there again once the log is gone.
        std::remove((path + "-wal").c_str());
        KeyedDb db(path, c.DbKey);
        EXPECT_EQ(db.Query("SELECT count(*) FROM t"), "50") << db.Error();
    }
}

// A wrong key beside a foreign log gets the wrong-key message, and nothing
// is copied under a key that does not open the file.
TEST(CodecWalForeign, AWrongKeyIsToldAsSuchAndCopiesNothing) {
    TempDir dir;
    const std::string path = dir.File("db.s3db");
    const std::string other = dir.File("other.s3db");
    MakeWalDb(path, kKey);
    MakeWalDb(other, nullptr);
    const std::string log = LogOfChange(other, nullptr, kGrows);
    WriteFileBytes(path + "-wal", log);
    const std::string stored = ReadFileBytes(path);
    const Outcome outcome = ReadWithLog(path, kOtherKey);
    EXPECT_EQ(outcome.Code, SQLITE_NOTADB);
    EXPECT_EQ(outcome.Message, "file is encrypted or is not a database");
    EXPECT_TRUE(ReadFileBytes(path) == stored) << "the database file changed";
    EXPECT_TRUE(ReadFileBytes(path + "-wal") == log) << "the log changed or was removed";
}

// The database's own logs (also one rewritten by hand with its checksums
// computed again) are read and, at the close, checkpointed and removed.
TEST(CodecWalForeign, TheDatabasesOwnLogIsReadAndCheckpointed) {
    struct OwnCase {
        const char* Name;
        const char* Key;
        const char* Change;
        bool Rewritten;
        const char* Count;
    };
    constexpr OwnCase kOwn[] = {
        {"encrypted, with page 1", kKey, kGrows, false, "100"},
        {"encrypted, a leaf only", kKey, kLeafOnly, false, "50"},
        {"encrypted, rewritten", kKey, kGrows, true, "100"},
        {"plain, a leaf only", nullptr, kLeafOnly, false, "50"},
    };
    for (const OwnCase& c : kOwn) {
        SCOPED_TRACE(c.Name);
        TempDir dir;
        const std::string path = dir.File("db.s3db");
        MakeWalDb(path, c.Key);
        std::string log = LogOfChange(path, c.Key, c.Change);
        if (c.Rewritten) log = MakeLog(FramesOf(log), kPageSize);
        WriteFileBytes(path + "-wal", log);
        {
            KeyedDb db(path, c.Key);
            EXPECT_EQ(db.Query("SELECT count(*) FROM t"), c.Count) << db.Error();
            if (c.Change == kLeafOnly) {
                EXPECT_EQ(db.Query("SELECT b FROM t WHERE a = 7"), "changed") << db.Error();
            }
        }
        EXPECT_FALSE(PathExists(path + "-wal"));
        KeyedDb db(path, c.Key);
        EXPECT_EQ(db.Query("PRAGMA integrity_check"), "ok") << db.Error();
        EXPECT_EQ(db.Query("SELECT count(*) FROM t"), c.Count);
    }
}

}  // namespace
