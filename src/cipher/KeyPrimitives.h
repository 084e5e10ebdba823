// The published primitives the key derivation and the page keys are built from:
// MD5 (RFC 1321) and RC4; secrets are wiped with SecureWipe (vcl/SecureMemory.h).
//
// Contract: every function works only on its arguments and local buffers, so
// all are safe to call from any thread. None allocates memory. Only the digest
// can fail (an OpenSSL configuration that forbids MD5): it says so.
#pragma once

#include <cstddef>
#include <cstdint>

#include "vcl/SecureMemory.h"

inline constexpr std::size_t kMd5Bytes = 16;

// The MD5 digest of `length` bytes at `data` into `digest` (16 bytes). False
// when OpenSSL refused the digest; `digest` is then zero-filled.
bool Md5(const void* data, std::size_t length, unsigned char digest[kMd5Bytes]);

// The longest message Md5ShortPair takes: one MD5 block less its padding.
inline constexpr std::size_t kMd5ShortBytes = 55;

// The MD5 digests of two short messages (each at most kMd5ShortBytes), the
// two computed side by side: each is one block, and the two independent
// chains of steps overlap in the processor. Cannot fail.
void Md5ShortPair(const void* first, std::size_t firstLength, unsigned char firstDigest[kMd5Bytes],
                  const void* second, std::size_t secondLength,
                  unsigned char secondDigest[kMd5Bytes]);

// The most one-block messages Md5BlockLanes digests at once.
inline constexpr int kMd5Lanes = 16;

// Padded one-block messages, word-major: Words[w][j] is word w (little
// endian, RFC 1321's M[w]) of lane j's block, padding and length included.
struct Md5Blocks {
    alignas(64) uint32_t Words[16][kMd5Lanes];
};

// The MD5 digests of the first `count` (1 to kMd5Lanes) lanes of `blocks`,
// lane j's into digests[j]. Where the processor has 512-bit vectors
// (AVX-512; not on Windows) the lanes run side by side, sixteen in about the
// time of two;
// elsewhere in pairs as Md5ShortPair. Cannot fail.
void Md5BlockLanes(const Md5Blocks& blocks, int count, unsigned char* const* digests);

// The same for `count` short messages (each at most kMd5ShortBytes), padded
// here: message j, lengths[j] bytes, into digests[j].
void Md5ShortLanes(int count, const unsigned char* const* messages, const std::size_t* lengths,
                   unsigned char* const* digests);

// Applies RC4 under `key` (`keyLength` bytes, 1 to 256, used cyclically by the
// key schedule) to `length` bytes from `input` into `output` (which may be the
// same buffer). A fresh RC4 state is used for every call.
void Rc4(const unsigned char* key, std::size_t keyLength, const unsigned char* input,
         std::size_t length, unsigned char* output);
