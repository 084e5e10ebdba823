/*
 * Runs SQL on database files through connections that last for one call, and reports failures to
 * the running GoogleTest test instead of returning them. ExecSql and QueryText do the SQL, and the
 * other helpers are built on them. DamageLeafPage asks SQL where a page lies, then rewrites the
 * file's bytes behind the engine's back, when those connections are closed again.
 */
#include "support/ProductDb.h"

#include <gtest/gtest.h>

#include "support/TempDir.h"

namespace {

struct Connection {
    sqlite3* Db = nullptr;
    explicit Connection(const std::string& path) {
        if (sqlite3_open(path.c_str(), &Db) != SQLITE_OK) ADD_FAILURE() << "open " << path;
        // Waits up to 10 s for a lock held by another connection instead of failing at once.
        sqlite3_busy_timeout(Db, 10000);
    }
    ~Connection() { sqlite3_close(Db); }
};

}  // namespace

void ExecSql(const std::string& path, const std::string& sql) {
    Connection c(path);
    char* error = nullptr;
    if (sqlite3_exec(c.Db, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
        ADD_FAILURE() << "SQL failed: " << (error ? error : "?") << "\n" << sql;
    }
    sqlite3_free(error);
}

std::string QueryText(const std::string& path, const std::string& sql) {
    Connection c(path);
    sqlite3_stmt* st = nullptr;
    std::string result;
    if (sqlite3_prepare_v2(c.Db, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) {
        ADD_FAILURE() << "prepare failed: " << sqlite3_errmsg(c.Db) << "\n" << sql;
        return result;
    }
    if (sqlite3_step(st) == SQLITE_ROW && sqlite3_column_text(st, 0) != nullptr) {
        result = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
    }
    // Has to come before `c` closes: sqlite3_close refuses while a statement is still open.
    sqlite3_finalize(st);
    return result;
}

long long QueryInt(const std::string& path, const std::string& sql) {
    const std::string text = QueryText(path, sql);
    // No row, a NULL and an empty text all give 0; text that does not start with a number makes
    // stoll throw.
    return text.empty() ? 0 : std::stoll(text);
}

void MakeProductDb(const std::string& path, const std::string& rows) {
    ExecSql(path, std::string(kProductSchema) + rows);
}

const char kManyRows[] =
    "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 2000)"
    " INSERT INTO Persons SELECT i, 'P', 'Q' FROM n;"
    "INSERT INTO Locks SELECT ID, printf('WS-%0100d', ID), 1.0 FROM Persons;"
    "INSERT INTO Users SELECT 'u' || ID, ID FROM Persons;"
    "INSERT INTO LoggedUsers SELECT 'u' || ID, 1.0, printf('WS-%0100d', ID) FROM Persons;";

void DamageLeafPage(const std::string& path, const std::string& table) {
    const long long leaves = QueryInt(
        path, "SELECT count(*) FROM dbstat WHERE name = '" + table + "' AND pagetype = 'leaf'");
    // With three leaves or more, the one at offset leaves / 2 is neither first nor last: of 3, the
    // second.
    ASSERT_GE(leaves, 3) << table << " fits on too few pages";
    const long long page =
        QueryInt(path, "SELECT pageno FROM dbstat WHERE name = '" + table +
                           "' AND pagetype = 'leaf' ORDER BY pageno LIMIT 1 OFFSET " +
                           std::to_string(leaves / 2));
    const auto pageSize = static_cast<std::size_t>(QueryInt(path, "PRAGMA page_size"));
    std::string bytes = ReadFileBytes(path);
    // Pages count from 1: with 4096-byte pages, page 3 starts at byte 8192. The file keeps its
    // length.
    bytes.replace(static_cast<std::size_t>(page - 1) * pageSize, pageSize, pageSize, '\xff');
    WriteFileBytes(path, bytes);
}
