#include "codec/EngineKeys.h"

#include <memory>
#include <new>

#include "codec/Codec.h"
#include "codec/CodecVfs.h"
#include "codec/EngineGlue.h"

extern "C" const char zelCannotEncryptMessage[] =
    "the database was opened through a VFS that cannot encrypt";

namespace {

// A codec, or null when memory is short (the engine's callers expect codes,
// not exceptions).
std::unique_ptr<Codec> NewCodec() {
    return std::unique_ptr<Codec>(new (std::nothrow) Codec);
}

// Gives `file` a new codec that copies `source` (keys and flags).
int InstallCopy(sqlite3_file* file, void* btree, const Codec& source) {
    std::unique_ptr<Codec> codec = NewCodec();
    if (codec == nullptr) return SQLITE_NOMEM;
    codec->CopyFrom(source);
    codec->btree = btree;
    InstallCodec(file, std::move(codec));
    return SQLITE_OK;
}

// The encrypting codec of database `index`, or null.
Codec* EncryptingCodec(sqlite3* db, int index) {
    void* btree = nullptr;
    Codec* codec = FileCodec(zelEngineDatabaseFile(db, index, &btree));
    return codec != nullptr && codec->isEncrypted ? codec : nullptr;
}

// AttachCodec, telling SQLITE_NOMEM apart: nothing may be written in clear
// because a codec could not be had.
int Attach(sqlite3* db, int index, const void* key, int length) {
    void* btree = nullptr;
    sqlite3_file* file = zelEngineDatabaseFile(db, index, &btree);
    if (!IsCodecCapableFile(file)) return SQLITE_OK;
    if (key != nullptr && length > 0) {
        std::unique_ptr<Codec> codec = NewCodec();
        if (codec == nullptr) return SQLITE_NOMEM;
        codec->isEncrypted = true;
        codec->hasReadKey = true;
        codec->hasWriteKey = true;
        codec->SetReadKey(key, length);
        codec->CopyReadKeyToWriteKey();
        codec->btree = btree;
        InstallCodec(file, std::move(codec));
    } else if (index != 0 && length < 0) {
        // An ATTACH without KEY: the attached database shares the main keys.
        const Codec* main = EncryptingCodec(db, 0);
        if (main != nullptr) return InstallCopy(file, btree, *main);
    }
    return SQLITE_OK;
}

// One sqlite3_rekey of the main database, as its two steps inside the
// engine's write transaction see it.
struct Rekeying {
    sqlite3_file* file;      // the main database file
    void* btree;             // its B-tree
    const void* key;         // the new pass phrase; null or empty: none
    int length;              // its length; negative: the empty pass phrase
    bool newKey;             // a new key is given
    Codec* codec = nullptr;  // the main codec once set up
};

// The transaction has begun: new keys for the pages to be written, while the
// pages go on being read (and journalled) under the key they stand under.
int StartRekeying(void* argument) {
    auto* rekeying = static_cast<Rekeying*>(argument);
    Codec* codec = FileCodec(rekeying->file);
    if (codec == nullptr || !codec->isEncrypted) {
        // Encrypting a plain database: its pages are read plain.
        if (codec == nullptr) {
            std::unique_ptr<Codec> fresh = NewCodec();
            if (fresh == nullptr) return SQLITE_NOMEM;
            codec = fresh.get();
            InstallCodec(rekeying->file, std::move(fresh));
        }
        codec->isEncrypted = true;
        codec->hasReadKey = false;
        codec->hasWriteKey = true;
        codec->SetWriteKey(rekeying->key, rekeying->length);
        codec->btree = rekeying->btree;
    } else if (!rekeying->newKey) {
        codec->hasWriteKey = false;  // decrypting: pages go out plain
    } else {
        codec->SetWriteKey(rekeying->key, rekeying->length);
        codec->hasWriteKey = true;
    }
    rekeying->codec = codec;
    return SQLITE_OK;
}

// A failure after StartRekeying, before the rollback: the database goes on
// under the key its pages stood under (or plain), and so do the pages the
// rollback writes back.
void KeepOldKey(void* argument) {
    Codec* codec = static_cast<Rekeying*>(argument)->codec;
    if (codec->hasReadKey) {
        codec->CopyReadKeyToWriteKey();
        codec->hasWriteKey = true;
    } else {
        codec->isEncrypted = false;
    }
}

int Rekey(sqlite3* db, const void* key, int length) {
    // Unlike sqlite3_key, a negative length with a key is a key: the one
    // derived from an empty pass phrase.
    const bool newKey = key != nullptr && length != 0;
    if (!newKey && EncryptingCodec(db, 0) == nullptr) return SQLITE_OK;

    Rekeying rekeying{nullptr, nullptr, key, length, newKey};
    rekeying.file = zelEngineDatabaseFile(db, 0, &rekeying.btree);
    if (!IsCodecCapableFile(rekeying.file)) {
        zelEngineSetError(db, SQLITE_ERROR, zelCannotEncryptMessage);
        return SQLITE_ERROR;
    }
    const int rc = zelEngineRewritePages(db, 0, StartRekeying, KeepOldKey, &rekeying);
    Codec* codec = rekeying.codec;
    if (codec == nullptr) return rc;  // failed before any key changed
    if (rc == SQLITE_OK) {
        if (codec->hasWriteKey) {
            codec->CopyWriteKeyToReadKey();
            codec->hasReadKey = true;
        } else {
            codec->isEncrypted = false;
        }
    }
    if (!codec->isEncrypted) InstallCodec(rekeying.file, nullptr);
    return rc;
}

}  // namespace

