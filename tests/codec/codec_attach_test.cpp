// Attached databases and their keys (ATTACH ... KEY), and the copies VACUUM
// and the backup API write: which key each attached or copied file stands
// under, and what is left when an ATTACH or a backup fails.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "codec/KeyedDb.h"
#include "codec/RekeyFixtures.h"
#include "codec/StockShell.h"
#include "support/Subprocess.h"
#include "support/TempDir.h"

namespace {

constexpr int kRows = 200;
constexpr int kWidth = 100;

std::string Attached(KeyedDb& db, const char* alias) {
    return db.Query(std::string("SELECT count(*) FROM pragma_database_list WHERE name = '") +
                    alias + "'");
}

TEST(CodecAttach, KeyClauseFormsAndTheKeysTheyGive) {
    struct Case {
        const char* Name;
        const char* MainKey;  // null: main is plain
        const char* FileKey;  // the key the attached file was written under
        const char* KeyClause;
        const char* Error;  // null: attaches
    };
    const Case kCases[] = {
        {"no KEY, main encrypted: the main key", "k1", "k1", "", nullptr},
        {"no KEY, main plain: plain", nullptr, nullptr, "", nullptr},
        {"KEY NULL is no KEY clause", "k1", "k1", " KEY NULL", nullptr},
        {"text KEY", "k1", "k2", " KEY 'k2'", nullptr},
        {"blob KEY: its bytes", nullptr, "k2", " KEY x'6b32'", nullptr},
        {"empty KEY: plain under an encrypted main", "k1", nullptr, " KEY ''", nullptr},
        {"wrong KEY", nullptr, "k2", " KEY 'k3'", kNotADatabase},
        {"no KEY, main plain, file encrypted", nullptr, "k2", "", kNotADatabase},
        {"no KEY, main under another key", "k1", "k2", "", kNotADatabase},
        {"empty KEY, file encrypted", "k1", "k1", " KEY ''", kNotADatabase},
        {"integer KEY", "k1", "k1", " KEY 1", "Invalid key value"},
        {"real KEY", nullptr, nullptr, " KEY 2.5", "Invalid key value"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.Name);
        TempDir dir;
        const std::string mainPath = dir.File("main.s3db");
        const std::string other = dir.File("other.s3db");
        MakeRowsDb(mainPath, c.MainKey, kRows, kWidth);
        MakeRowsDb(other, c.FileKey, kRows, kWidth);
        KeyedDb db(mainPath, c.MainKey);
        const std::string attach = "ATTACH '" + other + "' AS aux";
        const int rc = db.Exec(attach + c.KeyClause);
        if (c.Error != nullptr) {
            EXPECT_NE(rc, SQLITE_OK);
            EXPECT_EQ(db.Error(), c.Error);
            // The slot is given up again: the alias is free, the file closed.
            EXPECT_EQ(Attached(db, "aux"), "0");
            const std::string right = c.FileKey != nullptr ? c.FileKey : "";
            ASSERT_EQ(db.Exec(attach + " KEY '" + right + "'"), SQLITE_OK) << db.Error();
        } else {
            ASSERT_EQ(rc, SQLITE_OK) << db.Error();
        }
        // Reads and writes go through the attached file's own key.
        EXPECT_EQ(db.Query("SELECT count(*) FROM aux.t"), std::to_string(kRows)) << db.Error();
        ASSERT_EQ(db.Exec("DELETE FROM aux.t WHERE id > 100; DETACH aux"), SQLITE_OK) << db.Error();
        EXPECT_EQ(StartsWithMagic(ReadFileBytes(other)), c.FileKey == nullptr);
        EXPECT_TRUE(OpensIntact(other, c.FileKey, 100, kWidth));
        EXPECT_TRUE(OpensIntact(mainPath, c.MainKey, kRows, kWidth));
    }
}

TEST(CodecAttach, NewFileIsWrittenUnderItsKeyAndBadFilesAttachNothing) {
    TempDir dir;
    const std::string fresh = dir.File("fresh.s3db");
    KeyedDb db(dir.File("main.s3db"));
    ASSERT_EQ(db.Exec("ATTACH '" + fresh + "' AS aux KEY 'fresh key';" +
                      "CREATE TABLE aux.t(id INTEGER PRIMARY KEY, note TEXT);"
                      "INSERT INTO aux.t VALUES (1, printf('row %d %0100d', 1, 1));"
                      "DETACH aux"),
              SQLITE_OK)
        << db.Error();
    EXPECT_TRUE(StockShellRefuses(fresh));
    EXPECT_TRUE(OpensIntact(fresh, "fresh key", 1, kWidth));

    const std::string missing = dir.File("no/such/folder.s3db");
    EXPECT_NE(db.Exec("ATTACH '" + missing + "' AS aux KEY 'k'"), SQLITE_OK);
    EXPECT_EQ(db.Error(), "unable to open database: " + missing);
    EXPECT_EQ(Attached(db, "aux"), "0");
}

// The key pragmas act on the main database only: naming an attached one fails
// and changes no key.
TEST(CodecAttach, KeyPragmasRefuseAttachedDatabases) {
    TempDir dir;
    const std::string mainPath = dir.File("main.s3db");
    const std::string other = dir.File("other.s3db");
    MakeRowsDb(mainPath, "k1", kRows, kWidth);
    MakeRowsDb(other, "k2", kRows, kWidth);
    {
        KeyedDb db(mainPath, "k1");
        ASSERT_EQ(db.Exec("ATTACH '" + other + "' AS aux KEY 'k2'"), SQLITE_OK) << db.Error();
        for (const char* pragma :
             {"PRAGMA aux.rekey='k3'", "PRAGMA aux.hexrekey='6b33'", "PRAGMA aux.key='k3'"}) {
            SCOPED_TRACE(pragma);
            EXPECT_EQ(db.Exec(pragma), SQLITE_ERROR);
            EXPECT_EQ(db.Error(), "the key pragmas act on the main database only");
        }
        EXPECT_EQ(db.Query("SELECT count(*) FROM aux.t"), std::to_string(kRows)) << db.Error();
    }
    EXPECT_TRUE(OpensIntact(mainPath, "k1", kRows, kWidth));
    EXPECT_TRUE(OpensIntact(other, "k2", kRows, kWidth));
}

// VACUUM INTO writes the copy under the key of the database copied; an
// in-place VACUUM of an attached database keeps its own key.
TEST(CodecVacuum, CopiesStandUnderTheKeyOfTheDatabaseCopied) {
    struct Case {
        const char* Name;
        const char* MainKey;
        const char* AuxKey;
        const char* Vacuumed;
        const char* CopyKey;
    };
    const Case kCases[] = {
        {"encrypted main", "k1", nullptr, "main", "k1"},
        {"plain main", nullptr, "k2", "main", nullptr},
        {"encrypted attached, plain main", nullptr, "k2", "aux", "k2"},
        {"plain attached, encrypted main", "k1", nullptr, "aux", nullptr},
        {"attached under another key", "k1", "k2", "aux", "k2"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.Name);
        TempDir dir;
        const std::string mainPath = dir.File("main.s3db");
        // Not "aux.s3db": AUX names a device on Windows, whatever follows it.
        const std::string aux = dir.File("attached.s3db");
        const std::string copy = dir.File("copy.s3db");
        MakeRowsDb(mainPath, c.MainKey, kRows, kWidth);
        MakeRowsDb(aux, c.AuxKey, kRows, kWidth);
        {
            KeyedDb db(mainPath, c.MainKey);
            ASSERT_EQ(db.Exec("ATTACH '" + aux + "' AS aux KEY '" +
                              (c.AuxKey != nullptr ? c.AuxKey : "") + "'"),
                      SQLITE_OK)
                << db.Error();
            ASSERT_EQ(db.Exec(std::string("PRAGMA page_size=1024; VACUUM ") + c.Vacuumed +
                              " INTO '" + copy + "'; VACUUM aux"),
                      SQLITE_OK)
                << db.Error();
            // A requested page size is dropped for encrypted databases only.
            EXPECT_EQ(db.Query("PRAGMA aux.page_size"), c.AuxKey != nullptr ? "4096" : "1024");
        }
        EXPECT_TRUE(OpensIntact(copy, c.CopyKey, kRows, kWidth));
        EXPECT_EQ(StockShellRefuses(copy), c.CopyKey != nullptr);
        EXPECT_TRUE(OpensIntact(aux, c.AuxKey, kRows, kWidth));
        EXPECT_TRUE(OpensIntact(mainPath, c.MainKey, kRows, kWidth));
        KeyedDb copied(copy, c.CopyKey);
        EXPECT_EQ(copied.Query("PRAGMA page_size"), c.CopyKey != nullptr ? "4096" : "1024");
    }
}

}  // namespace

