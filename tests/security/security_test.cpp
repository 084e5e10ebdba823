// Security properties of the tool against what it is handed: database files
// and their journals written by others, paths typed by the user, keys.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <QDir>

#if defined(_WIN32)
#include <windows.h>
#endif

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>

#include "CZelUnlockerCtrl/CZelUnlockerCtrl.h"
#include "engine/EngineKeys.h"
#include "support/CraftedJournal.h"
#include "support/ProductDb.h"
#include "support/TempDir.h"
#include "vcl/Dialogs.h"

namespace {

TEST(HotJournal, NamesOnlyFilesOfTheEngineForRemoval) {
    enum Listing { Nothing, LiveJournal, StaleJournal };
    struct Case {
        const char* Name;
        const char* SuperJournal;  // file named by the journal, in the folder
        Listing Listed;            // a journal it lists: one that still needs it, or not
        bool Removed;              // the engine may remove it
    };
    constexpr Case kCases[] = {
        {"a file of the user", "notes.txt", Nothing, false},
        {"a database", "other.s3db", Nothing, false},
        {"a file in a folder named like a super-journal", "x.s3db-mj0A1B2C9D3/notes.txt", Nothing,
         false},
        {"a super-journal as the engine names it", "product.s3db-mj0A1B2C9D3", Nothing, true},
        {"one named as older engines did", "product.s3db-mj0A1B2C3D", Nothing, true},
        {"one still needed by another database", "product.s3db-mj0A1B2C9D3", LiveJournal, false},
        // The other database's journal is opened to see that it belongs to
        // another commit: the stock engine's recovery after a crash in a
        // commit of several databases.
        {"one another database's journal no longer needs", "product.s3db-mj0A1B2C9D3", StaleJournal,
         true},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.Name);
        TempDir dir;
        const std::string db = dir.File("product.s3db");
        MakeProductDb(db,
                      "INSERT INTO Persons VALUES (1, 'Anna', 'Berg');"
                      "INSERT INTO Locks VALUES (1, 'WS-1', 45000.5);");
        const std::string named = dir.File(c.SuperJournal);
        std::filesystem::create_directories(std::filesystem::path(named).parent_path());
        // A super-journal lists the journals of its commit, each name ending
        // in a zero byte; a file of the user lists nothing that exists (read
        // as a list, this one names "precious", a name Windows accepts too:
        // there the engine keeps a super-journal that lists an invalid name).
        std::string content = "precious";
        if (c.Listed != Nothing) {
            const std::string other = dir.File("other.s3db-journal");
            WriteFileBytes(
                other,
                CraftedJournal(
                    1, 1024, c.Listed == LiveJournal ? named : dir.File("other.s3db-mj0FFFFFFFF")));
            content = other + '\0';
        }
        WriteFileBytes(named, content);
        const auto pages = static_cast<uint32_t>(QueryInt(db, "PRAGMA page_count;"));
        const auto pageSize = static_cast<uint32_t>(QueryInt(db, "PRAGMA page_size;"));
        WriteFileBytes(db + "-journal", CraftedJournal(pages, pageSize, named));

        TMessageRecorder messages;
        SPersonLockList locks;
        {
            CZelUnlockerCtrl ctrl(QString::fromStdString(db));
            EXPECT_TRUE(ctrl.LoadPersonLocks(locks));
        }
        // The journal was rolled back and the database reads as before.
        EXPECT_TRUE(messages.Messages().isEmpty());
        EXPECT_EQ(locks.size(), 1u);
        EXPECT_FALSE(PathExists(db + "-journal"));
        EXPECT_EQ(PathExists(named), !c.Removed);
        if (!c.Removed) {
            EXPECT_EQ(ReadFileBytes(named), content);
        }
    }
}

