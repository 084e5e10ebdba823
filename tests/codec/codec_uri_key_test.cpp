// Keys in `file:` URIs: key= takes the text's bytes, hexkey= hexadecimal
// digits, as the key pragmas do; the key's text is overwritten in the copy
// of the URI the connection keeps.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>

#include "codec/KeyedDb.h"
#include "support/TempDir.h"

namespace {

constexpr char kKey[] = "sesam 42";
constexpr char kHexKey[] = "736573616d203432";  // the same bytes

// Opens `uri` as a URI; answers the open's code and, in *message, its
// message and, in *count, the rows of t ("" when the read fails).
int OpenUri(const std::string& uri, std::string* message, std::string* count,
            std::string* keptName = nullptr) {
    sqlite3* db = nullptr;
    const int rc =
        sqlite3_open_v2(uri.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_URI, nullptr);
    *message = sqlite3_errmsg(db);
    count->clear();
    if (keptName != nullptr) {
        // The main database's filename with its URI parameters, as kept.
        const char* name = sqlite3_db_filename(db, "main");
        keptName->clear();
        for (int i = 0; name != nullptr && sqlite3_uri_key(name, i) != nullptr; ++i) {
            const char* key = sqlite3_uri_key(name, i);
            *keptName += std::string(key) + "=" + sqlite3_uri_parameter(name, key) + ";";
        }
    }
    sqlite3_stmt* statement = nullptr;
    if (rc == SQLITE_OK &&
        sqlite3_prepare_v2(db, "SELECT count(*) FROM t", -1, &statement, nullptr) == SQLITE_OK &&
        sqlite3_step(statement) == SQLITE_ROW) {
        *count = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
    } else if (rc == SQLITE_OK) {
        *message = sqlite3_errmsg(db);
    }
    sqlite3_finalize(statement);
    sqlite3_close(db);
    return rc;
}

class CodecUriKey : public testing::Test {
  protected:
    void SetUp() override {
        KeyedDb db(path_, kKey);
        ASSERT_EQ(db.Exec("CREATE TABLE t(a); INSERT INTO t VALUES (1), (2), (3);"), SQLITE_OK);
    }
    TempDir dir_;
    std::string path_ = dir_.File("x.s3db");
};

TEST_F(CodecUriKey, KeyAndHexKeyOpenTheDatabase) {
    struct Case {
        const char* Name;
        std::string Query;
        int Code;
        const char* Count;
        const char* Message;
    };
    const Case cases[] = {
        {"key=", "?key=sesam%2042", SQLITE_OK, "3", nullptr},
        {"hexkey=", std::string("?hexkey=") + kHexKey, SQLITE_OK, "3", nullptr},
        {"hexkey= in capitals", "?hexkey=736573616D203432", SQLITE_OK, "3", nullptr},
        {"other parameters around it", "?mode=rw&key=sesam%2042&cache=private", SQLITE_OK, "3",
         nullptr},
        {"wrong key", "?key=sesam", SQLITE_OK, "", "file is encrypted or is not a database"},
        {"no key", "", SQLITE_OK, "", "file is encrypted or is not a database"},
        {"odd hexkey", "?hexkey=736", SQLITE_ERROR, "",
         "hexkey needs an even number of hexadecimal digits"},
        {"not hexadecimal", "?hexkey=zz", SQLITE_ERROR, "",
         "hexkey needs an even number of hexadecimal digits"},
        {"both", "?key=a&hexkey=61", SQLITE_ERROR, "", "a URI takes key= or hexkey=, not both"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        std::string message, count;
        EXPECT_EQ(OpenUri("file:" + path_ + c.Query, &message, &count), c.Code) << message;
        EXPECT_EQ(count, c.Count);
        if (c.Message != nullptr) {
            EXPECT_EQ(message, c.Message);
        }
    }
}

// The connection's copy of the URI no longer holds the key once it is used;
// the other parameters are intact.
TEST_F(CodecUriKey, TheKeyIsWipedFromTheKeptUri) {
    for (const std::string& query : {std::string("?key=sesam%2042&cache=private"),
                                     "?hexkey=" + std::string(kHexKey) + "&cache=private"}) {
        SCOPED_TRACE(query);
        std::string message, count, kept;
        ASSERT_EQ(OpenUri("file:" + path_ + query, &message, &count, &kept), SQLITE_OK);
        EXPECT_EQ(count, "3") << message;
        EXPECT_EQ(kept.find("sesam"), std::string::npos) << kept;
        EXPECT_EQ(kept.find(kHexKey), std::string::npos) << kept;
        EXPECT_NE(kept.find("cache=private;"), std::string::npos) << kept;
    }
}

}  // namespace
