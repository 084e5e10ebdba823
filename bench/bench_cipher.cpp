// Page cipher speed, measured side by side in one run (medians of batches):
// - TransformPage over a 4096-byte page (page key, initial vector, key schedule
//   and AES-128-CBC) against OpenSSL's bare AES-128-CBC over the same bytes
//   with its key already set, the physical bound of one page;
// - a page read again, its key and schedule kept (TransformPageCached), against
//   the same bound;
// - EncryptPages over eight pages side by side, per page, against the same
//   bound: what encrypting the pages the engine writes next together gains;
// - DeriveKey against its 50 microsecond budget.
#include <openssl/evp.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "CorePinning.h"
#include "cipher/PageCipher.h"
#include "cipher/PageKeyCache.h"
#include "cipher/Rijndael.h"

namespace {

constexpr int kPage = 4096;
constexpr int kBatches = 15;

using Clock = std::chrono::steady_clock;

// Nanoseconds per call of one batch of `calls` calls of `work`.
template <typename Work>
double NanosPerCall(int calls, Work&& work) {
    const auto start = Clock::now();
    for (int i = 0; i < calls; ++i) work(i);
    return std::chrono::duration<double, std::nano>(Clock::now() - start).count() / calls;
}

void PrintRatio(const char* name, double value, double target) {
    std::printf("ratio: %s = %.2f (target <= %.2f)\n", name, value, target);
}

// OpenSSL's AES-128-CBC with its key set once: the bound for one page.
class BareCbc {
  public:
    explicit BareCbc(bool encrypt) {
        const unsigned char key[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
        const unsigned char iv[16] = {};
        cipher_ = EVP_CIPHER_fetch(nullptr, "AES-128-CBC", nullptr);
        ctx_ = EVP_CIPHER_CTX_new();
        EVP_CipherInit_ex2(ctx_, cipher_, key, iv, encrypt ? 1 : 0, nullptr);
        EVP_CIPHER_CTX_set_padding(ctx_, 0);
    }
    ~BareCbc() {
        EVP_CIPHER_CTX_free(ctx_);
        EVP_CIPHER_free(cipher_);
    }
    BareCbc(const BareCbc&) = delete;
    BareCbc& operator=(const BareCbc&) = delete;
    void Run(unsigned char* page) {
        int written = 0;
        EVP_CipherUpdate(ctx_, page, &written, page, kPage);
    }

  private:
    EVP_CIPHER* cipher_;
    EVP_CIPHER_CTX* ctx_;
};

}  // namespace

int main() {
    std::vector<unsigned char> page(kPage, 0x5A), copy(kPage);
    constexpr int kTogether = 8;
    std::vector<unsigned char> together(kTogether * kPage, 0x3C);
    const unsigned char* inputs[kTogether];
    unsigned char* outputs[kTogether];
    uint32_t numbers[kTogether];
    for (int i = 0; i < kTogether; ++i) {
        inputs[i] = outputs[i] = together.data() + i * kPage;
        numbers[i] = static_cast<uint32_t>(i + 1);
    }
    unsigned char key[kDerivedKeyBytes];
    DeriveKey("benchmark", 9, key);
    Rijndael cipher;
    BareCbc bareEncryptor(true), bareDecryptor(false);

    // The batches alternate between ours and the bound, so that a change in
    // the machine's load meets both alike, on the one core this program is
    // pinned to; the median batch of each counts.
    PageKeyCache pageKeys;
    enum { BareEncrypt, Encrypt, BareDecrypt, Decrypt, DecryptAgain, TogetherEach, Derive };
    std::vector<double> samples[Derive + 1];
    const int core = PinToOneCore();
    for (int batch = 0; batch < kBatches; ++batch) {
        samples[BareEncrypt].push_back(
            NanosPerCall(5000, [&](int) { bareEncryptor.Run(page.data()); }));
        samples[Encrypt].push_back(NanosPerCall(5000, [&](int i) {
            TransformPage(cipher, static_cast<uint32_t>(i + 1), true, key, page.data(), kPage,
                          copy.data());
        }));
        samples[BareDecrypt].push_back(
            NanosPerCall(5000, [&](int) { bareDecryptor.Run(page.data()); }));
        samples[Decrypt].push_back(NanosPerCall(5000, [&](int i) {
            TransformPage(cipher, static_cast<uint32_t>(i + 1), false, key, page.data(), kPage,
                          page.data());
        }));
        // Pages read again: their keys and schedules kept (PageKeyCache).
        samples[DecryptAgain].push_back(NanosPerCall(5000, [&](int i) {
            TransformPageCached(pageKeys, cipher, static_cast<uint32_t>(i % 1000 + 1), false, key,
                                page.data(), kPage, page.data());
        }));
        samples[TogetherEach].push_back(
            NanosPerCall(1000,
                         [&](int) {
                             EncryptPages(cipher, key, kTogether, numbers, inputs, kPage, outputs);
                         }) /
            kTogether);
        samples[Derive].push_back(NanosPerCall(200, [&](int i) {
            unsigned char derived[kDerivedKeyBytes];
            const unsigned char phrase[4] = {'p', 'w', static_cast<unsigned char>(i), 0};
            DeriveKey(phrase, 4, derived);
        }));
    }
    auto median = [&](int which) {
        std::vector<double>& v = samples[which];
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    };
    const double bareEncrypt = median(BareEncrypt), encrypt = median(Encrypt);
    const double bareDecrypt = median(BareDecrypt), decrypt = median(Decrypt);
    const double decryptAgain = median(DecryptAgain), encryptTogether = median(TogetherEach);
    const double derive = median(Derive);
    std::printf("medians of %d batches, %s\n", kBatches,
                core >= 0 ? ("pinned to core " + std::to_string(core)).c_str() : "unpinned");
    std::printf("page read again (kept key and schedule): decrypt %.2f us\n", decryptAgain / 1000);

    std::printf("bare AES-128-CBC 4096 B: encrypt %.2f us, decrypt %.2f us\n", bareEncrypt / 1000,
                bareDecrypt / 1000);
    std::printf("TransformPage 4096 B: encrypt %.2f us, decrypt %.2f us; DeriveKey %.2f us\n",
                encrypt / 1000, decrypt / 1000, derive / 1000);
    std::printf("EncryptPages, %d pages of 4096 B together: %.2f us per page\n", kTogether,
                encryptTogether / 1000);
    PrintRatio("transform_page_encrypt_4096_vs_bare_cbc", encrypt / bareEncrypt, 1.10);
    PrintRatio("transform_page_decrypt_4096_vs_bare_cbc", decrypt / bareDecrypt, 1.5);
    PrintRatio("cached_page_decrypt_4096_vs_bare_cbc", decryptAgain / bareDecrypt, 1.10);
    PrintRatio("encrypt_pages_together_per_page_vs_bare_cbc", encryptTogether / bareEncrypt, 0.5);
    PrintRatio("derive_key_vs_50us", derive / 50000.0, 1.0);
    return 0;
}
