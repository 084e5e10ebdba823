// Encrypted databases in WAL mode: the log's frames and index hold no page in
// clear and their checksums cover what is stored; readers in other processes
// beside a writer; logs left by a process killed in a commit or a checkpoint;
// damaged logs; files whose header says WAL; the key operations in WAL mode.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <random>
#include <string>
#include <thread>

#include "codec/KeyedDb.h"
#include "codec/RekeyFixtures.h"
#include "codec/WalFiles.h"
#include "support/ChildProcess.h"
#include "support/TempDir.h"

namespace {

constexpr char kKey[] = "wal key";
constexpr char kOtherKey[] = "other wal key";
constexpr char kMarker[] = "MARKER-7c1e";

// Inserts `rows` rows carrying kMarker, numbered as batch `batch`.
std::string InsertBatch(int batch, int rows) {
    const std::string number = std::to_string(batch);
    return "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
           std::to_string(rows) + ") INSERT INTO t(batch, note) SELECT " + number +
           ", printf('MARKER-7c1e %d %0150d', " + number + ", i) FROM n;";
}

const char kCreate[] =
    "PRAGMA page_size=4096; CREATE TABLE t(id INTEGER PRIMARY KEY, batch INTEGER, note TEXT);"
    "CREATE INDEX t_batch ON t(batch);";

// Makes an encrypted (or, `key` null, plain) database in WAL mode with one
// batch of `rows` rows.
void MakeWalDb(const std::string& path, const char* key, int rows) {
    KeyedDb db(path, key);
    ASSERT_EQ(db.Query("PRAGMA journal_mode=WAL"), "wal") << db.Error();
    ASSERT_EQ(db.Exec(kCreate + InsertBatch(1, rows)), SQLITE_OK) << db.Error();
}

bool Holds(const std::string& file, const std::string& text) {
    return ReadFileBytes(file).find(text) != std::string::npos;
}

// A check run by a peer process: "ok" when `condition` holds there.
std::string PeerCheck(const std::string& condition) {
    return "SELECT CASE WHEN " + condition + " THEN 1 ELSE abs(-9223372036854775807 - 1) END";
}

void CopyFiles(const std::string& from, const std::string& to) {
    for (const char* suffix : {"", "-wal"}) {
        std::filesystem::remove(to + suffix);
        if (PathExists(from + suffix)) std::filesystem::copy_file(from + suffix, to + suffix);
    }
}

TEST(CodecWal, FramesAreEncryptedAndTheirChecksumsCoverWhatIsStored) {
    TempDir dir;
    const std::string path = dir.File("wal.s3db");
    {
        KeyedDb db(path, kKey);
        ASSERT_EQ(db.Query("PRAGMA journal_mode=WAL"), "wal") << db.Error();
        ASSERT_EQ(db.Exec("PRAGMA wal_autocheckpoint=0;" + std::string(kCreate) +
                          InsertBatch(1, 300) + InsertBatch(2, 300) +
                          "UPDATE t SET note = note || ' changed' WHERE id % 3 = 0;"),
                  SQLITE_OK)
            << db.Error();
        // Every page so far lives in the log only.
        const std::string log = ReadFileBytes(path + "-wal");
        const wal_files::LogSummary summary = wal_files::Summarise(log);
        ASSERT_TRUE(summary.ValidHeader);
        EXPECT_EQ(summary.PageSize, 4096u);
        EXPECT_GT(summary.Frames, 20);
        EXPECT_EQ(summary.ValidFrames, summary.Frames)
            << "the stored checksums are those of the stored images";
        for (const std::string& file : {path, path + "-wal", path + "-shm"}) {
            EXPECT_FALSE(Holds(file, kMarker)) << file;
            EXPECT_FALSE(Holds(file, "CREATE TABLE")) << file;
        }
        // Another connection reads beside it, through the log.
        KeyedDb reader(path, kKey);
        EXPECT_EQ(reader.Query("SELECT count(*) FROM t WHERE note LIKE '% changed'"), "200");
        ASSERT_EQ(db.Query("PRAGMA wal_checkpoint(TRUNCATE)"), "0") << db.Error();
        EXPECT_FALSE(Holds(path, kMarker));
        EXPECT_EQ(reader.Query("PRAGMA integrity_check"), "ok");
    }
    EXPECT_FALSE(StartsWithMagic(ReadFileBytes(path)));
    KeyedDb again(path, kKey);
    EXPECT_EQ(again.Query("PRAGMA journal_mode"), "wal");
    EXPECT_EQ(again.Query("PRAGMA integrity_check"), "ok");
    EXPECT_EQ(again.Query("SELECT count(*) FROM t"), "600");
    for (const char* key : {kOtherKey, static_cast<const char*>(nullptr)}) {
        KeyedDb wrong(path, key);
        EXPECT_EQ(wrong.Query("SELECT count(*) FROM t"), "");
        EXPECT_EQ(wrong.Error(), kNotADatabase);
    }
}

TEST(CodecWal, ReadersInAnotherProcessWorkBesideAWriter) {
    TempDir dir;
    const std::string path = dir.File("readers.s3db");
    MakeWalDb(path, kKey, 100);
    KeyedDb db(path, kKey);
    PeerProcess peer(path);
    ASSERT_EQ(peer.Run(std::string("PRAGMA key='") + kKey + "'"), "ok");

    // A read transaction here keeps its snapshot while the peer writes.
    ASSERT_EQ(db.Exec("BEGIN"), SQLITE_OK);
    ASSERT_EQ(db.Query("SELECT count(*) FROM t"), "100");
    ASSERT_EQ(peer.Run(InsertBatch(2, 100)), "ok");
    EXPECT_EQ(db.Query("SELECT count(*) FROM t"), "100");
    ASSERT_EQ(db.Exec("COMMIT"), SQLITE_OK);
    EXPECT_EQ(db.Query("SELECT count(*) FROM t WHERE batch = 2"), "100");

    // And the other way round, with a checkpoint that must stop at the
    // peer's snapshot.
    ASSERT_EQ(peer.Run("BEGIN; SELECT count(*) FROM t;"), "ok");
    ASSERT_EQ(db.Exec(InsertBatch(3, 100)), SQLITE_OK) << db.Error();
    ASSERT_EQ(db.Exec("PRAGMA wal_checkpoint"), SQLITE_OK) << db.Error();
    EXPECT_EQ(peer.Run(PeerCheck("(SELECT count(*) FROM t) = 200")), "ok");
    ASSERT_EQ(peer.Run("COMMIT"), "ok");
    EXPECT_EQ(peer.Run(PeerCheck("(SELECT count(*) FROM t) = 300")), "ok");
    EXPECT_EQ(peer.Run("PRAGMA wal_checkpoint(TRUNCATE)"), "ok");
    EXPECT_EQ(db.Query("PRAGMA integrity_check"), "ok");
    EXPECT_EQ(db.Query("SELECT count(*) FROM t"), "300");
    EXPECT_FALSE(Holds(path, kMarker));
}

// A peer writes batches of rows (checkpointing every few pages) and is killed
// at a random moment of a commit or of a checkpoint. Each time the database
// opens with its key only, intact, with every batch the peer reported
// committed, and the batch in flight whole or not at all.
TEST(CodecWal, ProcessKilledInACommitOrACheckpointLeavesEveryCommit) {
    TempDir dir;
    const std::string path = dir.File("killed.s3db");
    MakeWalDb(path, kKey, 50);
    std::mt19937 random(20261215);
    constexpr int kTrials = 30;
    constexpr int kRowsPerBatch = 400;  // some 40 pages
    int committed = 1, batch = 1, inFlightKept = 0;
    for (int trial = 0; trial < kTrials; ++trial) {
        const bool inCheckpoint = trial % 3 == 2;
        SCOPED_TRACE("trial " + std::to_string(trial) +
                     (inCheckpoint ? ", killed in a checkpoint" : ", killed in a commit"));
        const int inFlight = inCheckpoint ? -1 : batch + 2;
        {
            PeerProcess peer(path);
            ASSERT_EQ(peer.Run(std::string("PRAGMA key='") + kKey + "'"), "ok");
            ASSERT_EQ(
                peer.Run("PRAGMA wal_autocheckpoint=" + std::string(inCheckpoint ? "0" : "60")),
                "ok");
            const auto start = std::chrono::steady_clock::now();
            ASSERT_EQ(peer.Run(InsertBatch(++batch, kRowsPerBatch)), "ok");
            // The kill comes within the time one commit took, or just after.
            const auto span = std::chrono::duration_cast<std::chrono::microseconds>(
                                  std::chrono::steady_clock::now() - start)
                                  .count() *
                              5 / 4;
            committed += 1;
            if (inCheckpoint) {
                ASSERT_EQ(peer.Run(InsertBatch(++batch, kRowsPerBatch)), "ok");
                committed += 1;
                peer.Send("PRAGMA wal_checkpoint(TRUNCATE)");
            } else {
                peer.Send(InsertBatch(++batch, kRowsPerBatch));
            }
            std::this_thread::sleep_for(std::chrono::microseconds(random() % (span + 1)));
        }  // killed
        const std::string log = ReadFileBytes(path + "-wal");
        EXPECT_EQ(log.find(kMarker), std::string::npos) << "plaintext in the log";
        {
            KeyedDb wrong(path, kOtherKey);
            EXPECT_EQ(wrong.Query("SELECT count(*) FROM t"), "");
            EXPECT_EQ(wrong.Error(), kNotADatabase);
        }
        KeyedDb db(path, kKey);
        ASSERT_EQ(db.Query("PRAGMA integrity_check"), "ok") << db.Error();
        const int batches = std::stoi(db.Query("SELECT count(DISTINCT batch) FROM t"));
        const bool kept = !inCheckpoint && db.Query("SELECT count(*) FROM t WHERE batch = " +
                                                    std::to_string(inFlight)) != "0";
        EXPECT_EQ(batches, committed + (kept ? 1 : 0));
        for (int b = 2; b <= batch; ++b) {
            const std::string rows =
                db.Query("SELECT count(*) FROM t WHERE batch = " + std::to_string(b));
            EXPECT_TRUE(rows == std::to_string(kRowsPerBatch) || (b == inFlight && rows == "0"))
                << "batch " << b << ": " << rows;
        }
        if (kept) {
            committed += 1;
            ++inFlightKept;
        } else if (!inCheckpoint) {
            // The next batch numbers carry on after the lost one.
            ASSERT_EQ(db.Exec(InsertBatch(inFlight, kRowsPerBatch)), SQLITE_OK);
            committed += 1;
        }
    }
    std::printf("%d of %d killed commits had committed\n", inFlightKept, kTrials * 2 / 3);
}

// The log of three commits, as a crash leaves it, with the last frame's page
// image damaged: recovery stops before that frame's commit, as it does for a
// plain database, and the key is not blamed.
TEST(CodecWal, DamagedLogGivesTheEnginesOwnRecoveryResult) {
    TempDir dir;
    std::string counts[2];
    int index = 0;
    for (const char* key : {static_cast<const char*>(nullptr), static_cast<const char*>(kKey)}) {
        SCOPED_TRACE(key != nullptr ? "encrypted" : "plain");
        const std::string path = dir.File(std::to_string(index) + ".s3db");
        const std::string crash = dir.File(std::to_string(index) + "-crash.s3db");
        MakeWalDb(path, key, 100);
        {
            KeyedDb db(path, key);
            ASSERT_EQ(db.Exec("PRAGMA wal_autocheckpoint=0; PRAGMA wal_checkpoint(TRUNCATE);" +
                              InsertBatch(2, 100) + InsertBatch(3, 100) + InsertBatch(4, 10)),
                      SQLITE_OK);
            CopyFiles(path, crash);
        }
        std::string log = ReadFileBytes(crash + "-wal");
        ASSERT_TRUE(wal_files::Summarise(log).ValidFrames > 3);
        log[log.size() - 100] = static_cast<char>(log[log.size() - 100] ^ 0x5a);
        WriteFileBytes(crash + "-wal", log);
        KeyedDb db(crash, key);
        EXPECT_EQ(db.Query("PRAGMA integrity_check"), "ok") << db.Error();
        counts[index++] = db.Query("SELECT count(*) FROM t");
    }
    EXPECT_EQ(counts[0], "300");
    EXPECT_EQ(counts[1], counts[0]);
}

// Files made elsewhere: an encrypted file whose header says WAL, with or
// without a log left beside it, opens with its key; a wrong key gets the
// wrong-key message and changes nothing.
TEST(CodecWal, EncryptedFileWhoseHeaderSaysWalOpensWithItsKey) {
    TempDir dir;
    const std::string path = dir.File("elsewhere.s3db");
    const std::string hot = dir.File("hot.s3db");
    MakeWalDb(path, kKey, 100);
    {
        KeyedDb db(path, kKey);
        ASSERT_EQ(db.Exec("PRAGMA wal_autocheckpoint=0;" + InsertBatch(2, 100)), SQLITE_OK);
        CopyFiles(path, hot);  // a log of uncheckpointed commits, as after a crash
    }
    ASSERT_FALSE(PathExists(path + "-wal"));
    ASSERT_TRUE(PathExists(hot + "-wal"));
    for (const std::string& file : {path, hot}) {
        SCOPED_TRACE(file);
        {
            // A mistyped key may be corrected on the same connection.
            KeyedDb wrong(file, kOtherKey);
            EXPECT_EQ(wrong.Query("SELECT count(*) FROM t"), "");
            EXPECT_EQ(wrong.Error(), kNotADatabase);
            ASSERT_EQ(wrong.Exec(std::string("PRAGMA key='") + kKey + "'"), SQLITE_OK)
                << wrong.Error();
            EXPECT_EQ(wrong.Query("SELECT count(*) FROM t"), "200");
        }
        KeyedDb db(file, kKey);
        EXPECT_EQ(db.Query("PRAGMA journal_mode"), "wal");
        EXPECT_EQ(db.Query("PRAGMA integrity_check"), "ok");
        EXPECT_EQ(db.Query("SELECT count(*) FROM t"), "200");
        EXPECT_EQ(db.Exec(InsertBatch(3, 10)), SQLITE_OK) << db.Error();
    }
}

// The key operations on a database in WAL mode. A re-key leaves WAL for the
// rewrite (the log checkpointed and removed under an exclusive lock) and
// returns to it; no frame under the old key, or plain, remains.
TEST(CodecWal, ReKeyInWalModeEndsInWalUnderExactlyTheNewKey) {
    for (const Direction& c : kDirections) {
        SCOPED_TRACE(c.Name);
        TempDir dir;
        const std::string path = dir.File("rekey.s3db");
        MakeWalDb(path, c.From, 300);
        {
            KeyedDb db(path, c.From);
            ASSERT_EQ(db.Exec("PRAGMA wal_autocheckpoint=0;" + InsertBatch(2, 300)), SQLITE_OK);
            ASSERT_EQ(sqlite3_rekey(db.Handle(), c.To, KeyLength(c.To)), SQLITE_OK)
                << sqlite3_errmsg(db.Handle());
            EXPECT_EQ(db.Query("PRAGMA journal_mode"), "wal");
            ASSERT_EQ(db.Exec(InsertBatch(3, 300)), SQLITE_OK) << db.Error();
            if (c.To != nullptr) {
                for (const std::string& file : {path, path + "-wal", path + "-shm"})
                    EXPECT_FALSE(Holds(file, kMarker)) << file;
            }
        }
        KeyedDb db(path, c.To);
        EXPECT_EQ(db.Query("PRAGMA journal_mode"), "wal");
        EXPECT_EQ(db.Query("PRAGMA integrity_check"), "ok");
        EXPECT_EQ(db.Query("SELECT count(*) FROM t"), "900");
        KeyedDb old(path, c.From);
        EXPECT_EQ(old.Query("SELECT count(*) FROM t"), "");
        EXPECT_EQ(old.Error(), kNotADatabase);
    }
}

TEST(CodecWal, ReKeyWhileAnotherProcessHasTheDatabaseOpenIsRefused) {
    TempDir dir;
    const std::string path = dir.File("busy.s3db");
    MakeWalDb(path, kKey, 100);
    PeerProcess peer(path);
    ASSERT_EQ(peer.Run(std::string("PRAGMA key='") + kKey + "'"), "ok");
    ASSERT_EQ(peer.Run("BEGIN; SELECT count(*) FROM t;"), "ok");
    {
        KeyedDb db(path, kKey);
        sqlite3_busy_timeout(db.Handle(), 200);
        ASSERT_EQ(db.Query("SELECT count(*) FROM t"), "100");
        EXPECT_NE(sqlite3_rekey(db.Handle(), kOtherKey, KeyLength(kOtherKey)), SQLITE_OK);
        EXPECT_STREQ(sqlite3_errmsg(db.Handle()),
                     "cannot change the key of a database in WAL mode while other connections "
                     "use it");
        EXPECT_EQ(db.Query("PRAGMA journal_mode"), "wal");
        EXPECT_EQ(db.Exec(InsertBatch(2, 10)), SQLITE_OK) << db.Error();
    }
    ASSERT_EQ(peer.Run("COMMIT"), "ok");
    EXPECT_EQ(peer.Run(PeerCheck("(SELECT count(*) FROM t) = 110")), "ok");
    KeyedDb db(path, kKey);
    EXPECT_EQ(db.Query("SELECT count(*) FROM t"), "110");
}

// ATTACH ... KEY, an unqualified switch to WAL of attached encrypted files,
// VACUUM and VACUUM INTO, all in WAL mode.
TEST(CodecWal, AttachAndVacuumWorkInWalMode) {
    TempDir dir;
    const std::string main = dir.File("main.s3db");
    const std::string other = dir.File("other.s3db");
    const std::string copy = dir.File("copy.s3db");
    MakeWalDb(main, kKey, 200);
    {
        KeyedDb db(other, kOtherKey);
        ASSERT_EQ(db.Exec(kCreate), SQLITE_OK);
    }
    {
        KeyedDb db(main, kKey);
        ASSERT_EQ(db.Exec("PRAGMA wal_autocheckpoint=0; ATTACH '" + other + "' AS o KEY '" +
                          kOtherKey + "'"),
                  SQLITE_OK)
            << db.Error();
        // Unqualified: every database of the connection goes into WAL.
        ASSERT_EQ(db.Query("PRAGMA journal_mode=WAL"), "wal") << db.Error();
        EXPECT_EQ(db.Query("PRAGMA o.journal_mode"), "wal");
        ASSERT_EQ(db.Exec("INSERT INTO o.t SELECT * FROM main.t; DELETE FROM main.t WHERE id % 2;"
                          "VACUUM; VACUUM o;"),
                  SQLITE_OK)
            << db.Error();
        for (const std::string& file : {main, main + "-wal", other, other + "-wal"})
            EXPECT_FALSE(Holds(file, kMarker)) << file;
        ASSERT_EQ(db.Exec("VACUUM INTO '" + copy + "'"), SQLITE_OK) << db.Error();
    }
    EXPECT_FALSE(Holds(copy, kMarker));
    struct Expected {
        std::string Path;
        const char* Key;
        const char* Rows;
    };
    for (const Expected& e : {Expected{main, kKey, "100"}, Expected{other, kOtherKey, "200"},
                              Expected{copy, kKey, "100"}}) {
        SCOPED_TRACE(e.Path);
        KeyedDb db(e.Path, e.Key);
        EXPECT_EQ(db.Query("PRAGMA integrity_check"), "ok") << db.Error();
        EXPECT_EQ(db.Query("SELECT count(*) FROM t"), e.Rows);
    }
}

}  // namespace
