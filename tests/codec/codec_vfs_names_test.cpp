// Files opened through the engine's default (codec) VFS under names that the
// engine's pager did not make, as a VFS stacked above it does (one that splits
// files into chunks, one that keeps quotas): the codec VFS must open, read,
// write and close them like the platform VFS would, whatever bytes lie around
// the name, while the journals of the databases the engine opens itself stay
// tied to their databases (and encrypted with them). A VFS that copies the
// default one's struct calls its entries with the copy: they must still work.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "codec/KeyedDb.h"
#include "engine/ForwardingVfs.h"
#include "support/TempDir.h"

namespace {

constexpr char kKey[] = "names key";
constexpr char kMarker[] = "MARKER-7d20";

// A name in a caller's own buffer, preceded by what the pager puts before its
// names (an address, four zero bytes), except that the address is not a
// pager's: reading through it would fault.
struct NameAfterBogusAddress {
    const void* Bogus = reinterpret_cast<const void*>(std::uintptr_t{16});
    char Zeros[4] = {0, 0, 0, 0};
    char Name[512] = {};
};

// A file of the default VFS opened directly under `name`.
class DirectFile {
  public:
    DirectFile(const char* name, int flags)
        : vfs_(sqlite3_vfs_find(nullptr)),
          storage_((vfs_->szOsFile + sizeof(std::max_align_t) - 1) / sizeof(std::max_align_t)) {
        rc_ = vfs_->xOpen(vfs_, name, File(), flags | SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE,
                          nullptr);
    }
    ~DirectFile() {
        if (File()->pMethods != nullptr) File()->pMethods->xClose(File());
    }
    DirectFile(const DirectFile&) = delete;
    DirectFile& operator=(const DirectFile&) = delete;

    int OpenResult() const { return rc_; }
    sqlite3_file* File() { return reinterpret_cast<sqlite3_file*>(storage_.data()); }
    int Close() {
        const int rc = File()->pMethods->xClose(File());
        File()->pMethods = nullptr;
        return rc;
    }

  private:
    sqlite3_vfs* vfs_;
    std::vector<std::max_align_t> storage_;
    int rc_ = SQLITE_ERROR;
};

// Each kind of file, under each kind of name, holds exactly what was written
// (nothing transforms a file that belongs to no database of the engine).
TEST(CodecVfsNames, FilesOpenedUnderNamesOfTheirOwnPassThrough) {
    struct Kind {
        const char* Name;
        int Flags;
        const char* Suffix;
    };
    const Kind kKinds[] = {{"main database", SQLITE_OPEN_MAIN_DB, ""},
                           {"main journal", SQLITE_OPEN_MAIN_JOURNAL, "-journal"},
                           {"write-ahead log", SQLITE_OPEN_WAL, "-wal"}};
    std::string page(4096, '\0');
    for (std::size_t i = 0; i < page.size(); ++i) page[i] = static_cast<char>(i * 7 + 1);
    for (const Kind& kind : kKinds) {
        for (const bool madeByCreateFilename : {false, true}) {
            SCOPED_TRACE(std::string(kind.Name) +
                         (madeByCreateFilename ? ", sqlite3_create_filename" : ", own buffer"));
            TempDir dir;
            // The platform VFS gives a journal or log its database's mode.
            WriteFileBytes(dir.File("chunk.db"), "");
            const std::string path = dir.File("chunk.db") + kind.Suffix;
            NameAfterBogusAddress own;
            ASSERT_LT(path.size(), sizeof(own.Name));
            std::memcpy(own.Name, path.c_str(), path.size() + 1);
            // A whole filename object for a database name, as a chunking VFS
            // makes one for each chunk file.
            sqlite3_filename created = sqlite3_create_filename(path.c_str(), "", "", 0, nullptr);
            ASSERT_NE(created, nullptr);
            const char* name = madeByCreateFilename ? created : own.Name;
            {
                DirectFile file(name, kind.Flags);
                ASSERT_EQ(file.OpenResult(), SQLITE_OK);
                sqlite3_file* f = file.File();
                ASSERT_EQ(f->pMethods->xWrite(f, page.data(), 4096, 0), SQLITE_OK);
                ASSERT_EQ(f->pMethods->xWrite(f, page.data(), 512, 4096), SQLITE_OK);
                std::string back(4096, '\0');
                ASSERT_EQ(f->pMethods->xRead(f, back.data(), 4096, 0), SQLITE_OK);
                EXPECT_TRUE(back == page);
                sqlite3_int64 size = 0;
                ASSERT_EQ(f->pMethods->xFileSize(f, &size), SQLITE_OK);
                EXPECT_EQ(size, 4096 + 512);
                EXPECT_EQ(file.Close(), SQLITE_OK);
            }
            EXPECT_TRUE(ReadFileBytes(path) == page + page.substr(0, 512));
            sqlite3_free_filename(created);
        }
    }
}

// A VFS above the default one that hands every file to it under a copy of the
// name in a buffer of its own (kept until the VFS goes), with the engine's
// file objects; its other calls are forwarded (engine/ForwardingVfs.h).
// One at a time.
class RenamingVfs {
  public:
    RenamingVfs() {
        // The engine's file objects go to the default VFS as they are: no
        // file part of its own.
        MakeForwardedVfs(stacked_, "renaming", sqlite3_vfs_find(nullptr), 0);
        stacked_.Vfs.xOpen = Open;
        Instance = this;
        sqlite3_vfs_register(&stacked_.Vfs, 0);
    }
    ~RenamingVfs() {
        sqlite3_vfs_unregister(&stacked_.Vfs);
        Instance = nullptr;
    }
    RenamingVfs(const RenamingVfs&) = delete;
    RenamingVfs& operator=(const RenamingVfs&) = delete;

