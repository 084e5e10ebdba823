// Page cipher speed, measured side by side in one run:
// - TransformPage over a 4096-byte page (page key, initial vector, key schedule
//   and AES-128-CBC) against OpenSSL's bare AES-128-CBC over the same bytes
//   with its key already set, the physical bound;
// - DeriveKey against its 50 microsecond budget.
#include <openssl/evp.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "codec/PageCipher.h"
#include "codec/Rijndael.h"

namespace {

constexpr int kPage = 4096;

// Best time per call, in nanoseconds, of `work` over several batches.
template <typename Work>
double NanosPerCall(int callsPerBatch, Work&& work) {
    double best = 1e300;
    for (int batch = 0; batch < 7; ++batch) {
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < callsPerBatch; ++i) work(i);
        const std::chrono::duration<double, std::nano> took =
            std::chrono::steady_clock::now() - start;
        best = std::min(best, took.count() / callsPerBatch);
    }
    return best;
}

void PrintRatio(const char* name, double value, double target) {
    std::printf("ratio: %s = %.2f (target <= %.2f)\n", name, value, target);
}

double BareCbc(bool encrypt, std::vector<unsigned char>& page) {
    const unsigned char key[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    const unsigned char iv[16] = {};
    EVP_CIPHER* cbc = EVP_CIPHER_fetch(nullptr, "AES-128-CBC", nullptr);
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    EVP_CipherInit_ex2(ctx, cbc, key, iv, encrypt ? 1 : 0, nullptr);
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    const double ns = NanosPerCall(20000, [&](int) {
        int written = 0;
        EVP_CipherUpdate(ctx, page.data(), &written, page.data(), kPage);
    });
    EVP_CIPHER_CTX_free(ctx);
    EVP_CIPHER_free(cbc);
    return ns;
}

}  // namespace

int main() {
    std::vector<unsigned char> page(kPage, 0x5A), copy(kPage);
    unsigned char key[kDerivedKeyBytes];
    DeriveKey("benchmark", 9, key);
    Rijndael cipher;

    const double bareEncrypt = BareCbc(true, page);
    const double bareDecrypt = BareCbc(false, page);
    const double encrypt = NanosPerCall(20000, [&](int i) {
        TransformPage(cipher, static_cast<uint32_t>(i + 1), true, key, page.data(), kPage,
                      copy.data());
    });
    const double decrypt = NanosPerCall(20000, [&](int i) {
        TransformPage(cipher, static_cast<uint32_t>(i + 1), false, key, page.data(), kPage,
                      page.data());
    });
    const double derive = NanosPerCall(2000, [&](int i) {
        unsigned char derived[kDerivedKeyBytes];
        const unsigned char phrase[4] = {'p', 'w', static_cast<unsigned char>(i), 0};
        DeriveKey(phrase, 4, derived);
    });

    std::printf("bare AES-128-CBC 4096 B: encrypt %.2f us, decrypt %.2f us\n", bareEncrypt / 1000,
                bareDecrypt / 1000);
    std::printf("TransformPage 4096 B: encrypt %.2f us, decrypt %.2f us; DeriveKey %.2f us\n",
                encrypt / 1000, decrypt / 1000, derive / 1000);
    PrintRatio("transform_page_encrypt_4096_vs_bare_cbc", encrypt / bareEncrypt, 1.2);
    PrintRatio("transform_page_decrypt_4096_vs_bare_cbc", decrypt / bareDecrypt, 2.5);
    PrintRatio("derive_key_vs_50us", derive / 50000.0, 1.0);
    return 0;
}
