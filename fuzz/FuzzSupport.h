// What every fuzz target shares: the libFuzzer entry points, a reader that
// takes typed values from the input, a check that stops the run with a
// message, and a private folder for the files a target writes.
//
// A target is one source file defining LLVMFuzzerTestOneInput (and, when it
// needs set-up, LLVMFuzzerInitialize). It is linked either with libFuzzer
// (clang, the fuzz preset) or with the replay driver (ReplayMain.cpp), which
// runs it over the seed corpus in every build. Targets are deterministic: the
// same input always takes the same path. Single-threaded.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv);

// Stops the run when `condition` is false: prints what failed and aborts, which
// both libFuzzer and the replay driver report as a failing input.
#define FUZZ_CHECK(condition) \
    ((condition) ? static_cast<void>(0) : zelfuzz::CheckFailed(#condition, __FILE__, __LINE__))

namespace zelfuzz {

[[noreturn]] void CheckFailed(const char* condition, const char* file, int line);

// Takes values from the front of the input; past its end every value is 0 and
// every byte string empty, so a short input is still a valid one.
class InputReader {
  public:
    InputReader(const uint8_t* data, size_t size) : data_(data), left_(size) {}

    uint8_t Byte();
    uint32_t Uint32();  // least significant byte first
    // Up to `count` bytes (fewer when the input ends).
    std::string Bytes(size_t count);
    // A byte string whose length is the next byte, capped at `maxLength`.
    std::string ShortBytes(size_t maxLength);
    // Everything not read yet.
    std::string Rest();
    size_t Left() const { return left_; }

  private:
    const uint8_t* data_;
    size_t left_;
};

// A folder of this process's own, made on first use under $TMPDIR (else
// /dev/shm, else /tmp) and removed with its content when the process ends.
const std::string& PrivateFolder();
// Writes `bytes` as the whole content of `path`; false when it cannot.
bool WriteWholeFile(const std::string& path, const std::string& bytes);
// Removes `path` when it exists.
void RemoveFile(const std::string& path);

}  // namespace zelfuzz
