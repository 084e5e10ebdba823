#include "codec/AesNi.h"

#include <atomic>

namespace {
std::atomic<bool> g_allowed{true};
}  // namespace

bool AllowAesNi(bool allowed) {
    return g_allowed.exchange(allowed);
}

#if defined(__x86_64__)

#include <immintrin.h>

#define ZEL_AES_TARGET __attribute__((target("aes,sse2")))

namespace {

// One step of the key expansion: the previous round key, and the assist's
// SubWord(RotWord(w3)) ^ Rcon in its top word.
ZEL_AES_TARGET inline __m128i NextRoundKey(__m128i previous, __m128i assist) {
    // Word j of the new key is the xor of words 0..j of the previous one and
    // the assist: the three shifted copies are independent, so they are
    // made side by side rather than one after another.
    assist = _mm_shuffle_epi32(assist, 0xFF);
    const __m128i by1 = _mm_slli_si128(previous, 4);
    const __m128i by2 = _mm_slli_si128(previous, 8);
    const __m128i by3 = _mm_slli_si128(previous, 12);
    return _mm_xor_si128(_mm_xor_si128(previous, by1),
                         _mm_xor_si128(_mm_xor_si128(by2, by3), assist));
}

ZEL_AES_TARGET void Expand(const unsigned char* key, __m128i k[kAes128Rounds + 1]) {
    k[0] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(key));
    // The assist takes the round constant as an immediate.
    k[1] = NextRoundKey(k[0], _mm_aeskeygenassist_si128(k[0], 0x01));
    k[2] = NextRoundKey(k[1], _mm_aeskeygenassist_si128(k[1], 0x02));
    k[3] = NextRoundKey(k[2], _mm_aeskeygenassist_si128(k[2], 0x04));
    k[4] = NextRoundKey(k[3], _mm_aeskeygenassist_si128(k[3], 0x08));
    k[5] = NextRoundKey(k[4], _mm_aeskeygenassist_si128(k[4], 0x10));
    k[6] = NextRoundKey(k[5], _mm_aeskeygenassist_si128(k[5], 0x20));
    k[7] = NextRoundKey(k[6], _mm_aeskeygenassist_si128(k[6], 0x40));
    k[8] = NextRoundKey(k[7], _mm_aeskeygenassist_si128(k[7], 0x80));
    k[9] = NextRoundKey(k[8], _mm_aeskeygenassist_si128(k[8], 0x1B));
    k[10] = NextRoundKey(k[9], _mm_aeskeygenassist_si128(k[9], 0x36));
}

ZEL_AES_TARGET inline __m128i RoundKey(const Aes128Schedule& schedule, int round) {
    return _mm_load_si128(reinterpret_cast<const __m128i*>(schedule.roundKeys) + round);
}

ZEL_AES_TARGET inline void Store(Aes128Schedule* schedule, int round, __m128i key) {
    _mm_store_si128(reinterpret_cast<__m128i*>(schedule->roundKeys) + round, key);
}

ZEL_AES_TARGET inline __m128i DecryptBlock(__m128i block, const __m128i k[kAes128Rounds + 1]) {
    block = _mm_xor_si128(block, k[0]);
#pragma GCC unroll 16
    for (int round = 1; round < kAes128Rounds; ++round) block = _mm_aesdec_si128(block, k[round]);
    return _mm_aesdeclast_si128(block, k[kAes128Rounds]);
}

constexpr size_t kLanes = 8;  // blocks in flight while decrypting

}  // namespace

bool AesNiAvailable() {
    static const bool present = __builtin_cpu_supports("aes") && __builtin_cpu_supports("sse2");
    return present && g_allowed.load(std::memory_order_relaxed);
}

ZEL_AES_TARGET void AesNiExpandEncrypt(const unsigned char* key, Aes128Schedule* schedule) {
    __m128i k[kAes128Rounds + 1];
    Expand(key, k);
    for (int round = 0; round <= kAes128Rounds; ++round) Store(schedule, round, k[round]);
}

