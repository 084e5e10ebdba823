// A VFS stacked above the codec may read and write the database in units of
// its own (a crash-simulating disk in sectors of 512 bytes, a copy tool in one
// call over the whole file): the codec transforms by the database's page size
// whatever the unit, so rows read back intact and the file stays ciphertext.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "codec/KeyedDb.h"
#include "codec/StockShell.h"
#include "engine/Codec.h"
#include "engine/CodecVfs.h"
#include "support/TempDir.h"

namespace {

constexpr char kKey[] = "unit-secret";
constexpr char kMarker[] = "UNIT-MARK";
constexpr int kSector = 512;

// How the VFS above the codec hands the database's bytes on.
enum class Unit {
    Sectors,    // reads and writes in 512-byte pieces at 512-byte boundaries
    WholeFile,  // every read is one read of the whole file; writes unchanged
};

struct UnitFile : StackedFile {
    bool Database;  // the main database file
};

Unit CurrentUnit = Unit::Sectors;

sqlite3_file* Lower(sqlite3_file* file) {
    return reinterpret_cast<UnitFile*>(file)->Real;
}
bool IsDatabase(sqlite3_file* file) {
    return reinterpret_cast<UnitFile*>(file)->Database;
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
    return CurrentUnit == Unit::Sectors ? ReadSectors(Lower(file), bytes, amount, offset)
                                        : ReadWholeFile(Lower(file), bytes, amount, offset);
}

int Write(sqlite3_file* file, const void* data, int amount, sqlite3_int64 offset) {
    sqlite3_file* lower = Lower(file);
    if (!IsDatabase(file) || CurrentUnit != Unit::Sectors)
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

// The codec VFS's methods of version 1 but for the units' Read and Write.
const sqlite3_io_methods* UnitMethods() {
    static const sqlite3_io_methods kMethods = [] {
        sqlite3_io_methods methods = ForwardedIoMethods(1);
        methods.xRead = Read;
        methods.xWrite = Write;
        return methods;
    }();
    return &kMethods;
}

sqlite3_vfs* EngineCodecVfs() {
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
    auto* self = new (file) UnitFile{};
    self->Real = reinterpret_cast<sqlite3_file*>(reinterpret_cast<char*>(file) +
                                                 LowerFileOffset(sizeof(UnitFile)));
    self->Database = (flags & SQLITE_OPEN_MAIN_DB) != 0;
    const int rc = LowerVfs(vfs)->xOpen(LowerVfs(vfs), name, self->Real, flags, outFlags);
    if (rc != SQLITE_OK) return rc;
    if (self->Database) InstallCodec(self->Real, KeyedCodec());
    file->pMethods = UnitMethods();
    return SQLITE_OK;
}

// The VFS above the codec VFS, named "units", forwarding all but Open.
struct UnitVfs {
    StackedVfs Stacked;
    UnitVfs() {
        sqlite3_initialize();
        MakeForwardedVfs(Stacked, "units", EngineCodecVfs(), sizeof(UnitFile));
        Stacked.Vfs.xOpen = Open;
        sqlite3_vfs_register(&Stacked.Vfs, 0);
    }
    ~UnitVfs() { sqlite3_vfs_unregister(&Stacked.Vfs); }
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
    const char* Name;
    Unit Pieces;
    int PageSize;
};
constexpr Case kCases[] = {
    {"sectors, 1024-byte pages", Unit::Sectors, 1024},
    {"sectors, 4096-byte pages", Unit::Sectors, 4096},
    {"whole file, 1024-byte pages", Unit::WholeFile, 1024},
    {"whole file, 4096-byte pages", Unit::WholeFile, 4096},
};

TEST(CodecIoUnits, RowsSurviveAVfsAboveThatUsesItsOwnUnits) {
    UnitVfs units;
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.Name);
        CurrentUnit = c.Pieces;
        TempDir dir;
        const std::string made = dir.File("made-above.db");
        const std::string keyed = dir.File("made-keyed.db");
        {
            // Made through the VFS above, and made as the engine alone makes it.
            KeyedDb above(made, nullptr, "units");
            ASSERT_EQ(
                above.Exec("PRAGMA page_size=" + std::to_string(c.PageSize) + ";" + Fill(300)),
                SQLITE_OK)
                << above.Error();
            KeyedDb direct(keyed, kKey);
            ASSERT_EQ(
                direct.Exec("PRAGMA page_size=" + std::to_string(c.PageSize) + ";" + Fill(300)),
                SQLITE_OK);
        }
        const std::string expected = KeyedDb(keyed, kKey).Query(kCheck);
        ASSERT_EQ(expected.substr(expected.size() - 3), " ok");
        // Each file reads back whole both ways.
        for (const std::string& path : {made, keyed}) {
            EXPECT_EQ(KeyedDb(path, kKey).Query(kCheck), expected);
            KeyedDb above(path, nullptr, "units");
            EXPECT_EQ(above.Query(kCheck), expected) << above.Error();
            EXPECT_EQ(above.Query("PRAGMA page_size"), std::to_string(c.PageSize));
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
