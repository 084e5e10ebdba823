// The codec's key state without the engine: which transition each state and
// engine situation allows, what a refusal says, and under which key each kind
// of page leaves the codec in each state.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "codec/Codec.h"
#include "codec/PageCipher.h"
#include "codec/Rijndael.h"

namespace {

using State = CodecState;

constexpr ZelEngineFacts kIdle = {0, 0, 0, 0, ZEL_JOURNAL_DELETE};

ZelEngineFacts With(int ZelEngineFacts::*field, int value) {
    ZelEngineFacts facts = kIdle;
    facts.*field = value;
    return facts;
}

// Brings a new codec into `state` through the transitions, under "old" (the
// key its pages stand under) and "new" (the one a re-key writes).
void Reach(Codec& codec, State state) {
    const char* why = nullptr;
    if (state == State::kPlain) return;
    if (state == State::kBeingEncrypted) {
        ASSERT_EQ(codec.BeginEncrypt("new", 3, kIdle, &why), SQLITE_OK);
        return;
    }
    ASSERT_EQ(codec.Keyed("old", 3, kIdle, &why), SQLITE_OK);
    if (state == State::kBeingDecrypted) {
        ASSERT_EQ(codec.BeginDecrypt(kIdle, &why), SQLITE_OK);
    }
    if (state == State::kBeingRekeyed) {
        ASSERT_EQ(codec.BeginRekey("new", 3, kIdle, &why), SQLITE_OK);
    }
    ASSERT_EQ(codec.State(), state);
}

using Transition = std::function<int(Codec&, const ZelEngineFacts&, const char**)>;
const Transition kKeyedOther = [](Codec& c, const ZelEngineFacts& f, const char** w) {
    return c.Keyed("other", 5, f, w);
};
const Transition kKeyedOld = [](Codec& c, const ZelEngineFacts& f, const char** w) {
    return c.Keyed("old", 3, f, w);
};
const Transition kEncrypt = [](Codec& c, const ZelEngineFacts& f, const char** w) {
    return c.BeginEncrypt("new", 3, f, w);
};
const Transition kDecrypt = [](Codec& c, const ZelEngineFacts& f, const char** w) {
    return c.BeginDecrypt(f, w);
};
const Transition kRekey = [](Codec& c, const ZelEngineFacts& f, const char** w) {
    return c.BeginRekey("new", 3, f, w);
};

TEST(CodecState, TransitionsAllowedAndRefused) {
    using F = ZelEngineFacts;
    struct Case {
        const char* name;
        State from;
        Transition transition;
        ZelEngineFacts facts;
        const char* refusal;  // null: allowed
        State to;
    };
    const Case kCases[] = {
        {"key a plain database", State::kPlain, kKeyedOther, kIdle, nullptr, State::kEncrypted},
        {"correct a key nothing was read under", State::kEncrypted, kKeyedOther, kIdle, nullptr,
         State::kEncrypted},
        {"the same key again, even read and shared",
         State::kEncrypted,
         kKeyedOld,
         {1, 1, 1, 1, ZEL_JOURNAL_WAL},
         nullptr,
         State::kEncrypted},
        {"key inside a transaction", State::kPlain, kKeyedOther, With(&F::inTransaction, 1),
         "cannot change the key inside a transaction", State::kPlain},
        {"key in WAL mode", State::kPlain, kKeyedOther, With(&F::journalMode, ZEL_JOURNAL_WAL),
         "cannot change the key of a database in WAL mode", State::kPlain},
        {"key of a shared database", State::kEncrypted, kKeyedOther, With(&F::sharedWithOthers, 1),
         "cannot change the key of a database that other connections share", State::kEncrypted},
        {"another key after pages were read", State::kEncrypted, kKeyedOther,
         With(&F::readUnderKey, 1),
         "cannot change the key of a database already read: reopen it, or use rekey",
         State::kEncrypted},
        {"a key after plain pages were read", State::kPlain, kKeyedOther, With(&F::readUnderKey, 1),
         "cannot change the key of a database already read: reopen it, or use rekey",
         State::kPlain},
        {"key while being re-keyed", State::kBeingRekeyed, kKeyedOther, kIdle,
         "cannot change the key while it is being changed", State::kBeingRekeyed},
        {"encrypt", State::kPlain, kEncrypt, kIdle, nullptr, State::kBeingEncrypted},
        {"encrypt an encrypted database", State::kEncrypted, kEncrypt, kIdle,
         "cannot change the key while it is being changed", State::kEncrypted},
        {"decrypt", State::kEncrypted, kDecrypt, kIdle, nullptr, State::kBeingDecrypted},
        {"decrypt a plain database", State::kPlain, kDecrypt, kIdle,
         "cannot change the key while it is being changed", State::kPlain},
        {"re-key", State::kEncrypted, kRekey, kIdle, nullptr, State::kBeingRekeyed},
        {"re-key with pages read: its own transaction reads them", State::kEncrypted, kRekey,
         With(&F::readUnderKey, 1), nullptr, State::kBeingRekeyed},
        {"re-key persistent journal", State::kEncrypted, kRekey,
         With(&F::journalMode, ZEL_JOURNAL_PERSIST), nullptr, State::kBeingRekeyed},
        {"re-key truncated journal", State::kEncrypted, kRekey,
         With(&F::journalMode, ZEL_JOURNAL_TRUNCATE), nullptr, State::kBeingRekeyed},
        {"re-key inside a transaction", State::kEncrypted, kRekey, With(&F::inTransaction, 1),
         "cannot change the key inside a transaction", State::kEncrypted},
        {"re-key while statements run",
         State::kEncrypted,
         kRekey,
         {1, 1, 0, 0, ZEL_JOURNAL_DELETE},
         "cannot change the key - SQL statements in progress",
         State::kEncrypted},
        {"re-key shared", State::kEncrypted, kRekey, With(&F::sharedWithOthers, 1),
         "cannot change the key of a database that other connections share", State::kEncrypted},
        {"encrypt in WAL mode", State::kPlain, kEncrypt, With(&F::journalMode, ZEL_JOURNAL_WAL),
         "cannot change the key of a database in WAL mode", State::kPlain},
        {"decrypt without a journal", State::kEncrypted, kDecrypt,
         With(&F::journalMode, ZEL_JOURNAL_OFF), "cannot change the key while journal_mode is OFF",
         State::kEncrypted},
        {"re-key with the journal in memory", State::kEncrypted, kRekey,
         With(&F::journalMode, ZEL_JOURNAL_MEMORY),
         "cannot change the key while journal_mode is MEMORY", State::kEncrypted},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        Codec codec;
        Reach(codec, c.from);
        const char* why = nullptr;
        const int rc = c.transition(codec, c.facts, &why);
        if (c.refusal == nullptr) {
            EXPECT_EQ(rc, SQLITE_OK) << why;
        } else {
            EXPECT_EQ(rc, SQLITE_ERROR);
            EXPECT_STREQ(why, c.refusal);
        }
        EXPECT_EQ(codec.State(), c.to);
    }
}

TEST(CodecState, CommitAndAbandonEndEachReKey) {
    struct Case {
        State during;
        State committed;
        State abandoned;
    };
    constexpr Case kCases[] = {
        {State::kBeingEncrypted, State::kEncrypted, State::kPlain},
        {State::kBeingDecrypted, State::kPlain, State::kEncrypted},
        {State::kBeingRekeyed, State::kEncrypted, State::kEncrypted},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(static_cast<int>(c.during));
        Codec committed, abandoned;
        Reach(committed, c.during);
        Reach(abandoned, c.during);
        committed.Commit();
        abandoned.Abandon();
        EXPECT_EQ(committed.State(), c.committed);
        EXPECT_EQ(abandoned.State(), c.abandoned);
    }
}

// The key each kind of page goes under: "old" (the file's), "new" (the
// re-key's), or none (plain). Checked by decrypting with the page cipher.
std::string KeyOf(const unsigned char* image, const std::vector<unsigned char>& plain,
                  uint32_t page) {
    if (std::memcmp(image, plain.data(), plain.size()) == 0) return "plain";
    for (const char* key : {"old", "new"}) {
        unsigned char derived[kDerivedKeyBytes];
        DeriveKey(key, 3, derived);
        std::vector<unsigned char> copy(image, image + plain.size());
        Rijndael cipher;
        TransformPage(cipher, page, false, derived, copy.data(), static_cast<int>(copy.size()),
                      copy.data());
        if (copy == plain) return key;
    }
    return "unknown";
}

TEST(CodecState, EachStateReadsWritesAndJournalsUnderItsKeys) {
    struct Case {
        State state;
        const char* file;     // pages written to the database file
        const char* journal;  // page images written to the journal
    };
    constexpr Case kCases[] = {
        {State::kPlain, "plain", "plain"},        {State::kEncrypted, "old", "old"},
        {State::kBeingEncrypted, "new", "plain"}, {State::kBeingDecrypted, "plain", "old"},
        {State::kBeingRekeyed, "new", "old"},
    };
    std::vector<unsigned char> plain(1024);
    for (std::size_t i = 0; i < plain.size(); ++i) plain[i] = static_cast<unsigned char>(i * 7);
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.file + std::string(" / ") + c.journal);
        Codec codec;
        Reach(codec, c.state);
        const unsigned char* toFile = codec.EncodeWrite(plain.data(), 5, 1024, false);
        EXPECT_EQ(KeyOf(toFile, plain, 5), c.file);
        const unsigned char* toJournal = codec.EncodeWrite(plain.data(), 5, 1024, true);
        const std::vector<unsigned char> journalled(toJournal, toJournal + 1024);
        EXPECT_EQ(KeyOf(journalled.data(), plain, 5), c.journal);
        // What the journal holds reads back as the plain page.
        std::vector<unsigned char> back = journalled;
        ASSERT_TRUE(codec.DecodeRead(5, back.data(), 1024));
        EXPECT_TRUE(back == plain);
    }
}

// The cipher's seam: a failing transform is reported, and nothing of the
// page buffer is handed out to be written.
int FailingTransform(Rijndael&, uint32_t, bool, const unsigned char*, const unsigned char*, int,
                     unsigned char*) {
    return Rijndael::NotInitialized;
}

TEST(CodecState, AFailingCipherIsReportedNeverHandedOut) {
    Codec codec;
    Reach(codec, State::kEncrypted);
    std::vector<unsigned char> page(4096, 'p');
    const PageTransform previous = ReplacePageTransform(FailingTransform);
    EXPECT_EQ(codec.EncodeWrite(page.data(), 2, 4096, false), nullptr);
    EXPECT_EQ(codec.EncodeWrite(page.data(), 2, 4096, true), nullptr);
    EXPECT_FALSE(codec.DecodeRead(2, page.data(), 4096));
    EXPECT_EQ(page, std::vector<unsigned char>(4096, 0)) << "no half-decrypted bytes remain";
    ReplacePageTransform(previous);
    EXPECT_NE(codec.EncodeWrite(page.data(), 2, 4096, false), nullptr);
}

}  // namespace
