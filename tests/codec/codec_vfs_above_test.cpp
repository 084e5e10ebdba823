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
// each main database file it opens a codec under kKey, as a key would.
class AboveVfs {
  public:
    AboveVfs() {
        MakeForwardedVfs(stacked_, "above", sqlite3_vfs_find(nullptr), sizeof(StackedFile));
        stacked_.Vfs.xOpen = Open;
        sqlite3_vfs_register(&stacked_.Vfs, 0);
    }
    ~AboveVfs() { sqlite3_vfs_unregister(&stacked_.Vfs); }
    AboveVfs(const AboveVfs&) = delete;
    AboveVfs& operator=(const AboveVfs&) = delete;

  private:
    static int Open(sqlite3_vfs* vfs, sqlite3_filename name, sqlite3_file* file, int flags,
                    int* outFlags) {
        static const sqlite3_io_methods kForwarded = ForwardedIoMethods(1);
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

}  // namespace
