// Sorts larger than the cache. The engine keeps temporary storage in memory,
// and there it sorts runs of about cache size and merges them, as the stock
// engine does with files on disk: one merge, or merges of merges when there
// are more runs than one merge takes. Whatever the runs, the result is the
// engine's usual one: every row once, in order, and indexes built consistent
// with their tables, on plain and encrypted databases alike.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <string>
#include <vector>

#include "codec/KeyedDb.h"
#include "support/TempDir.h"

namespace {

struct Row {
    std::string Key;  // the sort key's bytes (a blob)
    sqlite3_int64 Id;
};

// The rows `sql` answers, column 0 as the key and column 1 as the ID.
std::vector<Row> ReadRows(sqlite3* db, const std::string& sql) {
    std::vector<Row> rows;
    sqlite3_stmt* statement = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr), SQLITE_OK)
        << sqlite3_errmsg(db);
    int rc;
    while ((rc = sqlite3_step(statement)) == SQLITE_ROW) {
        const char* bytes = static_cast<const char*>(sqlite3_column_blob(statement, 0));
        rows.push_back({std::string(bytes != nullptr ? bytes : "",
                                    static_cast<size_t>(sqlite3_column_bytes(statement, 0))),
                        sqlite3_column_int64(statement, 1)});
    }
    EXPECT_EQ(rc, SQLITE_DONE) << sqlite3_errmsg(db);
    sqlite3_finalize(statement);
    return rows;
}

bool SameRows(const std::vector<Row>& a, const std::vector<Row>& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](auto& x, auto& y) {
               return x.Key == y.Key && x.Id == y.Id;
           });
}

TEST(EngineSorter, SortsAndIndexesBeyondTheCacheInRunsAndMerges) {
    struct Case {
        const char* Name;
        int PageSize;
        int Rows;
        int KeyBytes;  // random bytes per key; one row in five shares a short key
    };
    // A run is at least 250 pages of sort data (the engine's minimum), so:
    const Case kCases[] = {
        {"smaller than one run: one list, no run written", 4096, 500, 24},
        {"a few runs, one merge", 4096, 120000, 24},
        {"more runs than one merge takes: merges of merges", 512, 150000, 24},
        {"records larger than a page and than the sorter's buffers", 512, 3000, 3000},
    };
    for (const char* key : {static_cast<const char*>(nullptr), "sorted secret"}) {
        for (const Case& c : kCases) {
            SCOPED_TRACE(std::string(c.Name) + (key ? ", encrypted" : ", plain"));
            TempDir dir;
            KeyedDb db(dir.File("sort.s3db"), key);
            // Filled with the usual cache, sorted with one of 10 pages.
            ASSERT_EQ(db.Exec("PRAGMA page_size=" + std::to_string(c.PageSize) +
                              "; CREATE TABLE t (id INTEGER PRIMARY KEY, k BLOB);"
                              "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n"
                              " WHERE i < " +
                              std::to_string(c.Rows) +
                              ") INSERT INTO t SELECT i, CASE WHEN i % 5 = 0"
                              " THEN zeroblob(i % 3) ELSE randomblob(" +
                              std::to_string(c.KeyBytes) + ") END FROM n; PRAGMA cache_size=10;"),
                      SQLITE_OK)
                << db.Error();

            std::vector<Row> expected = ReadRows(db.Handle(), "SELECT k, id FROM t");
            ASSERT_EQ(expected.size(), static_cast<size_t>(c.Rows));
            // Blobs sort by their bytes, a shorter one first on a tie, as
            // strings compare; equal keys here by ID, descending.
            std::sort(expected.begin(), expected.end(), [](const Row& x, const Row& y) {
                return x.Key != y.Key ? x.Key < y.Key : x.Id > y.Id;
            });
            EXPECT_TRUE(SameRows(
                ReadRows(db.Handle(), "SELECT k, id FROM t NOT INDEXED ORDER BY k, id DESC"),
                expected));

            ASSERT_EQ(db.Exec("CREATE INDEX tk ON t(k, id DESC);"), SQLITE_OK) << db.Error();
            EXPECT_EQ(db.Query("PRAGMA integrity_check"), "ok");
            EXPECT_TRUE(SameRows(
                ReadRows(db.Handle(), "SELECT k, id FROM t INDEXED BY tk ORDER BY k, id DESC"),
                expected));
            const auto distinct =
                std::unique(expected.begin(), expected.end(),
                            [](const Row& x, const Row& y) { return x.Key == y.Key; });
            EXPECT_EQ(db.Query("SELECT count(*) FROM (SELECT DISTINCT k FROM t NOT INDEXED)"),
                      std::to_string(distinct - expected.begin()));
        }
    }
}

}  // namespace
