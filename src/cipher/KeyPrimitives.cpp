// OpenSSL 3 marks its direct MD5 call deprecated in favour of EVP digests. The
// EVP path allocates a context per call or needs one kept per caller, and goes
// through a provider lookup; a page transform takes two digests, so the direct
// call (stack context, cleansed by OpenSSL) is the one used here.
#define OPENSSL_SUPPRESS_DEPRECATED
// The lanes run on x86-64, but not on Windows, where GCC does not align the
// stack for the wide registers' spills.
#if defined(__x86_64__) && !defined(_WIN32)
#define ZEL_MD5_LANES 1
#else
#define ZEL_MD5_LANES 0
#endif
#include "cipher/KeyPrimitives.h"

#include <openssl/crypto.h>
#include <openssl/md5.h>

#if ZEL_MD5_LANES
#include <immintrin.h>
#endif

#include <bit>
#include <cstdint>
#include <cstring>
#include <utility>

namespace {

// RFC 1321, 3.4: the sine table T[1..64], the per-step rotations, and the
// initial state words A, B, C, D.
constexpr uint32_t kSine[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391,
};
constexpr int kRotation[4][4] = {{7, 12, 17, 22}, {5, 9, 14, 20}, {4, 11, 16, 23}, {6, 10, 15, 21}};
constexpr uint32_t kInitialState[4] = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476};

constexpr std::size_t kMd5BlockBytes = 64;

// One MD5 chain: the state words and the sixteen message words.
struct Md5Lane {
    uint32_t State[4];
    uint32_t Words[16];
};

// The message, padded as one block (0x80, zeros, the bit length), as words.
void PadOneBlock(const void* data, std::size_t length, Md5Lane& lane) {
    unsigned char block[kMd5BlockBytes] = {};
    if (length > 0) std::memcpy(block, data, length);  // (data may be null then)
    block[length] = 0x80;
    const uint64_t bits = uint64_t{length} * 8;
    for (int i = 0; i < 8; ++i) block[56 + i] = static_cast<unsigned char>(bits >> (8 * i));
    for (int i = 0; i < 16; ++i) {
        lane.Words[i] = uint32_t{block[4 * i]} | (uint32_t{block[4 * i + 1]} << 8) |
                        (uint32_t{block[4 * i + 2]} << 16) | (uint32_t{block[4 * i + 3]} << 24);
    }
    std::memcpy(lane.State, kInitialState, sizeof lane.State);
    SecureWipe(block, sizeof block);
}

// Step `i` (0 to 63) of RFC 1321's four rounds on one lane.
template <int I>
inline void Step(uint32_t& a, uint32_t b, uint32_t c, uint32_t d, const uint32_t* x) {
    constexpr int kRound = I / 16;
    constexpr int kWord = kRound == 0   ? I
                          : kRound == 1 ? (5 * I + 1) % 16
                          : kRound == 2 ? (3 * I + 5) % 16
                                        : (7 * I) % 16;
    // What does not wait for b, the word the previous step made, is summed
    // first; F, G, H and I are RFC 1321's, rearranged so that b enters late
    // (G's two terms never share a bit, so its | is a +).
    uint32_t sum = a + x[kWord] + kSine[I];
    if constexpr (kRound == 0) {
        sum += d ^ (b & (c ^ d));
    } else if constexpr (kRound == 1) {
        sum += c & ~d;
        sum += b & d;
    } else if constexpr (kRound == 2) {
        sum += b ^ (c ^ d);
    } else {
        sum += c ^ (b | ~d);
    }
    a = b + std::rotl(sum, kRotation[kRound][I % 4]);
}

// Steps i to 63 on both lanes, interleaved. The state words take the roles
// a, b, c, d in turn, one place further each step.
template <int I>
inline void Steps(uint32_t (&s)[4], const uint32_t* x, uint32_t (&t)[4], const uint32_t* y) {
    if constexpr (I < 64) {
        constexpr int kA = (64 - I) % 4, kB = (65 - I) % 4, kC = (66 - I) % 4, kD = (67 - I) % 4;
        Step<I>(s[kA], s[kB], s[kC], s[kD], x);
        Step<I>(t[kA], t[kB], t[kC], t[kD], y);
        Steps<I + 1>(s, x, t, y);
    }
}

