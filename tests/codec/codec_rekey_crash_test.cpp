// A re-key killed part-way: a second process re-keys a database of some
// 32 MB and is killed (SIGKILL) at moments spread over the time a re-key
// takes, in each journal mode a re-key is allowed in (the modes take turns
// over the moments). Whatever the moment, exactly one key opens the file
// afterwards (the old one unless the re-key had committed), with every row
// intact, whichever key the next opener tries first, and no journal left
// behind holds plaintext of a database that ends encrypted.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iterator>
#include <string>
#include <thread>

#include "codec/KeyedDb.h"
#include "codec/RekeyFixtures.h"
#include "support/ChildProcess.h"
#include "support/TempDir.h"

namespace {

constexpr int kRows = 160000;  // rows of some 200 bytes: about 32 MB
constexpr int kWidth = 180;

using Clock = std::chrono::steady_clock;

// Removed first: MinGW's copy_file refuses to overwrite an existing file.
void Copy(const std::string& from, const std::string& to) {
    std::filesystem::remove(to);
    std::filesystem::copy_file(from, to);
}

TEST(CodecRekeyCrash, KilledReKeyLeavesAFileThatExactlyOneKeyOpens) {
    TempDir dir;
    const std::string plain = dir.File("plain.s3db");
    const std::string encrypted = dir.File("encrypted.s3db");
    MakeRowsDb(plain, nullptr, kRows, kWidth);
    ASSERT_GT(std::filesystem::file_size(plain), 30u << 20);
    // The time of one whole re-key in the second process; the kills are
    // spread over it, and one comes after it.
    Copy(plain, encrypted);
    Clock::duration whole{};
    {
        PeerProcess peer(encrypted);
        ASSERT_EQ(peer.Run("SELECT 1"), "ok");
        const auto start = Clock::now();
        ASSERT_EQ(peer.Run("PRAGMA rekey='old key'"), "ok");
        whole = Clock::now() - start;
    }
    ASSERT_TRUE(OpensIntact(encrypted, "old key", kRows, kWidth));

    const double kMoments[] = {0.1, 0.4, 0.7, 0.85, 0.95, 1.5};
    // The journal modes a re-key is allowed in (MEMORY and OFF are refused).
    const char* const kJournalModes[] = {"DELETE", "TRUNCATE", "PERSIST"};
    int trial = 0, oldKeyOpens = 0;
    for (const Direction& c : kDirections) {
        for (double moment : kMoments) {
            const char* mode = kJournalModes[trial % std::size(kJournalModes)];
            SCOPED_TRACE(std::string(c.Name) + ", journal " + mode + ", killed at " +
                         std::to_string(moment));
            const std::string work = dir.File("work.s3db");
            Copy(c.From != nullptr ? encrypted : plain, work);
            {
                PeerProcess peer(work);
                ASSERT_EQ(peer.Run(c.From != nullptr ? std::string("PRAGMA key='") + c.From + "'"
                                                     : std::string("SELECT 1")),
                          "ok");
                ASSERT_EQ(peer.Run(std::string("PRAGMA journal_mode=") + mode), "ok");
                peer.Send(std::string("PRAGMA rekey='") + (c.To != nullptr ? c.To : "") + "'");
                std::this_thread::sleep_for(
                    std::chrono::duration_cast<Clock::duration>(whole * moment));
            }  // the peer is killed here
            // Every other trial tries the new key first, so that a hot journal
            // is replayed under either key.
            const bool newFirst = trial++ % 2 == 1;
            const bool withNew = newFirst && OpensIntact(work, c.To, kRows, kWidth);
            const bool withOld = OpensIntact(work, c.From, kRows, kWidth);
            const bool withNewAfter = newFirst ? withNew : OpensIntact(work, c.To, kRows, kWidth);
            EXPECT_NE(withOld, withNewAfter) << "exactly one key opens the file, intact";
            const char* endKey = withOld ? c.From : c.To;
            if (endKey != nullptr) {
                EXPECT_EQ(ReadFileBytes(work + "-journal").find("row 1 "), std::string::npos)
                    << "plaintext left in the journal";
            }
            oldKeyOpens += withOld;
            std::remove((work + "-journal").c_str());
        }
    }
    std::printf("whole re-key %.0f ms; %d of %d kills left the old key in force\n",
                std::chrono::duration<double, std::milli>(whole).count(), oldKeyOpens, trial);
    EXPECT_GT(oldKeyOpens, 0) << "no kill came before a commit";
}

}  // namespace
