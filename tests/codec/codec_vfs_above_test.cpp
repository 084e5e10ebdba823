// A VFS stacked above the codec VFS that hands the engine's own file names
// through, with file objects of its own (as a crash-simulating disk does): the
// journal it writes for an encrypted database must stand under the same codec
// as the journal a direct connection writes, since either may replay the
// other's hot journal.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "codec/KeyedDb.h"
#include "engine/Codec.h"
#include "engine/CodecVfs.h"
#include "support/TempDir.h"

namespace {

constexpr char kKey[] = "above key";
constexpr char kMarker[] = "MARKER-2b61";

// The VFS "above": forwards every call to the default VFS, with files of its
// own (engine/ForwardingVfs.h); it gives
// each main database file it opens a codec under kKey, as a key would. The
// "deaf" one answers file controls it does not know itself, as some VFSes do,
// instead of passing them down.
class AboveVfs {
  public:
    explicit AboveVfs(const char* name = "above") {
        MakeForwardedVfs(stacked_, name, sqlite3_vfs_find(nullptr), sizeof(StackedFile));
        stacked_.Vfs.xOpen = std::strcmp(name, "deaf") == 0 ? OpenDeaf : Open;
        sqlite3_vfs_register(&stacked_.Vfs, 0);
    }
    ~AboveVfs() { sqlite3_vfs_unregister(&stacked_.Vfs); }
    AboveVfs(const AboveVfs&) = delete;
    AboveVfs& operator=(const AboveVfs&) = delete;

  private:
    static int DeafFileControl(sqlite3_file* file, int op, void* arg) {
        sqlite3_file* real = reinterpret_cast<StackedFile*>(file)->Real;
        if (op == ZEL_FCNTL_CODEC_FILE) return SQLITE_NOTFOUND;
        return real->pMethods->xFileControl(real, op, arg);
    }

    static int OpenDeaf(sqlite3_vfs* vfs, sqlite3_filename name, sqlite3_file* file, int flags,
                        int* outFlags) {
        static const sqlite3_io_methods kDeaf = [] {
            sqlite3_io_methods methods = ForwardedIoMethods(2);
            methods.xFileControl = DeafFileControl;
            return methods;
        }();
        const int rc = Open(vfs, name, file, flags, outFlags);
        if (file->pMethods != nullptr) file->pMethods = &kDeaf;
        return rc;
    }

    static int Open(sqlite3_vfs* vfs, sqlite3_filename name, sqlite3_file* file, int flags,
                    int* outFlags) {
        static const sqlite3_io_methods kForwarded = ForwardedIoMethods(2);
        auto* self = reinterpret_cast<StackedFile*>(file);
        self->Base.pMethods = nullptr;
        self->Real = reinterpret_cast<sqlite3_file*>(reinterpret_cast<char*>(file) +
                                                     LowerFileOffset(sizeof(StackedFile)));
        self->Real->pMethods = nullptr;
        const int rc = LowerVfs(vfs)->xOpen(LowerVfs(vfs), name, self->Real, flags, outFlags);
        if (self->Real->pMethods == nullptr) return rc;
        self->Base.pMethods = &kForwarded;
        if ((flags & SQLITE_OPEN_MAIN_DB) && IsCodecCapableFile(self->Real)) {
            auto codec = std::make_unique<Codec>();
            const ZelEngineFacts fresh{};
            const char* why = nullptr;
            if (codec->Keyed(kKey, sizeof kKey - 1, fresh, &why) == SQLITE_OK)
                InstallCodec(self->Real, std::move(codec));
        }
        return rc;
    }

