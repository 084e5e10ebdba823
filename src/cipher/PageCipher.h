// The page cipher: how a pass phrase becomes a 16-byte derived key, and how a
// database page is encrypted under its own AES-128 key and initial vector,
// both made from the derived key and the page number.
//
// Everything is deterministic: the same pass phrase gives the same derived
// key; the same plain page at the same page number under the same derived key
// gives the same ciphertext. Nothing is stored besides the encrypted pages, so
// the constants below are part of the file format and never change.
//
// Contract: the functions work on their arguments, local buffers and the given
// Rijndael object only; they allocate nothing. They report only a failure of
// the primitives (OpenSSL refusing MD5 or AES), never a wrong key, which simply
// decrypts to unrelated bytes. Callers serialise use of one Rijndael.
#pragma once

#include <cstdint>

class PageKeyCache;
class Rijndael;

inline constexpr int kPassphrasePaddingBytes = 32;
inline constexpr int kDerivedKeyBytes = 16;
inline constexpr int kPageIvBytes = 16;

// Mixed into every page key. Part of the file format: files written under one
// salt are unreadable under another.
inline constexpr unsigned char kPageSalt[4] = {'Z', 'e', 'L', 's'};

// The first min(length, 32) bytes of the pass phrase, then the start of the
// password padding (ISO 32000-1, 7.6.3.3, Algorithm 2) up to 32 bytes. A length
// of 0 or less gives the padding alone. Bytes are used as they are, zero bytes
// included.
void PadPassphrase(const void* passphrase, int32_t length,
                   unsigned char padded[kPassphrasePaddingBytes]);

// The derived key of a pass phrase (only its first 32 bytes count): 102 MD5
// digests and 20 RC4 passes. Intermediate copies are wiped. False when a digest
// failed; `key` is then zero-filled and must not be used.
bool DeriveKey(const void* passphrase, int32_t length, unsigned char key[kDerivedKeyBytes]);

// The AES-128 key of page `pageNumber` under `derivedKey`: MD5 over the derived
// key, the page number (4 bytes, least significant first) and kPageSalt. False
// when the digest failed.
bool MakePageKey(const unsigned char derivedKey[kDerivedKeyBytes], uint32_t pageNumber,
                 unsigned char pageKey[kDerivedKeyBytes]);

// The initial vector of page `pageNumber`: MD5 over four steps of the
// multiplicative congruential generator x <- 40692 x mod 2147483399 started at
// pageNumber + 1 (signed 32-bit), each step's value least significant byte first.
// False when the digest failed.
bool MakePageIV(uint32_t pageNumber, unsigned char iv[kPageIvBytes]);

// The page key and initial vector of page `pageNumber` together: the digests
// of MakePageKey and MakePageIV, one MD5 block each, computed side by side
// (Md5ShortPair, which cannot fail).
void MakePageKeyAndIv(const unsigned char derivedKey[kDerivedKeyBytes], uint32_t pageNumber,
                      unsigned char pageKey[kDerivedKeyBytes], unsigned char iv[kPageIvBytes]);

// The most pages MakePageKeysAndIvs makes at once: two digests each, all side
// by side (Md5ShortLanes).
inline constexpr int kPagesAtOnce = 8;

// MakePageKeyAndIv for `count` pages (1 to kPagesAtOnce) at once: page
// pageNumbers[i]'s key into pageKeys[i], its initial vector into ivs[i]. On
// 512-bit vectors eight pages take about the time of one. Cannot fail.
void MakePageKeysAndIvs(const unsigned char derivedKey[kDerivedKeyBytes], int count,
                        const uint32_t* pageNumbers, unsigned char* const* pageKeys,
                        unsigned char* const* ivs);

// Encrypts (or decrypts) `length` bytes of page `pageNumber` from `input` to
// `output` with AES-128-CBC under the page key and initial vector, using
// `cipher`, which is re-initialised. `input` and `output` may be the same
// buffer. Only whole 16-byte blocks are transformed (page sizes always are).
// The page key and initial vector are the digests of MakePageKey and
// MakePageIV, computed here as one pair (Md5ShortPair, which cannot fail); the
// cipher runs on the processor's AES instructions where it has them.
// Returns the number of bits processed, as Rijndael does; a negative Rijndael
// code when the cipher failed (the output is then not a transform of the
// input and must not be used).
int TransformPage(Rijndael& cipher, uint32_t pageNumber, bool encrypt,
                  const unsigned char derivedKey[kDerivedKeyBytes], const unsigned char* input,
                  int length, unsigned char* output);

// TransformPage, byte for byte, with the page key and initial vector taken
// from `cache` (and kept there when made); as TransformPage when the cache has
// no memory.
int TransformPageCached(PageKeyCache& cache, Rijndael& cipher, uint32_t pageNumber, bool encrypt,
                        const unsigned char derivedKey[kDerivedKeyBytes],
                        const unsigned char* input, int length, unsigned char* output);

// Encrypts `count` pages of `length` bytes each under `derivedKey`: page i,
// numbered pageNumbers[i], from inputs[i] to outputs[i] (the same buffer or
// apart). Byte for byte what TransformPage gives for each page; on the
// processor's AES instructions up to kAesNiChains pages run side by side
// (eight in about 1.3 times the time of one). With a `cache`, page keys and
// initial vectors come from it as in TransformPageCached. False when the
// cipher failed: the outputs must then not be used.
bool EncryptPages(Rijndael& cipher, const unsigned char derivedKey[kDerivedKeyBytes], int count,
                  const uint32_t* pageNumbers, const unsigned char* const* inputs, int length,
                  unsigned char* const* outputs, PageKeyCache* cache = nullptr);
