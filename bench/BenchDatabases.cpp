#include "BenchDatabases.h"

#include <sqlite3.h>

#include <cstdio>
#include <filesystem>
#include <system_error>

#include "CZelUnlockerCtrl/ProductSchema.h"
#include "ProductIndexes.h"

namespace {

constexpr const char* kSideFiles[] = {"-wal", "-shm", "-journal"};

}  // namespace

std::string KeyPragma(const std::string& key) {
    return "PRAGMA key='" + key + "';";
}

void RemoveBenchDatabase(const std::string& path) {
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
    for (const char* side : kSideFiles) std::filesystem::remove(path + side, ignored);
}

std::string MakeBenchDatabase(const std::string& path, const BenchDatabase& spec) {
    RemoveBenchDatabase(path);
    sqlite3* db = nullptr;
    if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) {
        const std::string message = sqlite3_errmsg(db);
        sqlite3_close(db);
        return message;
    }
    const std::string rows = std::to_string(spec.Rows);
    std::string sql = spec.Key.empty() ? std::string() : KeyPragma(spec.Key);
    sql += spec.Wal ? "PRAGMA journal_mode=WAL;" : "PRAGMA journal_mode=DELETE;";
    sql += kProductSchema;
    if (spec.Indexes) sql += kProductIndexes;
    sql +=
        "BEGIN;"
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
        rows +
        ") INSERT INTO Persons SELECT i, 'First' || i, 'Last' || i FROM n;"
        "INSERT INTO Locks SELECT ID, 'WS-' || (ID % 997), 45000 + ID / 86400.0 FROM Persons"
        " ORDER BY ID;";
    if (spec.Logins) {
        sql +=
            "INSERT INTO Users SELECT 'user' || ID, ID FROM Persons ORDER BY ID;"
            "INSERT INTO LoggedUsers SELECT UserName, 45000.5 + PersonID / 86400.0,"
            " 'PC-' || (PersonID % 991) FROM Users;";
    }
    sql += "COMMIT;";
    char* error = nullptr;
    std::string message;
    if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
        message = error != nullptr ? error : sqlite3_errmsg(db);
    }
    sqlite3_free(error);
    if (sqlite3_close(db) != SQLITE_OK && message.empty()) message = "the database did not close";
    return message;
}

bool CopyBenchDatabase(const std::string& from, const std::string& to) {
    RemoveBenchDatabase(to);
    std::error_code error;
    std::filesystem::copy_file(from, to, error);
    if (!error && std::filesystem::exists(from + "-wal")) {
        std::filesystem::copy_file(from + "-wal", to + "-wal", error);
    }
    if (error) {
        std::fprintf(stderr, "cannot copy %s to %s: %s\n", from.c_str(), to.c_str(),
                     error.message().c_str());
        return false;
    }
    return true;
}
