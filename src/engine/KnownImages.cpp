/*
 * Plain pages and their encrypted images sit side by side in a ring of slots under one key and
 * length. Claim hands the slots out in turn, going through Reset when key or length differs; Find
 * only reads, so a mismatch there is a miss that leaves the entries held.
 */
#include "engine/KnownImages.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "cipher/KeyPrimitives.h"

KnownImages::~KnownImages() {
    Wipe();
}

int KnownImages::Capacity(int length) {
    // Each entry takes two pages: 4096 bytes give 262144 / 8192 = 32 entries, 65536 give 2, and
    // 1024 would give 128 but is capped at 32.
    return std::clamp(kStoreBytes / (2 * std::max(length, 1)), 2, kMaxEntries);
}

void KnownImages::Wipe() {
    // The size comes from the old entries_ and length_, so Reset must call this before changing
    // either.
    if (store_ != nullptr) SecureWipe(store_.get(), 2 * static_cast<size_t>(entries_) * length_);
    std::fill(pageNumbers_, pageNumbers_ + kMaxEntries, kEmpty);
    SecureWipe(key_, sizeof key_);
}

void KnownImages::Reset(const unsigned char key[kDerivedKeyBytes], int length) {
    Wipe();
    if (length != length_ || store_ == nullptr) {
        const int entries = Capacity(length);
        store_.reset(new (std::nothrow) unsigned char[2 * static_cast<size_t>(entries) * length]);
        entries_ = store_ != nullptr ? entries : 0;
        length_ = length;
    }
    std::memcpy(key_, key, sizeof key_);
    oldest_ = 0;
}

int KnownImages::EntryOf(const unsigned char key[kDerivedKeyBytes], uint32_t pageNumber,
                         int length) const {
    // Free slots hold kEmpty, so searching for it would match one of them.
    if (pageNumber == kEmpty || length != length_ || std::memcmp(key, key_, sizeof key_) != 0)
        return -1;
    const uint32_t* end = pageNumbers_ + entries_;
    const uint32_t* at = std::find(pageNumbers_, end, pageNumber);
    return at != end ? static_cast<int>(at - pageNumbers_) : -1;
}

const unsigned char* KnownImages::Find(const unsigned char key[kDerivedKeyBytes],
                                       uint32_t pageNumber, const unsigned char* plain,
                                       int length) const {
    const int entry = EntryOf(key, pageNumber, length);
    if (entry < 0) return nullptr;
    const unsigned char* held = PlainAt(entry);
    return std::memcmp(held, plain, static_cast<size_t>(length)) == 0 ? held + length_ : nullptr;
}

int KnownImages::Claim(const unsigned char key[kDerivedKeyBytes], uint32_t pageNumber, int length) {
    if (pageNumber == kEmpty || length <= 0) return -1;
    if (length != length_ || store_ == nullptr || std::memcmp(key, key_, sizeof key_) != 0)
        Reset(key, length);
    if (entries_ == 0) return -1;
    // Clears the page's earlier slot, since EntryOf stops at the first match and could return the
    // stale one.
    std::replace(pageNumbers_, pageNumbers_ + entries_, pageNumber, kEmpty);
    const int entry = oldest_;
    oldest_ = (oldest_ + 1) % entries_;
    pageNumbers_[entry] = pageNumber;
    return entry;
}
