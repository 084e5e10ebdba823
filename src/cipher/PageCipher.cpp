/*
 * Builds secrets in two stages and runs page bytes through AES-128-CBC with them. A pass phrase is
 * stretched once into a derived key; for each page, that key and the page number give a page key
 * and an initial vector. Pages then go through the caller's Rijndael object, or straight through
 * the AES instructions with a key schedule held in the cache or on the stack. The single, paired
 * and sixteen-lane digest routes must yield the same bytes, so a change to the layout of the
 * digested material has to be made both in the byte helpers and in the word-wise lanes.
 */
#include "cipher/PageCipher.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "cipher/AesNi.h"
#include "cipher/KeyPrimitives.h"
#include "cipher/PageKeyCache.h"
#include "cipher/Rijndael.h"

namespace {

// The password padding of the PDF standard security handler (ISO 32000-1,
// 7.6.3.3, Algorithm 2), byte for byte as published.
constexpr unsigned char kPasswordPadding[kPassphrasePaddingBytes] = {
    0x28, 0xBF, 0x4E, 0x5E, 0x4E, 0x75, 0x8A, 0x41, 0x64, 0x00, 0x4E, 0x56, 0xFF, 0xFA, 0x01, 0x08,
    0x2E, 0x2E, 0x00, 0xB6, 0xD0, 0x68, 0x3E, 0x80, 0x2F, 0x0C, 0xA9, 0xFE, 0x64, 0x53, 0x69, 0x7A,
};

// Both counts shape the derived key: changing either one makes existing files unreadable. The
// digests add up as 1 + 50 + 1 + 50 = 102.
constexpr int kDigestRepeats = 50;
constexpr int kRc4Passes = 20;

// Digests `digest` into itself `kDigestRepeats` times.
bool RepeatDigest(unsigned char digest[kMd5Bytes]) {
    bool ok = true;
    // Md5 stands before `&& ok`, so all the rounds run even after one has failed, and a later
    // success cannot hide the failure.
    for (int i = 0; i < kDigestRepeats; ++i) ok = Md5(digest, kMd5Bytes, digest) && ok;
    return ok;
}

uint32_t LittleEndianWord(const unsigned char* in) {
    // Each byte is widened before its shift, since a byte of 0x80 or more shifted by 24 would not
    // fit a signed int. The bytes 02 01 00 00 give 258 whatever the host's byte order.
    return uint32_t{in[0]} | (uint32_t{in[1]} << 8) | (uint32_t{in[2]} << 16) |
           (uint32_t{in[3]} << 24);
}

void PutLittleEndian(uint32_t value, unsigned char* out) {
    for (int i = 0; i < 4; ++i) out[i] = static_cast<unsigned char>(value >> (8 * i));
}

}  // namespace

void PadPassphrase(const void* passphrase, int32_t length,
                   unsigned char padded[kPassphrasePaddingBytes]) {
    int taken = 0;
    // A null pointer or a length of 0 or less leaves `taken` at 0, so the padding fills the whole
    // buffer. Five bytes of pass phrase are followed by the first 27 bytes of padding.
    if (passphrase != nullptr && length > 0)
        taken = length < kPassphrasePaddingBytes ? length : kPassphrasePaddingBytes;
    if (taken > 0) std::memcpy(padded, passphrase, static_cast<size_t>(taken));
    std::memcpy(padded + taken, kPasswordPadding,
                static_cast<size_t>(kPassphrasePaddingBytes - taken));
}

bool DeriveKey(const void* passphrase, int32_t length, unsigned char key[kDerivedKeyBytes]) {
    // userAndWork: the padded pass phrase U, then the work buffer W (RC4'd U).
    unsigned char userAndWork[2 * kPassphrasePaddingBytes];
    // The two halves lie next to each other so that the later digest can cover U and then W in one
    // 64-byte call.
    unsigned char* const user = userAndWork;
    unsigned char* const work = userAndWork + kPassphrasePaddingBytes;
    PadPassphrase(passphrase, length, user);

    unsigned char digest[kMd5Bytes];
    // This digest starts from the constant padding alone; the pass phrase enters through U and W.
    bool ok = Md5(kPasswordPadding, sizeof kPasswordPadding, digest);
    ok = RepeatDigest(digest) && ok;

    std::memcpy(work, user, kPassphrasePaddingBytes);
    unsigned char passKey[kMd5Bytes];
    for (int pass = 0; pass < kRc4Passes; ++pass) {
        // Each pass key is made afresh from `digest`, not from the pass key before it: pass 0 uses
        // the digest unchanged, pass 19 flips its bytes with 0x13. The RC4 output stays in `work`
        // as the next pass's input.
        for (size_t i = 0; i < kMd5Bytes; ++i)
            passKey[i] = digest[i] ^ static_cast<unsigned char>(pass);
        Rc4(passKey, sizeof passKey, work, kPassphrasePaddingBytes, work);
    }

    ok = Md5(userAndWork, sizeof userAndWork, digest) && ok;
    ok = RepeatDigest(digest) && ok;
    std::memcpy(key, digest, kDerivedKeyBytes);
    // A failed round zero-fills the digest, but later rounds may hash those zeros successfully
    // into plausible bytes. The key is therefore cleared explicitly whenever any step failed.
    if (!ok) SecureWipe(key, kDerivedKeyBytes);

    SecureWipe(userAndWork, sizeof userAndWork);
    SecureWipe(passKey, sizeof passKey);
    SecureWipe(digest, sizeof digest);
    return ok;
}

