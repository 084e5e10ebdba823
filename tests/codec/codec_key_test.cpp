// Encrypted databases through the engine's key calls and pragmas: which key
// opens which file, what the file holds, and what an independent client (the
// distribution's sqlite3 shell) makes of it.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "codec/KeyedDb.h"
#include "codec/StockShell.h"
#include "engine/Codec.h"
#include "engine/EngineGlue.h"
#include "engine/EngineKeys.h"
#include "support/TempDir.h"

namespace {

// Compared whole with the connection's message when a key does not fit. The stock shell test looks
// for just its tail, because the installed shell words the error by its own SQLite release.
constexpr char kNotADatabase[] = "file is encrypted or is not a database";
constexpr char kMagic[] = "SQLite format 3";
// kFill and a LIKE pattern further down spell this text out again, so all three must change
// together. If the constant alone changed, the searches that expect no marker in an encrypted file
// would pass without proving anything.
constexpr char kMarker[] = "MARKER-7f3a";

// A table of 200 rows carrying kMarker, spread over several pages.
const std::string kFill =
    "CREATE TABLE t(id INTEGER PRIMARY KEY, note TEXT);"
    "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 200)"
    " INSERT INTO t SELECT i, printf('%s row %d %0100d', 'MARKER-7f3a', i, i) FROM n;";

void MakeDb(const std::string& path, const char* key, int pageSize = 4096) {
    KeyedDb db(path, key);
    ASSERT_EQ(db.Exec("PRAGMA page_size=" + std::to_string(pageSize) + ";" + kFill), SQLITE_OK)
        << db.Error();
}

// Compares the 15 visible characters and leaves out the zero byte that ends the 16-byte header
// string. An empty or shorter file gives false, since compare clamps the length to what is there.
bool StartsWithMagic(const std::string& bytes) {
    return bytes.compare(0, 15, kMagic) == 0;
}

TEST(CodecKeys, WhichKeyOpensWhichFile) {
    TempDir dir;
    const std::string encrypted = dir.File("encrypted.s3db");
    const std::string plain = dir.File("plain.s3db");
    MakeDb(encrypted, "secret");
    MakeDb(plain, nullptr);

    struct Case {
        const char* Name;
        const std::string& File;
        const char* Key;
        bool Opens;
    };
    // The wrong key differs from the right one in the case of one letter. The last row covers the
    // opposite mismatch: a key on a plain file makes it unreadable instead of being ignored.
    const Case kCases[] = {
        {"encrypted, right key", encrypted, "secret", true},
        {"encrypted, wrong key", encrypted, "Secret", false},
        {"encrypted, no key", encrypted, nullptr, false},
        {"plain, no key", plain, nullptr, true},
        {"plain, with a key", plain, "secret", false},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.Name);
        KeyedDb db(c.File, c.Key);
        // Even a wrong key is accepted here, as the key call does not test it against the file.
        // The mismatch surfaces at the first read, which is why the query below decides the case.
        EXPECT_EQ(db.KeyResult(), SQLITE_OK);
        const std::string count = db.Query("SELECT count(*) FROM t");
        if (c.Opens) {
            EXPECT_EQ(count, "200") << db.Error();
        } else {
            EXPECT_EQ(db.LastResult(), SQLITE_NOTADB);
            EXPECT_EQ(db.Error(), kNotADatabase);
        }
    }
}

TEST(CodecKeys, OnlyTheFirst32BytesOfTheKeyCount) {
    TempDir dir;
    const std::string path = dir.File("long.s3db");
    // Both keys start with the same 32 characters and part at the 33rd. They are 38 and 39 bytes
    // long, so neither the content nor the length past byte 32 may influence the cipher.
    MakeDb(path, "0123456789abcdef0123456789abcdef-first");
    KeyedDb db(path, "0123456789abcdef0123456789abcdef-second");
    EXPECT_EQ(db.Query("SELECT count(*) FROM t"), "200") << db.Error();
}