    int MainJournalsOpened() const { return mainJournals_; }

  private:
    static int Open(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* file, int flags,
                    int* outFlags) {
        RenamingVfs* self = Instance;
        const char* own = nullptr;
        if (name != nullptr) {
            self->names_.push_back(std::make_unique<NameAfterBogusAddress>());
            NameAfterBogusAddress& copy = *self->names_.back();
            if (std::strlen(name) >= sizeof(copy.Name)) return SQLITE_CANTOPEN;
            std::strcpy(copy.Name, name);
            own = copy.Name;
        }
        if (flags & SQLITE_OPEN_MAIN_JOURNAL) ++self->mainJournals_;
        sqlite3_vfs* lower = self->stacked_.Lower;
        return lower->xOpen(lower, own, file, flags, outFlags);
    }

    static inline RenamingVfs* Instance = nullptr;
    StackedVfs stacked_{};
    std::vector<std::unique_ptr<NameAfterBogusAddress>> names_;
    int mainJournals_ = 0;
};

TEST(CodecVfsNames, DatabaseThroughAVfsThatRenamesItsFilesWorks) {
    RenamingVfs renaming;
    TempDir dir;
    const std::string path = dir.File("renamed.db");
    {
        KeyedDb db(path, nullptr, "renaming");
        ASSERT_EQ(db.Exec("CREATE TABLE t(x); INSERT INTO t VALUES (1), (2);"), SQLITE_OK)
            << db.Error();
        ASSERT_EQ(db.Exec("BEGIN; UPDATE t SET x = x * 10; ROLLBACK;"), SQLITE_OK) << db.Error();
        ASSERT_EQ(db.Exec("BEGIN; INSERT INTO t VALUES (3); COMMIT;"), SQLITE_OK) << db.Error();
        EXPECT_EQ(db.Query("SELECT group_concat(x) FROM t"), "1,2,3");
        EXPECT_EQ(db.Query("PRAGMA integrity_check"), "ok");
    }
    EXPECT_GT(renaming.MainJournalsOpened(), 0);
    KeyedDb direct(path);
    EXPECT_EQ(direct.Query("SELECT group_concat(x) FROM t"), "1,2,3");
}

// A VFS made as the engine's own shims (quotas, chunks) make theirs: a copy of
// the default VFS's struct under another name with xOpen replaced, calling
// every other entry of the default VFS with the copy.
class CopyingVfs {
  public:
    CopyingVfs() {
        Original = sqlite3_vfs_find(nullptr);
        copy_ = *Original;
        copy_.zName = "copying";
        copy_.xOpen = Open;
        sqlite3_vfs_register(&copy_, 0);
    }
    ~CopyingVfs() {
        sqlite3_vfs_unregister(&copy_);
        Original = nullptr;
    }
    CopyingVfs(const CopyingVfs&) = delete;
    CopyingVfs& operator=(const CopyingVfs&) = delete;

