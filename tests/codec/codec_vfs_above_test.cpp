// A VFS stacked above the codec VFS that hands the engine's own file names
// through, with file objects of its own (as a crash-simulating disk does): the
// journal it writes for an encrypted database must stand under the same codec
// as the journal a direct connection writes, since either may replay the
// other's hot journal.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "codec/Codec.h"
#include "codec/CodecVfs.h"
#include "codec/KeyedDb.h"
#include "support/TempDir.h"

namespace {

constexpr char kKey[] = "above key";
constexpr char kMarker[] = "MARKER-2b61";

// Its file: its own object, the default VFS's file stored after it.
struct AboveFile {
    sqlite3_file base;
    sqlite3_file* inner;
};
constexpr int kInnerOffset = (sizeof(AboveFile) + 15) & ~15;

sqlite3_file* Inner(sqlite3_file* file) {
    return reinterpret_cast<AboveFile*>(file)->inner;
}

const sqlite3_io_methods kAboveMethods = {
    1,
    [](sqlite3_file* f) { return Inner(f)->pMethods->xClose(Inner(f)); },
    [](sqlite3_file* f, void* out, int n, sqlite3_int64 at) {
        return Inner(f)->pMethods->xRead(Inner(f), out, n, at);
    },
    [](sqlite3_file* f, const void* data, int n, sqlite3_int64 at) {
        return Inner(f)->pMethods->xWrite(Inner(f), data, n, at);
    },
    [](sqlite3_file* f, sqlite3_int64 size) {
        return Inner(f)->pMethods->xTruncate(Inner(f), size);
    },
    [](sqlite3_file* f, int flags) { return Inner(f)->pMethods->xSync(Inner(f), flags); },
    [](sqlite3_file* f, sqlite3_int64* size) {
        return Inner(f)->pMethods->xFileSize(Inner(f), size);
    },
    [](sqlite3_file* f, int level) { return Inner(f)->pMethods->xLock(Inner(f), level); },
    [](sqlite3_file* f, int level) { return Inner(f)->pMethods->xUnlock(Inner(f), level); },
    [](sqlite3_file* f, int* out) { return Inner(f)->pMethods->xCheckReservedLock(Inner(f), out); },
    [](sqlite3_file* f, int op, void* arg) {
        return Inner(f)->pMethods->xFileControl(Inner(f), op, arg);
    },
    [](sqlite3_file* f) { return Inner(f)->pMethods->xSectorSize(Inner(f)); },
    [](sqlite3_file* f) { return Inner(f)->pMethods->xDeviceCharacteristics(Inner(f)); },
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr};

// The VFS "above": the default VFS's methods, but files of its own; it gives
// each main database file it opens a codec under kKey, as a key would.
class AboveVfs {
  public:
    AboveVfs() {
        lower_ = sqlite3_vfs_find(nullptr);
        vfs_ = *lower_;
        vfs_.zName = "above";
        vfs_.pNext = nullptr;
        vfs_.szOsFile = kInnerOffset + lower_->szOsFile;
        vfs_.xOpen = Open;
        lowerForOpen_ = lower_;
        sqlite3_vfs_register(&vfs_, 0);
    }
    ~AboveVfs() { sqlite3_vfs_unregister(&vfs_); }
    AboveVfs(const AboveVfs&) = delete;
    AboveVfs& operator=(const AboveVfs&) = delete;

  private:
    static int Open(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* file, int flags,
                    int* outFlags) {
        auto* self = reinterpret_cast<AboveFile*>(file);
        self->base.pMethods = nullptr;
        self->inner = reinterpret_cast<sqlite3_file*>(reinterpret_cast<char*>(file) + kInnerOffset);
        const int rc = lowerForOpen_->xOpen(lowerForOpen_, name, self->inner, flags, outFlags);
        if (self->inner->pMethods == nullptr) return rc;
        self->base.pMethods = &kAboveMethods;
        if ((flags & SQLITE_OPEN_MAIN_DB) && IsCodecCapableFile(self->inner)) {
            auto codec = std::make_unique<Codec>();
            const ZelEngineFacts fresh{};
            const char* why = nullptr;
            if (codec->Keyed(kKey, sizeof kKey - 1, fresh, &why) == SQLITE_OK)
                InstallCodec(self->inner, std::move(codec));
        }
        return rc;
    }

    static inline sqlite3_vfs* lowerForOpen_ = nullptr;
    sqlite3_vfs vfs_{};
    sqlite3_vfs* lower_ = nullptr;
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