namespace {

// A KEY given as text is the text's UTF-8 bytes, as PRAGMA key takes them,
// whatever the main database's encoding.
TEST(CodecAttach, TextKeyIsItsUtf8BytesUnderAUtf16MainDatabase) {
    TempDir dir;
    const std::string other = dir.File("other.s3db");
    {
        KeyedDb db(dir.File("main.s3db"));
        ASSERT_EQ(db.Exec("PRAGMA encoding='UTF-16le';" + FillRows(kRows, kWidth)), SQLITE_OK);
        ASSERT_EQ(db.Exec("ATTACH '" + other +
                          "' AS aux KEY 'k\xc3\xa4y';"
                          "CREATE TABLE aux.t(id INTEGER PRIMARY KEY, note TEXT);"
                          "INSERT INTO aux.t SELECT * FROM t; DETACH aux"),
                  SQLITE_OK)
            << db.Error();
    }
    EXPECT_TRUE(OpensIntact(other, "k\xc3\xa4y", kRows, kWidth));
}

// Without a KEY clause an attached file takes the encrypted main database's
// key; a file that cannot carry it (another VFS) is refused, and so is a
// VACUUM INTO such a file, before it is made.
TEST(CodecAttach, FilesOfAVfsThatCannotEncryptAreRefusedUnderAnEncryptedMain) {
    TempDir dir;
    const std::string mainPath = dir.File("main.s3db");
    MakeRowsDb(mainPath, "k1", kRows, kWidth);
    KeyedDb db(mainPath, "k1");
    const std::string attached = dir.File("attached.s3db");
    const std::string copy = dir.File("copy.s3db");
    EXPECT_EQ(db.Exec("ATTACH 'file:" + attached + "?vfs=" + kPlatformVfs + "' AS aux"),
              SQLITE_ERROR);
    EXPECT_EQ(db.Error(), "the database was opened through a VFS that cannot encrypt");
    EXPECT_EQ(Attached(db, "aux"), "0");
    EXPECT_EQ(db.Exec("VACUUM INTO 'file:" + copy + "?vfs=" + kPlatformVfs + "'"), SQLITE_ERROR);
    EXPECT_EQ(db.Error(), "the database was opened through a VFS that cannot encrypt");
    EXPECT_FALSE(PathExists(copy)) << "a refused VACUUM INTO leaves no file";
    // Plain by request: an empty KEY.
    ASSERT_EQ(db.Exec("ATTACH 'file:" + attached + "?vfs=" + kPlatformVfs + "' AS aux KEY ''"),
              SQLITE_OK)
        << db.Error();
    ASSERT_EQ(db.Exec("CREATE TABLE aux.t AS SELECT * FROM t; DETACH aux"), SQLITE_OK);
    EXPECT_TRUE(StartsWithMagic(ReadFileBytes(attached)));
}

}  // namespace

