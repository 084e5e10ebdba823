// KnownImages: pages whose encrypted image under one derived key the codec
// already has, so that a page stored unchanged is not encrypted again. An
// entry is (page number, plain page, encrypted page) and answers only a page
// of exactly its number, length and plain bytes under exactly its key. The
// page transform is deterministic and, over whole blocks, one-to-one, so the
// image an entry answers is byte for byte what encrypting would give, whether
// the entry was filled by encrypting the plain page or by decrypting the image
// as it was read from the file.
//
// Contract: holds entries of one page length, at most kMaxEntries and
// kStoreBytes in all, each new claim replacing the oldest. The store is
// allocated when first needed at a length; when that fails nothing is known.
// Everything held is wiped when the key or the length changes and when the
// object is destroyed. Not thread-safe: the codec's callers serialise it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "cipher/PageCipher.h"

class KnownImages {
  public:
    static constexpr int kStoreBytes = 256 * 1024;
    static constexpr int kMaxEntries = 32;

    KnownImages() = default;
    ~KnownImages();
    KnownImages(const KnownImages&) = delete;
    KnownImages& operator=(const KnownImages&) = delete;

    // How many entries of pages of `length` bytes are held at once (at least 2).
    static int Capacity(int length);

    // The known image of `plain` (`length` bytes), page `pageNumber` under
    // `key`, or null.
    const unsigned char* Find(const unsigned char key[kDerivedKeyBytes], uint32_t pageNumber,
                              const unsigned char* plain, int length) const;

    // An entry for page `pageNumber` under `key`, `length` bytes, in place of
    // the oldest (and of any the page had): -1 when there is no store. The
    // caller fills its Plain and Image, or Drops it when it cannot.
    int Claim(const unsigned char key[kDerivedKeyBytes], uint32_t pageNumber, int length);
    unsigned char* Plain(int entry) { return PlainAt(entry); }
    unsigned char* Image(int entry) { return PlainAt(entry) + length_; }
    void Drop(int entry) { pageNumbers_[entry] = kEmpty; }

  private:
    static constexpr uint32_t kEmpty = 0;  // no page has number 0

    // Holds nothing more, under `key`, in entries of `length` bytes.
    void Reset(const unsigned char key[kDerivedKeyBytes], int length);
    void Wipe();
    // The entry of page `pageNumber` under `key`, `length` bytes, or -1.
    int EntryOf(const unsigned char key[kDerivedKeyBytes], uint32_t pageNumber, int length) const;
    unsigned char* PlainAt(int entry) const {
        return store_.get() + 2 * static_cast<std::ptrdiff_t>(entry) * length_;
    }

    std::unique_ptr<unsigned char[]> store_;  // entry i: plain page, then its image
    int length_ = 0;                          // the entries' page length
    int entries_ = 0;                         // how many the store holds
    int oldest_ = 0;                          // the entry the next claim replaces
    unsigned char key_[kDerivedKeyBytes] = {};
    uint32_t pageNumbers_[kMaxEntries] = {};
};