    StackedVfs stacked_{};
};

TEST(CodecVfsAbove, HotJournalWrittenThroughAVfsAboveReplaysUnderTheKey) {
    AboveVfs above;
    TempDir dir;
    const std::string path = dir.File("above.db");
    {
        KeyedDb db(path, kKey);
        ASSERT_EQ(db.Exec("CREATE TABLE t(note TEXT);"
                          "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n"
                          " WHERE i < 400) INSERT INTO t SELECT printf('MARKER-2b61 %d %0100d',"
                          " i, i) FROM n;"),
                  SQLITE_OK)
            << db.Error();
    }
    const std::string committed = ReadFileBytes(path);
    const std::string copy = dir.File("copy.db");
    {
        // A transaction too big for the cache spills into the file; its
        // journal is then synced and hot. Copies taken at that moment are
        // what a crash would leave.
        KeyedDb db(path, nullptr, "above");
        ASSERT_EQ(db.Query("SELECT count(*) FROM t"), "400") << db.Error();
        ASSERT_EQ(db.Exec("PRAGMA cache_size=2; BEGIN; UPDATE t SET note = upper(note);"),
                  SQLITE_OK)
            << db.Error();
        ASSERT_TRUE(ReadFileBytes(path) != committed);
        WriteFileBytes(copy, ReadFileBytes(path));
        WriteFileBytes(copy + "-journal", ReadFileBytes(path + "-journal"));
        ASSERT_EQ(db.Exec("ROLLBACK"), SQLITE_OK) << db.Error();
    }
    EXPECT_EQ(ReadFileBytes(copy + "-journal").find(kMarker), std::string::npos);
    KeyedDb direct(copy, kKey);
    EXPECT_EQ(direct.Query("PRAGMA integrity_check"), "ok") << direct.Error();
    EXPECT_EQ(direct.Query("SELECT count(*) FROM t WHERE note GLOB 'MARKER-2b61 *'"), "400");
    EXPECT_EQ(direct.Query("SELECT count(*) FROM t WHERE note GLOB 'MARKER-2B61 *'"), "0");
}

// Through a VFS above that passes file controls down, the engine's log finds
// the codec and writes encrypted frames; through one that does not, the
// encrypted database gets no log at all (never plain frames), and opened
// directly it is whole under its key.
TEST(CodecVfsAbove, LogThroughAVfsAboveIsEncryptedOrRefused) {
    for (const char* name : {"above", "deaf"}) {
        SCOPED_TRACE(name);
        AboveVfs above(name);
        TempDir dir;
        const std::string path = dir.File("log.db");
        {
            KeyedDb db(path, kKey);
            ASSERT_EQ(db.Exec("CREATE TABLE t(note TEXT);"
                              "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n"
                              " WHERE i < 400) INSERT INTO t SELECT printf('MARKER-2b61 %d"
                              " %0100d', i, i) FROM n;"),
                      SQLITE_OK)
                << db.Error();
        }
        const bool passes = std::strcmp(name, "above") == 0;
        {
            KeyedDb db(path, nullptr, name);
            ASSERT_EQ(db.Query("SELECT count(*) FROM t"), "400") << db.Error();
            db.Query("PRAGMA journal_mode=WAL");
            const int rc =
                db.Exec("PRAGMA wal_autocheckpoint=0; UPDATE t SET note = note || ' above';");
            EXPECT_EQ(rc == SQLITE_OK, passes) << db.Error();
            if (passes) {
                EXPECT_EQ(db.Query("PRAGMA journal_mode"), "wal");
                EXPECT_TRUE(PathExists(path + "-wal"));
            }
            for (const char* suffix : {"-wal", "-shm"})
                EXPECT_EQ(ReadFileBytes(path + suffix).find(kMarker), std::string::npos) << suffix;
        }
        KeyedDb direct(path, kKey);
        EXPECT_EQ(direct.Query("PRAGMA integrity_check"), "ok") << direct.Error();
        EXPECT_EQ(direct.Query("SELECT count(*) FROM t WHERE note GLOB '* above'"),
                  passes ? "400" : "0");
    }
}

// The key pragmas and ATTACH ... KEY find the codec through a VFS above that
// passes file controls down, and give the same reason through one that does
// not: its files cannot take a key.
TEST(CodecVfsAbove, KeyPragmasAndAttachAgreeThroughAVfsAbove) {
    for (const char* name : {"above", "deaf"}) {
        SCOPED_TRACE(name);
        AboveVfs above(name);
        TempDir dir;
        const std::string path = dir.File("keyed.db");
        const std::string other = dir.File("other.db");
        {
            KeyedDb db(path, kKey);
            ASSERT_EQ(db.Exec("CREATE TABLE t(x); INSERT INTO t VALUES (1);"), SQLITE_OK)
                << db.Error();
        }
        const bool passes = std::strcmp(name, "above") == 0;
        const std::string reason =
            passes ? "" : "the database was opened through a VFS that cannot encrypt";
        KeyedDb db(path, nullptr, name);
        EXPECT_EQ(db.Exec(std::string("PRAGMA key='") + kKey + "'"),
                  passes ? SQLITE_OK : SQLITE_ERROR);
        EXPECT_EQ(db.Error(), reason);
        EXPECT_EQ(db.Exec("ATTACH 'file:" + other + "?vfs=" + name + "' AS o KEY 'other key'"),
                  passes ? SQLITE_OK : SQLITE_ERROR);
        EXPECT_EQ(db.Error(), reason);
        if (passes) {
            EXPECT_EQ(db.Exec("CREATE TABLE o.t AS SELECT * FROM t"), SQLITE_OK) << db.Error();
            EXPECT_EQ(db.Exec("PRAGMA rekey='new above key'"), SQLITE_OK) << db.Error();
        }
    }
}

}  // namespace