int AttachCodec(sqlite3* db, int index, const void* key, int length) {
    return Attach(db, index, key, length);
}

void GetCodecKey(sqlite3*, int, void** key, int* length) {
    if (key != nullptr) *key = nullptr;
    if (length != nullptr) *length = -1;
}

int sqlite3_key(sqlite3* db, const void* key, int length) {
    if (db == nullptr) return SQLITE_MISUSE;
    sqlite3_mutex* mutex = sqlite3_db_mutex(db);
    sqlite3_mutex_enter(mutex);
    int rc = SQLITE_OK;
    // A file of another VFS would silently stay plain.
    if (key != nullptr && length > 0 && !zelCodecCanEncrypt(db, 0)) {
        rc = SQLITE_ERROR;
        zelEngineSetError(db, rc, zelCannotEncryptMessage);
    }
    if (rc == SQLITE_OK) rc = Attach(db, 0, key, length);
    if (rc == SQLITE_OK) {
        zelEngineAdoptPageSize(db, 0);
    } else if (rc == SQLITE_NOMEM) {
        zelEngineSetError(db, rc, "out of memory");
    }
    sqlite3_mutex_leave(mutex);
    return rc;
}

int sqlite3_rekey(sqlite3* db, const void* key, int length) {
    if (db == nullptr) return SQLITE_MISUSE;
    sqlite3_mutex* mutex = sqlite3_db_mutex(db);
    sqlite3_mutex_enter(mutex);
    const int rc = Rekey(db, key, length);
    sqlite3_mutex_leave(mutex);
    return rc;
}

void sqlite3_activate_see(const char*) {}

int zelCodecCanEncrypt(sqlite3* db, int index) {
    void* btree = nullptr;
    sqlite3_file* file = zelEngineDatabaseFile(db, index, &btree);
    return file == nullptr || file->pMethods == nullptr || IsCodecCapableFile(file);
}

int zelCodecShare(sqlite3* db, int from, int to) {
    void* btree = nullptr;
    sqlite3_file* file = zelEngineDatabaseFile(db, to, &btree);
    const Codec* source = EncryptingCodec(db, from);
    if (source == nullptr) {
        InstallCodec(file, nullptr);
        return SQLITE_OK;
    }
    if (!IsCodecCapableFile(file)) return zelCodecCanEncrypt(db, to) ? SQLITE_OK : SQLITE_ERROR;
    return InstallCopy(file, btree, *source);
}
