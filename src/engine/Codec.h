// Codec: the encryption state of one database file, with its two derived
// keys. Pages read from the database file are decrypted with the read key;
// pages written to it are encrypted with the write key; page images written to
// the rollback journal are encrypted with the read key, the key the file's
// pages stand under until the transaction commits, so that a rollback restores
// pages the read key can read. Outside a re-key both keys are equal.
//
// The state changes only through the named transitions below. Each one is
// told what the engine knows about the database (ZelEngineFacts) and refuses,
// changing nothing, where the change could leave pages under two keys or
// plaintext of an encrypted database in a file:
//
//   Plain     --Keyed-->        Encrypted   (also Encrypted --Keyed--> Encrypted)
//   Plain     --BeginEncrypt--> BeingEncrypted --Commit--> Encrypted, --Abandon--> Plain
//   Encrypted --BeginDecrypt--> BeingDecrypted --Commit--> Plain,     --Abandon--> Encrypted
//   Encrypted --BeginRekey-->   BeingRekeyed   --Commit--> Encrypted (new key),
//                                              --Abandon--> Encrypted (old key)
//
// Contract
// - The codec never checks a key: a wrong key decrypts to unrelated bytes and
//   the engine reports "file is encrypted or is not a database".
// - Keys are derived at once; the pass phrase is never kept. Keys, page keys
//   (kept per page number, PageKeyCache.h, wiped at every key change) and
//   page copies are wiped when the codec is destroyed.
// - The database file object of the codec VFS owns the codec (CodecVfs.h).
//   The engine calls it only under the database's B-tree mutex; calls on one
//   codec never overlap. Nothing here allocates per page or throws; a failing
//   cipher is reported, and the caller fails the I/O.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>

#include "cipher/PageCipher.h"
#include "cipher/PageKeyCache.h"
#include "cipher/Rijndael.h"
#include "engine/EngineGlue.h"
#include "engine/KnownImages.h"

enum class CodecState {
    Plain,           // pages pass untransformed
    Encrypted,       // read and written under one key
    BeingEncrypted,  // a re-key of a plain file: read plain, written under the new key
    BeingDecrypted,  // a re-key to plain: read under the old key, written plain
    BeingRekeyed,    // read under the old key, written under the new one
};

// The transform every codec applies to a page (TransformPage). A test may put
// a failing one in place; answers the one it replaces. Process-wide.
using PageTransform = int (*)(Rijndael& cipher, uint32_t pageNumber, bool encrypt,
                              const unsigned char* derivedKey, const unsigned char* input,
                              int length, unsigned char* output);
PageTransform ReplacePageTransform(PageTransform transform);

class Codec {
  public:
    // The engine's largest page size; the page buffer holds one page plus 4 bytes.
    static constexpr int kMaxPageSize = 65536;

    Codec() = default;
    ~Codec();
    Codec(const Codec&) = delete;
    Codec& operator=(const Codec&) = delete;
    // A codec made with new lives in memory for secrets (vcl/SecureMemory.h):
    // its derived keys, the cipher's page-key schedule and the pages on their
    // way through are locked in RAM, left out of core dumps and wiped when it
    // is deleted. new (std::nothrow) answers null when no memory is left, the
    // plain new throws std::bad_alloc, as the global ones do.
    static void* operator new(std::size_t size);
    static void* operator new(std::size_t size, const std::nothrow_t&) noexcept;
    static void operator delete(void* data, std::size_t size) noexcept;

    CodecState State() const { return state_; }

    // ---- transitions ---------------------------------------------------------
    // Each answers SQLITE_OK, or a code with the reason in *why (static text;
    // never a key) and the state unchanged.

    // Reads and writes under the key of `passphrase` from now on. Refused inside
    // a transaction, while other connections share the database, and when
    // pages were already read under another key (giving the same key again is
    // accepted and changes nothing). A log's frames are read under the key in
    // force like the file's pages, so WAL mode is no reason to refuse.
    int Keyed(const void* passphrase, int32_t length, const ZelEngineFacts& facts,
              const char** why);
    // As Keyed, with the key `other` reads under (an attached database that
    // shares the main database's key).
    int KeyedLike(const Codec& other, const ZelEngineFacts& facts, const char** why);
    // The three re-keys, begun once the engine's write transaction for the
    // rewrite is open. Refused when a transaction was open before it, while
    // statements run, while other connections share the database, in WAL mode,
    // and with journal_mode OFF or MEMORY (a crash part-way could not be undone).
    int BeginEncrypt(const void* passphrase, int32_t length, const ZelEngineFacts& facts,
                     const char** why);
    int BeginDecrypt(const ZelEngineFacts& facts, const char** why);
    int BeginRekey(const void* passphrase, int32_t length, const ZelEngineFacts& facts,
                   const char** why);
    // The rewrite committed: the file stands under the write key (or plain).
    void Commit();
    // The rewrite failed: back to the key the file's pages stand under (or
    // plain), before the engine rolls the transaction back.
    void Abandon();