TEST(CodecKeys, NullOrEmptyKeyLeavesTheDatabasePlain) {
    struct Case {
        const char* Name;
        const void* Key;
        int Length;
    };
    // The null pointer outranks the length: null with -1 succeeds as "no key", whereas a real
    // pointer with -1 is refused as misuse in the next test.
    const Case kCases[] = {
        {"null key", nullptr, 6},
        {"length 0", "secret", 0},
        {"null key, negative length", nullptr, -1},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.Name);
        TempDir dir;
        const std::string path = dir.File("plain.s3db");
        {
            KeyedDb db(path);
            EXPECT_EQ(sqlite3_key(db.Handle(), c.Key, c.Length), SQLITE_OK);
            ASSERT_EQ(db.Exec(kFill), SQLITE_OK) << db.Error();
        }
        EXPECT_TRUE(StartsWithMagic(ReadFileBytes(path)));
        KeyedDb again(path);
        EXPECT_EQ(again.Query("SELECT count(*) FROM t"), "200");
    }
}

// A key with a negative length (to most of the engine's calls "up to the
// terminating zero") is refused: the caller learns that no key was applied,
// and a key given before stays in force.
TEST(CodecKeys, NegativeLengthIsRefusedAndChangesNothing) {
    // The cast gives both list elements the type const char*; a bare nullptr beside a string
    // literal would leave the list's element type undeducible.
    for (const char* before : {static_cast<const char*>(nullptr), "secret"}) {
        // INT32_MIN has no positive counterpart, so it also covers code that would negate the
        // length.
        for (const int length : {-1, INT32_MIN}) {
            SCOPED_TRACE(std::string(before != nullptr ? "keyed before" : "no key before") +
                         ", length " + std::to_string(length));
            TempDir dir;
            const std::string path = dir.File("db.s3db");
            {
                KeyedDb db(path, before);
                // The refused key differs from the earlier one on purpose. Had it been applied in
                // spite of the error, the file would be written under "other" and the reopening
                // with the earlier key below would fail.
                EXPECT_EQ(sqlite3_key(db.Handle(), "other", length), SQLITE_MISUSE);
                EXPECT_STREQ(sqlite3_errmsg(db.Handle()), "a key length must not be negative");
                ASSERT_EQ(db.Exec(kFill), SQLITE_OK) << db.Error();
            }
            const std::string bytes = ReadFileBytes(path);
            EXPECT_EQ(StartsWithMagic(bytes), before == nullptr);
            EXPECT_EQ(bytes.find(kMarker) == std::string::npos, before != nullptr);
            KeyedDb again(path, before);
            EXPECT_EQ(again.Query("SELECT count(*) FROM t"), "200") << again.Error();
        }
    }
}

TEST(CodecKeys, NewFileBecomesEncryptedAtItsFirstWriteAndShowsNothing) {
    TempDir dir;
    const std::string path = dir.File("new.s3db");
    {
        KeyedDb db(path, "secret");
        // Opening and keying alone put no byte in the file; the first write creates page 1,
        // already encrypted.
        EXPECT_EQ(ReadFileBytes(path).size(), 0u);
        ASSERT_EQ(db.Exec(kFill), SQLITE_OK) << db.Error();
    }
    const std::string bytes = ReadFileBytes(path);
    ASSERT_GT(bytes.size(), 4096u);
    EXPECT_FALSE(StartsWithMagic(bytes));
    EXPECT_EQ(bytes.find(kMarker), std::string::npos);
    // SQLite stores the schema as SQL text in the file, so a plain database would show this
    // statement even without any rows.
    EXPECT_EQ(bytes.find("CREATE TABLE"), std::string::npos);

    // The same content written plain has the same size.
    const std::string plain = dir.File("plain.s3db");
    MakeDb(plain, nullptr);
    EXPECT_EQ(ReadFileBytes(plain).size(), bytes.size());
}