namespace {

// MD5's input for the page key: the derived key, the page number (least
// significant byte first), the salt.
using PageKeyMaterial = unsigned char[kDerivedKeyBytes + 4 + sizeof kPageSalt];

void MakePageKeyMaterial(const unsigned char derivedKey[kDerivedKeyBytes], uint32_t pageNumber,
                         PageKeyMaterial& material) {
    // The layout is 16 bytes of key, 4 of page number and 4 of salt, 24 in all. MakePageKeysAndIvs
    // writes the same layout as words 0 to 5.
    std::memcpy(material, derivedKey, kDerivedKeyBytes);
    PutLittleEndian(pageNumber, material + kDerivedKeyBytes);
    std::memcpy(material + kDerivedKeyBytes + 4, kPageSalt, sizeof kPageSalt);
}

// MD5's input for the initial vector: four steps of the generator.
void MakeIvSequence(uint32_t pageNumber, unsigned char sequence[kPageIvBytes]) {
    // Schrage's evaluation of x <- 40692 x mod 2147483399 (L'Ecuyer, 1988):
    // q = m div a, r = m mod a, so no intermediate leaves 32 bits.
    constexpr int32_t kA = 40692, kQ = 52774, kR = 3791, kM = 2147483399;
    // The addition is unsigned, so it cannot overflow: page 0x7FFFFFFF starts from the most
    // negative value, and page 0xFFFFFFFF starts from 0 and stays there.
    int32_t x = static_cast<int32_t>(pageNumber + 1u);  // wraps as signed 32-bit
    for (int step = 0; step < 4; ++step) {
        // Page 1 starts at x = 2 and steps to 81384, stored as E8 3D 01 00; the next step is 40692
        // * 28610 - 3791 * 1 = 1164194329.
        x = kA * (x % kQ) - kR * (x / kQ);
        // The difference can fall below zero and is then brought back into range: x = 52774 gives
        // -3791, which becomes 2147479608. A negative start is corrected in the same way, as C++
        // division truncates toward zero.
        if (x < 0) x += kM;
        PutLittleEndian(static_cast<uint32_t>(x), sequence + 4 * step);
    }
}

}  // namespace

bool MakePageKey(const unsigned char derivedKey[kDerivedKeyBytes], uint32_t pageNumber,
                 unsigned char pageKey[kDerivedKeyBytes]) {
    PageKeyMaterial material;
    MakePageKeyMaterial(derivedKey, pageNumber, material);
    const bool ok = Md5(material, sizeof material, pageKey);
    // The material begins with a copy of the derived key, so it is wiped whether or not the digest
    // succeeded.
    SecureWipe(material, sizeof material);
    return ok;
}

bool MakePageIV(uint32_t pageNumber, unsigned char iv[kPageIvBytes]) {
    unsigned char sequence[kPageIvBytes];
    MakeIvSequence(pageNumber, sequence);
    return Md5(sequence, sizeof sequence, iv);
}

void MakePageKeyAndIv(const unsigned char derivedKey[kDerivedKeyBytes], uint32_t pageNumber,
                      unsigned char pageKey[kDerivedKeyBytes], unsigned char iv[kPageIvBytes]) {
    PageKeyMaterial material;
    unsigned char sequence[kPageIvBytes];
    MakePageKeyMaterial(derivedKey, pageNumber, material);
    MakeIvSequence(pageNumber, sequence);
    // The messages are 24 and 16 bytes long, both within the 55 that Md5ShortPair accepts. Only
    // `material` needs wiping afterwards, because `sequence` comes from the page number alone.
    Md5ShortPair(material, sizeof material, pageKey, sequence, sizeof sequence, iv);
    SecureWipe(material, sizeof material);
}