TEST(HotJournal, AnnouncingAnImpossiblePageCountIsIgnored) {
    // A database of 0xffffffff pages cannot exist; replayed, such a journal
    // made the file 16 TiB long and let page numbers wrap (which crashed the
    // engine in a later transaction).
    TempDir dir;
    const std::string db = dir.File("product.s3db");
    MakeProductDb(db,
                  "INSERT INTO Persons VALUES (1, 'Anna', 'Berg');"
                  "INSERT INTO Locks VALUES (1, 'WS-1', 45000.5);");
    const std::string before = ReadFileBytes(db);
    const auto pageSize = static_cast<uint32_t>(QueryInt(db, "PRAGMA page_size;"));
    WriteFileBytes(db + "-journal", CraftedJournal(0xffffffffu, pageSize));

    TMessageRecorder messages;
    SPersonLockList locks;
    {
        CZelUnlockerCtrl ctrl(QString::fromStdString(db));
        EXPECT_TRUE(ctrl.LoadPersonLocks(locks));
        EXPECT_TRUE(ctrl.RemoveLocks(locks));
    }
    EXPECT_TRUE(messages.Messages().isEmpty());
    EXPECT_EQ(locks.size(), 1u);
    EXPECT_FALSE(PathExists(db + "-journal"));
    EXPECT_EQ(std::filesystem::file_size(db), before.size());
    EXPECT_EQ(QueryText(db, "PRAGMA integrity_check;"), "ok");
    EXPECT_EQ(QueryInt(db, "SELECT count(*) FROM Locks;"), 0);
}

// Runs the test's code with the working folder set to `dir`, as when the user
// types a relative name.
class WorkingFolder {
  public:
    explicit WorkingFolder(const std::string& dir) : previous_(QDir::currentPath()) {
        EXPECT_TRUE(QDir::setCurrent(QString::fromStdString(dir)));
    }
    ~WorkingFolder() { QDir::setCurrent(previous_); }

  private:
    QString previous_;
};

TEST(TypedPath, NamesTheFileItSaysEvenWhenItLooksLikeAUri) {
    // Read as a URI, each would open (and create) product.s3db instead, the
    // second without any locking on a database that others share.
    const char* const kNames[] = {
        "file:product.s3db",
#if !defined(_WIN32)  // '?' cannot be part of a Windows file name
        "file:product.s3db?nolock=1",
        "file:product.s3db?vfs=absent",
#endif
    };
    for (const char* name : kNames) {
        SCOPED_TRACE(name);
        TempDir dir;
        WorkingFolder folder(dir.Path());
        MakeProductDb(dir.File(name),
                      "INSERT INTO Persons VALUES (1, 'Anna', 'Berg');"
                      "INSERT INTO Locks VALUES (1, 'WS-1', 45000.5);");
        TMessageRecorder messages;
        {
            CZelUnlockerCtrl ctrl(QString::fromUtf8(name));
            SPersonLockList locks;
            EXPECT_TRUE(ctrl.LoadPersonLocks(locks));
            EXPECT_EQ(locks.size(), 1u);
            EXPECT_TRUE(ctrl.RemoveLocks(locks));
        }
        EXPECT_TRUE(messages.Messages().isEmpty());
        EXPECT_EQ(QueryInt(dir.File(name), "SELECT count(*) FROM Locks;"), 0);
        EXPECT_FALSE(PathExists(dir.File("product.s3db")));
    }
}

TEST(TypedPath, AttachesTheFileItSays) {
    TempDir dir;
    WorkingFolder folder(dir.Path());
    ExecSql(dir.File("file:other.s3db"),
            "CREATE TABLE Notes (t TEXT); INSERT INTO Notes VALUES ('x');");
    MakeProductDb(dir.File("main.s3db"));
    CZelDatabase_SQLite db("ZelDB30");
    ASSERT_TRUE(db.Open(QString::fromStdString(dir.File("main.s3db"))));
    ASSERT_TRUE(db.AttachDatabase("file:other.s3db", "aux")) << sqlite3_errmsg(db.GetHandle());
    sqlite3_stmt* statement = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db.GetHandle(), "SELECT count(*) FROM aux.Notes;", -1, &statement,
                                 nullptr),
              SQLITE_OK);
    ASSERT_EQ(sqlite3_step(statement), SQLITE_ROW);
    EXPECT_EQ(sqlite3_column_int(statement, 0), 1);
    sqlite3_finalize(statement);
    EXPECT_FALSE(PathExists(dir.File("other.s3db")));
}

