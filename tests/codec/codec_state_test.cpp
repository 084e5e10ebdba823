// The codec's key state without the engine: which transition each state and
// engine situation allows, what a refusal says, and under which key each kind
// of page leaves the codec in each state.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "cipher/PageCipher.h"
#include "cipher/Rijndael.h"
#include "engine/Codec.h"

namespace {

using State = CodecState;

// The baseline situation: all four leading facts are zero and the journal is a rollback journal in
// DELETE mode. The transition table departs from it, so a refusal under changed facts comes from
// those facts and a refusal under kIdle itself comes from the codec's state.
constexpr ZelEngineFacts kIdle = {0, 0, 0, 0, ZEL_JOURNAL_DELETE};

// Takes a pointer to member, so one helper can set any int field. It works on a copy of kIdle:
// With(&F::InTransaction, 1) differs from the baseline in that field alone, and kIdle stays as it
// is for the next case.
ZelEngineFacts With(int ZelEngineFacts::*field, int value) {
    ZelEngineFacts facts = kIdle;
    facts.*field = value;
    return facts;
}

// Brings a new codec into `state` through the transitions, under "old" (the
// key its pages stand under) and "new" (the one a re-key writes).
void Reach(Codec& codec, State state) {
    // The transitions require somewhere to put a refusal's text, but the asserts here look only at
    // the return code. A fatal assert in a helper leaves the helper, not the test that called it,
    // so a caller goes on with whatever state was reached.
    const char* why = nullptr;
    if (state == State::Plain) return;
    // Must be handled before the Keyed call below: encryption starts from Plain, and BeginEncrypt
    // is refused once the codec is Encrypted. In this state there is no "old" key at all, only
    // "new".
    if (state == State::BeingEncrypted) {
        ASSERT_EQ(codec.BeginEncrypt("new", 3, kIdle, &why), SQLITE_OK);
        return;
    }
    // The remaining states all begin as Encrypted under "old". The length is passed separately and
    // counts the characters without the terminator, here 3.
    ASSERT_EQ(codec.Keyed("old", 3, kIdle, &why), SQLITE_OK);
    if (state == State::BeingDecrypted) {
        ASSERT_EQ(codec.BeginDecrypt(kIdle, &why), SQLITE_OK);
    }
    if (state == State::BeingRekeyed) {
        ASSERT_EQ(codec.BeginRekey("new", 3, kIdle, &why), SQLITE_OK);
    }
    // Confirms Encrypted, BeingDecrypted and BeingRekeyed. The two early returns above skip this
    // check.
    ASSERT_EQ(codec.State(), state);
}

using Transition = std::function<int(Codec&, const ZelEngineFacts&, const char**)>;
// Each wrapper gives a transition the same signature, so the case table can hold it as a value.
// "other" (5 bytes) differs from the "old" that Reach sets, which makes this a real change of key
// when the codec is already Encrypted.
const Transition kKeyedOther = [](Codec& c, const ZelEngineFacts& f, const char** w) {
    return c.Keyed("other", 5, f, w);
};
// Repeats exactly the key Reach has set. It separates giving the same key again, which is accepted
// even with every fact set and in WAL mode, from giving a different one.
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
    // One row: bring a new codec to From, apply the transition under Facts, then compare the
    // result with Refusal and To.
    struct Case {
        const char* Name;
        State From;
        Transition Apply;
        ZelEngineFacts Facts;
        const char* Refusal;  // null: allowed
        State To;
    };
    // In every refused row To equals From. The journal mode matters by transition: WAL stops
    // BeginEncrypt but not Keyed, while a re-key goes ahead with PERSIST and TRUNCATE and is
    // refused with MEMORY. Asking for a transition from the wrong state, such as decrypting a
    // Plain codec, is refused even when the engine is idle.
    const Case kCases[] = {
        {"key a plain database", State::Plain, kKeyedOther, kIdle, nullptr, State::Encrypted},
        {"correct a key nothing was read under", State::Encrypted, kKeyedOther, kIdle, nullptr,
         State::Encrypted},
        {"the same key again, even read and shared",
         State::Encrypted,
         kKeyedOld,
         {1, 1, 1, 1, ZEL_JOURNAL_WAL},
         nullptr,
         State::Encrypted},
        {"key inside a transaction", State::Plain, kKeyedOther, With(&F::InTransaction, 1),
         "cannot change the key inside a transaction", State::Plain},
        {"key in WAL mode, nothing read", State::Plain, kKeyedOther,
         With(&F::JournalMode, ZEL_JOURNAL_WAL), nullptr, State::Encrypted},
        {"key of a shared database", State::Encrypted, kKeyedOther, With(&F::SharedWithOthers, 1),
         "cannot change the key of a database that other connections share", State::Encrypted},
        {"another key after pages were read", State::Encrypted, kKeyedOther,
         With(&F::ReadUnderKey, 1),
         "cannot change the key of a database already read: reopen it, or use rekey",
         State::Encrypted},
        {"a key after plain pages were read", State::Plain, kKeyedOther, With(&F::ReadUnderKey, 1),
         "cannot change the key of a database already read: reopen it, or use rekey", State::Plain},
        {"key while being re-keyed", State::BeingRekeyed, kKeyedOther, kIdle,
         "cannot change the key while it is being changed", State::BeingRekeyed},
        {"encrypt", State::Plain, kEncrypt, kIdle, nullptr, State::BeingEncrypted},
        {"encrypt an encrypted database", State::Encrypted, kEncrypt, kIdle,
         "cannot change the key while it is being changed", State::Encrypted},
        {"decrypt", State::Encrypted, kDecrypt, kIdle, nullptr, State::BeingDecrypted},
        {"decrypt a plain database", State::Plain, kDecrypt, kIdle,
         "cannot change the key while it is being changed", State::Plain},
        {"re-key", State::Encrypted, kRekey, kIdle, nullptr, State::BeingRekeyed},
        {"re-key with pages read: its own transaction reads them", State::Encrypted, kRekey,
         With(&F::ReadUnderKey, 1), nullptr, State::BeingRekeyed},
        {"re-key persistent journal", State::Encrypted, kRekey,
         With(&F::JournalMode, ZEL_JOURNAL_PERSIST), nullptr, State::BeingRekeyed},
        {"re-key truncated journal", State::Encrypted, kRekey,
         With(&F::JournalMode, ZEL_JOURNAL_TRUNCATE), nullptr, State::BeingRekeyed},
        {"re-key inside a transaction", State::Encrypted, kRekey, With(&F::InTransaction, 1),
         "cannot change the key inside a transaction", State::Encrypted},
        {"re-key while statements run",
         State::Encrypted,
         kRekey,
         {1, 1, 0, 0, ZEL_JOURNAL_DELETE},
         "cannot change the key - SQL statements in progress",
         State::Encrypted},
        {"re-key shared", State::Encrypted, kRekey, With(&F::SharedWithOthers, 1),
         "cannot change the key of a database that other connections share", State::Encrypted},
        {"encrypt in WAL mode", State::Plain, kEncrypt, With(&F::JournalMode, ZEL_JOURNAL_WAL),
         "cannot change the key of a database in WAL mode", State::Plain},
        {"decrypt without a journal", State::Encrypted, kDecrypt,
         With(&F::JournalMode, ZEL_JOURNAL_OFF), "cannot change the key while journal_mode is OFF",
         State::Encrypted},
        {"re-key with the journal in memory", State::Encrypted, kRekey,
         With(&F::JournalMode, ZEL_JOURNAL_MEMORY),
         "cannot change the key while journal_mode is MEMORY", State::Encrypted},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.Name);
        // A new codec for each row keeps one row's key and state from reaching the next. Reach
        // itself uses idle facts, so c.Facts affects only the transition under test.
        Codec codec;
        Reach(codec, c.From);
        const char* why = nullptr;
        const int rc = c.Apply(codec, c.Facts, &why);
        if (c.Refusal == nullptr) {
            EXPECT_EQ(rc, SQLITE_OK) << why;
        } else {
            EXPECT_EQ(rc, SQLITE_ERROR);
            // Compares the characters, not the pointers, and fails if a refusal leaves `why` null.
            EXPECT_STREQ(why, c.Refusal);
        }
        // Outside both branches on purpose: a refusal has to leave the state untouched just as a
        // success has to move it.
        EXPECT_EQ(codec.State(), c.To);
    }
}