void MakePageKeysAndIvs(const unsigned char derivedKey[kDerivedKeyBytes], int count,
                        const uint32_t* pageNumbers, unsigned char* const* pageKeys,
                        unsigned char* const* ivs) {
    // Lanes 0 to 7 digest the pages' key material, 8 to 15 their generator
    // sequences: both one block, built here in place as PadOneBlock would
    // (bytes as MakePageKeyMaterial and MakeIvSequence lay them out).
    static_assert(2 * kPagesAtOnce == kMd5Lanes);
    constexpr uint32_t kKeyBits = sizeof(PageKeyMaterial) * 8;
    constexpr uint32_t kIvBits = kPageIvBytes * 8;
    // Pages beyond kPagesAtOnce are dropped without notice, so a caller with more has to split
    // them into groups.
    count = std::min(count, kPagesAtOnce);
    // Zeroing supplies the rest of the MD5 padding: the words not set below, including word 15,
    // the high half of the bit length, must be 0.
    Md5Blocks blocks = {};
    uint32_t keyWords[kDerivedKeyBytes / 4], salt = 0;
    for (int w = 0; w < 4; ++w) keyWords[w] = LittleEndianWord(derivedKey + 4 * w);
    salt = LittleEndianWord(kPageSalt);
    unsigned char* digests[kMd5Lanes];
    for (int i = 0; i < count; ++i) {
        for (int w = 0; w < 4; ++w) blocks.Words[w][i] = keyWords[w];
        // MD5 reads its words least significant byte first, so the plain number here equals the
        // four bytes PutLittleEndian would write.
        blocks.Words[4][i] = pageNumbers[i];
        blocks.Words[5][i] = salt;
        // The padding's 0x80 byte directly follows the message: word 6 after 24 bytes here, word 4
        // after the 16 bytes of a generator sequence.
        blocks.Words[6][i] = 0x80;
        blocks.Words[14][i] = kKeyBits;
        unsigned char sequence[kPageIvBytes];
        MakeIvSequence(pageNumbers[i], sequence);
        // Page i owns two lanes, i and 8 + i; page 2 uses lanes 2 and 10.
        const int lane = kPagesAtOnce + i;
        for (int w = 0; w < 4; ++w) blocks.Words[w][lane] = LittleEndianWord(sequence + 4 * w);
        blocks.Words[4][lane] = 0x80;
        blocks.Words[14][lane] = kIvBits;
        digests[i] = pageKeys[i];
        digests[lane] = ivs[i];
    }
    // Lanes of pages not asked for digest zeros; their digests are dropped.
    for (int i = count; i < kPagesAtOnce; ++i) digests[i] = digests[kPagesAtOnce + i] = nullptr;
    unsigned char unused[kMd5Bytes];
    for (unsigned char*& digest : digests)
        if (digest == nullptr) digest = unused;
    // All sixteen lanes are run even for fewer pages, because the lanes in use are not contiguous:
    // three pages occupy 0 to 2 and 8 to 10. The others write to `unused`.
    Md5BlockLanes(blocks, kMd5Lanes, digests);
    SecureWipe(&blocks, sizeof blocks);
    SecureWipe(keyWords, sizeof keyWords);
    SecureWipe(unused, sizeof unused);
}

namespace {

// CBC over `length` bytes under the page key and initial vector given.
int TransformWith(Rijndael& cipher, bool encrypt, const unsigned char pageKey[kDerivedKeyBytes],
                  const unsigned char iv[kPageIvBytes], const unsigned char* input, int length,
                  unsigned char* output) {
    // Every page sets up the cipher anew, so its CBC chain starts from its own initial vector and
    // not from the previous page's last block.
    const int init = cipher.Init(Rijndael::CBC, encrypt ? Rijndael::Encrypt : Rijndael::Decrypt,
                                 pageKey, Rijndael::Key16Bytes, iv);
    if (init != Rijndael::Success) return init;
    // Page lengths stay far below 2^28; the clamp only keeps the bit count defined.
    const int bits = length <= 0 ? 0 : std::min(length, INT_MAX / 8) * 8;
    return encrypt ? cipher.EncryptBlocks(input, bits, output)
                   : cipher.DecryptBlocks(input, bits, output);
}

}  // namespace

int TransformPage(Rijndael& cipher, uint32_t pageNumber, bool encrypt,
                  const unsigned char derivedKey[kDerivedKeyBytes], const unsigned char* input,
                  int length, unsigned char* output) {
    unsigned char pageKey[kDerivedKeyBytes];
    unsigned char iv[kPageIvBytes];
    MakePageKeyAndIv(derivedKey, pageNumber, pageKey, iv);
    const int bits = TransformWith(cipher, encrypt, pageKey, iv, input, length, output);
    SecureWipe(pageKey, sizeof pageKey);
    return bits;
}