  private:
    static int Open(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* file, int flags,
                    int* outFlags) {
        return Original->xOpen(Original, name, file, flags, outFlags);
    }

    static inline sqlite3_vfs* Original = nullptr;
    sqlite3_vfs copy_{};
};

TEST(CodecVfsNames, AVfsThatCopiesTheDefaultOneWorks) {
    CopyingVfs copying;
    TempDir dir;
    const std::string path = dir.File("copied.db");
    for (const char* key : {static_cast<const char*>(nullptr), kKey}) {
        SCOPED_TRACE(key == nullptr ? "plain" : "encrypted");
        std::remove(path.c_str());
        {
            KeyedDb db(path, key, "copying");
            ASSERT_EQ(db.Exec("CREATE TABLE t(x); INSERT INTO t VALUES (1), (2);"
                              "BEGIN; UPDATE t SET x = x * 10; ROLLBACK;"
                              "BEGIN; INSERT INTO t VALUES (3); COMMIT;"),
                      SQLITE_OK)
                << db.Error();
            EXPECT_EQ(db.Query("SELECT group_concat(x) FROM t"), "1,2,3");
        }
        sqlite3_vfs* copy = sqlite3_vfs_find("copying");
        int exists = 0;
        ASSERT_EQ(copy->xAccess(copy, path.c_str(), SQLITE_ACCESS_EXISTS, &exists), SQLITE_OK);
        EXPECT_EQ(exists, 1);
        KeyedDb direct(path, key);
        EXPECT_EQ(direct.Query("SELECT group_concat(x) FROM t"), "1,2,3");
        EXPECT_EQ(direct.Query("PRAGMA integrity_check"), "ok");
    }
}

// The engine's own opens: the journal of an encrypted database is still tied
// to it, so its page images are encrypted, and so is that of an attached
// database with a key of its own, while the journal of a plain database (also
// attached to the same connection) is not. (Persistent journals keep the page
// images of a one-database commit.)
TEST(CodecVfsNames, JournalsOfTheEnginesDatabasesKeepTheirDatabasesCodec) {
    TempDir dir;
    const std::string encrypted = dir.File("encrypted.db");
    const std::string plain = dir.File("plain.db");
    const std::string fill =
        "PRAGMA journal_mode=PERSIST;"
        "CREATE TABLE t(note TEXT);"
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 200)"
        " INSERT INTO t SELECT printf('MARKER-7d20 %d %0100d', i, i) FROM n;";
    {
        KeyedDb db(encrypted, kKey);
        ASSERT_EQ(db.Exec(fill), SQLITE_OK) << db.Error();
        KeyedDb other(plain);
        ASSERT_EQ(other.Exec(fill), SQLITE_OK) << other.Error();
    }
    {
        KeyedDb db(plain);
        ASSERT_EQ(db.Exec(std::string("ATTACH '") + encrypted + "' AS e KEY '" + kKey + "';"),
                  SQLITE_OK)
            << db.Error();
        ASSERT_EQ(db.Exec("PRAGMA e.journal_mode=PERSIST; PRAGMA main.journal_mode=PERSIST;"
                          "UPDATE t SET note = upper(note); UPDATE e.t SET note = upper(note);"),
                  SQLITE_OK)
            << db.Error();
        EXPECT_EQ(db.Query("SELECT count(*) FROM e.t WHERE note LIKE 'MARKER-7D20%'"), "200");
    }
    EXPECT_NE(ReadFileBytes(plain + "-journal").find(kMarker), std::string::npos);
    const std::string journal = ReadFileBytes(encrypted + "-journal");
    EXPECT_GT(journal.size(), 4096u);
    EXPECT_EQ(journal.find(kMarker), std::string::npos);
    KeyedDb again(encrypted, kKey);
    EXPECT_EQ(again.Query("PRAGMA integrity_check"), "ok");
}

}  // namespace
