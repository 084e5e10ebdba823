#include "engine/EngineKeys.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "engine/Codec.h"
#include "engine/CodecVfs.h"
#include "engine/EngineGlue.h"

extern "C" const char zelCannotEncryptMessage[] =
    "the database was opened through a VFS that cannot encrypt";

namespace {

constexpr char kOutOfMemory[] = "out of memory";
constexpr char kWalInUse[] =
    "cannot change the key of a database in WAL mode while other connections use it";

constexpr char kNegativeLength[] = "a key length must not be negative";

// Most of the engine's calls read a negative length as "up to the terminating
// zero"; a key call that took it otherwise would leave the database plain, or
// under another key than the caller's, while answering success.
bool NegativeKeyLength(sqlite3* db, const void* key, int length) {
    if (key == nullptr || length >= 0) return false;
    zelEngineSetError(db, SQLITE_MISUSE, kNegativeLength);
    return true;
}

// A codec, or null when memory is short (the engine's callers expect codes,
// not exceptions).
std::unique_ptr<Codec> NewCodec() {
    return std::unique_ptr<Codec>(new (std::nothrow) Codec);
}

// The codec of database `index` when it transforms pages, or null.
const Codec* TransformingCodec(sqlite3* db, int index) {
    void* btree = nullptr;
    const Codec* codec = FileCodec(zelEngineDatabaseFile(db, index, &btree));
    return codec != nullptr && codec->Transforms() ? codec : nullptr;
}

// True for a database without a file (in memory): nothing of it reaches a
// disk, so it stays plain without harm.
bool HasNoFile(sqlite3_file* file) {
    return file == nullptr || file->pMethods == nullptr;
}

int Refuse(sqlite3* db, int rc, const char* why) {
    zelEngineSetError(db, rc, why);
    return rc;
}

// Sets the key of database `index` (its file `file`) by `transition`
// (Codec::Keyed or Codec::KeyedLike) on its codec, or on a new one for a plain
// file, and drops pages cached under the old key. Holds the database's B-tree
// mutex meanwhile. A refusal's message is set on the connection.
template <typename Transition>
int SetCodecKey(sqlite3* db, int index, sqlite3_file* file, Transition transition) {
    zelEngineEnter(db, index);
    ZelEngineFacts facts;
    zelEngineFacts(db, index, &facts);
    Codec* codec = FileCodec(file);
    std::unique_ptr<Codec> fresh;
    const char* why = kOutOfMemory;
    int rc = SQLITE_OK;
    if (codec == nullptr) {
        fresh = NewCodec();
        codec = fresh.get();
        if (codec == nullptr) rc = SQLITE_NOMEM;
    }
    if (rc == SQLITE_OK) rc = transition(*codec, facts, &why);
    if (rc == SQLITE_OK) {
        if (fresh != nullptr) InstallCodec(file, std::move(fresh));
        zelEngineKeyChanged(db, index);
    }
    zelEngineLeave(db, index);
    return rc == SQLITE_OK ? SQLITE_OK : Refuse(db, rc, why);
}

// One sqlite3_rekey of the main database, as the engine's rewrite sees it.
struct Rekeying {
    sqlite3* Db;                 // the connection
    sqlite3_file* File;          // the main database file
    const void* Key;             // the new pass phrase; null or empty: none
    int Length;                  // its length (0 or more)
    bool NewKey;                 // a new key is given
    Codec* MainCodec = nullptr;  // the main codec once its re-key has begun
};

// Asked before the transaction (`started` 0: only whether a re-key may
// begin) and once it has begun: the codec's re-key transition.
int BeginRekeying(void* argument, const ZelEngineFacts* facts, int started) {
    auto* rekeying = static_cast<Rekeying*>(argument);
    if (!started) {
        const char* refusal = Codec::RekeyRefusal(*facts);
        return refusal != nullptr ? Refuse(rekeying->Db, SQLITE_ERROR, refusal) : SQLITE_OK;
    }
    Codec* codec = FileCodec(rekeying->File);
    std::unique_ptr<Codec> fresh;
    if (codec == nullptr) {
        fresh = NewCodec();
        if (fresh == nullptr) return Refuse(rekeying->Db, SQLITE_NOMEM, kOutOfMemory);
        codec = fresh.get();
    }
    const char* why = nullptr;
    int rc = SQLITE_OK;
    if (!codec->Transforms()) {
        rc = codec->BeginEncrypt(rekeying->Key, rekeying->Length, *facts, &why);
    } else if (!rekeying->NewKey) {
        rc = codec->BeginDecrypt(*facts, &why);
    } else {
        rc = codec->BeginRekey(rekeying->Key, rekeying->Length, *facts, &why);
    }
    if (rc != SQLITE_OK) return Refuse(rekeying->Db, rc, why);
    if (fresh != nullptr) InstallCodec(rekeying->File, std::move(fresh));
    rekeying->MainCodec = codec;
    return SQLITE_OK;
}

// A codec that ended plain is removed: the file is read and written plain.
void DropIfPlain(Rekeying* rekeying) {
    if (rekeying->MainCodec->State() == CodecState::Plain) InstallCodec(rekeying->File, nullptr);
    rekeying->MainCodec = nullptr;
}

// A failure after the keys changed, before the rollback: the database goes on
// under the key its pages stood under (or plain), and so do the pages the
// rollback writes back.
void AbandonRekeying(void* argument) {
    auto* rekeying = static_cast<Rekeying*>(argument);
    rekeying->MainCodec->Abandon();
    DropIfPlain(rekeying);
}

void CommitRekeying(void* argument) {
    auto* rekeying = static_cast<Rekeying*>(argument);
    rekeying->MainCodec->Commit();
    DropIfPlain(rekeying);
}

// The journal mode of database `index` as the engine answers it ("wal", ...),
// after setting it to `mode` unless that is null; "" when it cannot tell (the
// message is on the connection then).
std::string JournalMode(sqlite3* db, int index, const char* mode) {
    char* sql = sqlite3_mprintf("PRAGMA \"%w\".journal_mode%s%s", sqlite3_db_name(db, index),
                                mode != nullptr ? "=" : "", mode != nullptr ? mode : "");
    if (sql == nullptr) return {};
    sqlite3_stmt* statement = nullptr;
    std::string answer;
    if (sqlite3_prepare_v2(db, sql, -1, &statement, nullptr) == SQLITE_OK &&
        sqlite3_step(statement) == SQLITE_ROW && sqlite3_column_text(statement, 0) != nullptr)
        answer = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
    sqlite3_finalize(statement);
    sqlite3_free(sql);
    return answer;
}

// The main database read under the key in force: SQLITE_OK, or the engine's
// failure with its message on the connection (SQLITE_NOTADB for a key that
// does not fit, SQLITE_BUSY after the busy handler gave up). A re-key starts
// from pages it can read, whatever the journal mode or the files beside.
int ReadsUnderKey(sqlite3* db, int index) {
    char* sql =
        sqlite3_mprintf("SELECT count(*) FROM \"%w\".sqlite_schema", sqlite3_db_name(db, index));
    if (sql == nullptr) return Refuse(db, SQLITE_NOMEM, kOutOfMemory);
    sqlite3_stmt* statement = nullptr;
    int rc = sqlite3_prepare_v2(db, sql, -1, &statement, nullptr);
    if (rc == SQLITE_OK) rc = sqlite3_step(statement) == SQLITE_ROW ? SQLITE_OK : SQLITE_ERROR;
    sqlite3_free(sql);
    if (rc == SQLITE_OK) {
        sqlite3_finalize(statement);
        return SQLITE_OK;
    }
    rc = sqlite3_errcode(db);
    char message[256] = {};
    std::snprintf(message, sizeof message, "%s", sqlite3_errmsg(db));
    sqlite3_finalize(statement);
    return Refuse(db, rc != SQLITE_OK ? rc : SQLITE_ERROR, message);
}

// Without a key and without a codec there is nothing to change, provided
// the file is a plain database or still empty: an encrypted one opened
// without its key fails as a new key would (SQLITE_NOTADB). Told by the
// header's first bytes as the file holds them, read without a transaction:
// the call must not wait for, nor take, any lock.
int PlainStaysPlain(sqlite3* db, int index) {
    static constexpr char kMagic[] = "SQLite format 3";  // and its zero byte
    void* btree = nullptr;
    sqlite3_file* file = zelEngineDatabaseFile(db, index, &btree);
    if (HasNoFile(file)) return SQLITE_OK;
    char header[sizeof kMagic] = {};
    const int rc = file->pMethods->xRead(file, header, sizeof header, 0);
    if (rc == SQLITE_IOERR_SHORT_READ && header[0] == '\0') return SQLITE_OK;  // empty
    if (rc != SQLITE_OK) return Refuse(db, rc, sqlite3_errstr(rc));
    if (std::memcmp(header, kMagic, sizeof kMagic) == 0) return SQLITE_OK;
    return Refuse(db, SQLITE_NOTADB, sqlite3_errstr(SQLITE_NOTADB));
}

// A database that is only read (PRAGMA query_only, a read-only connection or
// file) takes no new key.
bool RefusedReadOnly(sqlite3* db, int index) {
    if (!zelEngineIsReadOnly(db, index)) return false;
    Refuse(db, SQLITE_READONLY, sqlite3_errstr(SQLITE_READONLY));
    return true;
}

// A re-key in WAL mode runs in rollback-journal mode: the log is checkpointed
// into the file and removed first (which needs every other connection gone,
// under an exclusive lock), so that no frame under the old key, or plain,
// outlives the change, and the rewrite then has the rollback journal's
// crash safety; the rewrite's own commit puts the database back into WAL.
// A log kept by request (SQLITE_FCNTL_PERSIST_WAL) is removed too (kept, it
// would put the database back into WAL before the rewrite); the request is
// given back in every case. A failure to leave WAL changes nothing, and is
// reported with its own reason.
class WalLeft {
  public:
    WalLeft(sqlite3* db, int index) : db_(db), name_(sqlite3_db_name(db, index)) {
        sqlite3_file_control(db_, name_, SQLITE_FCNTL_PERSIST_WAL, &persist_);
        int off = 0;
        if (persist_ > 0) sqlite3_file_control(db_, name_, SQLITE_FCNTL_PERSIST_WAL, &off);
        ZelEngineFacts facts;
        zelEngineEnter(db, index);
        zelEngineFacts(db, index, &facts);
        zelEngineLeave(db, index);
        facts.JournalMode = ZEL_JOURNAL_DELETE;
        if (const char* refusal = Codec::RekeyRefusal(facts)) {
            rc_ = Refuse(db, SQLITE_ERROR, refusal);
        } else if (JournalMode(db, index, "DELETE") != "delete") {
            const int rc = sqlite3_errcode(db);
            // Another connection's lock is the one reason to name: any other
            // failure (a full disk, an I/O error) keeps the engine's message.
            if (rc == SQLITE_BUSY || rc == SQLITE_LOCKED || rc == SQLITE_OK)
                rc_ = Refuse(db, rc != SQLITE_OK ? rc : SQLITE_BUSY, kWalInUse);
            else
                rc_ = rc;
        }
    }
    ~WalLeft() {
        if (persist_ > 0) sqlite3_file_control(db_, name_, SQLITE_FCNTL_PERSIST_WAL, &persist_);
    }
    WalLeft(const WalLeft&) = delete;
    WalLeft& operator=(const WalLeft&) = delete;