    // Why a re-key could not begin in `facts`, or null when it could. The
    // transitions use it; the engine asks it before it begins a transaction.
    static const char* RekeyRefusal(const ZelEngineFacts& facts);

    // ---- page transforms -----------------------------------------------------

    // True when the codec changes any page (not plain).
    bool Transforms() const { return state_ != CodecState::Plain; }
    // True when the file's pages (and journal images) stand under the read key.
    bool ReadsEncrypted() const;
    // True when pages written to the file are encrypted.
    bool WritesEncrypted() const;

    // Page `pageNumber` is about to be read from the database file: what its
    // decryption needs is brought into the processor's caches meanwhile.
    void PrefetchRead(uint32_t pageNumber);
    // Decrypts `length` bytes of page `pageNumber` in place under the read key
    // when the file's pages are encrypted. False when the cipher failed: the
    // bytes are then zeroed.
    bool DecodeRead(uint32_t pageNumber, unsigned char* data, int length);
    // The image to store for `page` (`length` bytes): to the database file
    // under the write key, or to the journal (`toJournal`) under the read key.
    // An encrypted copy (in the page buffer, or a known image: valid until the
    // next call), `page` itself when that image is stored plain, null when the
    // cipher failed.
    const unsigned char* EncodeWrite(const unsigned char* page, uint32_t pageNumber, int length,
                                     bool toJournal);
    // Decrypts a whole page of `length` bytes read from the database file, as
    // DecodeRead; while read pages are kept (KeepReadPages) the page and its
    // image as read stay known, so that its journal image, written when the
    // page first changes, needs no encryption.
    bool DecodePage(uint32_t pageNumber, unsigned char* data, int length);
    // Keeps read pages while `keep`: set for as long as a write transaction
    // may journal them (outside one, reads pay nothing for it).
    void KeepReadPages(bool keep) { keepReadPages_ = keep; }
    // The engine is about to write `count` pages of `length` bytes to the
    // database file, pages[0] first: encrypts them side by side, so that
    // EncodeWrite answers each from its known image. Changes nothing that is
    // stored; does nothing without the processor's AES instructions, unless
    // pages are read and written under one key, or when the first page is
    // held already.
    void EncodeAhead(const unsigned char* const* pages, const uint32_t* pageNumbers, int count,
                     int length);
    // A page image from the write-ahead log written by the transaction still
    // open: its frames stand under the write key. Decrypts in place as
    // DecodeRead does with the read key.
    bool DecodeWritten(uint32_t pageNumber, unsigned char* data, int length);
    // A page image about to be copied from the log into the database file:
    // decrypted in place under the write key, the key EncodeWrite then
    // encrypts it with, and (while known images are used) kept with its
    // image, so that what reaches the file is the image as read, without a
    // second encryption. Decrypting and encrypting under one key gives the
    // image back exactly, so the copy is the stored bytes whatever key the
    // frame stands under.
    bool DecodeToStore(uint32_t pageNumber, unsigned char* data, int length);
    // The page buffer, as scratch space for one page between calls.
    unsigned char* Scratch() { return pageBuffer_; }

  private:
    // Why pages could not change key in `facts`, or null.
    static const char* KeyedRefusal(const ZelEngineFacts& facts);
    int KeyedDerived(const unsigned char derived[kDerivedKeyBytes], const ZelEngineFacts& facts,
                     const char** why);
    // The page keys' cache for pages under `key` (readKey_ or writeKey_), or
    // null when they are not to be kept.
    PageKeyCache* PageKeysFor(const unsigned char* key);
    bool Transform(uint32_t pageNumber, bool encrypt, const unsigned char* key,
                   const unsigned char* input, int length, unsigned char* output);
    // True when known images may stand in for encryption: pages are read and
    // written under one key, with the standard transform (a test's
    // replacement sees every page).
    bool ReusesImages() const;

    CodecState state_ = CodecState::Plain;             // see the transitions
    unsigned char readKey_[kDerivedKeyBytes] = {};     // the file's pages stand under it
    unsigned char writeKey_[kDerivedKeyBytes] = {};    // pages written to the file
    Rijndael cipher_;                                  // re-initialised for every page
    PageKeyCache pageKeys_;                            // of readKey_'s pages; wiped at each change
    unsigned char pageBuffer_[kMaxPageSize + 4] = {};  // encrypted copy of a page on its way out
    KnownImages known_;                                // pages encrypted ahead or read, with images
    bool keepReadPages_ = false;                       // see KeepReadPages
};
