// OpenSSL 3 marks its direct MD5 call deprecated in favour of EVP digests. The
// EVP path allocates a context per call or needs one kept per caller, and goes
// through a provider lookup; a page transform takes two digests, so the direct
// call (stack context, cleansed by OpenSSL) is the one used here.
#define OPENSSL_SUPPRESS_DEPRECATED
#include "codec/KeyPrimitives.h"

#include <openssl/crypto.h>
#include <openssl/md5.h>

#include <cstdint>
#include <utility>

bool Md5(const void* data, std::size_t length, unsigned char digest[kMd5Bytes]) {
    if (MD5(static_cast<const unsigned char*>(data), length, digest) != nullptr) return true;
    OPENSSL_cleanse(digest, kMd5Bytes);
    return false;
}

// RC4 lives only in OpenSSL's legacy provider, which the project does not load.
// The state is kept in words: byte-wide swaps stall on partial-register writes.
void Rc4(const unsigned char* key, std::size_t keyLength, const unsigned char* input,
         std::size_t length, unsigned char* output) {
    uint32_t s[256];
    for (uint32_t i = 0; i < 256; ++i) s[i] = i;
    uint32_t j = 0;
    std::size_t k = 0;  // the key taken cyclically, without a division per byte
    for (uint32_t i = 0; i < 256; ++i) {
        j = (j + s[i] + key[k]) & 0xFF;
        std::swap(s[i], s[j]);
        if (++k == keyLength) k = 0;
    }
    uint32_t a = 0;
    uint32_t b = 0;
    for (std::size_t n = 0; n < length; ++n) {
        a = (a + 1) & 0xFF;
        b = (b + s[a]) & 0xFF;
        std::swap(s[a], s[b]);
        output[n] = static_cast<unsigned char>(input[n] ^ s[(s[a] + s[b]) & 0xFF]);
    }
    WipeSecret(s, sizeof s);
}

void WipeSecret(void* data, std::size_t length) {
    OPENSSL_cleanse(data, length);
}