void PutDigest(const uint32_t state[4], unsigned char digest[kMd5Bytes]) {
    for (int w = 0; w < 4; ++w) {
        const uint32_t value = state[w] + kInitialState[w];
        for (int i = 0; i < 4; ++i)
            digest[4 * w + i] = static_cast<unsigned char>(value >> (8 * i));
    }
}

#if ZEL_MD5_LANES
// RFC 1321's four rounds on sixteen lanes at once in 512-bit registers, as
// Steps runs them on one: F, G, H and I each one ternary-logic instruction,
// the rotation one, so that a step's chain is four instructions long.
#define ZEL_MD5_LANES_TARGET __attribute__((target("avx512f")))

template <int I>
ZEL_MD5_LANES_TARGET inline void LaneStep(__m512i& a, __m512i b, __m512i c, __m512i d,
                                          const __m512i* x) {
    constexpr int kRound = I / 16;
    constexpr int kWord = kRound == 0   ? I
                          : kRound == 1 ? (5 * I + 1) % 16
                          : kRound == 2 ? (3 * I + 5) % 16
                                        : (7 * I) % 16;
    const __m512i sum = _mm512_add_epi32(_mm512_add_epi32(a, x[kWord]),
                                         _mm512_set1_epi32(static_cast<int>(kSine[I])));
    __m512i f;
    if constexpr (kRound == 0) {
        f = _mm512_ternarylogic_epi32(b, c, d, 0xCA);  // b ? c : d
    } else if constexpr (kRound == 1) {
        f = _mm512_ternarylogic_epi32(d, b, c, 0xCA);  // d ? b : c
    } else if constexpr (kRound == 2) {
        f = _mm512_ternarylogic_epi32(b, c, d, 0x96);  // b ^ c ^ d
    } else {
        f = _mm512_ternarylogic_epi32(b, c, d, 0x39);  // c ^ (b | ~d)
    }
    // (The zero-masked rotation with every lane selected is the plain one,
    // whose header starts from an undefined register the compiler warns of.)
    constexpr int kShift = kRotation[kRound][I % 4];  // an immediate even unoptimised
    a = _mm512_add_epi32(b, _mm512_maskz_rol_epi32(0xFFFF, _mm512_add_epi32(sum, f), kShift));
}

template <int I>
ZEL_MD5_LANES_TARGET inline void LaneSteps(__m512i (&s)[4], const __m512i* x) {
    if constexpr (I < 64) {
        constexpr int kA = (64 - I) % 4, kB = (65 - I) % 4, kC = (66 - I) % 4, kD = (67 - I) % 4;
        LaneStep<I>(s[kA], s[kB], s[kC], s[kD], x);
        LaneSteps<I + 1>(s, x);
    }
}

ZEL_MD5_LANES_TARGET void SixteenLanes(const Md5Blocks& blocks, uint32_t (&state)[4][kMd5Lanes]) {
    __m512i x[16], s[4];
    for (int w = 0; w < 16; ++w) x[w] = _mm512_load_si512(blocks.Words[w]);
    for (int w = 0; w < 4; ++w) s[w] = _mm512_set1_epi32(static_cast<int>(kInitialState[w]));
    LaneSteps<0>(s, x);
    for (int w = 0; w < 4; ++w) {
        const __m512i initial = _mm512_set1_epi32(static_cast<int>(kInitialState[w]));
        _mm512_store_si512(state[w], _mm512_add_epi32(s[w], initial));
    }
    SecureWipe(x, sizeof x);
}

bool LanesAvailable() {
    // (GCC's test includes the system's saving of the 512-bit state.)
    static const bool kAvailable = __builtin_cpu_supports("avx512f");
    return kAvailable;
}
#endif

}  // namespace

