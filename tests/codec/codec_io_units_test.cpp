// A VFS stacked above the codec may read and write the database in units of
// its own (a crash-simulating disk in sectors of 512 bytes, a copy tool in one
// call over the whole file): the codec transforms by the database's page size
// whatever the unit, so rows read back intact and the file stays ciphertext.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "codec/Codec.h"
#include "codec/CodecVfs.h"
#include "codec/KeyedDb.h"
#include "codec/StockShell.h"
#include "support/TempDir.h"

namespace {

constexpr char kKey[] = "unit-secret";
constexpr char kMarker[] = "UNIT-MARK";
constexpr int kSector = 512;

// How the VFS above the codec hands the database's bytes on.
enum class Unit {
    kSectors,    // reads and writes in 512-byte pieces at 512-byte boundaries
    kWholeFile,  // every read is one read of the whole file; writes unchanged
};

struct UnitFile {
    sqlite3_file base;
    sqlite3_file* lower;  // the codec VFS's file, stored after this object
    bool database;        // the main database file
};
constexpr int kLowerOffset = (sizeof(UnitFile) + 15) & ~15;

Unit g_unit = Unit::kSectors;

sqlite3_file* Lower(sqlite3_file* file) {
    return reinterpret_cast<UnitFile*>(file)->lower;
}
bool IsDatabase(sqlite3_file* file) {
    return reinterpret_cast<UnitFile*>(file)->database;
}

int ReadSectors(sqlite3_file* lower, unsigned char* out, int amount, sqlite3_int64 offset) {
    for (int done = 0; done < amount;) {
        const sqlite3_int64 at = offset + done;
        const int piece = std::min<sqlite3_int64>(kSector - at % kSector, amount - done);
        const int rc = lower->pMethods->xRead(lower, out + done, piece, at);
        if (rc != SQLITE_OK) {
            if (rc == SQLITE_IOERR_SHORT_READ)
                std::memset(out + done + piece, 0, static_cast<size_t>(amount - done - piece));
            return rc;
        }
        done += piece;
    }
    return SQLITE_OK;
}

int ReadWholeFile(sqlite3_file* lower, unsigned char* out, int amount, sqlite3_int64 offset) {
    sqlite3_int64 size = 0;
    int rc = lower->pMethods->xFileSize(lower, &size);
    if (rc != SQLITE_OK) return rc;
    std::vector<unsigned char> image(static_cast<size_t>(size));
    if (size > 0) rc = lower->pMethods->xRead(lower, image.data(), static_cast<int>(size), 0);
    if (rc != SQLITE_OK) return rc;
    std::memset(out, 0, static_cast<size_t>(amount));
    const sqlite3_int64 available =
        std::max<sqlite3_int64>(0, std::min<sqlite3_int64>(amount, size - offset));
    if (available > 0) std::memcpy(out, image.data() + offset, static_cast<size_t>(available));
    return available == amount ? SQLITE_OK : SQLITE_IOERR_SHORT_READ;
}

int Read(sqlite3_file* file, void* out, int amount, sqlite3_int64 offset) {
    auto* bytes = static_cast<unsigned char*>(out);
    if (!IsDatabase(file)) return Lower(file)->pMethods->xRead(Lower(file), out, amount, offset);
    return g_unit == Unit::kSectors ? ReadSectors(Lower(file), bytes, amount, offset)
                                    : ReadWholeFile(Lower(file), bytes, amount, offset);
}

int Write(sqlite3_file* file, const void* data, int amount, sqlite3_int64 offset) {
    sqlite3_file* lower = Lower(file);
    if (!IsDatabase(file) || g_unit != Unit::kSectors)
        return lower->pMethods->xWrite(lower, data, amount, offset);
    const auto* bytes = static_cast<const unsigned char*>(data);
    for (int done = 0; done < amount;) {
        const sqlite3_int64 at = offset + done;
        const int piece = std::min<sqlite3_int64>(kSector - at % kSector, amount - done);
        const int rc = lower->pMethods->xWrite(lower, bytes + done, piece, at);
        if (rc != SQLITE_OK) return rc;
        done += piece;
    }
    return SQLITE_OK;
}

int Close(sqlite3_file* file) {
    const int rc = Lower(file)->pMethods->xClose(Lower(file));
    file->pMethods = nullptr;
    return rc;
}
int Truncate(sqlite3_file* f, sqlite3_int64 size) {
    return Lower(f)->pMethods->xTruncate(Lower(f), size);
}
int Sync(sqlite3_file* f, int flags) {
    return Lower(f)->pMethods->xSync(Lower(f), flags);
}
int FileSize(sqlite3_file* f, sqlite3_int64* size) {
    return Lower(f)->pMethods->xFileSize(Lower(f), size);
}
int Lock(sqlite3_file* f, int level) {
    return Lower(f)->pMethods->xLock(Lower(f), level);
}
int Unlock(sqlite3_file* f, int level) {
    return Lower(f)->pMethods->xUnlock(Lower(f), level);
}
int CheckReservedLock(sqlite3_file* f, int* out) {
    return Lower(f)->pMethods->xCheckReservedLock(Lower(f), out);
}
int FileControl(sqlite3_file* f, int op, void* arg) {
    return Lower(f)->pMethods->xFileControl(Lower(f), op, arg);
}
int SectorSize(sqlite3_file* f) {
    return Lower(f)->pMethods->xSectorSize(Lower(f));
}
int DeviceCharacteristics(sqlite3_file* f) {
    return Lower(f)->pMethods->xDeviceCharacteristics(Lower(f));
}

constexpr sqlite3_io_methods kMethods = {1,
                                         Close,
                                         Read,
                                         Write,
                                         Truncate,
                                         Sync,
                                         FileSize,
                                         Lock,
                                         Unlock,
                                         CheckReservedLock,
                                         FileControl,
                                         SectorSize,
                                         DeviceCharacteristics,
                                         nullptr,
                                         nullptr,
                                         nullptr,
                                         nullptr,
                                         nullptr,
                                         nullptr};

sqlite3_vfs* Codec_() {
    return sqlite3_vfs_find(kCodecVfsName);
}

// The database file gets its codec here: the engine's key call reaches only
// a file of the codec VFS itself, and this one is held by the VFS above.
std::unique_ptr<Codec> KeyedCodec() {
    auto codec = std::make_unique<Codec>();
    const ZelEngineFacts none{};
    const char* why = nullptr;
    if (codec->Keyed(kKey, static_cast<int32_t>(std::strlen(kKey)), none, &why) != SQLITE_OK)
        return nullptr;
    return codec;
}

int Open(sqlite3_vfs* vfs, sqlite3_filename name, sqlite3_file* file, int flags, int* outFlags) {
    auto* self = reinterpret_cast<UnitFile*>(file);
    sqlite3_vfs* lowerVfs = static_cast<sqlite3_vfs*>(vfs->pAppData);
    self->lower = reinterpret_cast<sqlite3_file*>(reinterpret_cast<char*>(file) + kLowerOffset);
    self->database = (flags & SQLITE_OPEN_MAIN_DB) != 0;
    file->pMethods = nullptr;
    const int rc = lowerVfs->xOpen(lowerVfs, name, self->lower, flags, outFlags);
    if (rc != SQLITE_OK) return rc;
    if (self->database) InstallCodec(self->lower, KeyedCodec());
    file->pMethods = &kMethods;
    return SQLITE_OK;
}

// The VFS above the codec VFS, named "units", forwarding all but Open.
struct UnitVfs {
    sqlite3_vfs vfs;
    UnitVfs() {
        sqlite3_initialize();
        sqlite3_vfs* lower = Codec_();
        vfs = *lower;
        vfs.iVersion = 1;
        vfs.szOsFile = kLowerOffset + lower->szOsFile;
        vfs.zName = "units";
        vfs.pAppData = lower;
        vfs.xOpen = Open;
        vfs.xDelete = [](sqlite3_vfs* v, const char* n, int s) {
            auto* l = static_cast<sqlite3_vfs*>(v->pAppData);
            return l->xDelete(l, n, s);
        };
        vfs.xAccess = [](sqlite3_vfs* v, const char* n, int f, int* o) {
            auto* l = static_cast<sqlite3_vfs*>(v->pAppData);
            return l->xAccess(l, n, f, o);
        };
        vfs.xFullPathname = [](sqlite3_vfs* v, const char* n, int s, char* o) {
            auto* l = static_cast<sqlite3_vfs*>(v->pAppData);
            return l->xFullPathname(l, n, s, o);
        };
        sqlite3_vfs_register(&vfs, 0);
    }
    ~UnitVfs() { sqlite3_vfs_unregister(&vfs); }
};

std::string Fill(int rows) {
    return "CREATE TABLE t(id INTEGER PRIMARY KEY, note TEXT);"
           "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
           std::to_string(rows) + ") INSERT INTO t SELECT i, printf('%s %d %0300d', '" + kMarker +
           "', i, i) FROM n;";
}

// Rows, the sum of their ids, the length of their notes and the integrity check.
constexpr char kCheck[] =
    "SELECT count(*) || ' ' || sum(id) || ' ' || sum(length(note)) || ' ' ||"
    " (SELECT integrity_check FROM pragma_integrity_check) FROM t;";

struct Case {
    const char* name;
    Unit unit;
    int pageSize;
};
constexpr Case kCases[] = {
    {"sectors, 1024-byte pages", Unit::kSectors, 1024},
    {"sectors, 4096-byte pages", Unit::kSectors, 4096},
    {"whole file, 1024-byte pages", Unit::kWholeFile, 1024},
    {"whole file, 4096-byte pages", Unit::kWholeFile, 4096},
};

TEST(CodecIoUnits, RowsSurviveAVfsAboveThatUsesItsOwnUnits) {
    UnitVfs units;
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        g_unit = c.unit;
        TempDir dir;
        const std::string made = dir.File("made-above.db");
        const std::string keyed = dir.File("made-keyed.db");
        {
            // Made through the VFS above, and made as the engine alone makes it.
            KeyedDb above(made, nullptr, "units");
            ASSERT_EQ(
                above.Exec("PRAGMA page_size=" + std::to_string(c.pageSize) + ";" + Fill(300)),
                SQLITE_OK)
                << above.Error();
            KeyedDb direct(keyed, kKey);
            ASSERT_EQ(
                direct.Exec("PRAGMA page_size=" + std::to_string(c.pageSize) + ";" + Fill(300)),
                SQLITE_OK);
        }
        const std::string expected = KeyedDb(keyed, kKey).Query(kCheck);
        ASSERT_EQ(expected.substr(expected.size() - 3), " ok");
        // Each file reads back whole both ways.
        for (const std::string& path : {made, keyed}) {
            EXPECT_EQ(KeyedDb(path, kKey).Query(kCheck), expected);
            KeyedDb above(path, nullptr, "units");
            EXPECT_EQ(above.Query(kCheck), expected) << above.Error();
            EXPECT_EQ(above.Query("PRAGMA page_size"), std::to_string(c.pageSize));
        }
        // Changes made above land under the key: updates inside pages, and rows
        // deleted and added.
        {
            KeyedDb above(made, nullptr, "units");
            ASSERT_EQ(above.Exec("UPDATE t SET note = upper(note) WHERE id % 7 = 0;"
                                 "DELETE FROM t WHERE id > 250;"
                                 "INSERT INTO t SELECT id + 1000, note FROM t WHERE id <= 50;"),
                      SQLITE_OK)
                << above.Error();
        }
        const std::string changed = KeyedDb(made, kKey).Query(kCheck);
        EXPECT_EQ(changed,
                  "300 " + std::to_string(250 * 251 / 2 + 50 * 1000 + 50 * 51 / 2) + " " +
                      KeyedDb(keyed, kKey)
                          .Query("SELECT sum(length(note)) + (SELECT sum(length(note)) FROM t"
                                 " WHERE id <= 50) FROM t WHERE id <= 250") +
                      " ok");
        // The file is ciphertext: nothing readable in it, the stock shell refuses it.
        EXPECT_EQ(ReadFileBytes(made).find(kMarker), std::string::npos);
        EXPECT_TRUE(StockShellRefuses(made));
    }
}

}  // namespace