// Commit and Abandon each end the re-key, so every row needs two codecs brought to the same state.
TEST(CodecState, CommitAndAbandonEndEachReKey) {
    struct Case {
        State During;
        State Committed;
        State Abandoned;
    };
    // Abandoned is the state the re-key started from. For BeingRekeyed both ends are Encrypted, so
    // the state cannot show which key won; the test of known images below checks that writes after
    // Commit go under "new".
    constexpr Case kCases[] = {
        {State::BeingEncrypted, State::Encrypted, State::Plain},
        {State::BeingDecrypted, State::Plain, State::Encrypted},
        {State::BeingRekeyed, State::Encrypted, State::Encrypted},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(static_cast<int>(c.During));
        Codec committed, abandoned;
        Reach(committed, c.During);
        Reach(abandoned, c.During);
        committed.Commit();
        abandoned.Abandon();
        EXPECT_EQ(committed.State(), c.Committed);
        EXPECT_EQ(abandoned.State(), c.Abandoned);
    }
}

// The key each kind of page goes under: "old" (the file's), "new" (the
// re-key's), or none (plain). Checked by decrypting with the page cipher.
std::string KeyOf(const unsigned char* image, const std::vector<unsigned char>& plain,
                  uint32_t page) {
    // Tested first because a plain image needs no cipher. Without this a page left plain would be
    // reported as "unknown".
    if (std::memcmp(image, plain.data(), plain.size()) == 0) return "plain";
    for (const char* key : {"old", "new"}) {
        unsigned char derived[kDerivedKeyBytes];
        DeriveKey(key, 3, derived);
        // The transform runs in place on this copy, so the image is still intact when the second
        // key is tried. The `false` selects decryption, and `page` must be the number the image
        // was encoded for, since the transform takes it as an input.
        std::vector<unsigned char> copy(image, image + plain.size());
        Rijndael cipher;
        TransformPage(cipher, page, false, derived, copy.data(), static_cast<int>(copy.size()),
                      copy.data());
        if (copy == plain) return key;
    }
    // No case expects this value, so an image under any other key, or a damaged one, fails the
    // comparison.
    return "unknown";
}

