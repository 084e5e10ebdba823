#include "cipher/AesNi.h"

#include <atomic>

namespace {
std::atomic<bool> AesInstructionsAllowed{true};
std::atomic<int> AesWidthLimit{512};
}  // namespace

bool AllowAesNi(bool allowed) {
    return AesInstructionsAllowed.exchange(allowed);
}

int LimitAesNiWidth(int bits) {
    return AesWidthLimit.exchange(bits);
}

#if defined(__x86_64__)

#include <cpuid.h>
#include <immintrin.h>

#define ZEL_AES_TARGET __attribute__((target("aes,sse2")))
#define ZEL_WIDE_AES_TARGET __attribute__((target("aes,sse2,avx2,vaes")))
#define ZEL_WIDEST_AES_TARGET __attribute__((target("aes,sse2,avx2,vaes,avx512f")))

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
    return _mm_load_si128(reinterpret_cast<const __m128i*>(schedule.RoundKeys) + round);
}

ZEL_AES_TARGET inline void Store(Aes128Schedule* schedule, int round, __m128i key) {
    _mm_store_si128(reinterpret_cast<__m128i*>(schedule->RoundKeys) + round, key);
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
    static const bool kPresent = __builtin_cpu_supports("aes") && __builtin_cpu_supports("sse2");
    return kPresent && AesInstructionsAllowed.load(std::memory_order_relaxed);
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
    const auto* source = reinterpret_cast<const __m128i*>(in);
    auto* target = reinterpret_cast<__m128i*>(out);
    if (blocks == 0) return;
    // The chain is serial: each block's rounds wait for the last. Nothing else
    // sits on that path: the last round of block i takes the round key xor'd
    // with block i+1 and the first round key (aesenclast ends in that xor), so
    // it yields block i+1's input directly; the ciphertext is recovered from
    // it off the path.
    __m128i next = _mm_xor_si128(_mm_loadu_si128(source), k[0]);
    __m128i state = _mm_xor_si128(next, _mm_loadu_si128(reinterpret_cast<const __m128i*>(iv)));
    for (size_t i = 0; i < blocks; ++i) {
#pragma GCC unroll 16
        for (int round = 1; round < kAes128Rounds; ++round)
            state = _mm_aesenc_si128(state, k[round]);
        if (i + 1 == blocks) {
            _mm_storeu_si128(target + i, _mm_aesenclast_si128(state, k[kAes128Rounds]));
            break;
        }
        next = _mm_xor_si128(_mm_loadu_si128(source + i + 1), k[0]);
        state = _mm_aesenclast_si128(state, _mm_xor_si128(k[kAes128Rounds], next));
        _mm_storeu_si128(target + i, _mm_xor_si128(state, next));
    }
}

namespace {

// `Chains` chains interleaved round by round; the round keys are read from
// the schedules as the rounds need them (they do not all fit in registers).
template <int Chains>
ZEL_AES_TARGET void CbcEncryptInterleaved(const Aes128Schedule* schedules, const unsigned char* ivs,
                                          const unsigned char* const* in, unsigned char* const* out,
                                          size_t blocks) {
    __m128i state[Chains];
#pragma GCC unroll 8
    for (int j = 0; j < Chains; ++j)
        state[j] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(ivs) + j);
    for (size_t i = 0; i < blocks; ++i) {
#pragma GCC unroll 8
        for (int j = 0; j < Chains; ++j) {
            const __m128i plain = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in[j]) + i);
            state[j] = _mm_xor_si128(_mm_xor_si128(state[j], plain), RoundKey(schedules[j], 0));
        }
#pragma GCC unroll 16
        for (int round = 1; round < kAes128Rounds; ++round) {
#pragma GCC unroll 8
            for (int j = 0; j < Chains; ++j)
                state[j] = _mm_aesenc_si128(state[j], RoundKey(schedules[j], round));
        }
#pragma GCC unroll 8
        for (int j = 0; j < Chains; ++j) {
            state[j] = _mm_aesenclast_si128(state[j], RoundKey(schedules[j], kAes128Rounds));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out[j]) + i, state[j]);
        }
    }
}

}  // namespace

void AesNiCbcEncryptChains(const Aes128Schedule* schedules, const unsigned char* ivs,
                           const unsigned char* const* in, unsigned char* const* out, int chains,
                           size_t blocks) {
    using Interleaved = void (*)(const Aes128Schedule*, const unsigned char*,
                                 const unsigned char* const*, unsigned char* const*, size_t);
    // Two chains and up; one chain takes AesNiCbcEncrypt's own faster path.
    static constexpr Interleaved kFromTwoChains[kAesNiChains - 1] = {
        CbcEncryptInterleaved<2>, CbcEncryptInterleaved<3>, CbcEncryptInterleaved<4>,
        CbcEncryptInterleaved<5>, CbcEncryptInterleaved<6>, CbcEncryptInterleaved<7>,
        CbcEncryptInterleaved<8>};
    if (chains == 1) {
        AesNiCbcEncrypt(schedules[0], ivs, in[0], blocks, out[0]);
    } else if (chains > 1 && chains <= kAesNiChains) {
        kFromTwoChains[chains - 2](schedules, ivs, in, out, blocks);
    }
}

