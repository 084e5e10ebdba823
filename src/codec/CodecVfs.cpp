#include "codec/CodecVfs.h"

#include <cstdint>
#include <cstring>
#include <mutex>
#include <new>
#include <unordered_map>
#include <utility>

#include "codec/Codec.h"
#include "codec/EngineGlue.h"
#include "codec/KeyPragmas.h"

#ifdef ZEL_SUITE_ENCRYPTION
// Defined only in the encrypted testfixture of SQLite's test suite
// (tests/sqlite-suite): the codec every database file opened gets there.
std::unique_ptr<Codec> SuiteCodec();
#endif

namespace {

enum class FileKind { Database, Journal, Other };

// One rollback-journal record in flight. The engine moves a record as three
// calls: the 4-byte page number, the page image right after it, the 4-byte
// checksum right after the image.
struct RecordTracker {
    sqlite3_int64 numberOffset = -1;    // where the last 4-byte field was (a page number?)
    uint32_t pageNumber = 0;            // its value
    sqlite3_int64 checksumOffset = -1;  // where the checksum of a converted image lies
    uint32_t checksumDelta = 0;         // sum over the encrypted image minus over the plain one
};

// The shim's file object: the engine's base first, the platform's file after it.
struct CodecFile {
    sqlite3_file base;                // pMethods: the shim's methods
    sqlite3_file* real = nullptr;     // the wrapped platform file, stored after this object
    FileKind kind = FileKind::Other;  // what the engine opened
    CodecFile* database = nullptr;    // journal: the database file it belongs to
    std::unique_ptr<Codec> codec;     // database: its codec, if any (owned)
    sqlite3** connection = nullptr;   // database: where the engine keeps its connection
    RecordTracker reading;            // journal: record being read back
    RecordTracker writing;            // journal: record being written
};

constexpr int kRealOffset = (sizeof(CodecFile) + 15) & ~15;
constexpr int kSmallestPage = 512;

sqlite3_vfs g_vfs;  // the shim; pAppData is the wrapped VFS

sqlite3_vfs* Base() {
    return static_cast<sqlite3_vfs*>(g_vfs.pAppData);
}
CodecFile* Self(sqlite3_file* file) {
    return reinterpret_cast<CodecFile*>(file);
}
sqlite3_file* Real(sqlite3_file* file) {
    return Self(file)->real;
}

// Another VFS may sit on top of the shim (one made default after the engine
// started, such as a test's). The engine then holds that VFS's file object,
// not ours; each database file opened below such a layer is registered here
// under the object the engine holds, so that keys and journals still find it.
std::mutex g_wrapped_mutex;
std::unordered_map<sqlite3_file*, CodecFile*> g_wrapped;

void ForgetWrapped(CodecFile* self) {
    std::lock_guard<std::mutex> lock(g_wrapped_mutex);
    for (auto it = g_wrapped.begin(); it != g_wrapped.end(); ++it) {
        if (it->second == self) {
            g_wrapped.erase(it);
            return;
        }
    }
}

bool IsPageSize(int amount) {
    return amount >= kSmallestPage && amount <= Codec::kMaxPageSize && (amount & (amount - 1)) == 0;
}

uint32_t GetBigEndian(const void* data) {
    const auto* p = static_cast<const unsigned char*>(data);
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

void PutBigEndian(uint32_t value, unsigned char* out) {
    for (int i = 0; i < 4; ++i) out[i] = static_cast<unsigned char>(value >> (24 - 8 * i));
}

// The engine's journal checksum over a page image, without its nonce: the bytes
// at page size - 200, - 400, ... above 0. Only differences of it are used.
uint32_t ImageSum(const unsigned char* image, int pageSize) {
    uint32_t sum = 0;
    for (int i = pageSize - 200; i > 0; i -= 200) sum += image[i];
    return sum;
}

// A journal record's page number that names a database page: not 0, and not
// the lock page, which marks the super-journal name record instead.
bool IsJournalledPage(uint32_t pageNumber, int pageSize) {
    return pageNumber != 0 && pageNumber != zelEngineLockPage(pageSize);
}

// The codec that transforms this database file's pages, or null.
Codec* EncryptingCodec(CodecFile* database) {
    if (database == nullptr || database->codec == nullptr || !database->codec->isEncrypted)
        return nullptr;
    return database->codec.get();
}

// How many of `amount` bytes at `offset` the platform file really holds.
int BytesPresent(sqlite3_file* real, int amount, sqlite3_int64 offset) {
    sqlite3_int64 size = 0;
    if (real->pMethods->xFileSize(real, &size) != SQLITE_OK || size <= offset) return 0;
    return size - offset < amount ? static_cast<int>(size - offset) : amount;
}

// ---- database file ----------------------------------------------------------

// A read inside page 1 that is not the whole page: decrypting the page's first
// N bytes gives its first N plain bytes, so the covering prefix is read and
// decrypted. The codec's page buffer serves as scratch.
int ReadPageOnePart(Codec& codec, sqlite3_file* real, unsigned char* out, int amount,
                    sqlite3_int64 offset) {
    const int covering = static_cast<int>((offset + amount + 15) & ~15);
    unsigned char* prefix = codec.pageBuffer;
    int rc = real->pMethods->xRead(real, prefix, covering, 0);
    if (rc != SQLITE_OK && rc != SQLITE_IOERR_SHORT_READ) return rc;
    const int present = rc == SQLITE_OK ? covering : BytesPresent(real, covering, 0);
    const int whole = present & ~15;
    codec.Transform(prefix, 1, kCodecReadPage, whole);
    std::memset(prefix + whole, 0, static_cast<size_t>(covering - whole));
    std::memcpy(out, prefix + offset, static_cast<size_t>(amount));
    return present >= offset + amount ? SQLITE_OK : SQLITE_IOERR_SHORT_READ;
}

int ReadDatabase(CodecFile* self, unsigned char* out, int amount, sqlite3_int64 offset) {
    sqlite3_file* real = self->real;
    Codec* codec = EncryptingCodec(self);
    if (codec == nullptr || !codec->hasReadKey)
        return real->pMethods->xRead(real, out, amount, offset);
    const bool wholePage = IsPageSize(amount) && offset % amount == 0;
    if (!wholePage && offset + amount <= kSmallestPage)
        return ReadPageOnePart(*codec, real, out, amount, offset);
    const int rc = real->pMethods->xRead(real, out, amount, offset);
    if (!wholePage || (rc != SQLITE_OK && rc != SQLITE_IOERR_SHORT_READ)) return rc;
    // On a short read only the bytes that came from the file are decrypted;
    // the zeros after them stay zeros.
    const int present = rc == SQLITE_OK ? amount : BytesPresent(real, amount, offset);
    const auto pageNumber = static_cast<uint32_t>(offset / amount + 1);
    codec->Transform(out, pageNumber, kCodecReadPage, present & ~15);
    return rc;
}

int WriteDatabase(CodecFile* self, const unsigned char* data, int amount, sqlite3_int64 offset) {
    sqlite3_file* real = self->real;
    Codec* codec = EncryptingCodec(self);
    if (codec == nullptr || !codec->hasWriteKey)
        return real->pMethods->xWrite(real, data, amount, offset);
    // The engine writes whole pages only; anything else would reach the file
    // in clear, so it is refused.
    if (!IsPageSize(amount) || offset % amount != 0) return SQLITE_IOERR_WRITE;
    const auto pageNumber = static_cast<uint32_t>(offset / amount + 1);
    const unsigned char* image = codec->EncodeForWrite(data, pageNumber, kCodecWritePage, amount);
    return real->pMethods->xWrite(real, image, amount, offset);
}

// ---- rollback journal -------------------------------------------------------

// The codec whose read key the journal's page images stand under, or null
// when they are plain.
Codec* JournalCodec(CodecFile* journal) {
    Codec* codec = EncryptingCodec(journal->database);
    return codec != nullptr && codec->hasReadKey ? codec : nullptr;
}

int ReadJournal(CodecFile* self, unsigned char* out, int amount, sqlite3_int64 offset) {
    sqlite3_file* real = self->real;
    const int rc = real->pMethods->xRead(real, out, amount, offset);
    Codec* codec = JournalCodec(self);
    if (codec == nullptr) return rc;
    RecordTracker& record = self->reading;
    if (amount == 4) {
        if (offset == record.checksumOffset) {
            // Back to the checksum the engine computes over the plain image.
            if (rc == SQLITE_OK) PutBigEndian(GetBigEndian(out) - record.checksumDelta, out);
            record.checksumOffset = -1;
            record.numberOffset = -1;
        } else {
            record.numberOffset = rc == SQLITE_OK ? offset : -1;
            record.pageNumber = rc == SQLITE_OK ? GetBigEndian(out) : 0;
        }
        return rc;
    }
    const bool image = rc == SQLITE_OK && offset == record.numberOffset + 4 && IsPageSize(amount) &&
                       IsJournalledPage(record.pageNumber, amount);
    record.numberOffset = -1;
    record.checksumOffset = -1;
    if (image) {
        const uint32_t encryptedSum = ImageSum(out, amount);
        codec->Transform(out, record.pageNumber, kCodecReadPage, amount);
        record.checksumDelta = encryptedSum - ImageSum(out, amount);
        record.checksumOffset = offset + amount;
    }
    return rc;
}

int WriteJournal(CodecFile* self, const unsigned char* data, int amount, sqlite3_int64 offset) {
    sqlite3_file* real = self->real;
    Codec* codec = JournalCodec(self);
    if (codec == nullptr) return real->pMethods->xWrite(real, data, amount, offset);
    RecordTracker& record = self->writing;
    if (amount == 4) {
        if (offset == record.checksumOffset) {
            // The stored checksum covers the encrypted image, so that a replay
            // checks what is on disk.
            unsigned char converted[4];
            PutBigEndian(GetBigEndian(data) + record.checksumDelta, converted);
            record.checksumOffset = -1;
            record.numberOffset = -1;
            return real->pMethods->xWrite(real, converted, 4, offset);
        }
        record.numberOffset = offset;
        record.pageNumber = GetBigEndian(data);
        return real->pMethods->xWrite(real, data, amount, offset);
    }
    const bool image = offset == record.numberOffset + 4 && IsPageSize(amount) &&
                       IsJournalledPage(record.pageNumber, amount);
    record.numberOffset = -1;
    record.checksumOffset = -1;
    if (!image) return real->pMethods->xWrite(real, data, amount, offset);
    const unsigned char* encrypted =
        codec->EncodeForWrite(data, record.pageNumber, kCodecJournalPage, amount);
    record.checksumDelta = ImageSum(encrypted, amount) - ImageSum(data, amount);
    record.checksumOffset = offset + amount;
    return real->pMethods->xWrite(real, encrypted, amount, offset);
}

// ---- io methods -------------------------------------------------------------

int Close(sqlite3_file* file) {
    CodecFile* self = Self(file);
    const int rc = self->real->pMethods->xClose(self->real);
    if (self->kind == FileKind::Database) ForgetWrapped(self);
    self->~CodecFile();  // destroys the codec, wiping its keys
    file->pMethods = nullptr;
    return rc;
}

int Read(sqlite3_file* file, void* out, int amount, sqlite3_int64 offset) {
    CodecFile* self = Self(file);
    auto* bytes = static_cast<unsigned char*>(out);
    switch (self->kind) {
        case FileKind::Database:
            return ReadDatabase(self, bytes, amount, offset);
        case FileKind::Journal:
            return ReadJournal(self, bytes, amount, offset);
        default:
            return self->real->pMethods->xRead(self->real, out, amount, offset);
    }
}

int Write(sqlite3_file* file, const void* data, int amount, sqlite3_int64 offset) {
    CodecFile* self = Self(file);
    const auto* bytes = static_cast<const unsigned char*>(data);
    switch (self->kind) {
        case FileKind::Database:
            return WriteDatabase(self, bytes, amount, offset);
        case FileKind::Journal:
            return WriteJournal(self, bytes, amount, offset);
        default:
            return self->real->pMethods->xWrite(self->real, data, amount, offset);
    }
}

int Truncate(sqlite3_file* file, sqlite3_int64 size) {
    return Real(file)->pMethods->xTruncate(Real(file), size);
}
int Sync(sqlite3_file* file, int flags) {
    return Real(file)->pMethods->xSync(Real(file), flags);
}
int FileSize(sqlite3_file* file, sqlite3_int64* size) {
    return Real(file)->pMethods->xFileSize(Real(file), size);
}
int Lock(sqlite3_file* file, int level) {
    return Real(file)->pMethods->xLock(Real(file), level);
}
int Unlock(sqlite3_file* file, int level) {
    return Real(file)->pMethods->xUnlock(Real(file), level);
}
int CheckReservedLock(sqlite3_file* file, int* out) {
    return Real(file)->pMethods->xCheckReservedLock(Real(file), out);
}

int FileControl(sqlite3_file* file, int op, void* arg) {
    CodecFile* self = Self(file);
    if (self->kind == FileKind::Database) {
        if (op == SQLITE_FCNTL_PDB) self->connection = static_cast<sqlite3**>(arg);
        if (op == SQLITE_FCNTL_PRAGMA) {
            sqlite3* db = FileConnection(file);
            void* btree = nullptr;
            const bool mainDatabase = zelEngineDatabaseFile(db, 0, &btree) == file;
            const int rc = AnswerKeyPragma(db, mainDatabase, static_cast<char**>(arg));
            if (rc != SQLITE_NOTFOUND) return rc;
        }
    }
    return self->real->pMethods->xFileControl(self->real, op, arg);
}

int SectorSize(sqlite3_file* file) {
    return Real(file)->pMethods->xSectorSize(Real(file));
}
int DeviceCharacteristics(sqlite3_file* file) {
    return Real(file)->pMethods->xDeviceCharacteristics(Real(file));
}
int ShmMap(sqlite3_file* file, int region, int size, int extend, void volatile** out) {
    return Real(file)->pMethods->xShmMap(Real(file), region, size, extend, out);
}
int ShmLock(sqlite3_file* file, int offset, int n, int flags) {
    return Real(file)->pMethods->xShmLock(Real(file), offset, n, flags);
}
void ShmBarrier(sqlite3_file* file) {
    Real(file)->pMethods->xShmBarrier(Real(file));
}
int ShmUnmap(sqlite3_file* file, int deleteFlag) {
    return Real(file)->pMethods->xShmUnmap(Real(file), deleteFlag);
}

// A mapped page would bypass Read, so an encrypted file is never mapped: the
// engine falls back to reading.
int Fetch(sqlite3_file* file, sqlite3_int64 offset, int amount, void** out) {
    if (EncryptingCodec(Self(file)) != nullptr) {
        *out = nullptr;
        return SQLITE_OK;
    }
    return Real(file)->pMethods->xFetch(Real(file), offset, amount, out);
}
int Unfetch(sqlite3_file* file, sqlite3_int64 offset, void* page) {
    return Real(file)->pMethods->xUnfetch(Real(file), offset, page);
}

// The methods of each version, so that the shim offers exactly what the
// wrapped file offers.
constexpr sqlite3_io_methods MethodsOfVersion(int version) {
    return {version,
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
            version >= 2 ? ShmMap : nullptr,
            version >= 2 ? ShmLock : nullptr,
            version >= 2 ? ShmBarrier : nullptr,
            version >= 2 ? ShmUnmap : nullptr,
            version >= 3 ? Fetch : nullptr,
            version >= 3 ? Unfetch : nullptr};
}
constexpr sqlite3_io_methods kMethods[3] = {MethodsOfVersion(1), MethodsOfVersion(2),
                                            MethodsOfVersion(3)};

bool IsShimFile(sqlite3_file* file) {
    return file != nullptr && (file->pMethods == &kMethods[0] || file->pMethods == &kMethods[1] ||
                               file->pMethods == &kMethods[2]);
}

// The shim's database file behind `file`, the object the engine holds for a
// database, or null.
CodecFile* DatabaseFile(sqlite3_file* file) {
    if (file == nullptr) return nullptr;
    if (IsShimFile(file)) return Self(file)->kind == FileKind::Database ? Self(file) : nullptr;
    std::lock_guard<std::mutex> lock(g_wrapped_mutex);
    const auto found = g_wrapped.find(file);
    return found == g_wrapped.end() ? nullptr : found->second;
}

// ---- vfs methods ------------------------------------------------------------

// The shim's object of the database whose journal or log `name` is.
CodecFile* DatabaseOf(const char* name) {
    if (name == nullptr) return nullptr;
    return DatabaseFile(sqlite3_database_file_object(name));
}

// A super-journal name as the engine makes them: the main database's name,
// "-mj", then nine hexadecimal digits (older engines: eight).
bool IsEngineSuperJournalName(const char* name) {
    if (name == nullptr) return false;
    const char* mark = nullptr;
    for (const char* at = std::strstr(name, "-mj"); at != nullptr; at = std::strstr(at + 1, "-mj"))
        mark = at;
    if (mark == nullptr || mark == name) return false;
    const char* digits = mark + 3;
    const std::size_t count = std::strlen(digits);
    if (count != 8 && count != 9) return false;
    for (const char* c = digits; *c != '\0'; ++c) {
        if (!((*c >= '0' && *c <= '9') || (*c >= 'A' && *c <= 'F'))) return false;
    }
    return true;
}

int Open(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* file, int flags, int* outFlags) {
    // A hot journal names the super-journal of its commit, and once the
    // journal is rolled back the engine removes that file unless a live
    // journal still names it. The name is read from the journal, which anyone
    // who can write the database's folder can write: only a file named as the
    // engine names super-journals is opened as one, so that a journal cannot
    // have the engine remove any other file. (The engine also opens, this
    // way, the other databases' journals a super-journal lists, to see whether
    // one still needs it; refused, the super-journal simply stays, as it does
    // while such a journal still needs it.)
    if ((flags & SQLITE_OPEN_SUPER_JOURNAL) != 0 && !IsEngineSuperJournalName(name)) {
        file->pMethods = nullptr;
        return SQLITE_CANTOPEN;
    }
    CodecFile* database = nullptr;
    if (flags & (SQLITE_OPEN_MAIN_JOURNAL | SQLITE_OPEN_WAL)) database = DatabaseOf(name);
    // A write-ahead log would receive plain pages.
    if ((flags & SQLITE_OPEN_WAL) && EncryptingCodec(database) != nullptr) {
        file->pMethods = nullptr;
        return SQLITE_NOTADB;
    }
    auto* self = new (file) CodecFile;  // storage: the engine's szOsFile bytes
    self->real = reinterpret_cast<sqlite3_file*>(reinterpret_cast<char*>(file) + kRealOffset);
    self->real->pMethods = nullptr;
    if (flags & SQLITE_OPEN_MAIN_DB) {
        self->kind = FileKind::Database;
        // The engine's pager names every main database it opens; the object it
        // holds for the file is `file` itself unless a VFS sits above the shim.
        sqlite3_file* held = name != nullptr ? sqlite3_database_file_object(name) : nullptr;
        if (held != nullptr && held != file) {
            std::lock_guard<std::mutex> lock(g_wrapped_mutex);
            g_wrapped[held] = self;
        }
    } else if (flags & SQLITE_OPEN_MAIN_JOURNAL) {
        self->kind = FileKind::Journal;
        self->database = database;
    }
    const int rc = Base()->xOpen(Base(), name, self->real, flags, outFlags);
    if (self->real->pMethods == nullptr) {
        self->~CodecFile();
        file->pMethods = nullptr;
        return rc;
    }
    const int version = self->real->pMethods->iVersion;
    file->pMethods = &kMethods[(version < 1 ? 1 : version > 3 ? 3 : version) - 1];
#ifdef ZEL_SUITE_ENCRYPTION
    if (self->kind == FileKind::Database) self->codec = SuiteCodec();
#endif
    return rc;
}

int Delete(sqlite3_vfs*, const char* name, int syncDir) {
    return Base()->xDelete(Base(), name, syncDir);
}
int Access(sqlite3_vfs*, const char* name, int flags, int* out) {
    return Base()->xAccess(Base(), name, flags, out);
}
int FullPathname(sqlite3_vfs*, const char* name, int size, char* out) {
    return Base()->xFullPathname(Base(), name, size, out);
}
void* DlOpen(sqlite3_vfs*, const char* name) {
    return Base()->xDlOpen(Base(), name);
}
void DlError(sqlite3_vfs*, int size, char* out) {
    Base()->xDlError(Base(), size, out);
}
void (*DlSym(sqlite3_vfs*, void* handle, const char* symbol))(void) {
    return Base()->xDlSym(Base(), handle, symbol);
}
void DlClose(sqlite3_vfs*, void* handle) {
    Base()->xDlClose(Base(), handle);
}
int Randomness(sqlite3_vfs*, int size, char* out) {
    return Base()->xRandomness(Base(), size, out);
}
int Sleep(sqlite3_vfs*, int micros) {
    return Base()->xSleep(Base(), micros);
}
int CurrentTime(sqlite3_vfs*, double* out) {
    return Base()->xCurrentTime(Base(), out);
}
int GetLastError(sqlite3_vfs*, int size, char* out) {
    return Base()->xGetLastError(Base(), size, out);
}
int CurrentTimeInt64(sqlite3_vfs*, sqlite3_int64* out) {
    return Base()->xCurrentTimeInt64(Base(), out);
}
int SetSystemCall(sqlite3_vfs*, const char* name, sqlite3_syscall_ptr call) {
    return Base()->xSetSystemCall(Base(), name, call);
}
sqlite3_syscall_ptr GetSystemCall(sqlite3_vfs*, const char* name) {
    return Base()->xGetSystemCall(Base(), name);
}
const char* NextSystemCall(sqlite3_vfs*, const char* name) {
    return Base()->xNextSystemCall(Base(), name);
}

void FillVfs(sqlite3_vfs* base) {
    g_vfs.iVersion = base->iVersion < 3 ? base->iVersion : 3;
    g_vfs.szOsFile = kRealOffset + base->szOsFile;
    g_vfs.mxPathname = base->mxPathname;
    g_vfs.zName = kCodecVfsName;
    g_vfs.pAppData = base;
    g_vfs.xOpen = Open;
    g_vfs.xDelete = Delete;
    g_vfs.xAccess = Access;
    g_vfs.xFullPathname = FullPathname;
    g_vfs.xDlOpen = base->xDlOpen ? DlOpen : nullptr;
    g_vfs.xDlError = base->xDlError ? DlError : nullptr;
    g_vfs.xDlSym = base->xDlSym ? DlSym : nullptr;
    g_vfs.xDlClose = base->xDlClose ? DlClose : nullptr;
    g_vfs.xRandomness = Randomness;
    g_vfs.xSleep = Sleep;
    g_vfs.xCurrentTime = CurrentTime;
    g_vfs.xGetLastError = GetLastError;
    if (g_vfs.iVersion >= 2)
        g_vfs.xCurrentTimeInt64 = base->xCurrentTimeInt64 ? CurrentTimeInt64 : nullptr;
    if (g_vfs.iVersion >= 3) {
        g_vfs.xSetSystemCall = base->xSetSystemCall ? SetSystemCall : nullptr;
        g_vfs.xGetSystemCall = base->xGetSystemCall ? GetSystemCall : nullptr;
        g_vfs.xNextSystemCall = base->xNextSystemCall ? NextSystemCall : nullptr;
    }
}

}  // namespace

bool IsCodecCapableFile(sqlite3_file* file) {
    return DatabaseFile(file) != nullptr;
}

Codec* FileCodec(sqlite3_file* file) {
    CodecFile* database = DatabaseFile(file);
    return database != nullptr ? database->codec.get() : nullptr;
}

void InstallCodec(sqlite3_file* file, std::unique_ptr<Codec> codec) {
    if (CodecFile* database = DatabaseFile(file)) database->codec = std::move(codec);
}

sqlite3* FileConnection(sqlite3_file* file) {
    CodecFile* database = DatabaseFile(file);
    if (database == nullptr || database->connection == nullptr) return nullptr;
    return *database->connection;
}

extern "C" int zelCodecVfsRegister(void) {
    sqlite3_vfs* current = sqlite3_vfs_find(nullptr);
    if (current == &g_vfs) return SQLITE_OK;
    if (g_vfs.pAppData == nullptr) {
        if (current == nullptr) return SQLITE_ERROR;
        FillVfs(current);
    }
    return sqlite3_vfs_register(&g_vfs, 1);
}

extern "C" int zelFileIsEncrypted(sqlite3_file* file) {
    CodecFile* database = DatabaseFile(file);
    return database != nullptr && EncryptingCodec(database) != nullptr;
}