TEST(CodecState, EachStateReadsWritesAndJournalsUnderItsKeys) {
    struct Case {
        State Start;
        const char* File;     // pages written to the database file
        const char* Journal;  // page images written to the journal
    };
    // A rollback copies journal images back into the database file, so they must stand under what
    // the file had before the re-key. BeingEncrypted therefore writes "new" to the file but
    // "plain" to the journal, and BeingRekeyed writes "new" and "old". Outside a re-key the two
    // columns agree.
    constexpr Case kCases[] = {
        {State::Plain, "plain", "plain"},        {State::Encrypted, "old", "old"},
        {State::BeingEncrypted, "new", "plain"}, {State::BeingDecrypted, "plain", "old"},
        {State::BeingRekeyed, "new", "old"},
    };
    std::vector<unsigned char> plain(1024);
    // Multiplying by 7 and keeping the low byte runs through all 256 values before repeating:
    // index 36 gives 252, index 37 gives 259, stored as 3. Misplaced bytes within a block thus
    // show up in the comparison.
    for (std::size_t i = 0; i < plain.size(); ++i) plain[i] = static_cast<unsigned char>(i * 7);
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.File + std::string(" / ") + c.Journal);
        Codec codec;
        Reach(codec, c.Start);
        // The last argument chooses the destination: false for the database file, true for the
        // journal. This image is checked before the next EncodeWrite, so it need not outlive that
        // call.
        const unsigned char* toFile = codec.EncodeWrite(plain.data(), 5, 1024, false);
        EXPECT_EQ(KeyOf(toFile, plain, 5), c.File);
        const unsigned char* toJournal = codec.EncodeWrite(plain.data(), 5, 1024, true);
        const std::vector<unsigned char> journalled(toJournal, toJournal + 1024);
        EXPECT_EQ(KeyOf(journalled.data(), plain, 5), c.Journal);
        // What the journal holds reads back as the plain page.
        std::vector<unsigned char> back = journalled;
        // Decoding works in place, hence the separate buffer. It must use the journal's key, not
        // the one for file writes: while BeingRekeyed this image is under "old" although the file
        // receives "new".
        ASSERT_TRUE(codec.DecodeRead(5, back.data(), 1024));
        EXPECT_TRUE(back == plain);
    }
}

