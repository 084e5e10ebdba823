#include "engine/CodecVfs.h"

#include <cstdint>
#include <new>
#include <utility>

#include "engine/Codec.h"
#include "engine/DatabasePages.h"
#include "engine/EngineGlue.h"
#include "engine/ForwardingVfs.h"
#include "engine/JournalRecords.h"

namespace {

enum class FileKind { Database, Journal, Other };

// The codec VFS's file object: the engine's base and the lower VFS's file
// (stored after this object) first, as every stacked file.
struct CodecFile : StackedFile {
    FileKind Kind = FileKind::Other;   // what the engine opened
    CodecFile* Database = nullptr;     // journal: the database file it belongs to, once told
    std::unique_ptr<Codec> PageCodec;  // database: its codec, if any (owned)
    int PageSize = 0;                  // database: its page size as last seen in page 1, 0 unknown
    bool EngineReaches = false;        // database: the engine's file controls reach it
    JournalClassifier Records{zelEngineLockPage};  // journal: which call is which
    uint32_t ChecksumDelta[2] = {};  // journal: per direction, encrypted minus plain image sum
};

// The codec every database file gets when it is opened (tests only), or null.
OpenedCodecMaker CodecOnOpen = nullptr;

constexpr int kRealOffset = LowerFileOffset(sizeof(CodecFile));
constexpr int kSmallestPage = 512;

CodecFile* Self(sqlite3_file* file) {
    return reinterpret_cast<CodecFile*>(file);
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

// The codec that transforms this database file's pages, or null.
Codec* TransformingCodec(CodecFile* database) {
    if (database == nullptr || database->PageCodec == nullptr || !database->PageCodec->Transforms())
        return nullptr;
    return database->PageCodec.get();
}

// ---- database file ----------------------------------------------------------

// Reads and writes are transformed by the database's page size, whatever
// unit the caller (the engine, or a VFS stacked above this one) uses. It is
// taken from page 1's header: from the plain page 1 the engine writes, from
// the header each time it is read, and otherwise from the file, decrypted.
// 0 while the file holds no valid header (empty, or under another key).
// A failed read of the header is the caller's failure (*failure), not a
// header missing: the engine must learn of every failed read of its file.
int PageSizeOf(CodecFile* self, Codec& codec, int* failure) {
    *failure = SQLITE_OK;
    if (self->PageSize == 0) self->PageSize = StoredPageSize(codec, self->Real, failure);
    return self->PageSize;
}

// A header passing through in clear updates the page size.
void NoteHeader(CodecFile* self, const unsigned char* data, int amount, sqlite3_int64 offset) {
    constexpr int kHeaderEnd = 18;  // the page size field ends there
    if (offset != 0 || amount < kHeaderEnd) return;
    if (const int pageSize = HeaderPageSize(data)) self->PageSize = pageSize;
}

// Without a valid header the call's own size is taken as the page size:
// a whole page at its place, or a part of page 1 within the smallest page
// (the header read at open); other reads pass unchanged.
int ReadByCallSize(Codec& codec, sqlite3_file* real, unsigned char* out, int amount,
                   sqlite3_int64 offset) {
    if (IsPageSize(amount) && offset % amount == 0)
        return ReadPages(codec, real, amount, out, amount, offset);
    if (offset + amount <= kSmallestPage)
        return ReadPages(codec, real, kSmallestPage, out, amount, offset);
    return real->pMethods->xRead(real, out, amount, offset);
}

int ReadDatabase(CodecFile* self, unsigned char* out, int amount, sqlite3_int64 offset) {
    sqlite3_file* real = self->Real;
    Codec* codec = TransformingCodec(self);
    if (codec == nullptr || !codec->ReadsEncrypted())
        return real->pMethods->xRead(real, out, amount, offset);
    int rc = SQLITE_OK;
    const int pageSize = PageSizeOf(self, *codec, &rc);
    if (rc != SQLITE_OK) return rc;
    rc = pageSize != 0 ? ReadPages(*codec, real, pageSize, out, amount, offset)
                       : ReadByCallSize(*codec, real, out, amount, offset);
    if (rc == SQLITE_OK) NoteHeader(self, out, amount, offset);
    return rc;
}

int WriteDatabase(CodecFile* self, const unsigned char* data, int amount, sqlite3_int64 offset) {
    sqlite3_file* real = self->Real;
    Codec* codec = TransformingCodec(self);
    if (codec == nullptr || !codec->WritesEncrypted())
        return real->pMethods->xWrite(real, data, amount, offset);
    NoteHeader(self, data, amount, offset);
    int failure = SQLITE_OK;
    int pageSize = PageSizeOf(self, *codec, &failure);
    if (failure != SQLITE_OK) return failure;
    // Without a header (a new file whose first write is not page 1), only a
    // whole page at its place can be encrypted; anything else would reach
    // the file in clear, so it is refused.
    if (pageSize == 0 && IsPageSize(amount) && offset % amount == 0) pageSize = amount;
    if (pageSize == 0) return SQLITE_IOERR_WRITE;
    return WritePages(*codec, real, pageSize, data, amount, offset);
}

// ---- rollback journal -------------------------------------------------------

// The codec whose read key the journal's page images stand under, or null
// when they are plain.
Codec* JournalCodec(CodecFile* journal) {
    Codec* codec = TransformingCodec(journal->Database);
    return codec != nullptr && codec->ReadsEncrypted() ? codec : nullptr;
}

int ReadJournal(CodecFile* self, unsigned char* out, int amount, sqlite3_int64 offset) {
    sqlite3_file* real = self->Real;
    int rc = real->pMethods->xRead(real, out, amount, offset);
    Codec* codec = JournalCodec(self);
    if (codec == nullptr) return rc;
    const JournalCall call =
        self->Records.Classify(JournalDirection::Read, offset, amount, out, rc == SQLITE_OK);
    uint32_t& delta = self->ChecksumDelta[0];
    if (call.Part == JournalPart::Checksum && rc == SQLITE_OK) {
        // Back to the checksum the engine computes over the plain image.
        PutBigEndian(GetBigEndian(out) - delta, out);
    } else if (call.Part == JournalPart::Image) {
        const uint32_t encryptedSum = ImageSum(out, amount);
        if (!codec->DecodeRead(call.PageNumber, out, amount)) return SQLITE_IOERR_READ;
        delta = encryptedSum - ImageSum(out, amount);
    }
    return rc;
}

int WriteJournal(CodecFile* self, const unsigned char* data, int amount, sqlite3_int64 offset) {
    sqlite3_file* real = self->Real;
    Codec* codec = JournalCodec(self);
    if (codec == nullptr) return real->pMethods->xWrite(real, data, amount, offset);
    const JournalCall call =
        self->Records.Classify(JournalDirection::Write, offset, amount, data, true);
    uint32_t& delta = self->ChecksumDelta[1];
    if (call.Part == JournalPart::Checksum) {
        // The stored checksum covers the encrypted image, so that a replay
        // checks what is on disk.
        unsigned char converted[4];
        PutBigEndian(GetBigEndian(data) + delta, converted);
        return real->pMethods->xWrite(real, converted, 4, offset);
    }
    if (call.Part != JournalPart::Image) return real->pMethods->xWrite(real, data, amount, offset);
    const unsigned char* encrypted = codec->EncodeWrite(data, call.PageNumber, amount, true);
    if (encrypted == nullptr) return SQLITE_IOERR_WRITE;
    delta = ImageSum(encrypted, amount) - ImageSum(data, amount);
    return real->pMethods->xWrite(real, encrypted, amount, offset);
}

// ---- which file is which ------------------------------------------------------

// The codec VFS's database file below `file` (a file as the engine, or any VFS
// stacked above this one, holds it), or null. Asked through the file control
// that only such a file answers, so that it is found through every VFS above
// that passes file controls down, including one that swaps the method table
// of this very object (the recovery extension's wrapper does).
CodecFile* DatabaseFile(sqlite3_file* file) {
    if (file == nullptr || file->pMethods == nullptr) return nullptr;
    sqlite3_file* found = nullptr;
    if (file->pMethods->xFileControl(file, ZEL_FCNTL_CODEC_FILE, &found) != SQLITE_OK)
        return nullptr;
    return found != nullptr ? Self(found) : nullptr;
}

// An encrypted database whose engine cannot reach it (a VFS above that passes
// no file controls down) has its journal and log written without a codec:
// such a database is read, never written.
bool WritesWithoutCodec(CodecFile* self) {
    return self->Kind == FileKind::Database && !self->EngineReaches &&
           TransformingCodec(self) != nullptr;
}

// ---- io methods -------------------------------------------------------------

int Close(sqlite3_file* file) {
    CodecFile* self = Self(file);
    const int rc = self->Real->pMethods->xClose(self->Real);
    self->~CodecFile();  // destroys the codec, wiping its keys
    file->pMethods = nullptr;
    return rc;
}

int Read(sqlite3_file* file, void* out, int amount, sqlite3_int64 offset) {
    CodecFile* self = Self(file);
    auto* bytes = static_cast<unsigned char*>(out);
    switch (self->Kind) {
        case FileKind::Database:
            return ReadDatabase(self, bytes, amount, offset);
        case FileKind::Journal:
            return ReadJournal(self, bytes, amount, offset);
        default:
            return self->Real->pMethods->xRead(self->Real, out, amount, offset);
    }
}

int Write(sqlite3_file* file, const void* data, int amount, sqlite3_int64 offset) {
    CodecFile* self = Self(file);
    const auto* bytes = static_cast<const unsigned char*>(data);
    switch (self->Kind) {
        case FileKind::Database:
            return WriteDatabase(self, bytes, amount, offset);
        case FileKind::Journal:
            return WriteJournal(self, bytes, amount, offset);
        default:
            return self->Real->pMethods->xWrite(self->Real, data, amount, offset);
    }
}

int Truncate(sqlite3_file* file, sqlite3_int64 size) {
    // Cut below its header, a database file's page size is to be learnt again.
    if (Self(file)->Kind == FileKind::Database && size < kSmallestPage) Self(file)->PageSize = 0;
    return Self(file)->Real->pMethods->xTruncate(Self(file)->Real, size);
}

// A database's read pages are kept with their images while it holds a lock
// for writing: its journal images are written from them then.
void NoteLock(CodecFile* self, int level) {
    if (self->Kind != FileKind::Database || self->PageCodec == nullptr) return;
    self->PageCodec->KeepReadPages(level >= SQLITE_LOCK_RESERVED);
}

int Lock(sqlite3_file* file, int level) {
    CodecFile* self = Self(file);
    if (level >= SQLITE_LOCK_RESERVED && WritesWithoutCodec(self)) return SQLITE_IOERR_LOCK;
    const int rc = self->Real->pMethods->xLock(self->Real, level);
    if (rc == SQLITE_OK) NoteLock(self, level);
    return rc;
}

int Unlock(sqlite3_file* file, int level) {
    NoteLock(Self(file), level);
    return Self(file)->Real->pMethods->xUnlock(Self(file)->Real, level);
}

int FileControl(sqlite3_file* file, int op, void* arg) {
    CodecFile* self = Self(file);
    if (op == ZEL_FCNTL_CODEC_FILE) {
        if (self->Kind != FileKind::Database) return SQLITE_NOTFOUND;
        *static_cast<sqlite3_file**>(arg) = file;
        return SQLITE_OK;
    }
    if (op == ZEL_FCNTL_JOURNAL_OF && self->Kind == FileKind::Journal) {
        // The engine opened this journal for the database file it holds.
        self->Database = DatabaseFile(static_cast<sqlite3_file*>(arg));
        return SQLITE_OK;
    }
    return self->Real->pMethods->xFileControl(self->Real, op, arg);
}

// A mapped page would bypass Read, so an encrypted file is never mapped: the
// engine falls back to reading.
int Fetch(sqlite3_file* file, sqlite3_int64 offset, int amount, void** out) {
    if (TransformingCodec(Self(file)) != nullptr) {
        *out = nullptr;
        return SQLITE_OK;
    }
    return Self(file)->Real->pMethods->xFetch(Self(file)->Real, offset, amount, out);
}

// The log's index is mapped through the database file: an encrypted database
// that its engine cannot reach gets no log (its frames would be plain).
int ShmMap(sqlite3_file* file, int region, int size, int extend, void volatile** out) {
    CodecFile* self = Self(file);
    if (WritesWithoutCodec(self)) {
        *out = nullptr;
        return SQLITE_IOERR_SHMMAP;
    }
    return self->Real->pMethods->xShmMap(self->Real, region, size, extend, out);
}

// The methods of each version, so that the codec VFS offers exactly what the
// lower file offers: forwarded, but for the calls the codec handles. Made on
// first use, which may come during another unit's static initialisation.
const sqlite3_io_methods* MethodsOfVersion(int version) {
    static const IoMethodTables kTables = [] {
        sqlite3_io_methods own{};
        own.xClose = Close;
        own.xRead = Read;
        own.xWrite = Write;
        own.xTruncate = Truncate;
        own.xLock = Lock;
        own.xUnlock = Unlock;
        own.xFileControl = FileControl;
        own.xFetch = Fetch;
        own.xShmMap = ShmMap;
        return StackedIoMethods(own);
    }();
    return TableOfVersion(kTables, version);
}

// ---- vfs methods ------------------------------------------------------------

int Open(sqlite3_vfs* vfs, sqlite3_filename name, sqlite3_file* file, int flags, int* outFlags) {
    file->pMethods = nullptr;
    auto* self = new (file) CodecFile{};  // storage: the engine's szOsFile bytes
    self->Real = reinterpret_cast<sqlite3_file*>(reinterpret_cast<char*>(file) + kRealOffset);
    self->Real->pMethods = nullptr;
    if (flags & SQLITE_OPEN_MAIN_DB) {
        self->Kind = FileKind::Database;
    } else if (flags & SQLITE_OPEN_MAIN_JOURNAL) {
        self->Kind = FileKind::Journal;
    }
    const int rc = LowerVfs(vfs)->xOpen(LowerVfs(vfs), name, self->Real, flags, outFlags);
    if (self->Real->pMethods == nullptr) {
        self->~CodecFile();
        file->pMethods = nullptr;
        return rc;
    }
    file->pMethods = MethodsOfVersion(self->Real->pMethods->iVersion);
    if (self->Kind == FileKind::Database && CodecOnOpen != nullptr) self->PageCodec = CodecOnOpen();
    return rc;
}

}  // namespace

CodecVfs::CodecVfs(const char* name, sqlite3_vfs* lower) {
    MakeForwardedVfs(vfs_, name, lower, sizeof(CodecFile));
    vfs_.Vfs.xOpen = Open;
}

bool IsCodecVfs(const sqlite3_vfs* vfs) {
    return vfs != nullptr && vfs->xOpen == Open;
}

bool IsCodecCapableFile(sqlite3_file* file) {
    return DatabaseFile(file) != nullptr;
}

Codec* FileCodec(sqlite3_file* file) {
    CodecFile* database = DatabaseFile(file);
    return database != nullptr ? database->PageCodec.get() : nullptr;
}

void InstallCodec(sqlite3_file* file, std::unique_ptr<Codec> codec) {
    if (CodecFile* database = DatabaseFile(file)) {
        database->PageCodec = std::move(codec);
        database->PageSize = 0;  // the header is read under the new codec
    }
}

void SetCodecOnOpen(OpenedCodecMaker maker) {
    CodecOnOpen = maker;
}

// The engine's instance: made over the platform VFS at the first
// initialisation and kept for the process (the engine may still use it while
// other objects are destroyed at exit).
extern "C" int zelCodecVfsRegister(void) {
    static sqlite3_vfs* Platform = nullptr;
    alignas(CodecVfs) static unsigned char Storage[sizeof(CodecVfs)];
    static CodecVfs* Instance = nullptr;
    sqlite3_vfs* current = sqlite3_vfs_find(nullptr);
    if (Instance != nullptr && current == Instance->Vfs()) return SQLITE_OK;
    if (Instance == nullptr) {
        if (current == nullptr) return SQLITE_ERROR;
        Platform = current;
        Instance = new (Storage) CodecVfs(kCodecVfsName, Platform);
    }
    return sqlite3_vfs_register(Instance->Vfs(), 1);
}

extern "C" void zelCodecDatabaseOpened(sqlite3_file* file) {
    if (CodecFile* database = DatabaseFile(file)) database->EngineReaches = true;
}

extern "C" int zelFileIsEncrypted(sqlite3_file* file) {
    return TransformingCodec(DatabaseFile(file)) != nullptr;
}

static_assert(ZEL_PAGES_AHEAD == kAesNiChains,
              "the engine offers as many pages as the cipher encrypts at once");

extern "C" void zelCodecEncryptAhead(sqlite3_file* file, int pageSize, const void* const* pages,
                                     const unsigned int* pageNumbers, int count) {
    CodecFile* self = DatabaseFile(file);
    Codec* codec = TransformingCodec(self);
    if (codec == nullptr || self->PageSize != pageSize) return;
    codec->EncodeAhead(reinterpret_cast<const unsigned char* const*>(pages), pageNumbers, count,
                       pageSize);
}

// ---- the write-ahead log's frames ---------------------------------------------
// The engine's log finds the codec VFS's database file below its database
// file once, when it opens, as a journal does, and hands it back with every
// frame: the frames stand under the codec in force at each call (none: plain).

extern "C" sqlite3_file* zelCodecLogFile(sqlite3_file* database) {
    CodecFile* found = DatabaseFile(database);
    return found != nullptr ? &found->Base : nullptr;
}

extern "C" const void* zelCodecFrameImage(sqlite3_file* file, unsigned int pageNumber,
                                          const void* page, int pageSize) {
    Codec* codec = TransformingCodec(Self(file));
    if (codec == nullptr) return page;
    return codec->EncodeWrite(static_cast<const unsigned char*>(page), pageNumber, pageSize, false);
}

extern "C" int zelCodecFrameRead(sqlite3_file* file, unsigned int pageNumber, void* page,
                                 int pageSize, int ownTransaction) {
    Codec* codec = TransformingCodec(Self(file));
    if (codec == nullptr) return SQLITE_OK;
    auto* data = static_cast<unsigned char*>(page);
    const bool decoded = ownTransaction ? codec->DecodeWritten(pageNumber, data, pageSize)
                                        : codec->DecodeRead(pageNumber, data, pageSize);
    return decoded ? SQLITE_OK : SQLITE_IOERR_READ;
}

extern "C" int zelCodecFrameToDatabase(sqlite3_file* file, unsigned int pageNumber, void* page,
                                       int pageSize) {
    Codec* codec = TransformingCodec(Self(file));
    if (codec == nullptr) return SQLITE_OK;
    return codec->DecodeToStore(pageNumber, static_cast<unsigned char*>(page), pageSize)
               ? SQLITE_OK
               : SQLITE_IOERR_READ;
}

extern "C" int zelCodecWriteStored(sqlite3_file* file, const void* image, int amount,
                                   long long offset) {
    CodecFile* self = Self(file);
    if (TransformingCodec(self) == nullptr) return SQLITE_NOTFOUND;
    return self->Real->pMethods->xWrite(self->Real, image, amount, offset);
}

extern "C" void zelCodecFramesAhead(sqlite3_file* file, int pageSize, const void* const* pages,
                                    const unsigned int* pageNumbers, int count) {
    Codec* codec = TransformingCodec(Self(file));
    if (codec == nullptr) return;
    codec->EncodeAhead(reinterpret_cast<const unsigned char* const*>(pages), pageNumbers, count,
                       pageSize);
}
