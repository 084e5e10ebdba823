// Codec: the encryption state of one database of a connection, with its two
// derived keys. Pages read from the database file are decrypted with readKey;
// pages written to it are encrypted with writeKey; page images written to the
// rollback journal are encrypted with readKey, the key the file's pages stand
// under until the transaction commits, so that a rollback restores pages
// readKey can read. Outside a re-key both keys are equal.
//
// Contract
// - The codec never checks a key: a wrong key decrypts to unrelated bytes and
//   the engine reports "file is encrypted or is not a database".
// - Keys are derived at once; the pass phrase is never kept. Keys and page
//   copies are wiped when the codec is destroyed.
// - The database file object of the VFS shim owns the codec (CodecVfs.h).
//   The engine calls it only under the connection's mutex; calls on one codec
//   never overlap. Nothing here allocates per page, throws or fails.
#pragma once

#include <cstdint>

#include "codec/PageCipher.h"
#include "codec/Rijndael.h"

// Operation codes of CodecTransform: where in the engine a page passes.
enum CodecOperation {
    kCodecReadPage = 3,     // read from the database file or back from a journal: decrypt
    kCodecWritePage = 6,    // about to be written to the database file: encrypt, writeKey
    kCodecJournalPage = 7,  // about to be written to a journal: encrypt, readKey
};

class Codec {
  public:
    // The engine's largest page size; pageBuffer holds one page plus 4 bytes.
    static constexpr int kMaxPageSize = 65536;

    Codec() = default;
    ~Codec();
    Codec(const Codec&) = delete;
    Codec& operator=(const Codec&) = delete;

    // DeriveKey of the pass phrase into readKey or writeKey.
    void SetReadKey(const void* passphrase, int32_t length);
    void SetWriteKey(const void* passphrase, int32_t length);
    void CopyReadKeyToWriteKey();
    void CopyWriteKeyToReadKey();
    // Copies the flags, both keys and btree of `other`; cipher is left
    // not initialised.
    void CopyFrom(const Codec& other);

    // Encrypts `length` bytes of page `pageNumber` in place, under writeKey
    // when `useWriteKey`, else under readKey.
    void EncryptPage(uint32_t pageNumber, unsigned char* data, int length, bool useWriteKey);
    // Decrypts `length` bytes of page `pageNumber` in place under readKey.
    void DecryptPage(uint32_t pageNumber, unsigned char* data, int length);

    // The image the engine is to use for `page` (`pageSize` bytes) at
    // `operation`: for kCodecReadPage `page` itself, decrypted in place when
    // the file is encrypted; for kCodecWritePage and kCodecJournalPage an
    // encrypted copy in pageBuffer (valid until the next call) or `page`
    // unchanged when that key is absent; `page` for any other code.
    const unsigned char* Transform(unsigned char* page, uint32_t pageNumber, int operation,
                                   int pageSize);
    // As Transform for the two writing operations, which never change `page`.
    const unsigned char* EncodeForWrite(const unsigned char* page, uint32_t pageNumber,
                                        int operation, int pageSize);

    bool isEncrypted = false;                       // transforms pages at all
    bool hasReadKey = false;                        // the file's pages are under readKey
    unsigned char readKey[kDerivedKeyBytes] = {};   // decrypts reads, encrypts journal images
    bool hasWriteKey = false;                       // pages written to the file are encrypted
    unsigned char writeKey[kDerivedKeyBytes] = {};  // encrypts pages written to the file
    Rijndael cipher;                                // re-initialised for every page
    void* btree = nullptr;                          // the engine's B-tree of the database served
    unsigned char pageBuffer[kMaxPageSize + 4];     // encrypted copy of a page on its way out
};

extern "C" {
// The engine-facing hook: the image to use for `page` (see Codec::Transform);
// `page` itself when `codec` is null or not encrypting. Never null.
void* CodecTransform(void* codec, void* page, uint32_t pageNumber, int operation, int pageSize);
// Destroys a codec (null is ignored).
void CodecFree(void* codec);
}