// Pages encrypted ahead of their writes, and pages kept with their images as
// read, stand in for encryption only for exactly the same page number, plain
// bytes and key; anything else is encrypted afresh.
TEST(CodecState, KnownImagesStandInOnlyForExactlyTheSamePage) {
    using Page = std::vector<unsigned char>;
    constexpr int kSize = 4096;
    // Computes the expected image directly with the page cipher, bypassing the codec. Comparing
    // against it works because equal key, page number and bytes give an equal image.
    const auto encrypted = [](const char* key, uint32_t number, const Page& plain) {
        unsigned char derived[kDerivedKeyBytes];
        DeriveKey(key, static_cast<int32_t>(std::strlen(key)), derived);
        Page image(plain.size());
        Rijndael cipher;
        TransformPage(cipher, number, true, derived, plain.data(), kSize, image.data());
        return image;
    };
    // Copies the result out so that it can be compared after further codec calls. A null from
    // EncodeWrite becomes an empty page, which fails the comparison instead of being dereferenced.
    const auto written = [](Codec& codec, const Page& plain, uint32_t number, bool toJournal) {
        const unsigned char* image = codec.EncodeWrite(plain.data(), number, kSize, toJournal);
        return image != nullptr ? Page(image, image + kSize) : Page();
    };
    // More pages than are encrypted together, so some are left to EncodeWrite.
    constexpr int kPages = 10;
    std::vector<Page> pages;
    std::vector<const unsigned char*> data;
    std::vector<uint32_t> numbers;
    for (int i = 0; i < kPages; ++i) {
        // Page i is filled with one letter and carries i at byte 100: page 0 is all 'a' with a 0,
        // page 9 all 'j' with a 9. No two pages match, so an image handed out for the wrong page
        // is noticed.
        pages.emplace_back(kSize, static_cast<unsigned char>('a' + i));
        pages.back()[100] = static_cast<unsigned char>(i);
        // These pointers stay valid while `pages` grows: moving a vector keeps its heap buffer, so
        // only the outer elements change place.
        data.push_back(pages.back().data());
        numbers.push_back(static_cast<uint32_t>(10 + i));
    }
    Codec codec;
    Reach(codec, State::Encrypted);
    codec.EncodeAhead(data.data(), numbers.data(), kPages, kSize);
    // Checks the resulting bytes only. Pages encrypted ahead and pages left to EncodeWrite must be
    // indistinguishable here.
    for (int i = 0; i < kPages; ++i)
        EXPECT_EQ(written(codec, pages[i], numbers[i], false),
                  encrypted("old", numbers[i], pages[i]))
            << i;
    // Prepares images again from the same pages, so that the near misses below are tried against
    // them.
    codec.EncodeAhead(data.data(), numbers.data(), kPages, kSize);
    Page changed = pages[1];
    // Flips a single bit in the very last byte, which a comparison that stopped short of the
    // page's end would miss.
    changed[4095] ^= 1;
    EXPECT_EQ(written(codec, changed, numbers[1], false), encrypted("old", numbers[1], changed));
    // The bytes are those prepared as page 12, but the number is 99, so the prepared image must
    // not be used.
    EXPECT_EQ(written(codec, pages[2], 99, false), encrypted("old", 99, pages[2]));
    EXPECT_EQ(written(codec, pages[3], numbers[3], true), encrypted("old", numbers[3], pages[3]))
        << "the journal stands under the same key";

    // A page read while pages are kept: its journal image is the image read.
    const Page stored = encrypted("old", 50, pages[4]);
    // DecodePage overwrites its buffer, so the stored image is kept apart for the comparison that
    // follows.
    Page read = stored;
    // Switched on before the read, since the image has to be kept at the moment the page is
    // decoded.
    codec.KeepReadPages(true);
    ASSERT_TRUE(codec.DecodePage(50, read.data(), kSize));
    EXPECT_EQ(read, pages[4]);
    EXPECT_EQ(written(codec, read, 50, true), stored);
    // One changed bit makes the image kept for page 50 stale, and the journal image must then come
    // from the changed bytes.
    read[7] ^= 1;
    EXPECT_EQ(written(codec, read, 50, true), encrypted("old", 50, read));

    // A re-key writes under the new key, whatever was encrypted before it.
    codec.EncodeAhead(data.data(), numbers.data(), kPages, kSize);
    const char* why = nullptr;
    // Begins with images for these pages already prepared under "old". The file write after it has
    // to ignore them, while the journal write still goes under "old".
    ASSERT_EQ(codec.BeginRekey("new", 3, kIdle, &why), SQLITE_OK);
    EXPECT_EQ(written(codec, pages[0], numbers[0], false), encrypted("new", numbers[0], pages[0]));
    EXPECT_EQ(written(codec, pages[0], numbers[0], true), encrypted("old", numbers[0], pages[0]));
    codec.Commit();
    EXPECT_EQ(written(codec, pages[0], numbers[0], false), encrypted("new", numbers[0], pages[0]));
}

