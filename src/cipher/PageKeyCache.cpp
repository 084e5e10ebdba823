#include "cipher/PageKeyCache.h"

#include <cstring>

#include "vcl/SecureMemory.h"

static_assert((PageKeyCache::kEntries & (PageKeyCache::kEntries - 1)) == 0 &&
                  PageKeyCache::kEntries % PageKeyCache::kSegmentEntries == 0,
              "slots are taken by the page number's low bits");

PageKeyCache::~PageKeyCache() {
    for (int i = 0; i < kSegments; ++i) {
        ReleaseSecret(segments_[i], kMaterialBytes);  // wipes
        ReleaseSecret(schedules_[i], kScheduleBytes);
        segments_[i] = nullptr;
        schedules_[i] = nullptr;
    }
    SecureWipe(key_, sizeof key_);
}

void PageKeyCache::Wipe() {
    // Zeroed slots hold nothing (page number 0 names no page).
    for (int i = 0; i < kSegments; ++i) {
        SecureWipe(segments_[i], segments_[i] != nullptr ? kMaterialBytes : 0);
        SecureWipe(schedules_[i], schedules_[i] != nullptr ? kScheduleBytes : 0);
    }
    SecureWipe(key_, sizeof key_);
    keyed_ = false;
}

PageMaterial* PageKeyCache::Lookup(const unsigned char derivedKey[kDerivedKeyBytes],
                                   uint32_t pageNumber, bool* made) {
    *made = false;
    if (pageNumber == 0) return nullptr;
    if (!keyed_ || std::memcmp(key_, derivedKey, sizeof key_) != 0) {
        Wipe();
        std::memcpy(key_, derivedKey, sizeof key_);
        keyed_ = true;
    }
    const uint32_t slot = pageNumber & (kEntries - 1);
    PageMaterial*& segment = segments_[slot / kSegmentEntries];
    if (segment == nullptr) {
        segment = static_cast<PageMaterial*>(AllocateSecret(kMaterialBytes));
        if (segment == nullptr) return nullptr;
    }
    PageMaterial& material = segment[slot % kSegmentEntries];
    if (material.PageNumber != pageNumber) {
        Fill(derivedKey, pageNumber, segment);
        *made = true;
    }
    return &material;
}

Aes128Schedule* PageKeyCache::DecryptScheduleOf(const PageMaterial* material) {
    const uint32_t slot = material->PageNumber & (kEntries - 1);
    Aes128Schedule*& schedules = schedules_[slot / kSegmentEntries];
    if (schedules == nullptr) {
        schedules = static_cast<Aes128Schedule*>(AllocateSecret(kScheduleBytes));
        if (schedules == nullptr) return nullptr;
    }
    return schedules + slot % kSegmentEntries;
}

void PageKeyCache::Fill(const unsigned char derivedKey[kDerivedKeyBytes], uint32_t pageNumber,
                        PageMaterial* segment) {
    // Near the page made last, the pages of the aligned group of
    // kPagesAtOnce around it that are not held are made with it, in about
    // twice the time of one: a scan reads a table's pages mostly in runs of
    // neighbours. (The group stays in
    // the segment: segments hold whole groups.)
    static_assert(kSegmentEntries % kPagesAtOnce == 0);
    // A page far from the last one made (a lookup's) is made alone: the
    // group costs about twice one page.
    const bool near = pageNumber - lastMade_ + kPagesAtOnce <= 2 * kPagesAtOnce;
    lastMade_ = pageNumber;
    if (!near) {
        PageMaterial& entry = segment[(pageNumber & (kEntries - 1)) % kSegmentEntries];
        MakePageKeyAndIv(derivedKey, pageNumber, entry.Key, entry.Iv);
        entry.PageNumber = pageNumber;
        entry.HasDecrypt = false;
        return;
    }
    const uint32_t first = pageNumber & ~static_cast<uint32_t>(kPagesAtOnce - 1);
    uint32_t numbers[kPagesAtOnce];
    unsigned char* keys[kPagesAtOnce];
    unsigned char* ivs[kPagesAtOnce];
    int count = 0;
    for (uint32_t i = 0; i < kPagesAtOnce; ++i) {
        const uint32_t number = first + i;  // the last group ends at 2^32 - 1
        PageMaterial& entry = segment[(number & (kEntries - 1)) % kSegmentEntries];
        if (number == 0 || (entry.PageNumber == number && number != pageNumber)) continue;
        entry.PageNumber = number;
        entry.HasDecrypt = false;
        numbers[count] = number;
        keys[count] = entry.Key;
        ivs[count] = entry.Iv;
        ++count;
    }
    MakePageKeysAndIvs(derivedKey, count, numbers, keys, ivs);
}

void PageKeyCache::Prefetch(uint32_t pageNumber) const {
    const uint32_t slot = pageNumber & (kEntries - 1);
    const PageMaterial* segment = segments_[slot / kSegmentEntries];
    if (segment == nullptr) return;
    __builtin_prefetch(segment + slot % kSegmentEntries);
    const Aes128Schedule* schedules = schedules_[slot / kSegmentEntries];
    if (schedules == nullptr) return;
    const auto* schedule =
        reinterpret_cast<const unsigned char*>(schedules + slot % kSegmentEntries);
    for (std::size_t at = 0; at < sizeof(Aes128Schedule); at += 64)
        __builtin_prefetch(schedule + at);
}
