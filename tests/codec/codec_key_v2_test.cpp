// The key calls for a named database (sqlite3_key_v2, sqlite3_rekey_v2), as
// the engine's own sqlite3.h declares them: which key each file of a
// connection ends up under, and what an unknown name answers.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>

#include "codec/KeyedDb.h"
#include "codec/RekeyFixtures.h"
#include "support/TempDir.h"

namespace {

constexpr int kRows = 150;
constexpr int kWidth = 80;

TEST(CodecKeyV2, RekeyOfAnAttachedDatabaseLeavesMainAsItWas) {
    struct Case {
        const char* Name;
        const char* MainKey;    // null: plain
        const char* AuxKey;     // the attached file's key before; null: plain
        const char* NewAuxKey;  // given to sqlite3_rekey_v2; null: decrypt
    };
    const Case kCases[] = {
        {"encrypts a plain attached file", nullptr, nullptr, "k2"},
        {"changes the key it shares with main", "k1", "k1", "k2"},
        {"decrypts it, main stays encrypted", "k1", "k2", nullptr},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.Name);
        TempDir dir;
        const std::string mainPath = dir.File("main.s3db");
        // Not "aux.s3db": AUX names a device on Windows, whatever follows it.
        const std::string auxPath = dir.File("attached.s3db");
        MakeRowsDb(mainPath, c.MainKey, kRows, kWidth);
        MakeRowsDb(auxPath, c.AuxKey, kRows, kWidth);
        {
            KeyedDb db(mainPath, c.MainKey);
            const std::string keyClause = c.AuxKey != nullptr
                                              ? std::string(" KEY '") + c.AuxKey + "'"
                                              : std::string(" KEY ''");
            ASSERT_EQ(db.Exec("ATTACH '" + auxPath + "' AS aux" + keyClause), SQLITE_OK)
                << db.Error();
            ASSERT_EQ(sqlite3_rekey_v2(db.Handle(), "aux", c.NewAuxKey, KeyLength(c.NewAuxKey)),
                      SQLITE_OK)
                << sqlite3_errmsg(db.Handle());
            EXPECT_EQ(db.Query("SELECT count(*) FROM aux.t"), std::to_string(kRows));
        }
        EXPECT_TRUE(OpensIntact(auxPath, c.NewAuxKey, kRows, kWidth));
        EXPECT_EQ(StartsWithMagic(ReadFileBytes(auxPath)), c.NewAuxKey == nullptr);
        EXPECT_TRUE(OpensIntact(mainPath, c.MainKey, kRows, kWidth));
        EXPECT_EQ(StartsWithMagic(ReadFileBytes(mainPath)), c.MainKey == nullptr);
    }
}

TEST(CodecKeyV2, KeyOfANewAttachedDatabase) {
    struct Case {
        const char* Name;
        const char* MainKey;   // null: plain
        int Length;            // given to sqlite3_key_v2 with "k3"
        int Code;              // what sqlite3_key_v2 answers
        const char* Expected;  // the key the attached file is written under
    };
    const Case kCases[] = {
        {"a key", nullptr, 2, SQLITE_OK, "k3"},
        {"a key other than main's", "k1", 2, SQLITE_OK, "k3"},
        {"a negative length is refused and changes nothing", "k1", -1, SQLITE_MISUSE, nullptr},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.Name);
        TempDir dir;
        const std::string mainPath = dir.File("main.s3db");
        // Not "aux.s3db": AUX names a device on Windows, whatever follows it.
        const std::string auxPath = dir.File("attached.s3db");
        MakeRowsDb(mainPath, c.MainKey, kRows, kWidth);
        {
            KeyedDb db(mainPath, c.MainKey);
            ASSERT_EQ(db.Exec("ATTACH '" + auxPath + "' AS aux KEY ''"), SQLITE_OK) << db.Error();
            ASSERT_EQ(sqlite3_key_v2(db.Handle(), "aux", "k3", c.Length), c.Code)
                << sqlite3_errmsg(db.Handle());
            ASSERT_EQ(db.Exec("CREATE TABLE aux.t AS SELECT * FROM main.t"), SQLITE_OK)
                << db.Error();
        }
        EXPECT_TRUE(OpensIntact(auxPath, c.Expected, kRows, kWidth));
        EXPECT_EQ(StartsWithMagic(ReadFileBytes(auxPath)), c.Expected == nullptr);
    }
}

TEST(CodecKeyV2, NamesMainTempAndUnknown) {
    TempDir dir;
    const std::string path = dir.File("main.s3db");
    {
        KeyedDb db(path);
        // A null name is the main database: the same as sqlite3_key.
        ASSERT_EQ(sqlite3_key_v2(db.Handle(), nullptr, "k1", 2), SQLITE_OK);
        ASSERT_EQ(db.Exec("PRAGMA page_size=4096;" + FillRows(kRows, kWidth)), SQLITE_OK)
            << db.Error();
        // temp lives in memory: nothing to encrypt, nothing refused.
        EXPECT_EQ(sqlite3_key_v2(db.Handle(), "temp", "k9", 2), SQLITE_OK);
        for (const auto call : {sqlite3_key_v2, sqlite3_rekey_v2}) {
            EXPECT_EQ(call(db.Handle(), "nowhere", "k2", 2), SQLITE_ERROR);
            EXPECT_STREQ(sqlite3_errmsg(db.Handle()), "unknown database name");
        }
        EXPECT_EQ(sqlite3_rekey_v2(db.Handle(), "main", "k2", 2), SQLITE_OK)
            << sqlite3_errmsg(db.Handle());
    }
    EXPECT_TRUE(OpensIntact(path, "k2", kRows, kWidth));
    EXPECT_EQ(sqlite3_key_v2(nullptr, "main", "k2", 2), SQLITE_MISUSE);
    EXPECT_EQ(sqlite3_rekey_v2(nullptr, "main", "k2", 2), SQLITE_MISUSE);
}

}  // namespace
