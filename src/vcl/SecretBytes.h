// Secret bytes (typed keys, key files, remembered keys, decoded key pragmas)
// in memory from AllocateSecret: locked, out of core dumps, wiped before it
// is given back. The length is fixed when the object is made, so no
// reallocation leaves an unwiped copy behind; copies are not allowed, moves
// hand the memory over.
#pragma once

#include <cstddef>
#include <cstring>
#include <new>
#include <utility>

#include "vcl/SecureMemory.h"

class SecretBytes {
  public:
    SecretBytes() = default;
    // `length` zero bytes.
    explicit SecretBytes(std::size_t length) : SecretBytes(nullptr, length) {}
    // A copy of `length` bytes at `data` (none for a length <= 0).
    SecretBytes(const void* data, int length)
        : SecretBytes(data, length > 0 ? static_cast<std::size_t>(length) : 0) {}
    ~SecretBytes() { ReleaseSecret(data_, size_); }
    SecretBytes(SecretBytes&& other) noexcept
        : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}
    SecretBytes& operator=(SecretBytes&& other) noexcept {
        if (this != &other) {
            ReleaseSecret(data_, size_);
            data_ = std::exchange(other.data_, nullptr);
            size_ = std::exchange(other.size_, 0);
        }
        return *this;
    }
    SecretBytes(const SecretBytes&) = delete;
    SecretBytes& operator=(const SecretBytes&) = delete;

    unsigned char* Data() { return data_; }
    const unsigned char* Data() const { return data_; }
    int Length() const { return static_cast<int>(size_); }
    std::size_t Size() const { return size_; }

  private:
    // `size` bytes, copied from `data` unless it is null (then zeros). Out of
    // memory throws std::bad_alloc, as a std::vector would: never fewer bytes.
    SecretBytes(const void* data, std::size_t size) {
        if (size == 0) return;
        data_ = static_cast<unsigned char*>(AllocateSecret(size));
        if (data_ == nullptr) throw std::bad_alloc();
        size_ = size;
        if (data != nullptr) std::memcpy(data_, data, size);
    }

    unsigned char* data_ = nullptr;
    std::size_t size_ = 0;
};
