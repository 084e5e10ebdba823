// AES-128 (FIPS-197) in CBC mode through the x86-64 AES instructions: the key
// schedule made by the processor's key-generation assist, and a decryption
// that runs eight independent blocks at once (CBC decryption of each block
// needs only its own and the previous ciphertext). Only the processor's AES
// and SSE2 instructions are used, compiled for these functions alone, so the
// rest of the program runs on any x86-64 processor. Where the processor has
// the AES instructions on 256-bit registers (and the system saves them),
// decryption runs on them, two blocks to a register, and on 512-bit ones, four
// to a register, where those are known to be faster.
//
// Contract: call nothing but AesNiAvailable() unless it answered true. The
// functions work on their arguments only; they allocate nothing and cannot
// fail. `in` and `out` may be the same buffer (not a partial overlap).
#pragma once

#include <cstddef>

inline constexpr int kAes128Rounds = 10;

// The round keys of one direction: 11 of 16 bytes.
struct Aes128Schedule {
    alignas(16) unsigned char RoundKeys[(kAes128Rounds + 1) * 16];
};

// True when the processor has the AES instructions (checked once) and they
// are allowed.
bool AesNiAvailable();
// Allows (the default) or forbids the AES instructions process-wide, so that
// tests and fuzz targets run the library path on any processor too. Answers
// the previous setting.
bool AllowAesNi(bool allowed);
// The widest registers decryption may use: 512, 256 or 128 bits (the default
// 512: the widest the processor runs fastest). Every width gives the same
// bytes; tests set it to run each path on a processor that has the wider
// ones. Answers the previous limit.
int LimitAesNiWidth(int bits);

// The encryption round keys of `key` (16 bytes).
void AesNiExpandEncrypt(const unsigned char* key, Aes128Schedule* schedule);
// The decryption round keys of `key` (16 bytes), for the equivalent inverse
// cipher (FIPS-197, 5.3.5).
void AesNiExpandDecrypt(const unsigned char* key, Aes128Schedule* schedule);

// CBC over `blocks` 16-byte blocks from `in` to `out`, the chain starting at
// `iv` (16 bytes), under an encryption (or decryption) schedule.
void AesNiCbcEncrypt(const Aes128Schedule& schedule, const unsigned char* iv,
                     const unsigned char* in, size_t blocks, unsigned char* out);
void AesNiCbcDecrypt(const Aes128Schedule& schedule, const unsigned char* iv,
                     const unsigned char* in, size_t blocks, unsigned char* out);

// The most CBC encryption chains AesNiCbcEncryptChains runs side by side. One
// chain waits for each round of each block, leaving the processor's AES units
// mostly idle; chains side by side fill them: on this project's machines four
// 4 KiB chains take 1.02 times the time of one, eight 1.3 times.
inline constexpr int kAesNiChains = 8;

// CBC encryption of `chains` (1 to kAesNiChains) independent chains of
// `blocks` 16-byte blocks each: chain j from in[j] to out[j] (the same buffer
// or apart), starting at ivs + 16 j, under schedules[j]. Each chain's output
// is exactly AesNiCbcEncrypt's.
void AesNiCbcEncryptChains(const Aes128Schedule* schedules, const unsigned char* ivs,
                           const unsigned char* const* in, unsigned char* const* out, int chains,
                           size_t blocks);