    int Result() const { return rc_; }

  private:
    sqlite3* db_;
    const char* name_;
    int persist_ = -1;  // the request as it was (-1 asks for it)
    int rc_ = SQLITE_OK;
};

int Rekey(sqlite3* db, int index, const void* key, int length) {
    const bool newKey = key != nullptr && length > 0;
    if (!newKey && TransformingCodec(db, index) == nullptr) return PlainStaysPlain(db, index);
    void* btree = nullptr;
    Rekeying rekeying{db, zelEngineDatabaseFile(db, index, &btree), key, length, newKey};
    if (!IsCodecCapableFile(rekeying.File))
        return Refuse(db, SQLITE_ERROR, zelCannotEncryptMessage);
    if (RefusedReadOnly(db, index)) return SQLITE_READONLY;
    if (const int rc = ReadsUnderKey(db, index); rc != SQLITE_OK) return rc;
    if (JournalMode(db, index, nullptr) != "wal")
        return zelEngineRewritePages(db, index, 0, BeginRekeying, AbandonRekeying, CommitRekeying,
                                     &rekeying);
    WalLeft left(db, index);
    if (left.Result() != SQLITE_OK) return left.Result();
    const int rc = zelEngineRewritePages(db, index, 1, BeginRekeying, AbandonRekeying,
                                         CommitRekeying, &rekeying);
    if (rc == SQLITE_OK) return SQLITE_OK;
    // Back into WAL under the old key; the rewrite's failure is the one
    // reported.
    char failure[256] = {};
    std::snprintf(failure, sizeof failure, "%s", sqlite3_errmsg(db));
    JournalMode(db, index, "WAL");
    return Refuse(db, rc, failure);
}

// The index of the database `name` names, or -1 with the error on the
// connection.
int NamedDatabase(sqlite3* db, const char* name) {
    const int index = zelEngineDatabaseIndex(db, name);
    if (index < 0) zelEngineSetError(db, SQLITE_ERROR, "unknown database name");
    return index;
}

}  // namespace

