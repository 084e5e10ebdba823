// Small helpers shared by the re-key tests: databases filled with numbered
// rows, pages of a file read back under a pass phrase, and the three
// directions of a re-key.
#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "cipher/PageCipher.h"
#include "cipher/Rijndael.h"
#include "codec/KeyedDb.h"

inline constexpr char kNotADatabase[] = "file is encrypted or is not a database";

// The byte count of a key given as text; 0 for none.
inline int KeyLength(const char* key) {
    return key != nullptr ? static_cast<int>(std::strlen(key)) : 0;
}

// Creates table t with `rows` numbered rows whose notes are `width` digits
// long after a "row <n>" prefix.
inline std::string FillRows(int rows, int width) {
    return "CREATE TABLE t(id INTEGER PRIMARY KEY, note TEXT);"
           "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
           std::to_string(rows) + ") INSERT INTO t SELECT i, printf('row %d %0" +
           std::to_string(width) + "d', i, i) FROM n;";
}

// Creates the database at `path` under `key` (null: plain) with 4096-byte
// pages and FillRows(rows, width).
inline void MakeRowsDb(const std::string& path, const char* key, int rows, int width) {
    KeyedDb db(path, key);
    ASSERT_EQ(db.Exec("PRAGMA page_size=4096;" + FillRows(rows, width)), SQLITE_OK) << db.Error();
}

// True when the file bytes begin with the plain header's magic string.
inline bool StartsWithMagic(const std::string& bytes) {
    return bytes.compare(0, 16, std::string("SQLite format 3\0", 16)) == 0;
}

// True when the database at `path` opens under `key` (null: none) with all
// `rows` rows of FillRows in place and a sound structure.
inline bool OpensIntact(const std::string& path, const char* key, int rows, int width) {
    KeyedDb db(path, key);
    return db.Query("PRAGMA integrity_check") == "ok" &&
           db.Query("SELECT count(*) FROM t") == std::to_string(rows) &&
           db.Query("SELECT sum(id) FROM t") == std::to_string(int64_t{rows} * (rows + 1) / 2) &&
           db.Query("SELECT count(*) FROM t WHERE note = printf('row %d %0" +
                    std::to_string(width) + "d', id, id)") == std::to_string(rows);
}

// Page `number` of the file bytes `file`: decrypted under the pass phrase
// `key` of `length` bytes, or as stored when `key` is null.
inline std::string PlainPage(const std::string& file, uint32_t number, int pageSize,
                             const void* key, int length) {
    std::string page = file.substr(std::size_t{number - 1} * pageSize, pageSize);
    if (key == nullptr) return page;
    unsigned char derived[kDerivedKeyBytes];
    DeriveKey(key, length, derived);
    Rijndael cipher;
    auto* bytes = reinterpret_cast<unsigned char*>(page.data());
    TransformPage(cipher, number, false, derived, bytes, pageSize, bytes);
    return page;
}

// One re-key: from the key in force (null: plain) to the new one (null: plain).
struct Direction {
    const char* Name;
    const char* From;
    const char* To;
};
inline constexpr Direction kDirections[] = {
    {"encrypt a plain database", nullptr, "new key"},
    {"change the key", "old key", "new key"},
    {"decrypt", "old key", nullptr},
};