ZEL_AES_TARGET void AesNiExpandDecrypt(const unsigned char* key, Aes128Schedule* schedule) {
    __m128i k[kAes128Rounds + 1];
    Expand(key, k);
    // The inverse cipher runs the rounds backwards, with InvMixColumns
    // applied to the inner round keys.
    Store(schedule, 0, k[kAes128Rounds]);
    for (int round = 1; round < kAes128Rounds; ++round)
        Store(schedule, round, _mm_aesimc_si128(k[kAes128Rounds - round]));
    Store(schedule, kAes128Rounds, k[0]);
}

ZEL_AES_TARGET void AesNiCbcEncrypt(const Aes128Schedule& schedule, const unsigned char* iv,
                                    const unsigned char* in, size_t blocks, unsigned char* out) {
    __m128i k[kAes128Rounds + 1];
    for (int round = 0; round <= kAes128Rounds; ++round) k[round] = RoundKey(schedule, round);
    __m128i chain = _mm_loadu_si128(reinterpret_cast<const __m128i*>(iv));
    const auto* source = reinterpret_cast<const __m128i*>(in);
    auto* target = reinterpret_cast<__m128i*>(out);
    for (size_t i = 0; i < blocks; ++i) {
        // The plain block meets the first round key off the chain's path.
        __m128i block = _mm_xor_si128(_mm_xor_si128(_mm_loadu_si128(source + i), k[0]), chain);
#pragma GCC unroll 16
        for (int round = 1; round < kAes128Rounds; ++round)
            block = _mm_aesenc_si128(block, k[round]);
        chain = _mm_aesenclast_si128(block, k[kAes128Rounds]);
        _mm_storeu_si128(target + i, chain);
    }
}

ZEL_AES_TARGET void AesNiCbcDecrypt(const Aes128Schedule& schedule, const unsigned char* iv,
                                    const unsigned char* in, size_t blocks, unsigned char* out) {
    __m128i k[kAes128Rounds + 1];
    for (int round = 0; round <= kAes128Rounds; ++round) k[round] = RoundKey(schedule, round);
    __m128i chain = _mm_loadu_si128(reinterpret_cast<const __m128i*>(iv));
    const auto* source = reinterpret_cast<const __m128i*>(in);
    auto* target = reinterpret_cast<__m128i*>(out);
    size_t i = 0;
    for (; i + kLanes <= blocks; i += kLanes) {
        // All eight ciphertexts are loaded before any output is stored, so
        // that an in-place call still sees them.
        __m128i c[kLanes], b[kLanes];
        // Fully unrolled, so that the sixteen values stay in registers.
#pragma GCC unroll 8
        for (size_t lane = 0; lane < kLanes; ++lane) {
            c[lane] = _mm_loadu_si128(source + i + lane);
            b[lane] = _mm_xor_si128(c[lane], k[0]);
        }
#pragma GCC unroll 16
        for (int round = 1; round < kAes128Rounds; ++round) {
#pragma GCC unroll 8
            for (size_t lane = 0; lane < kLanes; ++lane)
                b[lane] = _mm_aesdec_si128(b[lane], k[round]);
        }
#pragma GCC unroll 8
        for (size_t lane = 0; lane < kLanes; ++lane)
            b[lane] = _mm_aesdeclast_si128(b[lane], k[kAes128Rounds]);
        _mm_storeu_si128(target + i, _mm_xor_si128(b[0], chain));
#pragma GCC unroll 8
        for (size_t lane = 1; lane < kLanes; ++lane)
            _mm_storeu_si128(target + i + lane, _mm_xor_si128(b[lane], c[lane - 1]));
        chain = c[kLanes - 1];
    }
    for (; i < blocks; ++i) {
        const __m128i c = _mm_loadu_si128(source + i);
        _mm_storeu_si128(target + i, _mm_xor_si128(DecryptBlock(c, k), chain));
        chain = c;
    }
}

#else  // not x86-64: the library path serves

bool AesNiAvailable() {
    return false;
}
void AesNiExpandEncrypt(const unsigned char*, Aes128Schedule*) {}
void AesNiExpandDecrypt(const unsigned char*, Aes128Schedule*) {}
void AesNiCbcEncrypt(const Aes128Schedule&, const unsigned char*, const unsigned char*, size_t,
                     unsigned char*) {}
void AesNiCbcDecrypt(const Aes128Schedule&, const unsigned char*, const unsigned char*, size_t,
                     unsigned char*) {}

#endif
