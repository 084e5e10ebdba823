// Encrypted files made on the other platform: the page format is the same on
// Linux and Windows, so a database encrypted on one opens, reads and takes
// writes on the other under the same key. The fixtures were made from
// fixtures/cross-platform.sql by zel-sqlite3 on Linux and zel-sqlite3.exe on
// Windows; each run works on a copy. Both sides run the one engine version
// scripts/engine-version names.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <ostream>
#include <string>

#include "codec/KeyedDb.h"
#include "support/TempDir.h"

namespace {

struct Fixture {
    const char* File;
};

void PrintTo(const Fixture& fixture, std::ostream* os) {
    *os << fixture.File;
}

const Fixture kFixtures[] = {{"encrypted-on-linux.s3db"}, {"encrypted-on-windows.s3db"}};

class CrossPlatformFixture : public testing::TestWithParam<Fixture> {
  protected:
    void SetUp() override {
        copy_ = dir_.File(GetParam().File);
        std::filesystem::copy_file(std::string(ZEL_FIXTURE_DIR) + "/" + GetParam().File, copy_);
    }

    TempDir dir_;
    std::string copy_;
};

TEST_P(CrossPlatformFixture, OpensReadsAndWritesWithTheKey) {
    EXPECT_NE(ReadFileBytes(copy_).substr(0, 16), std::string("SQLite format 3\0", 16));
    {
        KeyedDb db(copy_, "k 1");
        ASSERT_EQ(db.KeyResult(), SQLITE_OK);
        EXPECT_EQ(db.Query("PRAGMA integrity_check;"), "ok") << db.Error();
        EXPECT_EQ(db.Query("SELECT group_concat(Name, ',') FROM (SELECT Name FROM Persons "
                           "WHERE ID <= 3 ORDER BY ID);"),
                  "J\xC3\xB6rg,\xC3\x85sa,\xC5\x81ukasz");
        EXPECT_EQ(db.Query("SELECT count(*) || ' ' || sum(length(Note)) FROM Persons;"),
                  "300 5000");
        ASSERT_EQ(db.Exec("INSERT INTO Persons VALUES (301, 'Zoë', zeroblob(5000));"), SQLITE_OK)
            << db.Error();
    }
    KeyedDb again(copy_, "k 1");
    EXPECT_EQ(again.Query("SELECT Name FROM Persons WHERE ID = 301;"), "Zo\xC3\xAB");
    EXPECT_EQ(again.Query("PRAGMA integrity_check;"), "ok");

    KeyedDb wrongKey(copy_, "k 2");
    wrongKey.Query("SELECT count(*) FROM Persons;");
    EXPECT_EQ(wrongKey.LastResult(), SQLITE_NOTADB);
}

TEST(EngineVersion, IsThePinnedOneOnEveryPlatform) {
    EXPECT_STREQ(SQLITE_VERSION, ZEL_PINNED_SQLITE_VERSION);
    EXPECT_STREQ(sqlite3_libversion(), ZEL_PINNED_SQLITE_VERSION);
    TempDir dir;
    KeyedDb db(dir.File("version.s3db"), "k 1");
    EXPECT_EQ(db.Query("SELECT sqlite_version();"), ZEL_PINNED_SQLITE_VERSION);
}

INSTANTIATE_TEST_SUITE_P(MadeOnEachPlatform, CrossPlatformFixture, testing::ValuesIn(kFixtures),
                         [](const testing::TestParamInfo<Fixture>& info) {
                             return std::string(info.param.File).find("linux") != std::string::npos
                                        ? std::string("Linux")
                                        : std::string("Windows");
                         });

}  // namespace
