// Secret bytes (keys, key files, decoded key pragmas) in memory that is wiped
// before it is given back. The length is fixed when the object is made, so no
// reallocation leaves an unwiped copy behind; copies are not allowed.
#pragma once

#include <string.h>  // explicit_bzero

#include <cstddef>
#include <vector>

class SecretBytes {
  public:
    SecretBytes() = default;
    // `length` zero bytes.
    explicit SecretBytes(std::size_t length) : bytes_(length) {}
    // A copy of `length` bytes at `data` (none for a length <= 0).
    SecretBytes(const void* data, int length)
        : bytes_(static_cast<const unsigned char*>(data),
                 static_cast<const unsigned char*>(data) + (length > 0 ? length : 0)) {}
    ~SecretBytes() {
        if (!bytes_.empty()) explicit_bzero(bytes_.data(), bytes_.size());
    }
    SecretBytes(const SecretBytes&) = delete;
    SecretBytes& operator=(const SecretBytes&) = delete;

    unsigned char* Data() { return bytes_.data(); }
    const unsigned char* Data() const { return bytes_.data(); }
    int Length() const { return static_cast<int>(bytes_.size()); }
    std::size_t Size() const { return bytes_.size(); }

  private:
    std::vector<unsigned char> bytes_;
};
