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

// A product database in a folder of its own, opened by `db` as the tool does.
class OpenProductDb : public ::testing::Test {
  protected:
    void SetUp() override {
        MakeProductDb(path);
        ASSERT_TRUE(db.Open(ToPath(path)));
    }

    // True when `db` holds no statement that a finished operation left behind.
    bool NoStatementLeft() { return sqlite3_next_stmt(db.GetHandle(), nullptr) == nullptr; }

    TempDir dir;
    const std::string path = dir.File("product.s3db");
    CZelDatabase_SQLite db{"ZelDB30"};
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