namespace {

// True when the system saves every register state of `states` (bits of
// XCR0) when it switches tasks; ask only where the processor has OSXSAVE.
bool SystemSaves(unsigned states) {
    unsigned low = 0, high = 0;
    __asm__("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
    return (low & states) == states;
}

// True when the processor has the AES instructions on 256-bit registers (two
// blocks each) and the system saves those registers (XCR0: SSE and AVX
// state).
bool WideAesPresent() {
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    if (__get_cpuid(1, &eax, &ebx, &ecx, &edx) == 0 || (ecx & bit_OSXSAVE) == 0) return false;
    if (__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx) == 0) return false;
    if ((ebx & bit_AVX2) == 0 || (ecx & bit_VAES) == 0) return false;
    return SystemSaves(0x6);  // bits 1 and 2
}

bool WideAesAvailable() {
    static const bool kPresent = WideAesPresent();
    return kPresent;
}

// True where the AES instructions on 512-bit registers (four blocks each) are
// known to run faster than on 256-bit ones, and the system saves those
// registers (XCR0: SSE, AVX, opmask and both parts of the ZMM state). Measured:
// on AMD's family 1Ah, whose vector units are 512 bits wide, a 4 KiB page
// decrypts in half the time (78 against 152 ns), and still in half with every
// core busy decrypting; on an earlier shared virtual machine the 512-bit forms
// were slower whenever another process used them too, so elsewhere they stay
// unused.
bool WidestAesPresent() {
    if (!WideAesAvailable()) return false;
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    if (__get_cpuid(0, &eax, &ebx, &ecx, &edx) == 0) return false;
    const bool amd = ebx == 0x68747541 && edx == 0x69746e65 && ecx == 0x444d4163;  // AuthenticAMD
    if (!amd || __get_cpuid(1, &eax, &ebx, &ecx, &edx) == 0) return false;
    const unsigned baseFamily = (eax >> 8) & 0xF;
    const unsigned family = baseFamily == 0xF ? baseFamily + ((eax >> 20) & 0xFF) : baseFamily;
    if (family < 0x1A) return false;
    if (__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx) == 0) return false;
    if ((ebx & bit_AVX512F) == 0 || (ecx & bit_VAES) == 0) return false;
    return SystemSaves(0xE6);  // bits 1, 2 and 5 to 7
}

bool WidestAesAvailable() {
    static const bool kPresent = WidestAesPresent();
    return kPresent;
}

constexpr size_t kWideLanes = 4;                // registers in flight
constexpr size_t kWideBlocks = 2 * kWideLanes;  // blocks per turn

// CBC decryption eight blocks a turn. Each register's previous ciphertexts
// are the block below it and its own first block; all are loaded before
// anything is stored, so an in-place call still sees them. Answers the blocks
// done; *chain is the last ciphertext block then.
ZEL_WIDE_AES_TARGET size_t WideCbcDecrypt(const __m128i k[kAes128Rounds + 1], __m128i* chain,
                                          const unsigned char* in, size_t blocks,
                                          unsigned char* out) {
    __m256i w[kAes128Rounds + 1];
    for (int round = 0; round <= kAes128Rounds; ++round)
        w[round] = _mm256_broadcastsi128_si256(k[round]);
    __m256i below = _mm256_inserti128_si256(_mm256_setzero_si256(), *chain, 1);
    size_t i = 0;
    for (; i + kWideBlocks <= blocks; i += kWideBlocks) {
        __m256i c[kWideLanes], b[kWideLanes], previous[kWideLanes];
#pragma GCC unroll 4
        for (size_t lane = 0; lane < kWideLanes; ++lane) {
            c[lane] =
                _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + 16 * (i + 2 * lane)));
            b[lane] = _mm256_xor_si256(c[lane], w[0]);
        }
        previous[0] = _mm256_permute2x128_si256(below, c[0], 0x21);
#pragma GCC unroll 4
        for (size_t lane = 1; lane < kWideLanes; ++lane)
            previous[lane] = _mm256_permute2x128_si256(c[lane - 1], c[lane], 0x21);
