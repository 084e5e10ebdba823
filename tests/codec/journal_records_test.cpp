// The journal-record classifier on sequences of calls as the engine makes
// them: which call is a page image (to be encrypted or decrypted), which the
// checksum after it, and which plain framing.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "engine/JournalRecords.h"

namespace {

constexpr unsigned kPendingByte = 0x40000000;
unsigned LockPage(int pageSize) {
    return kPendingByte / static_cast<unsigned>(pageSize) + 1;
}

using P = JournalPart;
constexpr auto kRead = JournalDirection::Read;
constexpr auto kWrite = JournalDirection::Write;

struct Call {
    JournalDirection Direction;
    int64_t Offset;
    int Amount;
    uint32_t Value;  // a 4-byte field's value; a header's page size
    bool Complete;
    JournalPart Part;  // expected
    uint32_t Page;     // expected page number of an image
};

std::vector<unsigned char> Bytes(const Call& call) {
    std::vector<unsigned char> bytes(static_cast<std::size_t>(call.Amount), 0);
    auto put = [&](std::size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<unsigned char>(v >> (24 - 8 * i));
    };
    if (call.Amount == 4) put(0, call.Value);
    if (call.Offset == 0 && call.Amount >= 28) put(24, call.Value);
    return bytes;
}

// A header of 512 bytes at 0 for pages of `pageSize`, as written.
Call Header(int pageSize) {
    return {kWrite, 0, 512, static_cast<uint32_t>(pageSize), true, P::Other, 0};
}

TEST(JournalRecords, CallSequences) {
    struct Case {
        const char* Name;
        std::vector<Call> Calls;
    };
    const std::vector<Case> kCases = {
        {"ordinary records, written",
         {Header(4096),
          {kWrite, 512, 4, 7, true, P::PageNumber, 0},
          {kWrite, 516, 4096, 0, true, P::Image, 7},
          {kWrite, 4612, 4, 0, true, P::Checksum, 0},
          {kWrite, 4616, 4, 9, true, P::PageNumber, 0},
          {kWrite, 4620, 4096, 0, true, P::Image, 9},
          {kWrite, 8716, 4, 0, true, P::Checksum, 0}}},
        {"ordinary record, read back after the header's fields",
         {{kRead, 0, 8, 0, true, P::Other, 0},
          {kRead, 8, 4, 1, true, P::PageNumber, 0},
          {kRead, 20, 4, 512, true, P::PageNumber, 0},
          {kRead, 24, 4, 4096, true, P::PageNumber, 0},
          {kRead, 512, 4, 3, true, P::PageNumber, 0},
          {kRead, 516, 4096, 0, true, P::Image, 3},
          {kRead, 4612, 4, 0, true, P::Checksum, 0}}},
        {"a short read is no image",
         {{kRead, 24, 4, 4096, true, P::PageNumber, 0},
          {kRead, 512, 4, 3, true, P::PageNumber, 0},
          {kRead, 516, 4096, 0, false, P::Other, 0},
          {kRead, 4612, 4, 0, true, P::PageNumber, 0}}},
        {"a failed page-number read makes no image",
         {{kRead, 512, 4, 3, false, P::PageNumber, 0}, {kRead, 516, 4096, 0, true, P::Other, 0}}},
        {"page 0 is no page",
         {Header(4096),
          {kWrite, 512, 4, 0, true, P::PageNumber, 0},
          {kWrite, 516, 4096, 0, true, P::Other, 0}}},
        {"a skipped checksum: the next record is read on",
         {{kRead, 512, 4, 5, true, P::PageNumber, 0},
          {kRead, 516, 1024, 0, true, P::Image, 5},
          {kRead, 1544, 4, 6, true, P::PageNumber, 0},
          {kRead, 1548, 1024, 0, true, P::Image, 6}}},
        {"reading and writing tracked apart",
         {Header(1024),
          {kWrite, 512, 4, 5, true, P::PageNumber, 0},
          {kRead, 900, 4, 1, true, P::PageNumber, 0},
          {kWrite, 516, 1024, 0, true, P::Image, 5}}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.Name);
        JournalClassifier records(LockPage);
        int step = 0;
        for (const Call& call : c.Calls) {
            SCOPED_TRACE(step++);
            const std::vector<unsigned char> bytes = Bytes(call);
            const JournalCall got = records.Classify(call.Direction, call.Offset, call.Amount,
                                                     bytes.data(), call.Complete);
            EXPECT_EQ(got.Part, call.Part);
            if (call.Part == P::Image) {
                EXPECT_EQ(got.PageNumber, call.Page);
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
            const Call number{kWrite, at, 4, LockPage(pageSize), true, P::PageNumber, 0};
            bytes = Bytes(number);
            records.Classify(kWrite, at, 4, bytes.data(), true);
            std::vector<unsigned char> name(static_cast<std::size_t>(length), 'n');
            EXPECT_NE(records.Classify(kWrite, at + 4, length, name.data(), true).Part, P::Image);
        }
    }
}

}  // namespace