TEST(CodecKeys, EveryPageSizeOpensWithTheRightKey) {
    // Covers the eight sizes SQLite allows, 512 doubling up to 65536. The largest does not fit the
    // header's two-byte field and is stored there as 1, so it takes a path of its own when the
    // header is decoded.
    for (int pageSize = 512; pageSize <= 65536; pageSize *= 2) {
        SCOPED_TRACE(pageSize);
        TempDir dir;
        const std::string path = dir.File("sized.s3db");
        MakeDb(path, "size key", pageSize);
        EXPECT_EQ(ReadFileBytes(path).size() % pageSize, 0u);
        KeyedDb db(path, "size key");
        // Answered before any table is read: the page size comes from the
        // header as decrypted once the key is given, not from the noise the
        // engine read at open.
        EXPECT_EQ(db.Query("PRAGMA page_size"), std::to_string(pageSize));
        EXPECT_EQ(db.Query("SELECT count(*) FROM t"), "200") << db.Error();
        EXPECT_EQ(db.Query("PRAGMA integrity_check"), "ok");
        // Reads the 200 rows and appends them again, so existing pages are decrypted, changed and
        // written back at this page size, and new ones are added: 200 + 200 = 400.
        EXPECT_EQ(db.Exec("INSERT INTO t(note) SELECT note FROM t"), SQLITE_OK) << db.Error();
        EXPECT_EQ(db.Query("SELECT count(*) FROM t"), "400");
    }
}

// VACUUM rebuilds the file through the codec and keeps the key. An encrypted
// database keeps its page size too: a page size asked for by the pragma is
// dropped (an encrypted copy written back in another size would be
// destroyed). A plain database takes it, as with the stock engine.
TEST(CodecKeys, VacuumKeepsKeyAndPageSize) {
    struct Case {
        const char* Name;
        const char* Key;
    };
    const Case kCases[] = {{"encrypted", "vacuum key"}, {"plain", nullptr}};
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.Name);
        TempDir dir;
        const std::string path = dir.File("vacuum.s3db");
        MakeDb(path, c.Key);
        const std::size_t sizeBefore = ReadFileBytes(path).size();
        {
            KeyedDb db(path, c.Key);
            ASSERT_EQ(db.Exec("DELETE FROM t WHERE id % 2 = 0; PRAGMA page_size=1024; VACUUM;"),
                      SQLITE_OK)
                << db.Error();
        }
        EXPECT_LT(ReadFileBytes(path).size(), sizeBefore) << "compacted";
        EXPECT_EQ(StartsWithMagic(ReadFileBytes(path)), c.Key == nullptr);
        KeyedDb db(path, c.Key);
        EXPECT_EQ(db.Query("PRAGMA integrity_check"), "ok");
        EXPECT_EQ(db.Query("SELECT count(*) FROM t"), "100");
        EXPECT_EQ(db.Query("PRAGMA page_size"), c.Key != nullptr ? "4096" : "1024");
    }
}

TEST(CodecKeys, SamePagesUnderTheSameKeyGiveTheSameBytes) {
    TempDir dir;
    MakeDb(dir.File("a.s3db"), "same");
    MakeDb(dir.File("b.s3db"), "same");
    MakeDb(dir.File("c.s3db"), "other");
    const std::string a = ReadFileBytes(dir.File("a.s3db"));
    const std::string c = ReadFileBytes(dir.File("c.s3db"));
    // Equal bytes mean that the key and the page's content and position settle the ciphertext,
    // with nothing random mixed in. Other tests rely on this when they compare whole files before
    // and after.
    EXPECT_TRUE(a == ReadFileBytes(dir.File("b.s3db")));
    ASSERT_EQ(a.size(), c.size());
    // Equal sizes, asserted above, keep both substr calls in range. Each page is checked at its
    // start, so a page left plain in both files would show up; the trace adds 1 because SQLite
    // numbers pages from 1.
    for (size_t page = 0; page < a.size() / 4096; ++page) {
        SCOPED_TRACE(page + 1);
        EXPECT_NE(a.substr(page * 4096, 16), c.substr(page * 4096, 16));
    }
}