#pragma GCC unroll 16
        for (int round = 1; round < kAes128Rounds; ++round) {
#pragma GCC unroll 4
            for (size_t lane = 0; lane < kWideLanes; ++lane)
                b[lane] = _mm256_aesdec_epi128(b[lane], w[round]);
        }
#pragma GCC unroll 4
        for (size_t lane = 0; lane < kWideLanes; ++lane) {
            b[lane] = _mm256_aesdeclast_epi128(b[lane], w[kAes128Rounds]);
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 16 * (i + 2 * lane)),
                                _mm256_xor_si256(b[lane], previous[lane]));
        }
        below = c[kWideLanes - 1];
    }
    *chain = _mm256_extracti128_si256(below, 1);
    return i;
}

constexpr size_t kWidestLanes = 4;                  // registers in flight
constexpr size_t kWidestBlocks = 4 * kWidestLanes;  // blocks per turn

// CBC decryption sixteen blocks a turn, as WideCbcDecrypt does it eight: each
// register's previous ciphertexts are the last block of the register below
// and its own first three.
// (The zero-masked forms of broadcast, align and extract, with every lane
// selected, are the plain ones; the plain ones' headers start from an
// undefined register, which the compiler warns of.)
constexpr __mmask16 kAllWords = 0xFFFF;
constexpr __mmask8 kAllQuads = 0xFF;

ZEL_WIDEST_AES_TARGET size_t WidestCbcDecrypt(const __m128i k[kAes128Rounds + 1], __m128i* chain,
                                              const unsigned char* in, size_t blocks,
                                              unsigned char* out) {
    __m512i w[kAes128Rounds + 1];
    for (int round = 0; round <= kAes128Rounds; ++round)
        w[round] = _mm512_maskz_broadcast_i32x4(kAllWords, k[round]);
    __m512i below = _mm512_maskz_broadcast_i32x4(kAllWords, *chain);  // its top block counts
    size_t i = 0;
    for (; i + kWidestBlocks <= blocks; i += kWidestBlocks) {
        __m512i c[kWidestLanes], b[kWidestLanes], previous[kWidestLanes];
#pragma GCC unroll 4
        for (size_t lane = 0; lane < kWidestLanes; ++lane) {
            c[lane] = _mm512_loadu_si512(in + 16 * (i + 4 * lane));
            b[lane] = _mm512_xor_si512(c[lane], w[0]);
        }
        // The top block of the one below, then the three lower ones of its own.
        previous[0] = _mm512_maskz_alignr_epi64(kAllQuads, c[0], below, 6);
#pragma GCC unroll 4
        for (size_t lane = 1; lane < kWidestLanes; ++lane)
            previous[lane] = _mm512_maskz_alignr_epi64(kAllQuads, c[lane], c[lane - 1], 6);
#pragma GCC unroll 16
        for (int round = 1; round < kAes128Rounds; ++round) {
#pragma GCC unroll 4
            for (size_t lane = 0; lane < kWidestLanes; ++lane)
                b[lane] = _mm512_aesdec_epi128(b[lane], w[round]);
        }
#pragma GCC unroll 4
        for (size_t lane = 0; lane < kWidestLanes; ++lane) {
            b[lane] = _mm512_aesdeclast_epi128(b[lane], w[kAes128Rounds]);
            _mm512_storeu_si512(out + 16 * (i + 4 * lane),
                                _mm512_xor_si512(b[lane], previous[lane]));
        }
        below = c[kWidestLanes - 1];
    }
    *chain = _mm512_maskz_extracti32x4_epi32(0xF, below, 3);
    return i;
}

}  // namespace

ZEL_AES_TARGET void AesNiCbcDecrypt(const Aes128Schedule& schedule, const unsigned char* iv,
                                    const unsigned char* in, size_t blocks, unsigned char* out) {
    __m128i k[kAes128Rounds + 1];
    for (int round = 0; round <= kAes128Rounds; ++round) k[round] = RoundKey(schedule, round);
    __m128i chain = _mm_loadu_si128(reinterpret_cast<const __m128i*>(iv));
    const auto* source = reinterpret_cast<const __m128i*>(in);
    auto* target = reinterpret_cast<__m128i*>(out);
    // The widest registers first, then narrower ones for what is left.
    const int widthLimit = AesWidthLimit.load(std::memory_order_relaxed);
    size_t i = 0;
    if (widthLimit >= 512 && WidestAesAvailable()) i = WidestCbcDecrypt(k, &chain, in, blocks, out);
    if (widthLimit >= 256 && WideAesAvailable())
        i += WideCbcDecrypt(k, &chain, in + 16 * i, blocks - i, out + 16 * i);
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
void AesNiCbcEncryptChains(const Aes128Schedule*, const unsigned char*, const unsigned char* const*,
                           unsigned char* const*, int, size_t) {}

#endif
