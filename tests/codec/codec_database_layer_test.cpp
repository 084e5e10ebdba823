// The database layer opens with the key it remembers: a database created
// through CZelDatabase_SQLite with a key is encrypted, and only that key
// opens it again.
#include <gtest/gtest.h>

#include <string>

#include "Zeldatabase/Zeldatabase.h"
#include "codec/KeyedDb.h"
#include "support/TempDir.h"

namespace {

TEST(CodecDatabaseLayer, OpenUsesTheRememberedKey) {
    TempDir dir;
    const std::string path = dir.File("layer.s3db");
    {
        CZelDatabase_SQLite db("ZelDB30");
        db.SetKey("layer key", 9);
        ASSERT_TRUE(db.Open(QString::fromStdString(path)));
        ASSERT_EQ(sqlite3_exec(db.GetHandle(),
                               "CREATE TABLE Locks (ID INTEGER); INSERT INTO Locks VALUES (7);",
                               nullptr, nullptr, nullptr),
                  SQLITE_OK);
    }
    EXPECT_NE(ReadFileBytes(path).compare(0, 15, "SQLite format 3"), 0);

    KeyedDb without(path);
    EXPECT_EQ(without.Query("SELECT ID FROM Locks"), "");
    EXPECT_EQ(without.LastResult(), SQLITE_NOTADB);

    CZelDatabase_SQLite again("ZelDB30");
    again.SetKey("layer key", 9);
    ASSERT_TRUE(again.Open(QString::fromStdString(path)));
    sqlite3_stmt* statement = nullptr;
    ASSERT_EQ(
        sqlite3_prepare_v2(again.GetHandle(), "SELECT ID FROM Locks", -1, &statement, nullptr),
        SQLITE_OK);
    EXPECT_EQ(sqlite3_step(statement), SQLITE_ROW);
    EXPECT_EQ(sqlite3_column_int(statement, 0), 7);
    sqlite3_finalize(statement);
}

}  // namespace
