#include "cipher/PageKeyCache.h"

#include <cstring>

#include "vcl/SecureMemory.h"

static_assert((PageKeyCache::kEntries & (PageKeyCache::kEntries - 1)) == 0,
              "slots are taken by the page number's low bits");

PageKeyCache::~PageKeyCache() {
    ReleaseSecret(store_, kStoreBytes);  // wipes
    SecureWipe(key_, sizeof key_);
}

void PageKeyCache::Wipe() {
    // Page number 0 names no page: zeroed slots hold nothing.
    SecureWipe(store_, store_ != nullptr ? kStoreBytes : 0);
    SecureWipe(key_, sizeof key_);
    keyed_ = false;
}

bool PageKeyCache::Prepare(const unsigned char derivedKey[kDerivedKeyBytes]) {
    if (store_ == nullptr) {
        store_ = static_cast<unsigned char*>(AllocateSecret(kStoreBytes));
        if (store_ == nullptr) return false;
    }
    if (!keyed_ || std::memcmp(key_, derivedKey, sizeof key_) != 0) {
        Wipe();
        std::memcpy(key_, derivedKey, sizeof key_);
        keyed_ = true;
    }
    return true;
}

const PageMaterial* PageKeyCache::Lookup(const unsigned char derivedKey[kDerivedKeyBytes],
                                         uint32_t pageNumber) {
    if (pageNumber == 0 || !Prepare(derivedKey)) return nullptr;
    auto* materials = reinterpret_cast<PageMaterial*>(store_);
    auto* numbers = reinterpret_cast<uint32_t*>(store_ + kEntries * sizeof(PageMaterial));
    const uint32_t slot = pageNumber & (kEntries - 1);
    PageMaterial& material = materials[slot];
    if (numbers[slot] != pageNumber) {
        MakePageKeyAndIv(derivedKey, pageNumber, material.Key, material.Iv);
        numbers[slot] = pageNumber;
    }
    return &material;
}
