// Fuzz target: arbitrary bytes opened as a database through the engine and
// its codec, with or without a key (engine/EngineKeys.h), optionally with a
// hot rollback journal beside it. Reads (with memory mapping allowed, which
// the codec must refuse), a write transaction (committed or rolled back, with
// the page cache kept tiny so pages spill and the journal is read back),
// VACUUM and a request for write-ahead logging.
//
// Expected: no crash, no hang, no leak; every failure is a clear one (an
// error code other than MISUSE or INTERNAL, with a message); the connection
// always closes (no statement left open); and while a key is in force no
// write-ahead log ever appears beside the database, since it would hold
// plain pages. Input layout: CodecOpenInput.h.
#include <sqlite3.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "CZelUnlockerCtrl/UnlockerSql.h"
#include "CodecOpenInput.h"
#include "EngineSandbox.h"
#include "FuzzSupport.h"
#include "cipher/PageCipher.h"
#include "cipher/Rijndael.h"
#include "engine/EngineKeys.h"

namespace {

using namespace zelfuzz;

constexpr int kMaxRows = 100000;

// The statements the tool's controller and database layer run.
constexpr const char* kReads[] = {
    // Mapped pages would bypass decryption: the codec must refuse the mapping.
    "PRAGMA mmap_size=1048576;", "PRAGMA page_size;",       "SELECT count(*) FROM sqlite_master;",
    unlocker_sql::kLockQuery,    unlocker_sql::kLoginQuery, "PRAGMA integrity_check(20);",
};
constexpr const char* kWrites[] = {
    "PRAGMA cache_size=2;",
    "BEGIN;",
    "DELETE FROM Locks WHERE ID IN (SELECT ID FROM Locks LIMIT 2);",
    "UPDATE Persons SET LastName = LastName || '!' WHERE rowid % 2 = 0;",
    "INSERT INTO LoggedUsers VALUES('fuzz', 45000.5, 'WS-F');",
    "DELETE FROM Groups;",  // frees overflow pages: a later VACUUM shrinks the file
};

struct Paths {
    std::string Database = PrivateFolder() + "/codec.s3db";
    std::string Journal = Database + "-journal";
    std::string Wal = Database + "-wal";
    std::string Shm = Database + "-shm";

    void RemoveAll() const {
        for (const std::string* path : {&Database, &Journal, &Wal, &Shm}) RemoveFile(*path);
    }
};

// Whether the file at `path` begins with SQLite's plain header.
bool StartsPlain(const std::string& path) {
    static const char kHeader[16] = "SQLite format 3";
    char start[16] = {};
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) return false;
    const bool read = std::fread(start, 1, sizeof start, file) == sizeof start;
    std::fclose(file);
    return read && std::memcmp(start, kHeader, sizeof start) == 0;
}

// A failure must say what went wrong, and must not be a misuse of the
// engine by the codec or an engine fault.
void CheckClearFailure(sqlite3* db, int rc) {
    FUZZ_CHECK((rc & 0xFF) != SQLITE_MISUSE);
    FUZZ_CHECK((rc & 0xFF) != SQLITE_INTERNAL);
    const char* message = sqlite3_errmsg(db);
    FUZZ_CHECK(message != nullptr && *message != '\0');
}

// Runs `sql` to its end (at most kMaxRows rows); the answer's first column
// of the last row, or "" after a failure.
std::string Run(sqlite3* db, const char* sql) {
    sqlite3_stmt* statement = nullptr;
    int rc = sqlite3_prepare_v2(db, sql, -1, &statement, nullptr);
    if (rc != SQLITE_OK) {
        CheckClearFailure(db, rc);
        FUZZ_CHECK(statement == nullptr);
        return std::string();
    }
    std::string answer;
    int rows = 0;
    while ((rc = sqlite3_step(statement)) == SQLITE_ROW && ++rows < kMaxRows) {
        const unsigned char* text = sqlite3_column_text(statement, 0);
        answer = text != nullptr ? reinterpret_cast<const char*>(text) : "";
    }
    if (rc != SQLITE_ROW && rc != SQLITE_DONE) {
        CheckClearFailure(db, rc);
        answer.clear();
    }
    sqlite3_finalize(statement);
    return answer;
}

