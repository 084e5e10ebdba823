// Reading a write-ahead log as stored: its frames and the checksum chain the
// engine verifies when it recovers the log (SQLite's documented WAL format).
#pragma once

#include <cstdint>
#include <string>

namespace wal_files {

inline uint32_t BigEndian(const std::string& bytes, std::size_t at) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data() + at);
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

inline uint32_t LittleEndian(const std::string& bytes, std::size_t at) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data() + at);
    return (uint32_t{p[3]} << 24) | (uint32_t{p[2]} << 16) | (uint32_t{p[1]} << 8) | p[0];
}

// The log's checksum over bytes [from, from + length) (a multiple of 8),
// continuing from (s1, s2).
inline void Checksum(const std::string& bytes, std::size_t from, std::size_t length, bool bigEnd,
                     uint32_t& s1, uint32_t& s2) {
    for (std::size_t i = from; i < from + length; i += 8) {
        s1 += (bigEnd ? BigEndian(bytes, i) : LittleEndian(bytes, i)) + s2;
        s2 += (bigEnd ? BigEndian(bytes, i + 4) : LittleEndian(bytes, i + 4)) + s1;
    }
}

struct LogSummary {
    bool ValidHeader = false;
    uint32_t PageSize = 0;
    int Frames = 0;       // frames stored after the header
    int ValidFrames = 0;  // frames whose salt and checksum chain hold, from the first
};

// What `log` (the bytes of a -wal file) holds, the checksums computed over
// the stored bytes, as recovery computes them.
inline LogSummary Summarise(const std::string& log) {
    constexpr std::size_t kHeader = 32, kFrameHeader = 24;
    LogSummary summary;
    if (log.size() < kHeader) return summary;
    const uint32_t magic = BigEndian(log, 0);
    if ((magic & 0xfffffffeu) != 0x377f0682u) return summary;
    const bool bigEnd = (magic & 1) != 0;
    uint32_t s1 = 0, s2 = 0;
    Checksum(log, 0, 24, bigEnd, s1, s2);
    if (s1 != BigEndian(log, 24) || s2 != BigEndian(log, 28)) return summary;
    summary.ValidHeader = true;
    summary.PageSize = BigEndian(log, 8);
    const std::size_t frame = kFrameHeader + summary.PageSize;
    summary.Frames = static_cast<int>((log.size() - kHeader) / frame);
    for (int i = 0; i < summary.Frames; ++i) {
        const std::size_t at = kHeader + i * frame;
        if (BigEndian(log, at + 8) != BigEndian(log, 16) ||
            BigEndian(log, at + 12) != BigEndian(log, 20))
            break;
        Checksum(log, at, 8, bigEnd, s1, s2);
        Checksum(log, at + kFrameHeader, summary.PageSize, bigEnd, s1, s2);
        if (s1 != BigEndian(log, at + 16) || s2 != BigEndian(log, at + 20)) break;
        ++summary.ValidFrames;
    }
    return summary;
}

}  // namespace wal_files
