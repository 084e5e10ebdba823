// The database layer's keys on real files: Open uses the remembered key, and
// ChangeKey re-encrypts the open file and remembers the key it now stands
// under, or changes nothing when it fails.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "Zeldatabase/Zeldatabase.h"
#include "codec/KeyedDb.h"
#include "codec/RekeyFixtures.h"
#include "support/ChildProcess.h"
#include "support/TempDir.h"

namespace {

constexpr int kRows = 50;
constexpr int kWidth = 20;

bool OpenPath(CZelDatabase_SQLite& db, const std::string& path) {
    return db.Open(QString::fromStdString(path));
}

std::string RememberedKey(CZelDatabase_SQLite& db) {
    CKeyCopy key;
    int length = -1;
    EXPECT_TRUE(db.GetKey(&key, &length));
    return std::string(reinterpret_cast<const char*>(key.get()), static_cast<std::size_t>(length));
}

// Whether a fresh object, given `key` (null: none), reads the file.
bool FreshObjectReads(const std::string& path, const char* key) {
    CZelDatabase_SQLite db("ZelDB30");
    if (key != nullptr) {
        EXPECT_TRUE(db.SetKey(key, KeyLength(key)));
    }
    return OpenPath(db, path) && db.CheckReadable();
}

TEST(CodecDatabaseLayer, OpenUsesTheRememberedKey) {
    TempDir dir;
    const std::string path = dir.File("layer.s3db");
    {
        CZelDatabase_SQLite db("ZelDB30");
        ASSERT_TRUE(db.SetKey("layer key", 9));
        ASSERT_TRUE(OpenPath(db, path));
        ASSERT_EQ(sqlite3_exec(db.GetHandle(), FillRows(kRows, kWidth).c_str(), nullptr, nullptr,
                               nullptr),
                  SQLITE_OK);
    }
    EXPECT_NE(ReadFileBytes(path).compare(0, 15, "SQLite format 3"), 0);
    EXPECT_FALSE(FreshObjectReads(path, nullptr));
    EXPECT_TRUE(FreshObjectReads(path, "layer key"));
    EXPECT_TRUE(OpensIntact(path, "layer key", kRows, kWidth));
}

// A key given to an open object takes effect at its next Open only.
TEST(CodecDatabaseLayer, SetKeyOnAnOpenObjectWaitsForTheNextOpen) {
    TempDir dir;
    const std::string path = dir.File("later.s3db");
    MakeRowsDb(path, "later key", kRows, kWidth);
    CZelDatabase_SQLite db("ZelDB30");
    ASSERT_TRUE(OpenPath(db, path));
    EXPECT_FALSE(db.CheckReadable());
    ASSERT_TRUE(db.SetKey("later key", 9));
    EXPECT_FALSE(db.CheckReadable());
    ASSERT_TRUE(OpenPath(db, path));
    EXPECT_TRUE(db.CheckReadable());
}

TEST(CodecDatabaseLayer, ChangeKeyEncryptsChangesAndDecrypts) {
    for (const Direction& c : kDirections) {
        SCOPED_TRACE(c.Name);
        TempDir dir;
        const std::string path = dir.File("change.s3db");
        MakeRowsDb(path, c.From, kRows, kWidth);
        CZelDatabase_SQLite db("ZelDB30");
        if (c.From != nullptr) {
            ASSERT_TRUE(db.SetKey(c.From, KeyLength(c.From)));
        }
        ASSERT_TRUE(OpenPath(db, path));
        ASSERT_TRUE(db.ChangeKey(c.To, KeyLength(c.To)));
        EXPECT_EQ(db.HasKey(), c.To != nullptr);
        EXPECT_EQ(RememberedKey(db), c.To != nullptr ? c.To : "");
        EXPECT_TRUE(db.CheckReadable());
        // The same object opens the file again with the key it remembers.
        ASSERT_TRUE(OpenPath(db, path));
        EXPECT_TRUE(db.CheckReadable());
        db.Close();
        EXPECT_EQ(FreshObjectReads(path, nullptr), c.To == nullptr);
        EXPECT_TRUE(OpensIntact(path, c.To, kRows, kWidth));
    }
}

TEST(CodecDatabaseLayer, FailedChangeKeyKeepsFileAndRememberedKey) {
    struct Case {
        const char* Name;
        const char* FileKey;
        const char* Remembered;
        bool Open;
        int Length;  // of "new key"
    };
    const Case kCases[] = {
        {"closed", "right key", "right key", false, 7},
        {"wrong key in force", "right key", "wrong key", true, 7},
        {"negative length", nullptr, "", true, -1},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.Name);
        TempDir dir;
        const std::string path = dir.File("failed.s3db");
        MakeRowsDb(path, c.FileKey, kRows, kWidth);
        const std::string before = ReadFileBytes(path);
        CZelDatabase_SQLite db("ZelDB30");
        ASSERT_TRUE(db.SetKey(c.Remembered, KeyLength(c.Remembered)));
        if (c.Open) {
            ASSERT_TRUE(OpenPath(db, path));
        }
        EXPECT_FALSE(db.ChangeKey("new key", c.Length));
        EXPECT_EQ(RememberedKey(db), c.Remembered);
        db.Close();
        EXPECT_TRUE(ReadFileBytes(path) == before);
        EXPECT_TRUE(OpensIntact(path, c.FileKey, kRows, kWidth));
    }
}

// Another workstation holds a read lock when ChangeKey starts and lets go a
// little later: ChangeKey waits for it in the busy handler and succeeds.
TEST(CodecDatabaseLayer, ChangeKeyWaitsForAnotherWorkstation) {
    TempDir dir;
    const std::string path = dir.File("shared.s3db");
    MakeRowsDb(path, nullptr, kRows, kWidth);
    PeerProcess peer(path);
    ASSERT_EQ(peer.Run("BEGIN; SELECT count(*) FROM t;"), "ok");
    peer.Send("sleep 300");
    peer.Send("COMMIT");
    CZelDatabase_SQLite db("ZelDB30");
    ASSERT_TRUE(OpenPath(db, path));
    EXPECT_TRUE(db.ChangeKey("new key", 7));
    EXPECT_EQ(peer.ReadLine(), "ok");
    EXPECT_EQ(peer.ReadLine(), "ok");
    db.Close();
    EXPECT_TRUE(OpensIntact(path, "new key", kRows, kWidth));
}

}  // namespace

namespace {

// A key that cannot be applied (here: the default VFS cannot encrypt) fails
// the open instead of leaving the file to be written plain.
TEST(CodecDatabaseLayer, OpenFailsWhenTheKeyCannotBeApplied) {
    TempDir dir;
    const std::string path = dir.File("unix.s3db");
    sqlite3_vfs* codec = sqlite3_vfs_find(nullptr);
    sqlite3_vfs_register(sqlite3_vfs_find(kPlatformVfs), 1);
    CZelDatabase_SQLite db("ZelDB30");
    ASSERT_TRUE(db.SetKey("layer key", 9));
    const bool opened = OpenPath(db, path);
    sqlite3_vfs_register(codec, 1);
    EXPECT_FALSE(opened);
    EXPECT_EQ(db.GetHandle(), nullptr);
    EXPECT_TRUE(OpenPath(db, path)) << "through the codec it opens";
}

}  // namespace