int AttachCodec(sqlite3* db, int index, const void* key, int length) {
    void* btree = nullptr;
    sqlite3_file* file = zelEngineDatabaseFile(db, index, &btree);
    if (btree == nullptr) return SQLITE_OK;
    const bool withKey = key != nullptr && length > 0;
    // An ATTACH without KEY shares the main database's key.
    const Codec* main = !withKey && index != 0 && length < 0 ? TransformingCodec(db, 0) : nullptr;
    if (!withKey && main == nullptr) return SQLITE_OK;
    if (!IsCodecCapableFile(file)) {
        if (HasNoFile(file)) return SQLITE_OK;
        // Its pages would reach the file in clear.
        return Refuse(db, SQLITE_ERROR, zelCannotEncryptMessage);
    }
    if (withKey) {
        return SetCodecKey(db, index, file,
                           [&](Codec& codec, const ZelEngineFacts& facts, const char** why) {
                               return codec.Keyed(key, length, facts, why);
                           });
    }
    return SetCodecKey(db, index, file,
                       [&](Codec& codec, const ZelEngineFacts& facts, const char** why) {
                           return codec.KeyedLike(*main, facts, why);
                       });
}

void GetCodecKey(sqlite3*, int, void** key, int* length) {
    if (key != nullptr) *key = nullptr;
    if (length != nullptr) *length = -1;
}