void Md5BlockLanes(const Md5Blocks& blocks, int count, unsigned char* const* digests) {
    count = count < kMd5Lanes ? count : kMd5Lanes;
#if ZEL_MD5_LANES
    if (LanesAvailable() && count > 2) {
        alignas(64) uint32_t state[4][kMd5Lanes];
        SixteenLanes(blocks, state);
        // The digest's words are the state's, little endian as x86-64 stores them.
        for (int j = 0; j < count; ++j)
            for (int w = 0; w < 4; ++w) std::memcpy(digests[j] + 4 * w, &state[w][j], 4);
        SecureWipe(state, sizeof state);
        return;
    }
#endif
    Md5Lane one, two;
    for (int j = 0; j < count; j += 2) {
        const int second = j + 1 < count ? j + 1 : j;
        for (int w = 0; w < 16; ++w) {
            one.Words[w] = blocks.Words[w][j];
            two.Words[w] = blocks.Words[w][second];
        }
        std::memcpy(one.State, kInitialState, sizeof one.State);
        std::memcpy(two.State, kInitialState, sizeof two.State);
        Steps<0>(one.State, one.Words, two.State, two.Words);
        PutDigest(one.State, digests[j]);
        PutDigest(two.State, digests[second]);
    }
    SecureWipe(&one, sizeof one);
    SecureWipe(&two, sizeof two);
}

void Md5ShortLanes(int count, const unsigned char* const* messages, const std::size_t* lengths,
                   unsigned char* const* digests) {
    Md5Blocks blocks;
    Md5Lane lane;
    count = count < kMd5Lanes ? count : kMd5Lanes;
    for (int j = 0; j < count; ++j) {
        PadOneBlock(messages[j], lengths[j], lane);
        for (int w = 0; w < 16; ++w) blocks.Words[w][j] = lane.Words[w];
    }
    Md5BlockLanes(blocks, count, digests);
    SecureWipe(&lane, sizeof lane);
    SecureWipe(&blocks, sizeof blocks);
}

void Md5ShortPair(const void* first, std::size_t firstLength, unsigned char firstDigest[kMd5Bytes],
                  const void* second, std::size_t secondLength,
                  unsigned char secondDigest[kMd5Bytes]) {
    Md5Lane one, two;
    PadOneBlock(first, firstLength, one);
    PadOneBlock(second, secondLength, two);
    Steps<0>(one.State, one.Words, two.State, two.Words);
    PutDigest(one.State, firstDigest);
    PutDigest(two.State, secondDigest);
    SecureWipe(&one, sizeof one);
    SecureWipe(&two, sizeof two);
}

bool Md5(const void* data, std::size_t length, unsigned char digest[kMd5Bytes]) {
    if (MD5(static_cast<const unsigned char*>(data), length, digest) != nullptr) return true;
    OPENSSL_cleanse(digest, kMd5Bytes);
    return false;
}

// RC4 lives only in OpenSSL's legacy provider, which the project does not load.
// The state is kept in words: byte-wide swaps stall on partial-register writes.
void Rc4(const unsigned char* key, std::size_t keyLength, const unsigned char* input,
         std::size_t length, unsigned char* output) {
    uint32_t s[256];
    for (uint32_t i = 0; i < 256; ++i) s[i] = i;
    uint32_t j = 0;
    std::size_t k = 0;  // the key taken cyclically, without a division per byte
    for (uint32_t i = 0; i < 256; ++i) {
        j = (j + s[i] + key[k]) & 0xFF;
        std::swap(s[i], s[j]);
        if (++k == keyLength) k = 0;
    }
    uint32_t a = 0;
    uint32_t b = 0;
    for (std::size_t n = 0; n < length; ++n) {
        a = (a + 1) & 0xFF;
        b = (b + s[a]) & 0xFF;
        std::swap(s[a], s[b]);
        output[n] = static_cast<unsigned char>(input[n] ^ s[(s[a] + s[b]) & 0xFF]);
    }
    SecureWipe(s, sizeof s);
}
