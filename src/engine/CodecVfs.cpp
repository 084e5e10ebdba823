#include "engine/CodecVfs.h"

#include <cstdint>
#include <cstring>
#include <mutex>
#include <new>
#include <utility>

#include "engine/Codec.h"
#include "engine/DatabasePages.h"
#include "engine/EngineGlue.h"
#include "engine/ForwardingVfs.h"
#include "engine/JournalRecords.h"
#include "engine/KeyPragmas.h"

#ifdef ZEL_SUITE_ENCRYPTION
// Defined only in the encrypted testfixture of SQLite's test suite
// (tests/sqlite-suite): the codec every database file opened gets there.
std::unique_ptr<Codec> SuiteCodec();
#endif

namespace {

enum class FileKind { Database, Journal, SuperJournal, Other };

// The codec VFS's file object: the engine's base and the lower VFS's file
// (stored after this object) first, as every stacked file.
struct CodecFile : StackedFile {
    FileKind Kind = FileKind::Other;   // what the engine opened
    CodecFile* Database = nullptr;     // journal: the database file it belongs to
    std::unique_ptr<Codec> PageCodec;  // database: its codec, if any (owned)
    sqlite3** Connection = nullptr;    // database: where the engine keeps its connection
    int PageSize = 0;                  // database: its page size as last seen in page 1, 0 unknown
    std::unique_ptr<char[]> Name;      // database: a copy of the name it was opened under
    std::uintptr_t OpenedAt = 0;       // database: that name's address
    bool Listed = false;               // database: in the list of open databases
    bool EngineEncryptsLog = false;    // database: the engine above found it for its log
    CodecFile* NextOpened = nullptr;
    CodecFile* PreviousOpened = nullptr;
    JournalClassifier Records{zelEngineLockPage};  // journal: which call is which
    uint32_t ChecksumDelta[2] = {};  // journal: per direction, encrypted minus plain image sum
};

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

// Super-journals this thread holds open. The engine opens a super-journal,
// then, while it is open and on the same thread, each journal it lists (with
// the super-journal flag too, read-only) to see whether one still needs it.
thread_local int OpenSuperJournalsOnThread = 0;

void SuperJournalClosed() {
    --OpenSuperJournalsOnThread;
}

// ---- open database files ----------------------------------------------------

// The journal (or log) of a database is the file the database's name names
// with "-journal" (or "-wal") appended; the engine's pager opens it under a
// name it keeps in its own allocation after the database's name and its URI
// parameters. So the database of a journal is the open database file of that
// name whose name lies nearest below the journal's name. Names are compared as
// text only within their own bounds (the database's as copied at its open), and
// otherwise by address: a VFS stacked above may open files under names of its
// own, which have no such layout, and nothing around them is read. A VFS above
// that passes the engine's names through (a crash-simulating disk) finds its
// journals tied to their databases just as the engine's own opens do, so that
// a journal it leaves reads back under the same codec.
// Trivially destructible: files may still close while the process exits.
std::mutex OpenDatabasesMutex;
CodecFile* OpenDatabases = nullptr;

// Lists an opened database file under (a copy of) `name`; false without
// memory.
bool AddOpenDatabase(CodecFile* database, const char* name) {
    const std::size_t length = std::strlen(name);
    database->Name.reset(new (std::nothrow) char[length + 1]);
    if (database->Name == nullptr) return false;
    std::memcpy(database->Name.get(), name, length + 1);
    database->OpenedAt = reinterpret_cast<std::uintptr_t>(name);
    std::lock_guard<std::mutex> lock(OpenDatabasesMutex);
    database->Listed = true;
    database->NextOpened = OpenDatabases;
    if (OpenDatabases != nullptr) OpenDatabases->PreviousOpened = database;
    OpenDatabases = database;
    return true;
}

void RemoveOpenDatabase(CodecFile* database) {
    std::lock_guard<std::mutex> lock(OpenDatabasesMutex);
    if (database->PreviousOpened != nullptr)
        database->PreviousOpened->NextOpened = database->NextOpened;
    else if (OpenDatabases == database)
        OpenDatabases = database->NextOpened;
    if (database->NextOpened != nullptr)
        database->NextOpened->PreviousOpened = database->PreviousOpened;
    database->NextOpened = database->PreviousOpened = nullptr;
    database->Listed = false;
}

// The open database file whose journal (`suffix` "-journal") or log ("-wal")
// is opened as `name`, or null.
CodecFile* DatabaseOf(const char* name, const char* suffix) {
    if (name == nullptr) return nullptr;
    const std::size_t length = std::strlen(name);
    const std::size_t suffixLength = std::strlen(suffix);
    if (length <= suffixLength || std::strcmp(name + length - suffixLength, suffix) != 0)
        return nullptr;
    const std::size_t baseLength = length - suffixLength;
    const auto at = reinterpret_cast<std::uintptr_t>(name);
    std::lock_guard<std::mutex> lock(OpenDatabasesMutex);
    CodecFile* nearest = nullptr;
    for (CodecFile* database = OpenDatabases; database != nullptr;
         database = database->NextOpened) {
        if (database->OpenedAt >= at ||
            (nearest != nullptr && database->OpenedAt <= nearest->OpenedAt))
            continue;
        const char* base = database->Name.get();
        if (std::strncmp(base, name, baseLength) == 0 && base[baseLength] == '\0')
            nearest = database;
    }
    return nearest;
}

// ---- io methods -------------------------------------------------------------

int Close(sqlite3_file* file) {
    CodecFile* self = Self(file);
    const int rc = self->Real->pMethods->xClose(self->Real);
    if (self->Kind == FileKind::SuperJournal) SuperJournalClosed();
    if (self->Listed) RemoveOpenDatabase(self);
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
    const int rc = Self(file)->Real->pMethods->xLock(Self(file)->Real, level);
    if (rc == SQLITE_OK) NoteLock(Self(file), level);
    return rc;
}

int Unlock(sqlite3_file* file, int level) {
    NoteLock(Self(file), level);
    return Self(file)->Real->pMethods->xUnlock(Self(file)->Real, level);
}

int FileControl(sqlite3_file* file, int op, void* arg) {
    CodecFile* self = Self(file);
    if (self->Kind == FileKind::Database) {
        if (op == SQLITE_FCNTL_PDB) self->Connection = static_cast<sqlite3**>(arg);
        if (op == ZEL_FCNTL_CODEC_FILE) {
            // Asked by the engine's log through every VFS stacked above: from
            // now on its frames are transformed under this file's codec.
            self->EngineEncryptsLog = true;
            *static_cast<sqlite3_file**>(arg) = file;
            return SQLITE_OK;
        }
        if (op == SQLITE_FCNTL_PRAGMA) {
            sqlite3* db = FileConnection(file);
            void* btree = nullptr;
            const bool mainDatabase = zelEngineDatabaseFile(db, 0, &btree) == file;
            char** args = static_cast<char**>(arg);
            const int rc = AnswerKeyPragma(db, mainDatabase, args);
            // Answered without a result: SQLITE_NOTFOUND (not passed below)
            // lets the engine treat it as a pragma it does not know, a
            // statement without result columns. SQLITE_OK would give the
            // statement one column without a name, which drivers reject.
            if (rc == SQLITE_OK && args[0] == nullptr) return SQLITE_NOTFOUND;
            if (rc != SQLITE_NOTFOUND) return rc;
        }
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

// The log's index is mapped through the database file. An engine above that
// did not find this file's codec (a VFS between them that does not pass
// file controls down) would write plain frames: it gets no log.
int ShmMap(sqlite3_file* file, int region, int size, int extend, void volatile** out) {
    CodecFile* self = Self(file);
    if (self->Kind == FileKind::Database && !self->EngineEncryptsLog &&
        TransformingCodec(self) != nullptr) {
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

bool IsShimFile(sqlite3_file* file) {
    return file != nullptr &&
           (file->pMethods == MethodsOfVersion(1) || file->pMethods == MethodsOfVersion(2) ||
            file->pMethods == MethodsOfVersion(3));
}

// The codec VFS's database file behind `file`, the object the engine holds
// for a database, or null.
CodecFile* DatabaseFile(sqlite3_file* file) {
    if (!IsShimFile(file)) return nullptr;
    return Self(file)->Kind == FileKind::Database ? Self(file) : nullptr;
}

// ---- vfs methods ------------------------------------------------------------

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

// A hot journal names the super-journal of its commit, and once the journal is
// rolled back the engine removes that file unless a journal it lists still
// names it. The name is read from the journal, which anyone who can write the
// database's folder can write: only a file named as the engine names
// super-journals is opened as one, so that a journal cannot have the engine
// remove any other file. The journals a super-journal lists are opened
// read-only while it is open on this thread, and never removed on this path.
bool SuperJournalOpenAllowed(const char* name, int flags) {
    if (IsEngineSuperJournalName(name)) return true;
    return OpenSuperJournalsOnThread > 0 && (flags & SQLITE_OPEN_READONLY) != 0 &&
           (flags & (SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_DELETEONCLOSE)) == 0;
}

int Open(sqlite3_vfs* vfs, sqlite3_filename name, sqlite3_file* file, int flags, int* outFlags) {
    file->pMethods = nullptr;
    const bool superJournal = (flags & SQLITE_OPEN_SUPER_JOURNAL) != 0;
    if (superJournal && !SuperJournalOpenAllowed(name, flags)) return SQLITE_CANTOPEN;
    CodecFile* database = nullptr;
    if (flags & SQLITE_OPEN_MAIN_JOURNAL) database = DatabaseOf(name, "-journal");
    if (flags & SQLITE_OPEN_WAL) database = DatabaseOf(name, "-wal");
    // A write-ahead log of an encrypted database whose engine did not find
    // its codec would receive plain pages.
    if ((flags & SQLITE_OPEN_WAL) && TransformingCodec(database) != nullptr &&
        !database->EngineEncryptsLog)
        return SQLITE_NOTADB;
    auto* self = new (file) CodecFile{};  // storage: the engine's szOsFile bytes
    self->Real = reinterpret_cast<sqlite3_file*>(reinterpret_cast<char*>(file) + kRealOffset);
    self->Real->pMethods = nullptr;
    if (flags & SQLITE_OPEN_MAIN_DB) {
        self->Kind = FileKind::Database;
    } else if (flags & SQLITE_OPEN_MAIN_JOURNAL) {
        self->Kind = FileKind::Journal;
        self->Database = database;
    }
    const int rc = LowerVfs(vfs)->xOpen(LowerVfs(vfs), name, self->Real, flags, outFlags);
    if (self->Real->pMethods == nullptr) {
        self->~CodecFile();
        file->pMethods = nullptr;
        return rc;
    }
    if (superJournal && IsEngineSuperJournalName(name)) {
        self->Kind = FileKind::SuperJournal;
        ++OpenSuperJournalsOnThread;
    }
    if (self->Kind == FileKind::Database && name != nullptr && !AddOpenDatabase(self, name)) {
        self->Real->pMethods->xClose(self->Real);
        self->~CodecFile();
        file->pMethods = nullptr;
        return SQLITE_NOMEM;
    }
    file->pMethods = MethodsOfVersion(self->Real->pMethods->iVersion);
#ifdef ZEL_SUITE_ENCRYPTION
    if (self->Kind == FileKind::Database) self->PageCodec = SuiteCodec();
#endif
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

sqlite3* FileConnection(sqlite3_file* file) {
    CodecFile* database = DatabaseFile(file);
    if (database == nullptr || database->Connection == nullptr) return nullptr;
    return *database->Connection;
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
// file once, when it opens, and hands it back with every frame: the frames
// stand under the codec in force at each call (none: plain).

extern "C" sqlite3_file* zelCodecLogFile(sqlite3_file* database) {
    sqlite3_file* found = nullptr;
    if (database == nullptr || database->pMethods == nullptr) return nullptr;
    if (database->pMethods->xFileControl(database, ZEL_FCNTL_CODEC_FILE, &found) != SQLITE_OK)
        return nullptr;
    return DatabaseFile(found) != nullptr ? found : nullptr;
}

extern "C" const void* zelCodecFrameImage(sqlite3_file* file, unsigned int pageNumber,
                                          const void* page, int pageSize) {
    Codec* codec = TransformingCodec(DatabaseFile(file));
    if (codec == nullptr) return page;
    return codec->EncodeWrite(static_cast<const unsigned char*>(page), pageNumber, pageSize, false);
}

extern "C" int zelCodecFrameRead(sqlite3_file* file, unsigned int pageNumber, void* page,
                                 int pageSize, int ownTransaction) {
    Codec* codec = TransformingCodec(DatabaseFile(file));
    if (codec == nullptr) return SQLITE_OK;
    auto* data = static_cast<unsigned char*>(page);
    const bool decoded = ownTransaction ? codec->DecodeWritten(pageNumber, data, pageSize)
                                        : codec->DecodeRead(pageNumber, data, pageSize);
    return decoded ? SQLITE_OK : SQLITE_IOERR_READ;
}

extern "C" int zelCodecFrameToDatabase(sqlite3_file* file, unsigned int pageNumber, void* page,
                                       int pageSize) {
    Codec* codec = TransformingCodec(DatabaseFile(file));
    if (codec == nullptr) return SQLITE_OK;
    return codec->DecodeToStore(pageNumber, static_cast<unsigned char*>(page), pageSize)
               ? SQLITE_OK
               : SQLITE_IOERR_READ;
}

extern "C" int zelCodecWriteStored(sqlite3_file* file, const void* image, int amount,
                                   long long offset) {
    CodecFile* self = DatabaseFile(file);
    if (TransformingCodec(self) == nullptr) return SQLITE_NOTFOUND;
    return self->Real->pMethods->xWrite(self->Real, image, amount, offset);
}

extern "C" void zelCodecFramesAhead(sqlite3_file* file, int pageSize, const void* const* pages,
                                    const unsigned int* pageNumbers, int count) {
    Codec* codec = TransformingCodec(DatabaseFile(file));
    if (codec == nullptr) return;
    codec->EncodeAhead(reinterpret_cast<const unsigned char* const*>(pages), pageNumbers, count,
                       pageSize);
}
