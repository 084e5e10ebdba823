// PageKeyCache: what the cipher needs for a page besides its bytes, kept per
// page number under one derived key: the page key with its expanded
// decryption schedule, and the initial vector. A page read again (it fell out
// of the engine's page cache) is then neither digested (two MD5 blocks) nor
// expanded again: those cost more than half of a 4 KiB page's decryption and
// more than all of a 1 KiB page's.
//
// Contract: holds at most kEntries page numbers, each in the slot of its
// number modulo kEntries (a new one replaces the one there). The slots live in
// memory for secrets (vcl/SecureMemory.h) taken kSegmentEntries at a time when
// a page of theirs is first asked for (their schedules when one is first
// kept), so a small file holds little: at most kEntries times a material and
// a schedule, the cache's one budget. Answers only
// for the derived key it holds; asked under another one it wipes everything
// first. Everything is wiped by Wipe() and when the object is destroyed. Not
// thread-safe: the codec's callers serialise it (one codec serves the
// connections of a shared cache under the engine's mutex).
#pragma once

#include <cstddef>
#include <cstdint>

#include "cipher/AesNi.h"
#include "cipher/PageCipher.h"

// What one page's transform needs (MakePageKey, MakePageIV).
struct PageMaterial {
    unsigned char Key[kDerivedKeyBytes];  // the page's AES-128 key
    unsigned char Iv[kPageIvBytes];       // its initial vector
    uint32_t PageNumber;                  // 0: the slot holds nothing
    bool HasDecrypt;                      // its schedule (DecryptScheduleOf) is made
};

class PageKeyCache {
  public:
    // Powers of two: 8192 pages (32 MiB of 4 KiB pages) in at most 1.7 MiB,
    // materials taken 256 pages (10 KiB) at a time, schedules 256 (44 KiB).
    static constexpr int kEntries = 8192;
    static constexpr int kSegmentEntries = 256;

    PageKeyCache() = default;
    ~PageKeyCache();
    PageKeyCache(const PageKeyCache&) = delete;
    PageKeyCache& operator=(const PageKeyCache&) = delete;

    // The material of page `pageNumber` under `derivedKey`, its key and
    // initial vector made now when not held (*made then says so); valid until
    // the next call. Null when no memory could be had: the caller makes the
    // material itself.
    PageMaterial* Lookup(const unsigned char derivedKey[kDerivedKeyBytes], uint32_t pageNumber,
                         bool* made);
    // The place of the decryption schedule of the page `material` (from
    // Lookup) holds: the caller's to fill once, and to mark in HasDecrypt.
    // Null when no memory could be had. (Apart from the materials and taken
    // only when asked, so that pages read once touch only their materials.)
    Aes128Schedule* DecryptScheduleOf(const PageMaterial* material);
    // Starts bringing what Lookup needs for `pageNumber` into the processor's
    // caches (a hint: changes nothing), so that a lookup made after the page
    // has been read from the file does not wait for memory.
    void Prefetch(uint32_t pageNumber) const;
    // Forgets (and wipes) everything, the derived key included.
    void Wipe();

  private:
    static constexpr int kSegments = kEntries / kSegmentEntries;
    static constexpr std::size_t kMaterialBytes = kSegmentEntries * sizeof(PageMaterial);
    static constexpr std::size_t kScheduleBytes = kSegmentEntries * sizeof(Aes128Schedule);

    PageMaterial* segments_[kSegments] = {};     // each null until first needed
    Aes128Schedule* schedules_[kSegments] = {};  // a segment's schedules, from a second read on
    // Makes the material of `pageNumber` (in `segment`) and of its neighbours.
    void Fill(const unsigned char derivedKey[kDerivedKeyBytes], uint32_t pageNumber,
              PageMaterial* segment);

    uint32_t lastMade_ = 0;  // the page whose material Fill made last
    bool keyed_ = false;     // key_ names the key the entries stand under
    unsigned char key_[kDerivedKeyBytes] = {};
};