int sqlite3_key(sqlite3* db, const void* key, int length) {
    return sqlite3_key_v2(db, nullptr, key, length);
}

int sqlite3_key_v2(sqlite3* db, const char* name, const void* key, int length) {
    if (db == nullptr) return SQLITE_MISUSE;
    sqlite3_mutex* mutex = sqlite3_db_mutex(db);
    sqlite3_mutex_enter(mutex);
    const int index = NamedDatabase(db, name);
    const int rc = index < 0                            ? SQLITE_ERROR
                   : NegativeKeyLength(db, key, length) ? SQLITE_MISUSE
                                                        : AttachCodec(db, index, key, length);
    sqlite3_mutex_leave(mutex);
    return rc;
}

int sqlite3_rekey(sqlite3* db, const void* key, int length) {
    return sqlite3_rekey_v2(db, nullptr, key, length);
}

int sqlite3_rekey_v2(sqlite3* db, const char* name, const void* key, int length) {
    if (db == nullptr) return SQLITE_MISUSE;
    sqlite3_mutex* mutex = sqlite3_db_mutex(db);
    sqlite3_mutex_enter(mutex);
    const int index = NamedDatabase(db, name);
    const int rc = index < 0                            ? SQLITE_ERROR
                   : NegativeKeyLength(db, key, length) ? SQLITE_MISUSE
                                                        : Rekey(db, index, key, length);
    sqlite3_mutex_leave(mutex);
    return rc;
}

void sqlite3_activate_see(const char*) {}

int zelCodecVfsCanEncrypt(sqlite3_vfs* vfs) {
    return IsCodecVfs(vfs);
}

int zelCodecShare(sqlite3* db, int from, int to) {
    void* btree = nullptr;
    sqlite3_file* file = zelEngineDatabaseFile(db, to, &btree);
    const Codec* source = TransformingCodec(db, from);
    if (source == nullptr) {
        InstallCodec(file, nullptr);
        return SQLITE_OK;
    }
    if (!IsCodecCapableFile(file)) return HasNoFile(file) ? SQLITE_OK : SQLITE_ERROR;
    const int rc =
        SetCodecKey(db, to, file, [&](Codec& codec, const ZelEngineFacts& facts, const char** why) {
            return codec.KeyedLike(*source, facts, why);
        });
    return rc == SQLITE_NOMEM ? SQLITE_NOMEM : rc == SQLITE_OK ? SQLITE_OK : SQLITE_ERROR;
}
