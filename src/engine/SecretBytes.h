// Secret bytes (keys, key files, decoded key pragmas) in memory that is wiped
// before it is given back. The length is fixed when the object is made, so no
// reallocation leaves an unwiped copy behind; copies are not allowed.
#pragma once

#if !defined(_WIN32)
#include <string.h>  // explicit_bzero
#endif

#include <cstddef>
#include <vector>

#if defined(_WIN32)
// SecureZeroMemory, out of line (SecureZeroWindows.cpp), so that <windows.h>
// and its macros stay out of every file that includes this header.
void ZelSecureZero(void* data, std::size_t size);
#endif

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
        if (!bytes_.empty()) Wipe(bytes_.data(), bytes_.size());
    }
    SecretBytes(const SecretBytes&) = delete;
    SecretBytes& operator=(const SecretBytes&) = delete;

    unsigned char* Data() { return bytes_.data(); }
    const unsigned char* Data() const { return bytes_.data(); }
    int Length() const { return static_cast<int>(bytes_.size()); }
    std::size_t Size() const { return bytes_.size(); }

  private:
    // Zeros that the compiler may not leave out although the memory is freed next.
    static void Wipe(void* data, std::size_t size) {
#if defined(_WIN32)
        ZelSecureZero(data, size);
#else
        explicit_bzero(data, size);
#endif
    }

    std::vector<unsigned char> bytes_;
};
