// Fuzz target: the key derivation and its primitives (cipher/PageCipher.h,
// cipher/KeyPrimitives.h), each checked against a plain reference written from
// the published algorithms, with OpenSSL's generic digest interface for MD5.
//
// Input: one byte for the pass phrase length as given (signed, so negative
// lengths are tried), one byte for the RC4 key length, one byte choosing
// a prefix cut, then the pass phrase and RC4 key bytes; the rest is data.
#include <openssl/evp.h>

#include <cstring>
#include <string>

#include "FuzzSupport.h"
#include "cipher/KeyPrimitives.h"
#include "cipher/PageCipher.h"

namespace {

using zelfuzz::InputReader;

constexpr int kPadding = kPassphrasePaddingBytes;

void ReferenceMd5(const void* data, size_t length, unsigned char digest[kMd5Bytes]) {
    unsigned int size = 0;
    FUZZ_CHECK(EVP_Digest(data, length, digest, &size, EVP_md5(), nullptr) == 1);
    FUZZ_CHECK(size == kMd5Bytes);
}

// RC4 as published: byte state, key index i mod keyLength.
void ReferenceRc4(const unsigned char* key, size_t keyLength, const unsigned char* input,
                  size_t length, unsigned char* output) {
    unsigned char s[256];
    for (int i = 0; i < 256; ++i) s[i] = static_cast<unsigned char>(i);
    unsigned j = 0;
    for (int i = 0; i < 256; ++i) {
        j = (j + s[i] + key[static_cast<size_t>(i) % keyLength]) & 0xFF;
        std::swap(s[i], s[j]);
    }
    unsigned a = 0;
    unsigned b = 0;
    for (size_t n = 0; n < length; ++n) {
        a = (a + 1) & 0xFF;
        b = (b + s[a]) & 0xFF;
        std::swap(s[a], s[b]);
        output[n] = static_cast<unsigned char>(input[n] ^ s[(s[a] + s[b]) & 0xFF]);
    }
}

// The derivation step by step: padded pass phrase U; H = MD5^51(padding);
// W = U under 20 RC4 passes with H ^ i; key = MD5^51(U || W).
void ReferenceDeriveKey(const unsigned char padding[kPadding], const unsigned char user[kPadding],
                        unsigned char key[kDerivedKeyBytes]) {
    unsigned char digest[kMd5Bytes];
    ReferenceMd5(padding, kPadding, digest);
    for (int i = 0; i < 50; ++i) ReferenceMd5(digest, kMd5Bytes, digest);
    unsigned char userAndWork[2 * kPadding];
    std::memcpy(userAndWork, user, kPadding);
    std::memcpy(userAndWork + kPadding, user, kPadding);
    for (int pass = 0; pass < 20; ++pass) {
        unsigned char passKey[kMd5Bytes];
        for (size_t i = 0; i < kMd5Bytes; ++i)
            passKey[i] = static_cast<unsigned char>(digest[i] ^ pass);
        ReferenceRc4(passKey, kMd5Bytes, userAndWork + kPadding, kPadding, userAndWork + kPadding);
    }
    ReferenceMd5(userAndWork, sizeof userAndWork, digest);
    for (int i = 0; i < 50; ++i) ReferenceMd5(digest, kMd5Bytes, digest);
    std::memcpy(key, digest, kDerivedKeyBytes);
}

// x <- 40692 x mod 2147483399 in 64-bit arithmetic, for 0 < x < m, where
// Schrage's evaluation must agree with it.
void ReferencePageIV(uint32_t pageNumber, unsigned char iv[kPageIvBytes]) {
    constexpr int64_t kM = 2147483399;
    int64_t x = static_cast<int64_t>(pageNumber) + 1;
    unsigned char sequence[kPageIvBytes];
    for (int step = 0; step < 4; ++step) {
        x = 40692 * x % kM;
        for (int i = 0; i < 4; ++i)
            sequence[4 * step + i] =
                static_cast<unsigned char>(static_cast<uint64_t>(x) >> (8 * i));
    }
    ReferenceMd5(sequence, sizeof sequence, iv);
}

void CheckPadding(const std::string& phrase, int32_t length) {
    unsigned char padding[kPadding];
    PadPassphrase(nullptr, 0, padding);
    unsigned char padded[kPadding];
    PadPassphrase(phrase.data(), length, padded);
    const int taken = length <= 0 ? 0 : length < kPadding ? length : kPadding;
    FUZZ_CHECK(std::memcmp(padded, phrase.data(), static_cast<size_t>(taken)) == 0);
    FUZZ_CHECK(std::memcmp(padded + taken, padding, static_cast<size_t>(kPadding - taken)) == 0);

    unsigned char key[kDerivedKeyBytes];
    DeriveKey(phrase.data(), length, key);
    unsigned char expected[kDerivedKeyBytes];
    ReferenceDeriveKey(padding, padded, expected);
    FUZZ_CHECK(std::memcmp(key, expected, sizeof key) == 0);
    // Deterministic, and only the first 32 bytes count.
    unsigned char again[kDerivedKeyBytes];
    DeriveKey(phrase.data(), length < kPadding ? length : kPadding, again);
    FUZZ_CHECK(std::memcmp(key, again, sizeof key) == 0);
}

void CheckRc4(const std::string& key, const std::string& data) {
    if (key.empty()) return;
    const auto* k = reinterpret_cast<const unsigned char*>(key.data());
    const auto* in = reinterpret_cast<const unsigned char*>(data.data());
    std::string out(data.size(), '\0');
    auto* o = reinterpret_cast<unsigned char*>(out.data());
    Rc4(k, key.size(), in, data.size(), o);
    std::string expected(data.size(), '\0');
    ReferenceRc4(k, key.size(), in, data.size(), reinterpret_cast<unsigned char*>(expected.data()));
    FUZZ_CHECK(out == expected);
    // In place gives the same, and a second application restores the data.
    std::string inPlace = data;
    auto* p = reinterpret_cast<unsigned char*>(inPlace.data());
    Rc4(k, key.size(), p, inPlace.size(), p);
    FUZZ_CHECK(inPlace == out);
    Rc4(k, key.size(), p, inPlace.size(), p);
    FUZZ_CHECK(inPlace == data);
}

void CheckDigestsAndPageMaterial(const std::string& data, uint32_t pageNumber) {
    unsigned char digest[kMd5Bytes];
    unsigned char expected[kMd5Bytes];
    Md5(data.data(), data.size(), digest);
    ReferenceMd5(data.data(), data.size(), expected);
    FUZZ_CHECK(std::memcmp(digest, expected, sizeof digest) == 0);

    unsigned char iv[kPageIvBytes];
    MakePageIV(pageNumber, iv);
    if (pageNumber < 2147483398u) {
        ReferencePageIV(pageNumber, expected);
        FUZZ_CHECK(std::memcmp(iv, expected, sizeof iv) == 0);
    }
    unsigned char again[kPageIvBytes];
    MakePageIV(pageNumber, again);
    FUZZ_CHECK(std::memcmp(iv, again, sizeof iv) == 0);

    // Page key: MD5 over derived key, page number (LSB first) and salt.
    unsigned char derived[kDerivedKeyBytes] = {};
    std::memcpy(derived, data.data(), data.size() < sizeof derived ? data.size() : sizeof derived);
    unsigned char material[kDerivedKeyBytes + 4 + sizeof kPageSalt];
    std::memcpy(material, derived, kDerivedKeyBytes);
    for (int i = 0; i < 4; ++i)
        material[kDerivedKeyBytes + i] = static_cast<unsigned char>(pageNumber >> (8 * i));
    std::memcpy(material + kDerivedKeyBytes + 4, kPageSalt, sizeof kPageSalt);
    unsigned char pageKey[kDerivedKeyBytes];
    MakePageKey(derived, pageNumber, pageKey);
    ReferenceMd5(material, sizeof material, expected);
    FUZZ_CHECK(std::memcmp(pageKey, expected, sizeof pageKey) == 0);

    std::string secret = data;
    SecureWipe(secret.data(), secret.size());
    FUZZ_CHECK(secret == std::string(data.size(), '\0'));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    InputReader input(data, size);
    const auto length = static_cast<int8_t>(input.Byte());
    const size_t rc4KeyLength = input.Byte();
    const uint32_t pageNumber = input.Uint32();
    const std::string phrase = input.Bytes(length > 0 ? static_cast<size_t>(length) : 0);
    const std::string rc4Key = input.Bytes(rc4KeyLength);
    const std::string rest = input.Bytes(4096);

    // A length beyond the bytes present is never handed over: callers pass
    // the size of what they hold.
    CheckPadding(phrase, length > 0 ? static_cast<int32_t>(phrase.size()) : length);
    CheckRc4(rc4Key, rest);
    CheckDigestsAndPageMaterial(rest, pageNumber);
    return 0;
}