namespace {

constexpr char kInTransaction[] = "cannot change the key inside a transaction";

// A file not yet open takes its key from ATTACH ... KEY inside a transaction
// or savepoint (a client may wrap every statement in one), as the engine
// attaches there: nothing of it was read under another key. The database the
// transaction already holds, main, still refuses a key change.
TEST(CodecAttach, KeyedAttachInsideATransactionOrSavepoint) {
    struct Case {
        const char* Name;
        const char* Open;  // opens the transaction
        const char* End;   // ends it
        bool Kept;         // the rows written to the attached file stay
    };
    const Case kCases[] = {
        {"savepoint, released", "SAVEPOINT \"RESTOREPOINT\"", "RELEASE \"RESTOREPOINT\"", true},
        {"savepoint, rolled back to", "SAVEPOINT sp", "ROLLBACK TO sp; RELEASE sp", false},
        {"deferred, after main was read", "BEGIN; SELECT count(*) FROM t", "COMMIT", true},
        {"immediate, rolled back", "BEGIN IMMEDIATE", "ROLLBACK", false},
        {"exclusive", "BEGIN EXCLUSIVE", "COMMIT", true},
    };
    for (const char* mainKey : {static_cast<const char*>(nullptr), "k1"}) {
        for (const Case& c : kCases) {
            SCOPED_TRACE(std::string(mainKey != nullptr ? "encrypted main, " : "plain main, ") +
                         c.Name);
            TempDir dir;
            const std::string mainPath = dir.File("main.s3db");
            const std::string other = dir.File("other.s3db");
            const std::string fresh = dir.File("fresh.s3db");
            MakeRowsDb(mainPath, mainKey, kRows, kWidth);
            MakeRowsDb(other, "k2", kRows, kWidth);
            {
                KeyedDb db(mainPath, mainKey);
                ASSERT_EQ(db.Exec(c.Open), SQLITE_OK) << db.Error();
                ASSERT_EQ(db.Exec("ATTACH '" + other + "' AS aux KEY 'k2'"), SQLITE_OK)
                    << db.Error();
                ASSERT_EQ(db.Exec("ATTACH '" + fresh + "' AS made KEY 'k3'"), SQLITE_OK)
                    << db.Error();
                EXPECT_EQ(db.Query("SELECT count(*) FROM aux.t"), std::to_string(kRows))
                    << db.Error();
                ASSERT_EQ(db.Exec("CREATE TABLE made.t AS SELECT * FROM aux.t;"
                                  "DELETE FROM aux.t WHERE id > 100"),
                          SQLITE_OK)
                    << db.Error();
                // Main is part of the transaction: its key does not change.
                EXPECT_EQ(db.Exec("PRAGMA key='k9'"), SQLITE_ERROR);
                EXPECT_EQ(db.Error(), kInTransaction);
                EXPECT_EQ(sqlite3_rekey(db.Handle(), "k9", 2), SQLITE_ERROR);
                EXPECT_STREQ(sqlite3_errmsg(db.Handle()), kInTransaction);
                ASSERT_EQ(db.Exec(c.End), SQLITE_OK) << db.Error();
                ASSERT_EQ(db.Exec("DETACH aux; DETACH made"), SQLITE_OK) << db.Error();
            }
            EXPECT_TRUE(OpensIntact(other, "k2", c.Kept ? 100 : kRows, kWidth));
            EXPECT_TRUE(OpensIntact(mainPath, mainKey, kRows, kWidth));
            EXPECT_TRUE(StockShellRefuses(other));
            if (c.Kept) {
                EXPECT_TRUE(OpensIntact(fresh, "k3", kRows, kWidth));
                EXPECT_TRUE(StockShellRefuses(fresh));
            }
            // Nothing of the attached files in clear anywhere in the folder.
            for (const std::string name : {"main.s3db", "other.s3db", "fresh.s3db"}) {
                if (name == "main.s3db" && mainKey == nullptr) continue;
                const std::string bytes = ReadFileBytes(dir.File(name));
                EXPECT_EQ(bytes.find("row 150 "), std::string::npos) << name;
            }
        }
    }
}

// A database the engine keeps in memory (":memory:", the memdb VFS) attaches
// under an encrypted main database without a key: it never reaches a file.
// Given a key it is refused, as every database that cannot be encrypted.
TEST(CodecAttach, InMemoryDatabasesAttachPlainUnderAnEncryptedMain) {
    TempDir dir;
    const std::string mainPath = dir.File("main.s3db");
    MakeRowsDb(mainPath, "k1", kRows, kWidth);
    {
        KeyedDb db(mainPath, "k1");
        for (const char* name : {":memory:", "file:scratch?vfs=memdb", "file:/shared?vfs=memdb"}) {
            SCOPED_TRACE(name);
            ASSERT_EQ(db.Exec(std::string("ATTACH '") + name +
                              "' AS mem; CREATE TABLE mem.t AS SELECT * FROM main.t;"
                              "UPDATE mem.t SET note = note || ' copied'"),
                      SQLITE_OK)
                << db.Error();
            EXPECT_EQ(db.Query("SELECT count(*) FROM mem.t WHERE note LIKE '% copied'"),
                      std::to_string(kRows));
            ASSERT_EQ(db.Exec("DETACH mem"), SQLITE_OK) << db.Error();
        }
        EXPECT_EQ(db.Exec("ATTACH 'file:keyed?vfs=memdb' AS mem KEY 'k2'"), SQLITE_ERROR);
        EXPECT_EQ(db.Error(), "the database was opened through a VFS that cannot encrypt");
        EXPECT_EQ(Attached(db, "mem"), "0");
    }
    // The folder holds the encrypted main database alone, nothing in clear.
    int files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir.Path())) {
        ++files;
        EXPECT_EQ(ReadFileBytes(entry.path().string()).find(" copied"), std::string::npos)
            << entry.path();
    }
    EXPECT_EQ(files, 1);
    EXPECT_TRUE(OpensIntact(mainPath, "k1", kRows, kWidth));
}

