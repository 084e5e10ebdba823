#include "codec/EngineKeys.h"

#include <memory>
#include <new>

#include "codec/Codec.h"
#include "codec/CodecVfs.h"
#include "codec/EngineGlue.h"

namespace {

// A codec, or null when memory is short (the engine's callers expect codes,
// not exceptions).
std::unique_ptr<Codec> NewCodec() {
    return std::unique_ptr<Codec>(new (std::nothrow) Codec);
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
        void* mainBtree = nullptr;
        const Codec* main = FileCodec(zelEngineDatabaseFile(db, 0, &mainBtree));
        if (main == nullptr || !main->isEncrypted) return SQLITE_OK;
        std::unique_ptr<Codec> codec = NewCodec();
        if (codec == nullptr) return SQLITE_NOMEM;
        codec->CopyFrom(*main);
        codec->btree = btree;
        InstallCodec(file, std::move(codec));
    }
    return SQLITE_OK;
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
    if (key != nullptr && length > 0) {
        void* btree = nullptr;
        sqlite3_file* file = zelEngineDatabaseFile(db, 0, &btree);
        // A file of another VFS would silently stay plain.
        if (file != nullptr && file->pMethods != nullptr && !IsCodecCapableFile(file)) {
            rc = SQLITE_ERROR;
            zelEngineSetError(db, rc, "the database was opened through a VFS that cannot encrypt");
        }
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

void sqlite3_activate_see(const char*) {}
