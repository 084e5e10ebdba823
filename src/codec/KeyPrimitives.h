// The published primitives the key derivation and the page keys are built from:
// MD5 (RFC 1321), RC4, and wiping of secrets.
//
// Contract: every function works only on its arguments and local buffers, so
// all are safe to call from any thread. None allocates memory. Only the digest
// can fail (an OpenSSL configuration that forbids MD5): it says so.
#pragma once

#include <cstddef>

inline constexpr std::size_t kMd5Bytes = 16;

// The MD5 digest of `length` bytes at `data` into `digest` (16 bytes). False
// when OpenSSL refused the digest; `digest` is then zero-filled.
bool Md5(const void* data, std::size_t length, unsigned char digest[kMd5Bytes]);

// Applies RC4 under `key` (`keyLength` bytes, 1 to 256, used cyclically by the
// key schedule) to `length` bytes from `input` into `output` (which may be the
// same buffer). A fresh RC4 state is used for every call.
void Rc4(const unsigned char* key, std::size_t keyLength, const unsigned char* input,
         std::size_t length, unsigned char* output);

// Overwrites `length` bytes at `data` with zeros in a way the compiler may not
// drop, for secrets about to be released.
void WipeSecret(void* data, std::size_t length);
