// The journal-record classifier on sequences of calls as the engine makes
// them: which call is a page image (to be encrypted or decrypted), which the
// checksum after it, and which plain framing.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "codec/JournalRecords.h"

namespace {

constexpr unsigned kPendingByte = 0x40000000;
unsigned LockPage(int pageSize) {
    return kPendingByte / static_cast<unsigned>(pageSize) + 1;
}

using P = JournalPart;
constexpr auto kRead = JournalDirection::kRead;
constexpr auto kWrite = JournalDirection::kWrite;

struct Call {
    JournalDirection direction;
    int64_t offset;
    int amount;
    uint32_t value;  // a 4-byte field's value; a header's page size
    bool complete;
    JournalPart part;  // expected
    uint32_t page;     // expected page number of an image
};

std::vector<unsigned char> Bytes(const Call& call) {
    std::vector<unsigned char> bytes(static_cast<std::size_t>(call.amount), 0);
    auto put = [&](std::size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<unsigned char>(v >> (24 - 8 * i));
    };
    if (call.amount == 4) put(0, call.value);
    if (call.offset == 0 && call.amount >= 28) put(24, call.value);
    return bytes;
}

// A header of 512 bytes at 0 for pages of `pageSize`, as written.
Call Header(int pageSize) {
    return {kWrite, 0, 512, static_cast<uint32_t>(pageSize), true, P::kOther, 0};
}

TEST(JournalRecords, CallSequences) {
    struct Case {
        const char* name;
        std::vector<Call> calls;
    };
    const std::vector<Case> kCases = {
        {"ordinary records, written",
         {Header(4096),
          {kWrite, 512, 4, 7, true, P::kPageNumber, 0},
          {kWrite, 516, 4096, 0, true, P::kImage, 7},
          {kWrite, 4612, 4, 0, true, P::kChecksum, 0},
          {kWrite, 4616, 4, 9, true, P::kPageNumber, 0},
          {kWrite, 4620, 4096, 0, true, P::kImage, 9},
          {kWrite, 8716, 4, 0, true, P::kChecksum, 0}}},
        {"ordinary record, read back after the header's fields",
         {{kRead, 0, 8, 0, true, P::kOther, 0},
          {kRead, 8, 4, 1, true, P::kPageNumber, 0},
          {kRead, 20, 4, 512, true, P::kPageNumber, 0},
          {kRead, 24, 4, 4096, true, P::kPageNumber, 0},
          {kRead, 512, 4, 3, true, P::kPageNumber, 0},
          {kRead, 516, 4096, 0, true, P::kImage, 3},
          {kRead, 4612, 4, 0, true, P::kChecksum, 0}}},
        {"a short read is no image",
         {{kRead, 24, 4, 4096, true, P::kPageNumber, 0},
          {kRead, 512, 4, 3, true, P::kPageNumber, 0},
          {kRead, 516, 4096, 0, false, P::kOther, 0},
          {kRead, 4612, 4, 0, true, P::kPageNumber, 0}}},
        {"a failed page-number read makes no image",
         {{kRead, 512, 4, 3, false, P::kPageNumber, 0}, {kRead, 516, 4096, 0, true, P::kOther, 0}}},
        {"page 0 is no page",
         {Header(4096),
          {kWrite, 512, 4, 0, true, P::kPageNumber, 0},
          {kWrite, 516, 4096, 0, true, P::kOther, 0}}},
        {"a skipped checksum: the next record is read on",
         {{kRead, 512, 4, 5, true, P::kPageNumber, 0},
          {kRead, 516, 1024, 0, true, P::kImage, 5},
          {kRead, 1544, 4, 6, true, P::kPageNumber, 0},
          {kRead, 1548, 1024, 0, true, P::kImage, 6}}},
        {"reading and writing tracked apart",
         {Header(1024),
          {kWrite, 512, 4, 5, true, P::kPageNumber, 0},
          {kRead, 900, 4, 1, true, P::kPageNumber, 0},
          {kWrite, 516, 1024, 0, true, P::kImage, 5}}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        JournalClassifier records(LockPage);
        int step = 0;
        for (const Call& call : c.calls) {
            SCOPED_TRACE(step++);
            const std::vector<unsigned char> bytes = Bytes(call);
            const JournalCall got = records.Classify(call.direction, call.offset, call.amount,
                                                     bytes.data(), call.complete);
            EXPECT_EQ(got.part, call.part);
            if (call.part == P::kImage) {
                EXPECT_EQ(got.pageNumber, call.page);
            }
        }
    }
}

// The super-journal name record: the lock page's number, then the name, of
// any length. Never an image, whatever the length (a name as long as some
// page size once was taken for a page of that size and encrypted).
TEST(JournalRecords, SuperJournalNameOfEveryLength) {
    for (const int pageSize : {512, 1024, 4096, 65536}) {
        for (int length = 1; length <= 70000; length = length < 600 ? length + 1 : length * 2) {
            SCOPED_TRACE(std::to_string(pageSize) + " " + std::to_string(length));
            JournalClassifier records(LockPage);
            const Call header = Header(pageSize);
            std::vector<unsigned char> bytes = Bytes(header);
            records.Classify(kWrite, 0, 512, bytes.data(), true);
            const int64_t at = 512 + 4 + pageSize + 4;
            const Call number{kWrite, at, 4, LockPage(pageSize), true, P::kPageNumber, 0};
            bytes = Bytes(number);
            records.Classify(kWrite, at, 4, bytes.data(), true);
            std::vector<unsigned char> name(static_cast<std::size_t>(length), 'n');
            EXPECT_NE(records.Classify(kWrite, at + 4, length, name.data(), true).part, P::kImage);
        }
    }
}

}  // namespace