// A backup into an encrypted database of another page size is refused with
// the engine's code for a destination that cannot take the source's pages,
// and the reason stays readable after the backup is finished.
TEST(CodecBackup, RefusalIntoAnotherPageSizeKeepsItsMessage) {
    constexpr char kMessage[] = "cannot back up into an encrypted database of another page size";
    TempDir dir;
    const std::string source = dir.File("source.s3db");
    const std::string dest = dir.File("dest.s3db");
    {
        KeyedDb db(source);
        ASSERT_EQ(db.Exec("PRAGMA page_size=1024;" + FillRows(kRows, kWidth)), SQLITE_OK);
    }
    MakeRowsDb(dest, "k1", 10, kWidth);
    const std::string before = ReadFileBytes(dest);
    {
        KeyedDb from(source);
        KeyedDb to(dest, "k1");
        sqlite3_backup* backup = sqlite3_backup_init(to.Handle(), "main", from.Handle(), "main");
        ASSERT_NE(backup, nullptr) << sqlite3_errmsg(to.Handle());
        EXPECT_EQ(sqlite3_backup_step(backup, -1), SQLITE_READONLY);
        EXPECT_STREQ(sqlite3_errmsg(to.Handle()), kMessage);
        EXPECT_EQ(sqlite3_backup_finish(backup), SQLITE_READONLY);
        EXPECT_EQ(sqlite3_errcode(to.Handle()), SQLITE_READONLY);
        EXPECT_STREQ(sqlite3_errmsg(to.Handle()), kMessage);
        // The destination goes on as it was.
        EXPECT_EQ(to.Query("SELECT count(*) FROM t"), "10") << to.Error();
    }
    EXPECT_EQ(ReadFileBytes(dest), before);
    EXPECT_TRUE(OpensIntact(dest, "k1", 10, kWidth));

    // The engine's shell says the same on .restore.
    SubprocessOptions shell;
    shell.Argv = {ZEL_SHELL,         "-batch", "-cmd",
                  "PRAGMA key='k1'", dest,     ".restore '" + source + "'"};
    shell.In = ChildStream::Null;
    shell.Out = ChildStream::Pipe;
    shell.Err = ChildStream::Pipe;
    const std::string output = RunSubprocess(shell).Err;
    EXPECT_NE(output.find(std::string("Error: ") + kMessage), std::string::npos) << output;
    EXPECT_EQ(ReadFileBytes(dest), before);
}

}  // namespace
