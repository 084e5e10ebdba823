// Fixtures for the database layer's tests: an open database object on a real
// product database file, and a watch on what the engine is asked to compile.
#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>

#include "Zeldatabase/Zeldatabase.h"
#include "support/ProductDb.h"
#include "support/TempDir.h"

inline UnicodeString ToPath(const std::string& path) {
    return QString::fromStdString(path);
}

// Runs `sql` on an open connection: "" when it ran, else the engine's message.
inline std::string RunOn(sqlite3* connection, const std::string& sql) {
    char* error = nullptr;
    std::string message;
    if (sqlite3_exec(connection, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
        message = error != nullptr ? error : "failed";
    }
    sqlite3_free(error);
    return message;
}

// The first column of the first row of `sql` on an open connection, as text.
inline std::string QueryOn(sqlite3* connection, const std::string& sql) {
    sqlite3_stmt* statement = nullptr;
    std::string text;
    if (sqlite3_prepare_v2(connection, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK) {
        ADD_FAILURE() << sqlite3_errmsg(connection) << "\n" << sql;
    } else if (sqlite3_step(statement) == SQLITE_ROW && sqlite3_column_text(statement, 0)) {
        text = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
    }
    sqlite3_finalize(statement);
    return text;
}

// Table, column and alias names that would change the statement they are
// written into, or name something other than a table of the main schema.
inline const char* const kNotPlainIdentifiers[] = {
    "",
    "1Locks",
    "Locks; DROP TABLE Persons",
    "Locks--",
    "Locks/*",
    "Locks'",
    "'Locks",  // only the first character is wrong
    "Locks\"",
    "[Locks]",
    "Lo cks",
    "Locks\n",
    "main.Locks",
    "L\xc3\xb6"
    "cks",
    nullptr,
};

// A product database in a folder of its own, opened by `db` as the tool does.
class OpenProductDb : public ::testing::Test {
  protected:
    void SetUp() override {
        MakeProductDb(path_);
        ASSERT_TRUE(db_.Open(ToPath(path_)));
    }

    // True when `db` holds no statement that a finished operation left behind.
    bool NoStatementLeft() { return sqlite3_next_stmt(db_.GetHandle(), nullptr) == nullptr; }

    TempDir dir_;
    const std::string path_ = dir_.File("product.s3db");
    CZelDatabase_SQLite db_{"ZelDB30"};
};

// Counts every statement the engine compiles on `connection` while it lives,
// through the engine's authorizer, which sees each one as it is prepared: zero
// means no SQL was even built into a statement. With `deny`, every statement is
// refused at compile time with the engine's "not authorized".
class CompileWatch {
  public:
    explicit CompileWatch(sqlite3* connection, bool deny = false)
        : connection_(connection), deny_(deny) {
        sqlite3_set_authorizer(connection_, &CompileWatch::Authorize, this);
    }
    ~CompileWatch() { sqlite3_set_authorizer(connection_, nullptr, nullptr); }
    CompileWatch(const CompileWatch&) = delete;
    CompileWatch& operator=(const CompileWatch&) = delete;

    int Checks() const { return checks_; }

  private:
    static int Authorize(void* self, int, const char*, const char*, const char*, const char*) {
        CompileWatch* watch = static_cast<CompileWatch*>(self);
        ++watch->checks_;
        return watch->deny_ ? SQLITE_DENY : SQLITE_OK;
    }

    sqlite3* connection_;
    bool deny_;
    int checks_ = 0;
};
