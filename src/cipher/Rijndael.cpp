#include "cipher/Rijndael.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <cstring>

namespace {

// OpenSSL 3 resolves a cipher by a provider fetch; doing that for every page
// costs more than the page's key schedule. Each of the nine ciphers is fetched
// once per process and kept for its lifetime.
const EVP_CIPHER* CipherFor(int mode, int keyLength) {
    static const char* const kNames[3][3] = {
        {"AES-128-ECB", "AES-192-ECB", "AES-256-ECB"},
        {"AES-128-CBC", "AES-192-CBC", "AES-256-CBC"},
        {"AES-128-CFB1", "AES-192-CFB1", "AES-256-CFB1"},
    };
    struct Table {
        EVP_CIPHER* Cipher[3][3];
        Table() {
            for (int m = 0; m < 3; ++m)
                for (int k = 0; k < 3; ++k)
                    Cipher[m][k] = EVP_CIPHER_fetch(nullptr, kNames[m][k], nullptr);
        }
    };
    static const Table kTable;
    return kTable.Cipher[mode][keyLength];
}

}  // namespace

void Rijndael::ContextFree::operator()(evp_cipher_ctx_st* ctx) const {
    EVP_CIPHER_CTX_free(ctx);
}

Rijndael::Rijndael() : ctx_(EVP_CIPHER_CTX_new()) {}

Rijndael::~Rijndael() {
    OPENSSL_cleanse(chain_, sizeof chain_);
    OPENSSL_cleanse(&schedule_, sizeof schedule_);
}

int Rijndael::Init(int mode, int direction, const unsigned char* key, int keyLength,
                   const unsigned char* initVector) {
    state_ = State::NotInitialized;
    if (mode != ECB && mode != CBC && mode != CFB1) return InvalidMode;
    if (direction != Encrypt && direction != Decrypt) return InvalidDirection;
    if (keyLength != Key16Bytes && keyLength != Key24Bytes && keyLength != Key32Bytes)
        return InvalidKeyLength;
    if (key == nullptr) return MissingKey;

    mode_ = mode;
    direction_ = direction;
    rounds_ = 10 + 2 * keyLength;
    if (initVector != nullptr) {
        std::memcpy(chain_, initVector, sizeof chain_);
    } else {
        std::memset(chain_, 0, sizeof chain_);
    }

    // The page transform's case: the key schedule on the processor, without
    // OpenSSL's provider dispatch for each new key.
    native_ = mode == CBC && keyLength == Key16Bytes && AesNiAvailable();
    if (native_) {
        if (direction == Encrypt) {
            AesNiExpandEncrypt(key, &schedule_);
        } else {
            AesNiExpandDecrypt(key, &schedule_);
        }
        state_ = State::Ready;
        return Success;
    }

    const EVP_CIPHER* cipher = CipherFor(mode, keyLength);
    if (ctx_ == nullptr || cipher == nullptr) return NotInitialized;
    const int encrypts = direction == Encrypt ? 1 : 0;
    // Handing the same cipher again would make OpenSSL rebuild its context
    // (an allocation per page); null keeps the context and re-keys it.
    const EVP_CIPHER* change = cipher == loaded_ ? nullptr : cipher;
    if (EVP_CipherInit_ex2(ctx_.get(), change, key, mode == ECB ? nullptr : chain_, encrypts,
                           nullptr) != 1) {
        loaded_ = nullptr;
        return NotInitialized;
    }
    if (change != nullptr) {
        EVP_CIPHER_CTX_set_padding(ctx_.get(), 0);  // whole blocks in, whole blocks out
        loaded_ = cipher;
    }
    ctxEncrypts_ = encrypts;
    chainUsed_ = false;
    state_ = State::Ready;
    return Success;
}

int Rijndael::EncryptBlocks(const unsigned char* input, int lengthBits, unsigned char* output) {
    if (state_ != State::Ready) return NotInitialized;
    if (direction_ != Encrypt) return WrongDirection;
    return Run(true, input, lengthBits, output);
}

int Rijndael::DecryptBlocks(const unsigned char* input, int lengthBits, unsigned char* output) {
    if (state_ != State::Ready) return NotInitialized;
    if (direction_ != Decrypt && mode_ != CFB1) return WrongDirection;
    return Run(false, input, lengthBits, output);
}

int Rijndael::Run(bool encrypt, const unsigned char* input, int lengthBits, unsigned char* output) {
    if (input == nullptr || lengthBits <= 0) return 0;
    if (mode_ != ECB && mode_ != CBC && mode_ != CFB1) return InvalidMode;
    const int blocks = lengthBits / (8 * kBlockBytes);
    if (blocks == 0) return 0;
    if (native_) {
        // Every call starts its chain at the initial vector, as below.
        if (encrypt) {
            AesNiCbcEncrypt(schedule_, chain_, input, static_cast<size_t>(blocks), output);
        } else {
            AesNiCbcDecrypt(schedule_, chain_, input, static_cast<size_t>(blocks), output);
        }
        return blocks * 8 * kBlockBytes;
    }
    const int encrypts = encrypt ? 1 : 0;
    // Each call starts at the initial vector. CFB1 runs the forward cipher
    // both ways, so its context may switch direction without a new key.
    if ((chainUsed_ && mode_ != ECB) || encrypts != ctxEncrypts_) {
        if (EVP_CipherInit_ex2(ctx_.get(), nullptr, nullptr, mode_ == ECB ? nullptr : chain_,
                               encrypts, nullptr) != 1)
            return NotInitialized;
        ctxEncrypts_ = encrypts;
    }
    chainUsed_ = true;
    const int bytes = blocks * kBlockBytes;
    int written = 0;
    if (EVP_CipherUpdate(ctx_.get(), output, &written, input, bytes) != 1 || written != bytes)
        return NotInitialized;
    return blocks * 8 * kBlockBytes;
}
