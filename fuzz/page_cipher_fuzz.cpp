// Fuzz target: the Rijndael class and the page transform (cipher/Rijndael.h,
// cipher/PageCipher.h). Every call must answer its documented code, every
// encryption must decrypt back, CBC must be ECB chained to the initial
// vector, and the page transform must keep the properties the file format
// relies on (determinism, decryptable prefixes, only whole blocks touched).
//
// Input: a 32-byte key, a 16-byte initial vector and a selector byte. For
// Rijndael then a mode byte, a byte of direction, key length and flags, and
// the data (at most 4 KiB; CFB1 costs 128 block operations per block, so it
// gets 256 bytes). For the page transform a page number, a size code, a
// prefix length and the page.
#include <cstring>
#include <string>

#include "FuzzSupport.h"
#include "cipher/PageCipher.h"
#include "cipher/Rijndael.h"

namespace {

using zelfuzz::InputReader;

constexpr int kBlock = Rijndael::kBlockBytes;
constexpr unsigned char kUntouched = 0xA5;

int BitsOf(size_t bytes) {
    return static_cast<int>(bytes * 8);
}
size_t WholeBlocks(size_t bytes) {
    return bytes / kBlock * kBlock;
}
unsigned char* U(std::string& s) {
    return reinterpret_cast<unsigned char*>(s.data());
}
const unsigned char* U(const std::string& s) {
    return reinterpret_cast<const unsigned char*>(s.data());
}

// The code Init must answer for these arguments, checked in the documented
// order: mode, direction, key length, key.
int ExpectedInit(int mode, int direction, int keyLength, bool hasKey) {
    if (mode < 0 || mode > 2) return Rijndael::InvalidMode;
    if (direction < 0 || direction > 1) return Rijndael::InvalidDirection;
    if (keyLength < 0 || keyLength > 2) return Rijndael::InvalidKeyLength;
    if (!hasKey) return Rijndael::MissingKey;
    return Rijndael::Success;
}

// Runs one direction over `data` into a copy pre-filled with kUntouched, and
// checks the count and that the partial block at the end was not written.
std::string Run(Rijndael& cipher, bool encrypt, const std::string& data) {
    std::string out(data.size(), static_cast<char>(kUntouched));
    const int bits = encrypt ? cipher.EncryptBlocks(U(data), BitsOf(data.size()), U(out))
                             : cipher.DecryptBlocks(U(data), BitsOf(data.size()), U(out));
    FUZZ_CHECK(bits == BitsOf(WholeBlocks(data.size())));
    for (size_t i = WholeBlocks(data.size()); i < out.size(); ++i)
        FUZZ_CHECK(static_cast<unsigned char>(out[i]) == kUntouched);
    // The same call again gives the same: no feedback is kept between calls.
    std::string again(data.size(), static_cast<char>(kUntouched));
    if (encrypt) {
        cipher.EncryptBlocks(U(data), BitsOf(data.size()), U(again));
    } else {
        cipher.DecryptBlocks(U(data), BitsOf(data.size()), U(again));
    }
    FUZZ_CHECK(again == out);
    // In place gives the same.
    std::string inPlace = data;
    if (encrypt) {
        cipher.EncryptBlocks(U(inPlace), BitsOf(inPlace.size()), U(inPlace));
    } else {
        cipher.DecryptBlocks(U(inPlace), BitsOf(inPlace.size()), U(inPlace));
    }
    FUZZ_CHECK(inPlace.compare(0, WholeBlocks(data.size()), out, 0, WholeBlocks(data.size())) == 0);
    return out;
}

void CheckCbcIsChainedEcb(const unsigned char* key, int keyLength, const unsigned char* iv,
                          const std::string& plain, const std::string& cbc) {
    Rijndael ecb;
    FUZZ_CHECK(ecb.Init(Rijndael::ECB, Rijndael::Encrypt, key, keyLength) == Rijndael::Success);
    static constexpr unsigned char kZeroVector[kBlock] = {};
    unsigned char previous[kBlock];
    std::memcpy(previous, iv != nullptr ? iv : kZeroVector, kBlock);
    for (size_t offset = 0; offset + kBlock <= plain.size(); offset += kBlock) {
        unsigned char block[kBlock];
        for (int i = 0; i < kBlock; ++i) block[i] = U(plain)[offset + i] ^ previous[i];
        FUZZ_CHECK(ecb.EncryptBlocks(block, BitsOf(kBlock), block) == BitsOf(kBlock));
        FUZZ_CHECK(std::memcmp(block, U(cbc) + offset, kBlock) == 0);
        std::memcpy(previous, block, kBlock);
    }
}

void CheckRijndael(InputReader& input, const std::string& key, const std::string& iv) {
    const int mode = static_cast<int8_t>(input.Byte()) % 4;  // -3..3: invalid ones too
    const uint8_t flags = input.Byte();
    const int direction = (flags & 3) == 3 ? -1 : flags & 1;
    const int keyLength = (flags >> 2) & 3;  // 3 is invalid
    const bool hasKey = (flags & 0x10) == 0;
    const bool hasIv = (flags & 0x20) == 0;
    const std::string data = input.Bytes(mode == Rijndael::CFB1 ? 256 : 4096);

    Rijndael fresh;
    FUZZ_CHECK(fresh.EncryptBlocks(U(data), BitsOf(data.size()), nullptr) ==
               Rijndael::NotInitialized);
    const unsigned char* ivBytes = hasIv ? U(iv) : nullptr;
    Rijndael cipher;
    const int rc = cipher.Init(mode, direction, hasKey ? U(key) : nullptr, keyLength, ivBytes);
    FUZZ_CHECK(rc == ExpectedInit(mode, direction, keyLength, hasKey));
    if (rc != Rijndael::Success) {
        FUZZ_CHECK(cipher.DecryptBlocks(U(data), BitsOf(data.size()), nullptr) ==
                   Rijndael::NotInitialized);
        return;
    }
    std::string scratch(data.size(), '\0');
    FUZZ_CHECK(cipher.EncryptBlocks(nullptr, BitsOf(data.size()), U(scratch)) ==
               (direction == Rijndael::Encrypt ? 0 : Rijndael::WrongDirection));
    FUZZ_CHECK(
        cipher.DecryptBlocks(U(data), 0, U(scratch)) ==
        (direction == Rijndael::Decrypt || mode == Rijndael::CFB1 ? 0 : Rijndael::WrongDirection));

    // Encrypt, then decrypt with a second object: the whole blocks come back.
    Rijndael encryptor;
    Rijndael decryptor;
    FUZZ_CHECK(encryptor.Init(mode, Rijndael::Encrypt, U(key), keyLength, ivBytes) == 0);
    FUZZ_CHECK(decryptor.Init(mode, Rijndael::Decrypt, U(key), keyLength, ivBytes) == 0);
    const std::string encrypted = Run(encryptor, true, data);
    const std::string decrypted = Run(decryptor, false, encrypted);
    FUZZ_CHECK(decrypted.compare(0, WholeBlocks(data.size()), data, 0, WholeBlocks(data.size())) ==
               0);
    if (mode == Rijndael::CFB1) {
        // One object serves both ways in CFB1.
        FUZZ_CHECK(Run(encryptor, false, encrypted) == decrypted);
    }
    if (mode == Rijndael::CBC) CheckCbcIsChainedEcb(U(key), keyLength, ivBytes, data, encrypted);
}

void CheckPageTransform(InputReader& input, const std::string& key) {
    const uint32_t pageNumber = input.Uint32();
    const uint8_t sizeCode = input.Byte();
    // A page size of the engine's (512 to 65536), or an odd length: only its
    // whole blocks are transformed.
    const size_t length =
        sizeCode < 0x80 ? size_t{512} << (sizeCode % 8) : static_cast<size_t>(sizeCode % 0x80) * 7;
    const uint32_t prefixChoice = input.Uint32();
    std::string page = input.Bytes(length);
    page.resize(length, '\0');
    const unsigned char* derived = U(key);

    Rijndael cipher;
    std::string encrypted(length, static_cast<char>(kUntouched));
    const int bits = TransformPage(cipher, pageNumber, true, derived, U(page),
                                   static_cast<int>(length), U(encrypted));
    FUZZ_CHECK(bits == BitsOf(WholeBlocks(length)));
    for (size_t i = WholeBlocks(length); i < length; ++i)
        FUZZ_CHECK(static_cast<unsigned char>(encrypted[i]) == kUntouched);

    std::string again(length, static_cast<char>(kUntouched));
    TransformPage(cipher, pageNumber, true, derived, U(page), static_cast<int>(length), U(again));
    FUZZ_CHECK(again == encrypted);

    // Decrypting in place restores the page; decrypting a prefix of whole
    // blocks gives the plain prefix (the engine reads page 1 that way).
    std::string decrypted = encrypted;
    TransformPage(cipher, pageNumber, false, derived, U(decrypted), static_cast<int>(length),
                  U(decrypted));
    FUZZ_CHECK(decrypted.compare(0, WholeBlocks(length), page, 0, WholeBlocks(length)) == 0);
    const size_t prefix = WholeBlocks(prefixChoice % (length + 1));
    std::string head = encrypted.substr(0, prefix);
    TransformPage(cipher, pageNumber, false, derived, U(head), static_cast<int>(prefix), U(head));
    FUZZ_CHECK(head == page.substr(0, prefix));

    // Another page number gives another ciphertext.
    if (length >= static_cast<size_t>(kBlock)) {
        std::string other(length, '\0');
        TransformPage(cipher, pageNumber + 1, true, derived, U(page), static_cast<int>(length),
                      U(other));
        FUZZ_CHECK(other.compare(0, kBlock, encrypted, 0, kBlock) != 0);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    InputReader input(data, size);
    std::string key = input.Bytes(32);
    key.resize(32, '\0');
    std::string iv = input.Bytes(kBlock);
    iv.resize(kBlock, '\0');
    const bool pageFirst = (input.Byte() & 1) != 0;
    if (pageFirst) {
        CheckPageTransform(input, key);
    } else {
        CheckRijndael(input, key, iv);
    }
    return 0;
}
