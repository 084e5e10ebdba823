// Fuzz target: the page cipher's own primitives against OpenSSL's. The MD5
// of short messages (Md5ShortPair), AES-128-CBC as Rijndael runs it (on the
// processor's AES instructions where it has them) and the whole page
// transform, one page at a time and several side by side, must give exactly
// OpenSSL's MD5 and AES-128-CBC, for any key,
// initial vector, page number and page size from 512 to 65536 bytes, on the
// processor's AES instructions and on the library path alike.
//
// Input: a 16-byte derived key, a 16-byte AES key, a 16-byte initial vector,
// a page number (4 bytes), a page size code (512 << code % 8), the lengths of
// two short messages, then bytes that fill the page (repeated, each round
// varied, when the input is shorter than the page).
#include <openssl/evp.h>

#include <cstring>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "cipher/AesNi.h"
#include "cipher/KeyPrimitives.h"
#include "cipher/PageCipher.h"
#include "cipher/Rijndael.h"

namespace {

using zelfuzz::InputReader;
using Bytes = std::vector<unsigned char>;

// OpenSSL's AES-128-CBC over whole blocks: the reference.
Bytes OpenSslCbc(bool encrypt, const unsigned char* key, const unsigned char* iv,
                 const Bytes& input) {
    static EVP_CIPHER* const kCbc = EVP_CIPHER_fetch(nullptr, "AES-128-CBC", nullptr);
    FUZZ_CHECK(kCbc != nullptr);
    Bytes output(input.size());
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    FUZZ_CHECK(ctx != nullptr);
    int written = 0;
    const bool ran = EVP_CipherInit_ex2(ctx, kCbc, key, iv, encrypt ? 1 : 0, nullptr) == 1 &&
                     EVP_CIPHER_CTX_set_padding(ctx, 0) == 1 &&
                     EVP_CipherUpdate(ctx, output.data(), &written, input.data(),
                                      static_cast<int>(input.size())) == 1;
    EVP_CIPHER_CTX_free(ctx);
    FUZZ_CHECK(ran && written == static_cast<int>(input.size()));
    return output;
}

Bytes OpenSslMd5(const std::string& message) {
    Bytes digest(kMd5Bytes);
    unsigned int length = 0;
    FUZZ_CHECK(EVP_Digest(message.data(), message.size(), digest.data(), &length, EVP_md5(),
                          nullptr) == 1 &&
               length == kMd5Bytes);
    return digest;
}

const unsigned char* U(const std::string& s) {
    return reinterpret_cast<const unsigned char*>(s.data());
}

void CheckMd5(const std::string& first, const std::string& second) {
    unsigned char one[kMd5Bytes], two[kMd5Bytes];
    Md5ShortPair(first.data(), first.size(), one, second.data(), second.size(), two);
    FUZZ_CHECK(Bytes(one, one + kMd5Bytes) == OpenSslMd5(first));
    FUZZ_CHECK(Bytes(two, two + kMd5Bytes) == OpenSslMd5(second));
}

// Rijndael's CBC with a 16-byte key, out of place and in place, both ways.
void CheckCbc(const std::string& key, const std::string& iv, const Bytes& plain) {
    const int bits = static_cast<int>(plain.size() * 8);
    const Bytes expected = OpenSslCbc(true, U(key), U(iv), plain);
    Rijndael encryptor, decryptor;
    FUZZ_CHECK(encryptor.Init(Rijndael::CBC, Rijndael::Encrypt, U(key), Rijndael::Key16Bytes,
                              U(iv)) == Rijndael::Success);
    FUZZ_CHECK(decryptor.Init(Rijndael::CBC, Rijndael::Decrypt, U(key), Rijndael::Key16Bytes,
                              U(iv)) == Rijndael::Success);
    Bytes encrypted(plain.size());
    FUZZ_CHECK(encryptor.EncryptBlocks(plain.data(), bits, encrypted.data()) == bits);
    FUZZ_CHECK(encrypted == expected);
    Bytes decrypted = encrypted;
    FUZZ_CHECK(decryptor.DecryptBlocks(decrypted.data(), bits, decrypted.data()) == bits);
    FUZZ_CHECK(decrypted == plain);
    // The ciphertext as input: OpenSSL's decryption of it against ours.
    FUZZ_CHECK(decryptor.DecryptBlocks(plain.data(), bits, decrypted.data()) == bits);
    FUZZ_CHECK(decrypted == OpenSslCbc(false, U(key), U(iv), plain));
}

// Several pages encrypted side by side (EncryptPages), each against
// OpenSSL's CBC under its own page key and initial vector: `count` variants
// of `page` at consecutive page numbers from `pageNumber`, the first in place.
void CheckPagesTogether(const std::string& derived, uint32_t pageNumber, const Bytes& page,
                        int count) {
    std::vector<Bytes> plain, encrypted;
    std::vector<uint32_t> numbers;
    for (int i = 0; i < count; ++i) {
        plain.push_back(page);
        plain.back()[static_cast<size_t>(i) % page.size()] ^= static_cast<unsigned char>(i + 1);
        encrypted.push_back(i == 0 ? plain.back() : Bytes(page.size()));
        numbers.push_back(pageNumber + static_cast<uint32_t>(i));
    }
    std::vector<const unsigned char*> inputs;
    std::vector<unsigned char*> outputs;
    for (int i = 0; i < count; ++i) {
        inputs.push_back(i == 0 ? encrypted[0].data() : plain[i].data());
        outputs.push_back(encrypted[i].data());
    }
    Rijndael cipher;
    FUZZ_CHECK(EncryptPages(cipher, U(derived), count, numbers.data(), inputs.data(),
                            static_cast<int>(page.size()), outputs.data()));
    for (int i = 0; i < count; ++i) {
        unsigned char pageKey[kDerivedKeyBytes], iv[kPageIvBytes];
        FUZZ_CHECK(MakePageKey(U(derived), numbers[i], pageKey) && MakePageIV(numbers[i], iv));
        FUZZ_CHECK(encrypted[i] == OpenSslCbc(true, pageKey, iv, plain[i]));
    }
}

// The page transform against its definition: page key and initial vector by
// OpenSSL's MD5 (MakePageKey, MakePageIV), the page by OpenSSL's CBC.
void CheckPage(const std::string& derived, uint32_t pageNumber, const Bytes& page) {
    unsigned char pageKey[kDerivedKeyBytes], iv[kPageIvBytes];
    FUZZ_CHECK(MakePageKey(U(derived), pageNumber, pageKey));
    FUZZ_CHECK(MakePageIV(pageNumber, iv));
    const int length = static_cast<int>(page.size());
    Rijndael cipher;
    Bytes encrypted(page.size());
    FUZZ_CHECK(TransformPage(cipher, pageNumber, true, U(derived), page.data(), length,
                             encrypted.data()) == length * 8);
    FUZZ_CHECK(encrypted == OpenSslCbc(true, pageKey, iv, page));
    Bytes decrypted = page;
    FUZZ_CHECK(TransformPage(cipher, pageNumber, false, U(derived), decrypted.data(), length,
                             decrypted.data()) == length * 8);
    FUZZ_CHECK(decrypted == OpenSslCbc(false, pageKey, iv, page));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    InputReader input(data, size);
    std::string derived = input.Bytes(kDerivedKeyBytes);
    std::string key = input.Bytes(16);
    std::string iv = input.Bytes(16);
    derived.resize(kDerivedKeyBytes);
    key.resize(16);
    iv.resize(16);
    const uint32_t pageNumber = input.Uint32();
    const int pageSize = 512 << (input.Byte() % 8);
    const size_t firstLength = input.Byte() % (kMd5ShortBytes + 1);
    const size_t secondLength = input.Byte() % (kMd5ShortBytes + 1);
    const std::string fill = input.Rest();

    Bytes page(static_cast<size_t>(pageSize));
    for (size_t i = 0; i < page.size(); ++i) {
        const size_t round = fill.empty() ? i : i / fill.size();
        const unsigned char byte =
            fill.empty() ? 0 : static_cast<unsigned char>(fill[i % fill.size()]);
        page[i] = static_cast<unsigned char>(byte ^ (round * 151));
    }
    const std::string head(reinterpret_cast<const char*>(page.data()), kMd5ShortBytes);
    CheckMd5(head.substr(0, firstLength),
             derived.substr(0, secondLength % 17) + iv +
                 key.substr(0, secondLength > 32 ? secondLength - 32 : 0));
    // Both paths: the processor's AES instructions (where it has them) and
    // the library's.
    for (const bool instructions : {true, false}) {
        AllowAesNi(instructions);
        CheckCbc(key, iv, page);
        // Block counts that are not whole turns of the pipelined decryption
        // (1 to 31: within the smallest page).
        const size_t partBlocks = 1 + (firstLength * 7 + secondLength) % 31;
        CheckCbc(key, iv, Bytes(page.begin(), page.begin() + 16 * partBlocks));
        CheckPage(derived, pageNumber, page);
        CheckPagesTogether(derived, pageNumber, page, 1 + static_cast<int>(secondLength % 11));
    }
    AllowAesNi(true);
    return 0;
}
