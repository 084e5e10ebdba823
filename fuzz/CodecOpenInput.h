// The input of the codec_open target, shared with the seed generator so that
// seeds and target read the same layout:
//
//   flags (1 byte) | key length (1 byte, at most 64) | key |
//   journal length (4 bytes, least significant first) | journal | database
//
// A journal length beyond the bytes left takes all of them.
#pragma once

#include <cstdint>
#include <string>

#include "FuzzSupport.h"

namespace zelfuzz {

enum CodecOpenFlags : uint8_t {
    GiveKey = 1,       // sqlite3_key with the key before the first statement
    EncryptImage = 2,  // the database bytes are a plain image: encrypt them first
    WriteBatch = 4,    // run a write transaction (journal, spills)
    CommitBatch = 8,   // ... and commit it, else roll it back
    Vacuum = 16,       // VACUUM at the end
    AskForWal = 32,    // PRAGMA journal_mode=WAL (refused while encrypted)
};

inline constexpr std::size_t kMaxKeyBytes = 64;

struct CodecOpenInput {
    uint8_t Flags = 0;
    std::string Key;
    std::string Journal;
    std::string Database;
};

inline CodecOpenInput DecodeCodecOpenInput(const uint8_t* data, size_t size) {
    InputReader input(data, size);
    CodecOpenInput decoded;
    decoded.Flags = input.Byte();
    decoded.Key = input.ShortBytes(kMaxKeyBytes);
    decoded.Journal = input.Bytes(input.Uint32());
    decoded.Database = input.Rest();
    return decoded;
}

inline std::string EncodeCodecOpenInput(const CodecOpenInput& input) {
    std::string bytes(1, static_cast<char>(input.Flags));
    bytes += static_cast<char>(input.Key.size());
    bytes += input.Key;
    for (int i = 0; i < 4; ++i) bytes += static_cast<char>(input.Journal.size() >> (8 * i));
    return bytes + input.Journal + input.Database;
}

}  // namespace zelfuzz
