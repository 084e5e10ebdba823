/*
 * Turns raw input bytes into typed values and gives targets a folder for their files. Byte and
 * Bytes alone advance the cursor and the count left, and the other reads build on them, so call
 * order defines the input layout. A failed check aborts the process.
 */
#include "FuzzSupport.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

namespace zelfuzz {

void CheckFailed(const char* condition, const char* file, int line) {
    std::fprintf(stderr, "fuzz check failed: %s (%s:%d)\n", condition, file, line);
    std::fflush(stderr);
    std::abort();
}

uint8_t InputReader::Byte() {
    if (left_ == 0) return 0;
    --left_;
    return *data_++;
}

uint32_t InputReader::Uint32() {
    uint32_t value = 0;
    // Bytes 01 02 at the end of the input give 0x0201.
    for (int i = 0; i < 4; ++i) value |= uint32_t{Byte()} << (8 * i);
    return value;
}

std::string InputReader::Bytes(size_t count) {
    // Clamping first keeps the pointer within the input and left_ from wrapping.
    const size_t taken = count < left_ ? count : left_;
    std::string bytes(reinterpret_cast<const char*>(data_), taken);
    data_ += taken;
    left_ -= taken;
    return bytes;
}

std::string InputReader::ShortBytes(size_t maxLength) {
    const size_t length = Byte();
    // With a cap of 64, a length byte of 200 takes 64 bytes; the rest stay for the next read.
    return Bytes(length < maxLength ? length : maxLength);
}

std::string InputReader::Rest() {
    return Bytes(left_);
}

namespace {

// $TMPDIR when set; else memory-backed /dev/shm when there is one, where the
// engine's syncs cost nothing; else /tmp.
std::string TemporaryBase() {
    const char* base = std::getenv("TMPDIR");
    if (base != nullptr && *base != '\0') return base;
    if (access("/dev/shm", W_OK) == 0) return "/dev/shm";
    return "/tmp";
}

struct Folder {
    std::string Path;
    Folder() {
        std::string pattern = TemporaryBase() + "/zel-fuzz-XXXXXX";
        // mkdtemp overwrites the X's in place, so pattern then holds the real name.
        if (mkdtemp(pattern.data()) == nullptr) {
            std::perror("zel-fuzz: cannot make a private folder");
            std::abort();
        }
        Path = pattern;
    }
    ~Folder() {
        std::error_code ignored;
        std::filesystem::remove_all(Path, ignored);
    }
};

}  // namespace

const std::string& PrivateFolder() {
    static const Folder kFolder;
    return kFolder.Path;
}

bool WriteWholeFile(const std::string& path, const std::string& bytes) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) return false;
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    // Closing comes first so that it also happens after a short write; it can report a failed
    // flush.
    return std::fclose(file) == 0 && written;
}

void RemoveFile(const std::string& path) {
    std::remove(path.c_str());
}

}  // namespace zelfuzz
