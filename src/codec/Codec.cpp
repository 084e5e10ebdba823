/*
 * Picks the key and the buffer for each page that TransformPage encrypts or decrypts. Transform
 * sorts pages by operation: reads are decrypted in place under readKey, while writes go through
 * EncodeForWrite, which leaves the encrypted copy in pageBuffer. Both consult the flags first, but
 * the key setters do not touch them, so code that sets a key must also set its flag.
 */
#include "codec/Codec.h"

#include <cstring>

#include "codec/KeyPrimitives.h"

Codec::~Codec() {
    WipeSecret(readKey, sizeof readKey);
    WipeSecret(writeKey, sizeof writeKey);
    WipeSecret(pageBuffer, sizeof pageBuffer);
}

void Codec::SetReadKey(const void* passphrase, int32_t length) {
    DeriveKey(passphrase, length, readKey);
}

void Codec::SetWriteKey(const void* passphrase, int32_t length) {
    DeriveKey(passphrase, length, writeKey);
}

void Codec::CopyReadKeyToWriteKey() {
    std::memcpy(writeKey, readKey, sizeof writeKey);
}

void Codec::CopyWriteKeyToReadKey() {
    std::memcpy(readKey, writeKey, sizeof readKey);
}

// The btree pointer is shared afterwards, not duplicated; the destructor does not free it.
void Codec::CopyFrom(const Codec& other) {
    isEncrypted = other.isEncrypted;
    hasReadKey = other.hasReadKey;
    hasWriteKey = other.hasWriteKey;
    std::memcpy(readKey, other.readKey, sizeof readKey);
    std::memcpy(writeKey, other.writeKey, sizeof writeKey);
    btree = other.btree;
}

void Codec::EncryptPage(uint32_t pageNumber, unsigned char* data, int length, bool useWriteKey) {
    TransformPage(cipher, pageNumber, true, useWriteKey ? writeKey : readKey, data, length, data);
}

void Codec::DecryptPage(uint32_t pageNumber, unsigned char* data, int length) {
    TransformPage(cipher, pageNumber, false, readKey, data, length, data);
}

const unsigned char* Codec::EncodeForWrite(const unsigned char* page, uint32_t pageNumber,
                                           int operation, int pageSize) {
    const bool toFile = operation == kCodecWritePage;
    // A size above kMaxPageSize would overrun pageBuffer.
    if (!isEncrypted || pageSize <= 0 || pageSize > kMaxPageSize) return page;
    // A file write needs hasWriteKey and a journal image needs hasReadKey; any other code, such as
    // kCodecReadPage, gets its page back unchanged.
    if (!(toFile ? hasWriteKey : operation == kCodecJournalPage && hasReadKey)) return page;
    // Encryption reads the page once into its own buffer; the cached page
    // stays plain.
    TransformPage(cipher, pageNumber, true, toFile ? writeKey : readKey, page, pageSize,
                  pageBuffer);
    return pageBuffer;
}

const unsigned char* Codec::Transform(unsigned char* page, uint32_t pageNumber, int operation,
                                      int pageSize) {
    switch (operation) {
        case 0:
        case 2:
        case kCodecReadPage:
            // The size can be 0: ReadDatabase rounds a short read down to a multiple of 16, so 10
            // bytes present give 0.
            if (isEncrypted && hasReadKey && pageSize > 0) DecryptPage(pageNumber, page, pageSize);
            return page;
        case kCodecWritePage:
        case kCodecJournalPage:
            return EncodeForWrite(page, pageNumber, operation, pageSize);
        default:
            return page;
    }
}

void* CodecTransform(void* codec, void* page, uint32_t pageNumber, int operation, int pageSize) {
    if (codec == nullptr) return page;
    auto* image = static_cast<unsigned char*>(page);
    return const_cast<unsigned char*>(
        static_cast<Codec*>(codec)->Transform(image, pageNumber, operation, pageSize));
}

void CodecFree(void* codec) {
    // The cast gives delete the real type, so the destructor runs and wipes the keys; a codec
    // still held by a unique_ptr must not come here.
    delete static_cast<Codec*>(codec);
}