// Every file the platform VFS opens while it lives, through the VFS's own
// seam for system calls (Windows: CreateFileW, its names with '/' as the
// separator, as the tests write them).
#if defined(_WIN32)
constexpr char kPlatformVfs[] = "win32";
constexpr char kOpenCallName[] = "CreateFileW";
using OpenCall = HANDLE(WINAPI*)(LPCWSTR, DWORD, DWORD, LPSECURITY_ATTRIBUTES, DWORD, DWORD,
                                 HANDLE);
#else
constexpr char kPlatformVfs[] = "unix";
constexpr char kOpenCallName[] = "open";
using OpenCall = int (*)(const char*, int, int);
#endif

class OpenedFiles {
  public:
    OpenedFiles() : vfs_(sqlite3_vfs_find(kPlatformVfs)) {
        RealOpen = reinterpret_cast<OpenCall>(vfs_->xGetSystemCall(vfs_, kOpenCallName));
        Recording = &Paths;
        vfs_->xSetSystemCall(vfs_, kOpenCallName, reinterpret_cast<sqlite3_syscall_ptr>(Record));
    }
    ~OpenedFiles() {
        vfs_->xSetSystemCall(vfs_, kOpenCallName, nullptr);  // back to the platform's own
        Recording = nullptr;
    }
    OpenedFiles(const OpenedFiles&) = delete;
    OpenedFiles& operator=(const OpenedFiles&) = delete;

    std::set<std::string> Paths;

  private:
#if defined(_WIN32)
    static HANDLE WINAPI Record(LPCWSTR path, DWORD access, DWORD share,
                                LPSECURITY_ATTRIBUTES security, DWORD disposition, DWORD flags,
                                HANDLE model) {
        if (Recording != nullptr) {
            std::string name = QString::fromWCharArray(path).toStdString();
            std::replace(name.begin(), name.end(), '\\', '/');
            Recording->insert(name);
        }
        return RealOpen(path, access, share, security, disposition, flags, model);
    }
#else
    static int Record(const char* path, int flags, int mode) {
        if (Recording != nullptr) Recording->insert(path);
        return RealOpen(path, flags, mode);
    }
#endif
    sqlite3_vfs* vfs_;
    static inline OpenCall RealOpen = nullptr;
    static inline std::set<std::string>* Recording = nullptr;
};

TEST(EncryptedDatabase, KeepsTemporaryDataInMemory) {
    EXPECT_TRUE(sqlite3_compileoption_used("TEMP_STORE=3"));
    EXPECT_TRUE(sqlite3_compileoption_used("STMTJRNL_SPILL=-1"));
    TempDir dir;
    const std::string path = dir.File("secret.s3db");
    OpenedFiles opened;
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_key(db, "temp-test", 9), SQLITE_OK);
    // Each step would put plain rows into a temporary file if the engine were
    // allowed one: a sort and an index build larger than the cache (with
    // small pages, 3 MB sort in more runs than one merge takes, so the
    // sorter writes runs and merges of runs), a temporary table, a statement
    // journal of a large update inside a transaction, and VACUUM's copy. The
    // pragma asking for files is ignored.
    const char* const kSteps[] = {
        "PRAGMA temp_store=FILE; PRAGMA page_size=512; PRAGMA cache_size=8;",
        "CREATE TABLE t (a INTEGER, b BLOB, c TEXT UNIQUE);",
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 10000)",
        " INSERT INTO t SELECT i, randomblob(300), 'row ' || i FROM n;",
        "SELECT count(*) FROM (SELECT a FROM t ORDER BY b);",
        "CREATE INDEX tb ON t(b);",
        "CREATE TEMP TABLE copy AS SELECT * FROM t;",
        "BEGIN; UPDATE t SET b = randomblob(300); UPDATE OR FAIL t SET c = 'same'; ",
        "COMMIT;",
        "VACUUM;",
    };
    for (const char* step : kSteps) {
        char* error = nullptr;
        sqlite3_exec(db, step, nullptr, nullptr, &error);
        sqlite3_free(error);
    }
    EXPECT_EQ(sqlite3_close(db), SQLITE_OK);
    // The database, its rollback journal and (POSIX) its folder, opened to
    // sync the journal's removal; nothing else.
    EXPECT_TRUE(opened.Paths.count(path));
    const std::set<std::string> allowed = {path, path + "-journal", dir.Path()};
    for (const std::string& file : opened.Paths) EXPECT_TRUE(allowed.count(file)) << file;
}

}  // namespace
