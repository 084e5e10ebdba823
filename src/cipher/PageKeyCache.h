// PageKeyCache: what the cipher needs for a page besides its bytes, its page
// key and initial vector, kept per page number under one derived key, so that
// a page read again (it fell out of the engine's page cache) is not digested
// again: making both costs two MD5 blocks, more than a third of a 4 KiB
// page's whole decryption and more than the AES work of a 1 KiB page.
//
// Contract: holds at most kEntries page numbers, each in the slot of its
// number modulo kEntries (a new one replaces the one there), in memory for
// secrets (vcl/SecureMemory.h) allocated at the first use: kEntries * 36
// bytes, the cache's one budget. Answers only for the derived key it holds;
// asked under another one it wipes everything first. Everything is wiped by
// Wipe() and when the object is destroyed. Not thread-safe: the codec's
// callers serialise it (one codec serves the connections of a shared cache
// under the engine's mutex).
#pragma once

#include <cstddef>
#include <cstdint>

#include "cipher/PageCipher.h"

// The page key and initial vector of one page (MakePageKey, MakePageIV).
struct PageMaterial {
    unsigned char Key[kDerivedKeyBytes];  // the page's AES-128 key
    unsigned char Iv[kPageIvBytes];       // its initial vector
};

class PageKeyCache {
  public:
    // A power of two: 8192 pages (32 MiB of 4 KiB pages) in 288 KiB.
    static constexpr int kEntries = 8192;

    PageKeyCache() = default;
    ~PageKeyCache();
    PageKeyCache(const PageKeyCache&) = delete;
    PageKeyCache& operator=(const PageKeyCache&) = delete;

    // The material of page `pageNumber` under `derivedKey`, made now when not
    // held; valid until the next call. Null when no memory could be had: the
    // caller makes the material itself.
    const PageMaterial* Lookup(const unsigned char derivedKey[kDerivedKeyBytes],
                               uint32_t pageNumber);
    // Forgets (and wipes) everything, the derived key included.
    void Wipe();

  private:
    static constexpr std::size_t kStoreBytes = kEntries * (sizeof(PageMaterial) + sizeof(uint32_t));

    bool Prepare(const unsigned char derivedKey[kDerivedKeyBytes]);

    unsigned char* store_ = nullptr;  // kEntries materials, then their page numbers
    bool keyed_ = false;              // key_ names the key the entries stand under
    unsigned char key_[kDerivedKeyBytes] = {};
};
