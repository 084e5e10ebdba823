// Rijndael: the AES block cipher (FIPS-197) in ECB, CBC or 1-bit CFB mode
// (NIST SP 800-38A), with 128-, 192- or 256-bit keys.
//
// Contract
// - A new object is not initialised; a successful Init makes it ready for one
//   direction. A failed Init leaves it not initialised.
// - Every EncryptBlocks/DecryptBlocks call starts its chain at the initial
//   vector given to Init: the object keeps no feedback between calls.
// - Only whole 128-bit blocks are processed; a trailing partial block of the
//   input is neither read nor written.
// - Input and output may be the same buffer (not a partial overlap).
// - Results are codes, never exceptions (see Result).
// - One object must not be used by two threads at once; separate objects are
//   independent. CBC with a 16-byte key runs on the processor's AES
//   instructions where it has them (AesNi.h), its key schedule kept in the
//   object; everything else runs through OpenSSL's cipher context. Both are
//   cleansed when the object is destroyed.
#pragma once

#include <memory>

#include "cipher/AesNi.h"

struct evp_cipher_ctx_st;
struct evp_cipher_st;

class Rijndael {
  public:
    enum Mode { ECB = 0, CBC = 1, CFB1 = 2 };
    enum Direction { Encrypt = 0, Decrypt = 1 };
    enum KeyLength { Key16Bytes = 0, Key24Bytes = 1, Key32Bytes = 2 };
    enum Result {
        Success = 0,
        InvalidMode = -1,
        InvalidDirection = -2,
        InvalidKeyLength = -3,
        MissingKey = -4,
        NotInitialized = -5,  // also: OpenSSL could not set up its context
        WrongDirection = -6,
    };
    static constexpr int kBlockBytes = 16;

    Rijndael();
    ~Rijndael();
    Rijndael(const Rijndael&) = delete;
    Rijndael& operator=(const Rijndael&) = delete;

    // Prepares the cipher. `mode` is a Mode, `direction` a Direction,
    // `keyLength` a KeyLength code; `initVector` (16 bytes) may be null for
    // all zeros. Returns Success, or InvalidMode, InvalidDirection,
    // InvalidKeyLength, MissingKey (checked in that order), NotInitialized.
    int Init(int mode, int direction, const unsigned char* key, int keyLength,
             const unsigned char* initVector = nullptr);

    // Transforms floor(lengthBits / 128) blocks from `input` to `output`.
    // Returns the number of bits processed; 0 when `input` is null or
    // `lengthBits` is not positive; NotInitialized before a successful Init;
    // WrongDirection when initialised for decryption; InvalidMode should the
    // mode be unknown.
    int EncryptBlocks(const unsigned char* input, int lengthBits, unsigned char* output);

    // As EncryptBlocks; WrongDirection when initialised for encryption, except
    // in CFB1 mode, which runs the forward cipher both ways.
    int DecryptBlocks(const unsigned char* input, int lengthBits, unsigned char* output);

  private:
    enum class State { NotInitialized, Ready };
    struct ContextFree {
        void operator()(evp_cipher_ctx_st* ctx) const;
    };

    int Run(bool encrypt, const unsigned char* input, int lengthBits, unsigned char* output);

    State state_ = State::NotInitialized;                  // ready after a successful Init
    int mode_ = CBC;                                       // a Mode
    int direction_ = Encrypt;                              // a Direction
    unsigned char chain_[kBlockBytes] = {};                // the initial vector given to Init
    int rounds_ = 0;                                       // 10, 12 or 14
    std::unique_ptr<evp_cipher_ctx_st, ContextFree> ctx_;  // key schedule and running chain
    const evp_cipher_st* loaded_ = nullptr;                // the cipher ctx_ is set up for
    int ctxEncrypts_ = -1;          // direction ctx_ runs in (1 encrypt, 0 decrypt)
    bool chainUsed_ = false;        // a call has advanced ctx_'s chain since Init
    bool native_ = false;           // Ready for CBC on the AES instructions: schedule_, not ctx_
    Aes128Schedule schedule_ = {};  // native_: the round keys of direction_
};