int TransformPageCached(PageKeyCache& cache, Rijndael& cipher, uint32_t pageNumber, bool encrypt,
                        const unsigned char derivedKey[kDerivedKeyBytes],
                        const unsigned char* input, int length, unsigned char* output) {
    bool made = false;
    PageMaterial* material = cache.Lookup(derivedKey, pageNumber, &made);
    // Lookup gives null for page number 0 as well as when memory is short; the page is then
    // transformed without the cache.
    if (material == nullptr)
        return TransformPage(cipher, pageNumber, encrypt, derivedKey, input, length, output);
    // A page read for the first time expands its schedule in the cipher;
    // read again, it keeps the schedule.
    if (encrypt || made || !AesNiAvailable() || length <= 0 || length > INT_MAX / 8)
        return TransformWith(cipher, encrypt, material->Key, material->Iv, input, length, output);
    // `made` is true only for the page whose lookup caused the filling. Neighbours filled along
    // with it come here on their first read, with HasDecrypt still false.
    Aes128Schedule* schedule = cache.DecryptScheduleOf(material);
    if (schedule == nullptr)
        return TransformWith(cipher, encrypt, material->Key, material->Iv, input, length, output);
    // The cache clears HasDecrypt whenever a slot's material is replaced, so a schedule is never
    // used with another page's key. The flag must be set only after the expansion.
    if (!material->HasDecrypt) {
        AesNiExpandDecrypt(material->Key, schedule);
        material->HasDecrypt = true;
    }
    // A partial last block is left out: 4100 bytes give 256 blocks, and the result is 32768 bits.
    const int blocks = length / Rijndael::kBlockBytes;
    AesNiCbcDecrypt(*schedule, material->Iv, input, static_cast<size_t>(blocks), output);
    return blocks * Rijndael::kBlockBytes * 8;
}

bool EncryptPages(Rijndael& cipher, const unsigned char derivedKey[kDerivedKeyBytes], int count,
                  const uint32_t* pageNumbers, const unsigned char* const* inputs, int length,
                  unsigned char* const* outputs, PageKeyCache* cache) {
    const int blocks = length > 0 ? length / Rijndael::kBlockBytes : 0;
    // Pages go one at a time without AES instructions, or when the length is negative or not a
    // multiple of the block size.
    if (!AesNiAvailable() || blocks * Rijndael::kBlockBytes != length) {
        for (int i = 0; i < count; ++i) {
            const int bits = cache != nullptr
                                 ? TransformPageCached(*cache, cipher, pageNumbers[i], true,
                                                       derivedKey, inputs[i], length, outputs[i])
                                 : TransformPage(cipher, pageNumbers[i], true, derivedKey,
                                                 inputs[i], length, outputs[i]);
            // A cipher error and a partly processed page both show up as a different bit count.
            // Outputs of earlier pages have already been written by then.
            if (bits != length * 8) return false;
        }
        return true;
    }
    Aes128Schedule schedules[kAesNiChains];
    alignas(16) unsigned char ivs[kAesNiChains * kPageIvBytes];
    unsigned char pageKey[kDerivedKeyBytes];
    for (int first = 0; first < count; first += kAesNiChains) {
        const int chains = std::min(count - first, kAesNiChains);
        for (int j = 0; j < chains; ++j) {
            bool made = false;
            const PageMaterial* material =
                cache != nullptr ? cache->Lookup(derivedKey, pageNumbers[first + j], &made)
                                 : nullptr;
            if (material != nullptr) {
                // A material is valid only until the next Lookup, so its vector is copied and its
                // key expanded before the loop moves on.
                std::memcpy(ivs + j * kPageIvBytes, material->Iv, kPageIvBytes);
                AesNiExpandEncrypt(material->Key, &schedules[j]);
                continue;
            }
            MakePageKeyAndIv(derivedKey, pageNumbers[first + j], pageKey, ivs + j * kPageIvBytes);
            AesNiExpandEncrypt(pageKey, &schedules[j]);
        }
        // In CBC encryption each block needs the ciphertext before it, so the blocks of one page
        // cannot overlap; separate pages can, each with its own schedule and vector.
        AesNiCbcEncryptChains(schedules, ivs, inputs + first, outputs + first, chains,
                              static_cast<size_t>(blocks));
    }
    SecureWipe(pageKey, sizeof pageKey);
    SecureWipe(schedules, sizeof schedules);
    return true;
}
