// zel-fuzz-seeds FOLDER: writes the seed corpus of every fuzz target into
// FOLDER/<target>/, made here from scratch through the project's own engine
// and codec: product databases (plain, encrypted, other page sizes, in
// write-ahead-log mode, with views and triggers), a database caught in the
// middle of a transaction with its hot journal, cipher inputs and command
// lines. The same run always writes the same files. Exits 1 on any failure.
#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "CZelUnlockerCtrl/ProductSchema.h"
#include "CodecOpenInput.h"
#include "engine/EngineKeys.h"
#include "support/CraftedJournal.h"

namespace {

using zelfuzz::CodecOpenInput;

// Encrypts the scratch databases and is also written into each codec input, so a seed's key field
// matches the image beside it.
const std::string kKey = "fuzz-key";

// Names in UTF-8 and in Latin-1, a NULL name, a lock ID held twice, a login
// with an empty user name, one without a user.
constexpr char kRows[] =
    "INSERT INTO Persons VALUES (1, 'Anna', 'Berg'), (2, 'J\xC3\xB6rg', '\xC3\x96hman'),"
    "  (3, 'Liisa', NULL), (4, 'M\xE4rt', 'Kask');"
    "INSERT INTO Users VALUES ('anna', 1), ('joerg', 2), ('', 3), ('mart', 4);"
    "INSERT INTO Locks VALUES (1, 'WS-1', 45000.25), (3, 'WS-2', 45001.5), (3, 'WS-3', 45002.0),"
    "  (4, NULL, 45003.75);"
    "INSERT INTO LoggedUsers VALUES ('anna', 45000.5, 'WS-1'), ('', 45001.0, 'WS-2'),"
    "  ('mart', 45002.5, NULL), ('ghost', 45003.0, 'WS-9');";

// Enough rows for a few dozen pages, and text long enough for overflow pages.
constexpr char kManyRows[] =
    "WITH RECURSIVE n(i) AS (SELECT 10 UNION ALL SELECT i + 1 FROM n WHERE i < 200)"
    " INSERT INTO Persons SELECT i, 'First' || i, printf('%.*c', i % 50 + 5, 'x') FROM n;"
    "INSERT INTO Locks SELECT ID, 'WS-' || ID, 45000 + ID FROM Persons WHERE ID % 3 = 0;"
    "INSERT INTO Groups VALUES (1, printf('%.*c', 12000, 'g'));";

// Leaves through std::exit, which destroys no local objects: an open Connection is not closed and
// the scratch folder stays until the next run clears it.
[[noreturn]] void Fail(const std::string& what) {
    std::fprintf(stderr, "zel-fuzz-seeds: %s\n", what.c_str());
    std::exit(1);
}

// A file that cannot be opened reads as an empty string rather than failing; MidTransaction
// depends on that to notice a missing journal.
std::string ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void WriteSeed(const std::filesystem::path& folder, const std::string& name,
               const std::string& bytes) {
    std::filesystem::create_directories(folder);
    std::ofstream out(folder / name, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // A failed open leaves the stream in a failed state and makes the write fail too, so this one
    // check also reports a path that could not be opened.
    if (!out) Fail("cannot write " + (folder / name).string());
}

// Owns one SQLite handle for the length of a scope. Copying is deleted because two owners would
// close the same handle twice.
class Connection {
  public:
    Connection(const std::string& path, const std::string& key) {
        if (sqlite3_open(path.c_str(), &db_) != SQLITE_OK) Fail("cannot open " + path);
        // The key has to be set before the first statement touches the file. An empty key skips
        // the call and leaves the database plain.
        if (!key.empty()) sqlite3_key(db_, key.data(), static_cast<int>(key.size()));
    }
    ~Connection() { sqlite3_close(db_); }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // Takes several statements in one string; SQLite stops at the first one that fails, and that
    // ends the program.
    void Exec(const std::string& sql) {
        char* error = nullptr;
        if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
            // The text is copied before sqlite3_free releases the buffer it lives in, and SQLite
            // may leave the pointer null.
            const std::string message = error != nullptr ? error : "?";
            sqlite3_free(error);
            Fail(message + " in: " + sql);
        }
    }

  private:
    sqlite3* db_ = nullptr;
};

// A database made by `sql` under `key` (none: plain), as the bytes of its file.
std::string Database(const std::filesystem::path& scratch, const std::string& sql,
                     const std::string& key = std::string()) {
    const std::string path = (scratch / "seed.s3db").string();
    // Starts from no file, so tables left by an earlier call cannot collide with this SQL.
    // Removing an absent file is not an error.
    std::filesystem::remove(path);
    {
        // The inner scope closes the connection before the file is read. In write-ahead-log mode
        // this matters most: the last close moves the logged pages into the main file, and without
        // it the bytes read below could lack them.
        Connection db(path, key);
        db.Exec(sql);
    }
    std::string bytes = ReadBytes(path);
    std::filesystem::remove(path);
    return bytes;
}

// Both members must come from the same moment of the same transaction, since the journal holds the
// old content of pages changed in exactly this image.
struct CaughtTransaction {
    std::string Database;
    std::string Journal;
};

// The files of a database in the middle of a write transaction whose pages
// already spilled into the file: as a crash would leave them, with a hot
// journal that restores the state before the transaction.
CaughtTransaction MidTransaction(const std::filesystem::path& scratch, const std::string& key) {
    const std::string path = (scratch / "caught.s3db").string();
    std::filesystem::remove(path);
    CaughtTransaction caught;
    {
        Connection db(path, key);
        // Runs outside BEGIN, so these rows are committed and form the state the journal leads
        // back to.
        db.Exec(std::string(kProductSchema) + kRows + kManyRows);
        // A cache of two pages cannot hold what the UPDATE and DELETE change, so SQLite has to
        // write dirty pages to the file before any commit. It syncs the journal first, which is
        // what makes the pair recoverable.
        db.Exec(
            "PRAGMA cache_size=2; BEGIN; UPDATE Persons SET LastName = LastName || '!';"
            "DELETE FROM Locks WHERE ID > 20;");
        // Both copies are taken while the transaction is still open; a commit or rollback would
        // finish with the journal and leave nothing to catch.
        caught.Database = ReadBytes(path);
        caught.Journal = ReadBytes(path + "-journal");
        // Ends the transaction only after the copies exist, so the scratch database is settled
        // before it is closed and deleted.
        db.Exec("ROLLBACK;");
    }
    std::filesystem::remove(path);
    if (caught.Journal.empty()) Fail("no journal caught");
    return caught;
}

// Joins with a zero byte between words and none at the end: {"locks", "--help"} becomes 5 + 1 + 6
// = 12 bytes. The flag, rather than a test for an empty result, keeps the separator after an empty
// first word.
std::string Words(std::initializer_list<const char*> words) {
    std::string joined;
    bool first = true;
    for (const char* word : words) {
        if (!first) joined += '\0';
        joined += word;
        first = false;
    }
    return joined;
}

void ControllerSeeds(const std::filesystem::path& out, const std::filesystem::path& scratch) {
    const std::string product = std::string(kProductSchema) + kRows;
    WriteSeed(out, "product", Database(scratch, product));
    WriteSeed(out, "product-4k-pages", Database(scratch, "PRAGMA page_size=4096;" + product));
    WriteSeed(out, "product-many", Database(scratch, product + kManyRows));
    // Journal mode WAL is recorded in the database header, so the single file still asks for a log
    // when it is opened.
    WriteSeed(out, "product-wal", Database(scratch, "PRAGMA journal_mode=WAL;" + product));
    // The trigger is created after the rows, so Change_Log starts empty and gains a row only when
    // something later deletes from Locks.
    WriteSeed(
        out, "product-change-log",
        Database(scratch,
                 product + "CREATE TABLE Change_Log(ID INTEGER PRIMARY KEY, TableName TEXT,"
                           " TableID INTEGER, Event TEXT, TimeStamp REAL);"
                           "CREATE TRIGGER Locks_trigger_delete AFTER DELETE ON Locks FOR EACH ROW"
                           " BEGIN INSERT INTO Change_Log (TableName, TableID, Event, TimeStamp)"
                           " VALUES('Locks', OLD.ID, 'D', julianday('now')); END;"));
    // The views offer the usual column names but have no INSTEAD OF triggers, so reading them
    // works while a DELETE on them is refused by SQLite.
    WriteSeed(out, "views-instead-of-tables",
              Database(scratch,
                       "CREATE TABLE P (ID INTEGER, F TEXT, L TEXT);"
                       "INSERT INTO P VALUES (1, 'Anna', 'Berg');"
                       "CREATE VIEW Persons AS SELECT ID, F AS FirstName, L AS LastName FROM P;"
                       "CREATE VIEW Locks AS SELECT ID, 'WS' AS ComputerID, 1.5 AS LockDateTime"
                       " FROM P;"));
    WriteSeed(out, "unrelated-tables", Database(scratch, "CREATE TABLE Notes (t TEXT);"));
    // Only the file's bytes are stored; the key is not part of this seed.
    WriteSeed(out, "encrypted-product", Database(scratch, product, kKey));
    WriteSeed(out, "empty-file", std::string());
    WriteSeed(out, "text-file", "These are notes, not a database.\n");
}

void CodecSeeds(const std::filesystem::path& out, const std::filesystem::path& scratch) {
    using namespace zelfuzz;
    const std::string product = std::string(kProductSchema) + kRows;
    const std::string encrypted = Database(scratch, product, kKey);
    const std::string plain = Database(scratch, product);
    // The key is stored whatever the flags say, so a seed without GiveKey still carries it and
    // differs from its keyed twin only in the flags byte.
    auto seed = [&](const std::string& name, uint8_t flags, const std::string& database,
                    const std::string& journal = std::string()) {
        WriteSeed(out, name, EncodeCodecOpenInput(CodecOpenInput{flags, kKey, journal, database}));
    };
    seed("encrypted-commit", GiveKey | WriteBatch | CommitBatch, encrypted);
    seed("encrypted-rollback", GiveKey | WriteBatch, encrypted);
    seed("encrypted-vacuum", GiveKey | Vacuum,
         Database(scratch, "PRAGMA page_size=4096;" + product + kManyRows, kKey));
    seed("encrypted-shrinks", GiveKey | WriteBatch | CommitBatch | Vacuum,
         Database(scratch, product + kManyRows, kKey));
    seed("encrypted-asks-for-wal", GiveKey | AskForWal, encrypted);
    seed("plain-image-encrypted-here", GiveKey | EncryptImage | WriteBatch | CommitBatch, plain);
    seed("plain-image-512-pages", GiveKey | EncryptImage,
         Database(scratch, "PRAGMA page_size=512;" + product));
    const CaughtTransaction caughtEncrypted = MidTransaction(scratch, kKey);
    // Image and journal are passed from one catch; mixing them with those of another call would
    // pair a journal with pages it does not describe.
    seed("encrypted-hot-journal", GiveKey, caughtEncrypted.Database, caughtEncrypted.Journal);
    const CaughtTransaction caughtPlain = MidTransaction(scratch, std::string());
    seed("plain-hot-journal", WriteBatch, caughtPlain.Database, caughtPlain.Journal);
    seed("plain-hot-journal-with-key", GiveKey, caughtPlain.Database, caughtPlain.Journal);
    seed("plain-with-key", GiveKey | WriteBatch, plain);
    seed("encrypted-without-key", WriteBatch | AskForWal, encrypted);
    seed("plain-asks-for-wal", AskForWal | WriteBatch | CommitBatch, plain);
    seed("empty-with-key", GiveKey | WriteBatch | CommitBatch, std::string());
    seed("journal-naming-absent-super-journal", 0, plain,
         CraftedJournal(static_cast<uint32_t>(plain.size() / 4096), 4096,
                        "absent.s3db-mj0123459AB"));
}

void CipherSeeds(const std::filesystem::path& keys, const std::filesystem::path& pages) {
    // Builds the layout the key derivation target reads: signed phrase length, RC4 key length,
    // four page number bytes, phrase, RC4 key, data. The lengths must match the strings, or later
    // fields shift.
    auto keySeed = [&](const std::string& name, int8_t length, const std::string& phrase,
                       const std::string& rc4Key, const std::string& data) {
        std::string bytes(1, static_cast<char>(length));
        bytes += static_cast<char>(rc4Key.size());
        // The explicit count of 4 keeps the zero bytes, at which a plain C string would end.
        bytes += std::string("\x01\x00\x00\x00", 4);
        WriteSeed(keys, name, bytes + phrase + rc4Key + data);
    };
    keySeed("empty", 0, "", "k", "");
    keySeed("short", 6, "secret", "Key", "Plaintext");
    // Exactly fills the 32-byte phrase block, so no padding byte is used; the next seed goes past
    // it and its last 8 phrase bytes must not count.
    keySeed("exactly-32", 32, std::string(32, 'p'), std::string(16, 'k'), std::string(64, 'd'));
    // An RC4 key of 255 bytes is the longest its one-byte length can express.
    keySeed("longer-than-32", 40, std::string(40, 'q'), std::string(255, 'r'), "attack at dawn");
    keySeed("zero-bytes-inside", 5, std::string("a\0b\0c", 5), std::string("\0", 1), "x");
    // For a length of zero or less the target reads no phrase bytes, so the RC4 key follows the
    // header directly, and -1 itself is passed on to the padding.
    keySeed("negative-length", -1, "", "key", "data");

    // Key and vector are exactly 32 and 16 bytes, which puts the selector at offset 48. A shorter
    // one would let the target take the selector and mode as key material.
    const std::string key = "0123456789abcdef0123456789ABCDEF";
    const std::string iv = "fedcba9876543210";
    auto cipherSeed = [&](const std::string& name, const std::string& rest) {
        WriteSeed(pages, name, key + iv + rest);
    };
    // Rijndael: selector 0, mode, flags (direction | key length << 2), data.
    cipherSeed("cbc-128-encrypt", std::string("\x00\x01\x00", 3) + std::string(48, 'a'));
    // Flags 0x09 give direction 9 & 1 = 1 and key length code 9 >> 2 = 2. The 37 data bytes are
    // two whole blocks plus 5 bytes that must stay untouched.
    cipherSeed("ecb-256-decrypt", std::string("\x00\x00\x09", 3) + std::string(37, 'b'));
    cipherSeed("cfb1-192", std::string("\x00\x02\x04", 3) + std::string(32, 'c'));
    // Mode 3 passes the target's remainder by 4 unchanged and is one above the highest valid mode,
    // so Init must answer InvalidMode.
    cipherSeed("invalid-mode", std::string("\x00\x03\x00", 3) + "dd");
    // Flags 0x30 set both 0x10 and 0x20, so key and vector are passed as null and the expected
    // answer is MissingKey.
    cipherSeed("no-key-no-iv", std::string("\x00\x01\x30", 3) + std::string(16, 'e'));
    // Page transform: selector 1, page number, size code, prefix, page.
    cipherSeed("page-1-of-1024", std::string("\x01\x01\x00\x00\x00\x01\x64\x00\x00\x00", 10) +
                                     std::string(1024, 'f'));
    // Size code 0x85 selects the odd lengths: 5 * 7 = 35 bytes, of which 32 are transformed and 3
    // must keep their fill.
    cipherSeed("page-odd-length",
               std::string("\x01\x07\x00\x00\x00\x85\x10\x00\x00\x00", 10) + std::string(40, 'g'));
}

// Derived key, AES key, initial vector, page number, page size code, two
// message lengths, then the page's filling.
void DifferentialSeeds(const std::filesystem::path& out) {
    // Three fields of 16 bytes each, joined without separators, so changing the length of one
    // moves everything after it.
    const std::string keys =
        "derived-key-0001"
        "aes-key-00000002"
        "initial-vector-3";
    auto seed = [&](const std::string& name, uint32_t page, int sizeCode, int first, int second,
                    const std::string& fill) {
        std::string bytes = keys;
        // Least significant byte first: page 2 becomes 02 00 00 00.
        for (int i = 0; i < 4; ++i) bytes += static_cast<char>(page >> (8 * i));
        bytes += static_cast<char>(sizeCode);
        bytes += static_cast<char>(first);
        bytes += static_cast<char>(second);
        WriteSeed(out, name, bytes + fill);
    };
    seed("page-1-of-512", 1, 0, 24, 16, "SQLite format 3");
    seed("page-2-of-4096-empty-messages", 2, 3, 0, 0, std::string(4096, 'a'));
    // The highest 32-bit page number, where adding one wraps to zero in unsigned arithmetic. A
    // message of 55 bytes is the longest that fits one MD5 block: 55 + 1 marker byte + 8 length
    // bytes = 64.
    seed("last-page-of-65536", 0xFFFFFFFF, 7, 55, 55, "short fill, repeated");
    seed("page-0-of-1024-one-block-messages", 0, 1, 55, 54, std::string(100, '\xFF'));
}

void CliSeeds(const std::filesystem::path& out) {
    WriteSeed(out, "locks", Words({"locks", "product.s3db"}));
    WriteSeed(out, "logins-json", Words({"--json", "logins", "product.s3db"}));
    // The last ID is negative and so begins like an option, with no "--" before it.
    WriteSeed(out, "remove-locks", Words({"remove-locks", "product.s3db", "1", "3", "-7"}));
    WriteSeed(out, "remove-logins-after-dashes",
              Words({"remove-logins", "product.s3db", "--", "-anna", "J\xC3\xB6rg"}));
    WriteSeed(out, "older-than", Words({"remove-locks", "--older-than", "3d", "db", "--dry-run"}));
    // The same option as in the seed above, with its value joined by "=" instead of given as a
    // separate word.
    WriteSeed(out, "older-than-joined", Words({"remove-logins", "db", "--older-than=12h"}));
    WriteSeed(out, "help", Words({"locks", "--help"}));
    WriteSeed(out, "version", Words({"--version"}));
    WriteSeed(out, "unknown-option", Words({"--colour", "locks", "db"}));
    // Eleven digits exceed the 32-bit range but would still fit in 64 bits.
    WriteSeed(out, "bad-id", Words({"remove-locks", "db", "99999999999"}));
    WriteSeed(out, "no-command", std::string());
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: zel-fuzz-seeds FOLDER\n");
        return 2;
    }
    const std::filesystem::path out = argv[1];
    const std::filesystem::path scratch = out / "scratch";
    // Deletes everything already in FOLDER, so seeds that are no longer generated do not linger;
    // never point it at a folder holding other files. It must run before the scratch folder is
    // created inside.
    std::filesystem::remove_all(out);
    std::filesystem::create_directories(scratch);
    ControllerSeeds(out / "controller_open", scratch);
    CodecSeeds(out / "codec_open", scratch);
    CipherSeeds(out / "key_derivation", out / "page_cipher");
    DifferentialSeeds(out / "cipher_differential");
    CliSeeds(out / "cli_arguments");
    // Leaves only the target folders, so no working file is mistaken for a seed.
    std::filesystem::remove_all(scratch);
    return 0;
}
