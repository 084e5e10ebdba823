/*
 * Tells a journal's parts apart by where each call falls relative to the one before it. A 4-byte
 * call leaves its offset and value in its direction's track, an image right behind it turns that
 * into an expected checksum offset, and other calls clear the track. Calls must therefore be
 * passed in the order they are made.
 */
#include "engine/JournalRecords.h"

namespace {

constexpr int64_t kHeaderPageSizeOffset = 24;
constexpr int kHeaderBytes = 28;

uint32_t GetBigEndian(const unsigned char* p) {
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

}  // namespace

// The range test is needed because 0 would pass the bit test. 1536 & 1535 leaves 1024, so 1536 is
// refused.
bool IsPageSize(int amount) {
    return amount >= 512 && amount <= 65536 && (amount & (amount - 1)) == 0;
}

bool JournalClassifier::IsImage(const Track& track, int64_t offset, int amount) const {
    if (track.NumberOffset < 0 || offset != track.NumberOffset + 4 || !IsPageSize(amount))
        return false;
    // Once the header told the page size, nothing of another length is an
    // image (a super-journal name may be as long as some page size).
    if (pageSize_ != 0 && amount != pageSize_) return false;
    return track.PageNumber != 0 && track.PageNumber != lockPage_(amount);
}

JournalCall JournalClassifier::Classify(JournalDirection direction, int64_t offset, int amount,
                                        const unsigned char* bytes, bool complete) {
    Track& track = tracks_[direction == JournalDirection::Read ? 0 : 1];
    JournalCall call;
    if (amount == 4) {
        if (offset == kHeaderPageSizeOffset && complete) {
            // The header's page-size field, read back on its own.
            const auto value = static_cast<int>(GetBigEndian(bytes));
            if (IsPageSize(value)) pageSize_ = value;
        }
        // Tested before the field is taken for a page number: both are 4 bytes long, and only the
        // offset tells them apart.
        if (offset == track.ChecksumOffset) {
            call.Part = JournalPart::Checksum;
            track = Track{};
            return call;
        }
        // After a short or failed read, -1 keeps the next call from passing as an image.
        track.NumberOffset = complete ? offset : -1;
        track.PageNumber = complete ? GetBigEndian(bytes) : 0;
        track.ChecksumOffset = -1;
        call.Part = JournalPart::PageNumber;
        return call;
    }
    if (offset == 0 && amount >= kHeaderBytes && complete && direction == JournalDirection::Write) {
        const auto value = static_cast<int>(GetBigEndian(bytes + kHeaderPageSizeOffset));
        if (IsPageSize(value)) pageSize_ = value;
    }
    const bool image = complete && IsImage(track, offset, amount);
    const uint32_t pageNumber = track.PageNumber;
    track = Track{};
    if (image) {
        // With 4096-byte pages, a number at 512 puts the image at 516 and the checksum at 4612.
        track.ChecksumOffset = offset + amount;
        call.Part = JournalPart::Image;
        call.PageNumber = pageNumber;
    }
    return call;
}
