// What an encrypted file holds after transactions that spill pages into it
// (or, in WAL mode, into its log) mid-way, then commit, roll back, or stop and
// leave a hot journal or log: every page and every frame is byte for byte the
// encryption of the page a plain twin holds after the same statements. The
// codec encrypts pages and frames ahead of their writes and writes journal
// images from the pages as read; this is what must not show.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "cipher/PageCipher.h"
#include "cipher/Rijndael.h"
#include "codec/KeyedDb.h"
#include "support/TempDir.h"

namespace {

constexpr char kKey[] = "stored pages key";
constexpr int kPageSize = 4096;

const char kFill[] =
    "PRAGMA page_size=4096;"
    "CREATE TABLE t(id INTEGER PRIMARY KEY, note TEXT);"
    "CREATE INDEX t_note ON t(note);"
    "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 3000)"
    " INSERT INTO t SELECT i, printf('row %d %0150d', (i * 7919) % 3001, i) FROM n;";

// Scattered changes of every kind with a cache far smaller than what they
// touch: pages spill, are read again, change again and spill again.
const char kChanges[] =
    "PRAGMA cache_size=8;"
    "BEGIN;"
    "UPDATE t SET note = note || 'x' WHERE id % 7 = 3;"
    "DELETE FROM t WHERE id % 11 = 5;"
    "INSERT INTO t(note) SELECT printf('new %d %0200d', id, id) FROM t WHERE id % 13 = 1;"
    "UPDATE t SET note = substr(note, 1, 40) WHERE id % 17 = 2;";

// Each page of the plain file, encrypted, against the encrypted file's.
void ExpectEachPageTheEncryptionOf(const std::string& encryptedPath, const std::string& plainPath) {
    const std::string encrypted = ReadFileBytes(encryptedPath);
    const std::string plain = ReadFileBytes(plainPath);
    ASSERT_EQ(encrypted.size(), plain.size());
    ASSERT_EQ(plain.size() % kPageSize, 0u);
    unsigned char derived[kDerivedKeyBytes];
    ASSERT_TRUE(DeriveKey(kKey, sizeof kKey - 1, derived));
    std::vector<unsigned char> page(kPageSize);
    Rijndael cipher;
    std::vector<size_t> wrong;
    for (size_t at = 0; at < plain.size(); at += kPageSize) {
        const auto number = static_cast<uint32_t>(at / kPageSize + 1);
        TransformPage(cipher, number, true, derived,
                      reinterpret_cast<const unsigned char*>(plain.data() + at), kPageSize,
                      page.data());
        if (std::memcmp(page.data(), encrypted.data() + at, kPageSize) != 0)
            wrong.push_back(number);
    }
    EXPECT_TRUE(wrong.empty()) << wrong.size() << " of " << plain.size() / kPageSize
                               << " pages differ, the first " << wrong.front();
}

// The page of each frame of a log (after its 32-byte header, frames of a
// 24-byte header and a page), encrypted as the page its header names, against
// the encrypted log's. The headers hold salts of their own in each file.
void ExpectEachFrameTheEncryptionOf(const std::string& encryptedPath,
                                    const std::string& plainPath) {
    constexpr size_t kLogHeader = 32;
    constexpr size_t kFrameHeader = 24;
    const std::string encrypted = ReadFileBytes(encryptedPath);
    const std::string plain = ReadFileBytes(plainPath);
    ASSERT_EQ(encrypted.size(), plain.size());
    ASSERT_GT(plain.size(), kLogHeader);
    ASSERT_EQ((plain.size() - kLogHeader) % (kFrameHeader + kPageSize), 0u);
    unsigned char derived[kDerivedKeyBytes];
    ASSERT_TRUE(DeriveKey(kKey, sizeof kKey - 1, derived));
    std::vector<unsigned char> page(kPageSize);
    Rijndael cipher;
    size_t frames = 0;
    std::vector<size_t> wrong;
    for (size_t at = kLogHeader; at < plain.size(); at += kFrameHeader + kPageSize, ++frames) {
        const auto* header = reinterpret_cast<const unsigned char*>(plain.data() + at);
        const uint32_t number = uint32_t{header[0]} << 24 | uint32_t{header[1]} << 16 |
                                uint32_t{header[2]} << 8 | header[3];
        ASSERT_EQ(std::memcmp(encrypted.data() + at, header, 4), 0) << "frame " << frames;
        TransformPage(cipher, number, true, derived, header + kFrameHeader, kPageSize, page.data());
        if (std::memcmp(page.data(), encrypted.data() + at + kFrameHeader, kPageSize) != 0)
            wrong.push_back(frames);
    }
    EXPECT_TRUE(wrong.empty()) << wrong.size() << " of " << frames << " frames differ, the first "
                               << wrong.front();
}

TEST(CodecStoredPages, EveryPageIsTheEncryptionOfThePlainTwinsPage) {
    enum class End { Commit, Rollback, Crash };
    struct Case {
        const char* Name;
        bool Wal;
        End How;
    };
    const Case kCases[] = {
        {"commit", false, End::Commit},         {"rollback", false, End::Rollback},
        {"hot journal", false, End::Crash},     {"WAL, commit", true, End::Commit},
        {"WAL, rollback", true, End::Rollback}, {"WAL, log left by a crash", true, End::Crash}};
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.Name);
        TempDir dir;
        const std::string paths[2] = {dir.File("plain.s3db"), dir.File("encrypted.s3db")};
        const char* keys[2] = {nullptr, kKey};
        const char* side = c.Wal ? "-wal" : "-journal";
        std::string before[2];
        for (int i = 0; i < 2; ++i) {
            KeyedDb db(paths[i], keys[i]);
            if (c.Wal) {
                ASSERT_EQ(db.Exec("PRAGMA page_size=4096; PRAGMA journal_mode=WAL"), SQLITE_OK);
            }
            ASSERT_EQ(db.Exec(kFill), SQLITE_OK) << db.Error();
            before[i] = ReadFileBytes(paths[i]);
        }
        std::string results[2];
        std::string logs[2];
        for (int i = 0; i < 2; ++i) {
            KeyedDb db(paths[i], keys[i]);
            if (c.Wal) {
                ASSERT_EQ(db.Exec("PRAGMA wal_autocheckpoint=0"), SQLITE_OK);
            }
            ASSERT_EQ(db.Exec(kChanges), SQLITE_OK) << db.Error();
            ASSERT_NE(ReadFileBytes(paths[i] + (c.Wal ? "-wal" : "")), c.Wal ? "" : before[i])
                << "the changes spilled";
            results[i] = dir.File(std::string("result-") + std::to_string(i) + ".s3db");
            if (c.How == End::Crash) {
                // The files as a crash would leave them, the transaction open.
                WriteFileBytes(results[i], ReadFileBytes(paths[i]));
                WriteFileBytes(results[i] + side, ReadFileBytes(paths[i] + side));
                logs[i] = results[i] + side;
                continue;
            }
            ASSERT_EQ(db.Exec(c.How == End::Commit ? "COMMIT" : "ROLLBACK"), SQLITE_OK)
                << db.Error();
            results[i] = paths[i];
            // The log before the last connection's close checkpoints it.
            logs[i] = dir.File(std::string("log-") + std::to_string(i));
            if (c.Wal) WriteFileBytes(logs[i], ReadFileBytes(paths[i] + "-wal"));
        }
        if (c.Wal) ExpectEachFrameTheEncryptionOf(logs[1], logs[0]);
        std::string rows[2];
        for (int i = 0; i < 2; ++i) {
            KeyedDb db(results[i], keys[i]);
            EXPECT_EQ(db.Query("PRAGMA integrity_check"), "ok") << db.Error();
            rows[i] = db.Query("SELECT count(*) || ' ' || sum(length(note)) FROM t");
        }
        EXPECT_EQ(rows[1], rows[0]);
        if (c.How != End::Commit) {
            EXPECT_EQ(rows[0].substr(0, 5), "3000 ");
        }
        ExpectEachPageTheEncryptionOf(results[1], results[0]);
        if (c.How != End::Commit && !c.Wal) {
            EXPECT_EQ(ReadFileBytes(results[0]), before[0]);
            EXPECT_EQ(ReadFileBytes(results[1]), before[1]);
        }
    }
}

}  // namespace