// The cipher's seam: a failing transform is reported, and nothing of the
// page buffer is handed out to be written.
int FailingTransform(Rijndael&, uint32_t, bool, const unsigned char*, const unsigned char*, int,
                     unsigned char*) {
    // Leaves the output buffer untouched, so whatever the test finds changed in a page was changed
    // by the codec.
    return Rijndael::NotInitialized;
}

TEST(CodecState, AFailingCipherIsReportedNeverHandedOut) {
    Codec codec;
    Reach(codec, State::Encrypted);
    std::vector<unsigned char> page(4096, 'p');
    // The replacement applies to the process, not to this codec, so the previous transform has to
    // be put back or later tests would fail too. The checks in between are EXPECTs, which let the
    // test go on to the restore.
    const PageTransform previous = ReplacePageTransform(FailingTransform);
    EXPECT_EQ(codec.EncodeWrite(page.data(), 2, 4096, false), nullptr);
    EXPECT_EQ(codec.EncodeWrite(page.data(), 2, 4096, true), nullptr);
    EXPECT_FALSE(codec.DecodeRead(2, page.data(), 4096));
    // The page held 'p' throughout and the failing transform wrote nothing, so these zeros show
    // that DecodeRead clears the buffer itself.
    EXPECT_EQ(page, std::vector<unsigned char>(4096, 0)) << "no half-decrypted bytes remain";
    ReplacePageTransform(previous);
    // The same codec encodes again once the transform is back: a failure does not stick to it.
    EXPECT_NE(codec.EncodeWrite(page.data(), 2, 4096, false), nullptr);

    // Nor is an image the codec already knows: every page meets the cipher.
    const unsigned char* pages[] = {page.data()};
    const uint32_t numbers[] = {2};
    // Runs while the real transform is in place, so an image for exactly this page and number can
    // be prepared. With the failing one back, EncodeWrite must still return null rather than that
    // image.
    codec.EncodeAhead(pages, numbers, 1, 4096);
    ReplacePageTransform(FailingTransform);
    EXPECT_EQ(codec.EncodeWrite(page.data(), 2, 4096, false), nullptr);
    ReplacePageTransform(previous);
}

}  // namespace