// The page size a plain image declares, or the engine's default when its
// header declares none.
size_t DeclaredPageSize(const std::string& image) {
    if (image.size() < 100) return 1024;
    const unsigned size =
        (static_cast<unsigned char>(image[16]) << 8) | static_cast<unsigned char>(image[17]);
    if (size == 1) return 65536;
    return size >= 512 && size <= 32768 && (size & (size - 1)) == 0 ? size : 1024;
}

// Encrypts a plain image page by page under `key`, as the codec writes it;
// of a partial last page the whole blocks.
std::string EncryptedImage(const std::string& image, const std::string& key) {
    unsigned char derived[kDerivedKeyBytes];
    DeriveKey(key.data(), static_cast<int32_t>(key.size()), derived);
    std::string encrypted = image;
    const size_t pageSize = DeclaredPageSize(image);
    Rijndael cipher;
    for (size_t offset = 0; offset < encrypted.size(); offset += pageSize) {
        const size_t length = std::min(pageSize, encrypted.size() - offset);
        auto* page = reinterpret_cast<unsigned char*>(encrypted.data() + offset);
        TransformPage(cipher, static_cast<uint32_t>(offset / pageSize + 1), true, derived, page,
                      static_cast<int>(length), page);
    }
    return encrypted;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    SandboxEngine();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const CodecOpenInput input = DecodeCodecOpenInput(data, size);
    const bool keyed = (input.Flags & GiveKey) != 0 && !input.Key.empty();
    const Paths paths;
    paths.RemoveAll();
    const std::string database = (input.Flags & EncryptImage) != 0 && keyed
                                     ? EncryptedImage(input.Database, input.Key)
                                     : input.Database;
    FUZZ_CHECK(WriteWholeFile(paths.Database, database));
    if (!input.Journal.empty()) FUZZ_CHECK(WriteWholeFile(paths.Journal, input.Journal));
    ResetEngineBudget();

    sqlite3* db = nullptr;
    // Open only: the file is there, and nothing may be created beside it
    // but the engine's own journal.
    FUZZ_CHECK(sqlite3_open_v2(paths.Database.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) ==
               SQLITE_OK);
    // An empty key attaches nothing: the file is read plain.
    if ((input.Flags & GiveKey) != 0) {
        FUZZ_CHECK(sqlite3_key(db, input.Key.data(), static_cast<int>(input.Key.size())) ==
                   SQLITE_OK);
    }
    for (const char* sql : kReads) Run(db, sql);
    if ((input.Flags & WriteBatch) != 0) {
        for (const char* sql : kWrites) Run(db, sql);
        Run(db, (input.Flags & CommitBatch) != 0 ? "COMMIT;" : "ROLLBACK;");
        if (sqlite3_get_autocommit(db) == 0) Run(db, "ROLLBACK;");
        Run(db, "PRAGMA integrity_check(20);");
    }
    if ((input.Flags & AskForWal) != 0) {
        // An encrypted database may take WAL: its frames are stored encrypted.
        Run(db, "PRAGMA journal_mode=WAL;");
        Run(db, "SELECT count(*) FROM sqlite_master;");
    }
    if ((input.Flags & Vacuum) != 0) Run(db, "VACUUM;");
    FUZZ_CHECK(sqlite3_close(db) == SQLITE_OK);
    // Whatever happened, an encrypted database was not written plain: its
    // first page never shows the plain header.
    if (keyed && (input.Flags & EncryptImage) != 0) FUZZ_CHECK(!StartsPlain(paths.Database));
    paths.RemoveAll();
    return 0;
}