TEST(CodecKeys, StockShellReadsPlainAndRefusesEncrypted) {
    TempDir dir;
    const std::string plain = dir.File("plain.s3db");
    const std::string encrypted = dir.File("encrypted.s3db");
    MakeDb(plain, nullptr);
    MakeDb(encrypted, "secret");
    EXPECT_EQ(StockShell(plain, "SELECT count(*) FROM t; PRAGMA integrity_check;"), "200\nok\n");
    const std::string refused = StockShell(encrypted, "SELECT count(*) FROM t;");
    EXPECT_NE(refused.find("not a database"), std::string::npos) << refused;
    // The error alone is not enough: the shell must not have printed the row count beside it.
    EXPECT_EQ(refused.find("200"), std::string::npos) << refused;
}

TEST(CodecKeys, KeyPragmasActAsTheKeyCall) {
    TempDir dir;
    const std::string path = dir.File("pragma.s3db");
    MakeDb(path, "secret");
    struct Case {
        const char* Name;
        const char* Pragma;
        bool Opens;
    };
    // The accepted hexkey spells the bytes of "secret" with two digits each. Adding 00 makes a key
    // of seven bytes, and the trailing zero counts, so that one fails. The last two rows attach no
    // key at all, which leaves the encrypted file unreadable.
    const Case kCases[] = {
        {"key", "PRAGMA key='secret'", true},
        {"key, upper case name", "PRAGMA KEY='secret'", true},
        {"key qualified with main", "PRAGMA main.key='secret'", true},
        {"hexkey", "PRAGMA hexkey='736563726574'", true},
        {"wrong key", "PRAGMA key='secreT'", false},
        {"hexkey of another key", "PRAGMA hexkey='73656372657400'", false},
        {"empty key: none", "PRAGMA key=''", false},
        {"key without value", "PRAGMA key", false},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.Name);
        KeyedDb db(path);
        // Prepared and stepped as a driver does: a statement without result
        // columns (a column without a name makes some drivers fail).
        sqlite3_stmt* statement = nullptr;
        ASSERT_EQ(sqlite3_prepare_v2(db.Handle(), c.Pragma, -1, &statement, nullptr), SQLITE_OK)
            << db.Error();
        EXPECT_EQ(sqlite3_column_count(statement), 0);
        EXPECT_EQ(sqlite3_step(statement), SQLITE_DONE);
        sqlite3_finalize(statement);
        // Query gives an empty string when the statement fails, so "" stands for a refused read.
        EXPECT_EQ(db.Query("SELECT count(*) FROM t"), c.Opens ? "200" : "");
    }
}

TEST(CodecKeys, AMistypedKeyCanBeCorrectedOnTheSameConnection) {
    TempDir dir;
    const std::string path = dir.File("retry.s3db");
    MakeDb(path, "secret");
    KeyedDb db(path, "secrte");
    EXPECT_EQ(db.Query("SELECT count(*) FROM t"), "");
    EXPECT_EQ(db.LastResult(), SQLITE_NOTADB);
    // The new key has to replace the wrong one, and nothing read under the wrong key may linger,
    // or the next query would still fail.
    ASSERT_EQ(db.Exec("PRAGMA key='secret'"), SQLITE_OK);
    EXPECT_EQ(db.Query("SELECT count(*) FROM t"), "200") << db.Error();
}

TEST(CodecKeys, BadPragmaValuesFailWithoutShowingTheKey) {
    TempDir dir;
    KeyedDb db(dir.File("bad.s3db"));
    struct Case {
        const char* Pragma;
        const char* Secret;
    };
    // Two ways to be invalid: "abc" and "0a0b0" have an odd number of digits, while "zz11" and
    // "secret" have an even length but characters that are not hex digits.
    const Case kCases[] = {
        {"PRAGMA hexkey='abc'", "abc"},
        {"PRAGMA hexkey='zz11'", "zz11"},
        {"PRAGMA hexrekey='0a0b0'", "0a0b0"},
        {"PRAGMA hexrekey='secret'", "secret"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.Pragma);
        EXPECT_EQ(db.Exec(c.Pragma), SQLITE_ERROR);
        // A message must exist; otherwise the search for the secret below would pass on an empty
        // string.
        EXPECT_FALSE(db.Error().empty());
        EXPECT_EQ(db.Error().find(c.Secret), std::string::npos) << db.Error();
    }
    // Nothing was attached: the database is still written plain.
    ASSERT_EQ(db.Exec(kFill), SQLITE_OK);
    EXPECT_TRUE(StartsWithMagic(ReadFileBytes(dir.File("bad.s3db"))));
}

