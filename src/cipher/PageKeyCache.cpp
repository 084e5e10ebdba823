#include "cipher/PageKeyCache.h"

#include <cstring>

#include "vcl/SecureMemory.h"

static_assert((PageKeyCache::kEntries & (PageKeyCache::kEntries - 1)) == 0 &&
                  PageKeyCache::kEntries % PageKeyCache::kSegmentEntries == 0,
              "slots are taken by the page number's low bits");

PageKeyCache::~PageKeyCache() {
    for (PageMaterial*& segment : segments_) {
        ReleaseSecret(segment, kSegmentBytes);  // wipes
        segment = nullptr;
    }
    SecureWipe(key_, sizeof key_);
}

void PageKeyCache::Wipe() {
    // Zeroed slots hold nothing (page number 0 names no page).
    for (PageMaterial* segment : segments_) SecureWipe(segment, segment ? kSegmentBytes : 0);
    SecureWipe(key_, sizeof key_);
    keyed_ = false;
}

PageMaterial* PageKeyCache::Lookup(const unsigned char derivedKey[kDerivedKeyBytes],
                                   uint32_t pageNumber) {
    if (pageNumber == 0) return nullptr;
    if (!keyed_ || std::memcmp(key_, derivedKey, sizeof key_) != 0) {
        Wipe();
        std::memcpy(key_, derivedKey, sizeof key_);
        keyed_ = true;
    }
    const uint32_t slot = pageNumber & (kEntries - 1);
    PageMaterial*& segment = segments_[slot / kSegmentEntries];
    if (segment == nullptr) {
        segment = static_cast<PageMaterial*>(AllocateSecret(kSegmentBytes));
        if (segment == nullptr) return nullptr;
    }
    PageMaterial& material = segment[slot % kSegmentEntries];
    if (material.PageNumber != pageNumber) {
        MakePageKeyAndIv(derivedKey, pageNumber, material.Key, material.Iv);
        material.PageNumber = pageNumber;
        material.HasDecrypt = false;
    }
    return &material;
}