TEST(CodecKeys, SeeActivationAndKeyQueriesChangeNothing) {
    TempDir dir;
    const std::string path = dir.File("see.s3db");
    MakeDb(path, "secret");
    KeyedDb db(path);
    sqlite3_activate_see("7bb07b8d471d642e");
    EXPECT_EQ(db.Exec("PRAGMA activate_extensions='see-7bb07b8d471d642e'"), SQLITE_OK)
        << db.Error();
    EXPECT_EQ(db.Exec("PRAGMA key='secret'"), SQLITE_OK);
    EXPECT_EQ(db.Query("SELECT count(*) FROM t"), "200");

    for (int index : {0, 1, 2, 9}) {
        // Both outputs start with values that differ from the expected null and -1, so the checks
        // show that the call really wrote them.
        void* key = &db;
        int length = 5;
        GetCodecKey(db.Handle(), index, &key, &length);
        EXPECT_EQ(key, nullptr);
        EXPECT_EQ(length, -1);
        // Index 0 is the main database, so 9 is passed in its place and the key in use is not put
        // at risk. The calls therefore go to 9, 1, 2 and 9, and report success even where no such
        // database is attached.
        EXPECT_EQ(AttachCodec(db.Handle(), index == 0 ? 9 : index, "x", 1), SQLITE_OK);
    }
    EXPECT_EQ(db.Query("SELECT count(*) FROM t"), "200");
}

TEST(CodecKeys, KeyOnAFileOfAnotherVfsIsRefused) {
    TempDir dir;
    const std::string path = dir.File("unix.s3db");
    KeyedDb db(path, nullptr, kPlatformVfs);
    // Without the codec beneath it this file cannot be encrypted, so the call must fail; a success
    // would let the caller write plain data believing it was protected.
    EXPECT_EQ(sqlite3_key(db.Handle(), "secret", 6), SQLITE_ERROR);
    EXPECT_EQ(std::string(sqlite3_errmsg(db.Handle())).find("secret"), std::string::npos);
    ASSERT_EQ(db.Exec(kFill), SQLITE_OK);
    EXPECT_TRUE(StartsWithMagic(ReadFileBytes(path)));
    EXPECT_EQ(sqlite3_key(nullptr, "secret", 6), SQLITE_MISUSE);
}

}  // namespace

namespace {

// The key pragmas act while they are prepared: under EXPLAIN, which must not
// act, they are refused and nothing changes.
TEST(CodecKeys, ExplainedKeyPragmasAreRefused) {
    TempDir dir;
    const std::string path = dir.File("explain.s3db");
    MakeDb(path, "secret");
    const std::string before = ReadFileBytes(path);
    for (const char* pragma : {"EXPLAIN PRAGMA rekey='z'", "EXPLAIN PRAGMA hexrekey='7a'",
                               "EXPLAIN QUERY PLAN PRAGMA rekey=''", "EXPLAIN PRAGMA key='z'"}) {
        SCOPED_TRACE(pragma);
        KeyedDb db(path, "secret");
        EXPECT_EQ(db.Exec(pragma), SQLITE_ERROR);
        EXPECT_EQ(db.Error(), "cannot EXPLAIN a key pragma: it acts while it is prepared");
        EXPECT_EQ(db.Query("SELECT count(*) FROM t"), "200") << db.Error();
    }
    EXPECT_TRUE(ReadFileBytes(path) == before);
}

// A cipher that fails (OpenSSL forbidding the algorithm, say) fails the I/O:
// nothing is written, the file stays as it was, and once the cipher works
// again the database is intact.
int FailingTransform(Rijndael&, uint32_t, bool, const unsigned char*, const unsigned char*, int,
                     unsigned char*) {
    // Reports failure and leaves the output buffer untouched, so a caller that ignored the result
    // would carry on with whatever the buffer held.
    return Rijndael::NotInitialized;
}

TEST(CodecKeys, AFailingCipherFailsTheWriteAndChangesNothing) {
    TempDir dir;
    const std::string path = dir.File("cipher.s3db");
    MakeDb(path, "secret");
    const std::string before = ReadFileBytes(path);
    {
        KeyedDb db(path, "secret");
        ASSERT_EQ(db.Query("SELECT count(*) FROM t"), "200");
        // The replacement takes no connection, so it is not confined to this one and must be
        // undone before anything else uses the codec. That is why the results below are stored and
        // checked after the restore: an ASSERT in between would return with the failing cipher
        // still installed.
        const PageTransform previous = ReplacePageTransform(FailingTransform);
        const int rc = db.Exec("UPDATE t SET note = 'changed'");
        // The comma operator runs the query first and then takes its result code.
        const int read = (db.Query("SELECT count(*) FROM t WHERE id > 0"), db.LastResult());
        ReplacePageTransform(previous);
        // The mask drops SQLite's extended part of the code: SQLITE_IOERR_WRITE is 778, and 778 &
        // 0xff is 10, which is SQLITE_IOERR.
        EXPECT_EQ(rc & 0xff, SQLITE_IOERR) << db.Error();
        EXPECT_EQ(read & 0xff, SQLITE_IOERR) << "a read decrypts nothing either";
    }
    EXPECT_TRUE(ReadFileBytes(path) == before);
    // A journal left behind would be replayed at the next open, so its absence shows that the
    // failed update was fully rolled back.
    EXPECT_FALSE(PathExists(path + "-journal"));
    KeyedDb db(path, "secret");
    EXPECT_EQ(db.Query("PRAGMA integrity_check"), "ok");
    EXPECT_EQ(db.Query("SELECT count(*) FROM t WHERE note LIKE 'MARKER-7f3a%'"), "200");
}

// The codec VFS is registered while the engine initialises, before it counts
// as initialised: threads racing to open the first databases all get it, so
// every one of them can be given a key.
TEST(CodecKeys, EveryThreadOpeningDuringInitialisationCanEncrypt) {
    TempDir dir;
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        // Makes the next open initialise the engine again, which renews the race in each round.
        // SQLite wants all connections closed before this call; the joins at the end of the
        // previous round see to that.
        ASSERT_EQ(sqlite3_shutdown(), SQLITE_OK);
        std::atomic<int> refused{0};
        std::vector<std::thread> threads;
        for (int i = 0; i < 4; ++i) {
            // The index is captured by value because the loop changes it while threads run. Each
            // thread has a file of its own, so they compete for the initialisation and not for a
            // file lock.
            threads.emplace_back([&, i] {
                KeyedDb db(dir.File("race" + std::to_string(i) + ".s3db"), "race key");
                // A key is refused on a file of another VFS, so a failure here means that this
                // thread opened its database before the codec VFS was in place.
                if (db.KeyResult() != SQLITE_OK) ++refused;
            });
        }
        for (std::thread& thread : threads) thread.join();
        EXPECT_EQ(refused.load(), 0);
    }
    // A null name asks for the default VFS: after twenty restarts it is still the codec's.
    EXPECT_STREQ(sqlite3_vfs_find(nullptr)->zName, "zel-codec");
}

// A program can tell at run time that it runs on this engine: a pragma names
// the codec and its version, and the compile options carry a mark.
TEST(CodecKeys, EngineNamesItsCodec) {
    KeyedDb db(":memory:");
    const std::string version = db.Query("PRAGMA codec_version");
    EXPECT_EQ(version.rfind("zel-codec ", 0), 0u) << version;
    EXPECT_GT(version.size(), sizeof "zel-codec " - 1) << version;
    EXPECT_EQ(sqlite3_compileoption_used("ZEL_CODEC"), 1);
    EXPECT_EQ(db.Query("SELECT count(*) FROM pragma_compile_options WHERE compile_options = "
                       "'ZEL_CODEC'"),
              "1");
}

}  // namespace
