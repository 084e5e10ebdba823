// The page cipher against published known answers (FIPS-197, SP 800-38A,
// RFC 1321, RC4 vectors), the key derivation against vectors from an
// independent implementation, and the properties the file format relies on.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "cipher/AesNi.h"
#include "cipher/KeyPrimitives.h"
#include "cipher/PageCipher.h"
#include "cipher/PageKeyCache.h"
#include "cipher/Rijndael.h"

namespace {

using Bytes = std::vector<unsigned char>;

// Each pair of digits becomes one byte, so "0102030405" gives five bytes. The bound i + 1 < size
// also covers an empty string, which gives no bytes, and drops a lone last digit instead of
// reading it as a byte.
Bytes FromHex(const std::string& hex) {
    Bytes out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(static_cast<unsigned char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return out;
}

// Writes the high half of each byte first and in lower case. The expected values in these tests
// are compared as strings, so a vector added with upper-case digits would fail even when its bytes
// are right.
std::string ToHex(const unsigned char* data, size_t length) {
    static const char kDigits[] = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < length; ++i) {
        out += kDigits[data[i] >> 4];
        out += kDigits[data[i] & 15];
    }
    return out;
}
std::string ToHex(const Bytes& data) {
    return ToHex(data.data(), data.size());
}

// Repeatable test content: seed 1 gives 7 for byte 0 and 38 for byte 1. The i >> 8 term keeps the
// pattern from repeating every 256 bytes: byte 256 is 7 ^ 1 = 6, not 7 again. The stored
// ciphertexts in KnownAnswersOfTheFileFormat were made from this content, so changing the formula
// invalidates them.
Bytes SomePage(int length, unsigned seed = 1) {
    Bytes page(static_cast<size_t>(length));
    for (size_t i = 0; i < page.size(); ++i)
        page[i] = static_cast<unsigned char>((i * 31 + seed * 7) ^ (i >> 8));
    return page;
}

// Hands over the string's own size rather than looking for an end, so a phrase with a zero byte
// inside keeps the bytes after it.
Bytes DerivedKey(const std::string& passphrase) {
    Bytes key(kDerivedKeyBytes);
    DeriveKey(passphrase.data(), static_cast<int32_t>(passphrase.size()), key.data());
    return key;
}

// The reference the batch and cached variants are compared with. It uses a new cipher object and
// no cache on each call, so the result cannot depend on a page handled before. Callers here pass
// whole 16-byte blocks.
Bytes Transform(uint32_t page, bool encrypt, const Bytes& key, const Bytes& input) {
    Rijndael cipher;
    Bytes output(input.size());
    TransformPage(cipher, page, encrypt, key.data(), input.data(), static_cast<int>(input.size()),
                  output.data());
    return output;
}

// ---- Rijndael -----------------------------------------------------------

TEST(Rijndael, Fips197AppendixCAllKeySizes) {
    struct Case {
        const char* Name;
        int KeyLength;
        const char* Key;
        const char* Cipher;
    };
    const Case kCases[] = {
        {"C.1 AES-128", Rijndael::Key16Bytes, "000102030405060708090a0b0c0d0e0f",
         "69c4e0d86a7b0430d8cdb78070b4c55a"},
        {"C.2 AES-192", Rijndael::Key24Bytes, "000102030405060708090a0b0c0d0e0f1011121314151617",
         "dda97ca4864cdfe06eaf70a0ec0d7191"},
        {"C.3 AES-256", Rijndael::Key32Bytes,
         "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f",
         "8ea2b7ca516745bfeafc49904b496089"},
    };
    // One plaintext serves all three key sizes, so only the key and the expected ciphertext differ
    // between the cases.
    const Bytes plain = FromHex("00112233445566778899aabbccddeeff");
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.Name);
        const Bytes key = FromHex(c.Key);
        Rijndael aes;
        // Init answers 0 for success, while the block calls take and answer a length in bits: 128
        // is one 16-byte block.
        ASSERT_EQ(aes.Init(Rijndael::ECB, Rijndael::Encrypt, key.data(), c.KeyLength), 0);
        Bytes out(16);
        EXPECT_EQ(aes.EncryptBlocks(plain.data(), 128, out.data()), 128);
        EXPECT_EQ(ToHex(out), c.Cipher);
        // The direction belongs to the initialised state, so the same object needs a second Init
        // before it may decrypt. The output buffer then serves as input too, which covers
        // decryption in place.
        ASSERT_EQ(aes.Init(Rijndael::ECB, Rijndael::Decrypt, key.data(), c.KeyLength), 0);
        EXPECT_EQ(aes.DecryptBlocks(out.data(), 128, out.data()), 128);
        EXPECT_EQ(out, plain);
    }
}

// NIST SP 800-38A, F.2.1 and F.2.2 (CBC-AES128).
TEST(Rijndael, Sp800_38aCbcAes128BothWays) {
    const Bytes key = FromHex("2b7e151628aed2a6abf7158809cf4f3c");
    const Bytes iv = FromHex("000102030405060708090a0b0c0d0e0f");
    const Bytes plain = FromHex(
        "6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51"
        "30c81c46a35ce411e5fbc1191a0a52eff69f2445df4f9b17ad2b417be66c3710");
    const std::string cipherHex =
        "7649abac8119b246cee98e9b12e9197d5086cb9b507219ee95db113a917678b2"
        "73bed6b8e3c1743b7116e69e222295163ff1caa1681fac09120eca307586e1a7";
    Rijndael aes;
    ASSERT_EQ(
        aes.Init(Rijndael::CBC, Rijndael::Encrypt, key.data(), Rijndael::Key16Bytes, iv.data()), 0);
    Bytes out(plain.size());
    // 512 bits are four blocks. The later three each depend on the ciphertext before them, so this
    // checks the chaining and not just the first use of the vector.
    EXPECT_EQ(aes.EncryptBlocks(plain.data(), 512, out.data()), 512);
    EXPECT_EQ(ToHex(out), cipherHex);

    // Decryption in place, on an object re-initialised several times, as the
    // codec does for every page.
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        // A new copy for each round, because the decryption below overwrites its input.
        Bytes data = FromHex(cipherHex);
        ASSERT_EQ(
            aes.Init(Rijndael::CBC, Rijndael::Decrypt, key.data(), Rijndael::Key16Bytes, iv.data()),
            0);
        EXPECT_EQ(aes.DecryptBlocks(data.data(), 512, data.data()), 512);
        EXPECT_EQ(data, plain);
    }
}

// Every register width of the AES instructions' CBC decryption (four, two,
// one block to a register, and single blocks for the rest), over lengths that
// end in each of them, in place and apart: the library's bytes.
TEST(Rijndael, CbcDecryptionGivesTheLibrarysBytesAtEveryRegisterWidth) {
    if (!AesNiAvailable()) GTEST_SKIP() << "no AES instructions";
    const Bytes key = FromHex("2b7e151628aed2a6abf7158809cf4f3c");
    const Bytes iv = FromHex("000102030405060708090a0b0c0d0e0f");
    // Running through every count reaches each remainder a wide register can leave: 7 blocks, for
    // example, are one group of four, one of two and a single block.
    for (int blocks = 1; blocks <= 41; ++blocks) {
        // These bytes were never encrypted, and need not be: any whole blocks can be decrypted,
        // and the test only asks that both implementations give the same result.
        const Bytes encrypted = SomePage(16 * blocks, static_cast<unsigned>(blocks));
        const int bits = 128 * blocks;
        Rijndael aes;
        // The expected bytes must come from the path without AES instructions. Left allowed, they
        // would produce both sides of the comparison, and an error in them would go unseen.
        AllowAesNi(false);
        Bytes expected(encrypted.size());
        ASSERT_EQ(
            aes.Init(Rijndael::CBC, Rijndael::Decrypt, key.data(), Rijndael::Key16Bytes, iv.data()),
            0);
        ASSERT_EQ(aes.DecryptBlocks(encrypted.data(), bits, expected.data()), bits);
        AllowAesNi(true);
        for (const int width : {512, 256, 128}) {
            SCOPED_TRACE(testing::Message() << blocks << " blocks, " << width << " bits");
            // The call answers the limit it replaces. That value is put back after the two
            // decryptions, so one width does not carry over into the next round or into later
            // tests.
            const int previous = LimitAesNiWidth(width);
            Bytes apart(encrypted.size());
            Bytes inPlace = encrypted;
            ASSERT_EQ(aes.Init(Rijndael::CBC, Rijndael::Decrypt, key.data(), Rijndael::Key16Bytes,
                               iv.data()),
                      0);
            // Both decryptions run on a single Init. This works because each call starts again at
            // the initial vector, as EveryCallStartsAtTheInitialVectorAndLeavesPartialBlocks
            // checks for encryption.
            EXPECT_EQ(aes.DecryptBlocks(encrypted.data(), bits, apart.data()), bits);
            EXPECT_EQ(aes.DecryptBlocks(inPlace.data(), bits, inPlace.data()), bits);
            LimitAesNiWidth(previous);
            EXPECT_EQ(apart, expected);
            EXPECT_EQ(inPlace, expected);
        }
    }
}

// NIST SP 800-38A, F.3.1 and F.3.2 (CFB1-AES128): 16 bits, here the start of
// one block (a CFB output bit depends only on the bits before it).
TEST(Rijndael, Sp800_38aCfb1Aes128) {
    const Bytes key = FromHex("2b7e151628aed2a6abf7158809cf4f3c");
    const Bytes iv = FromHex("000102030405060708090a0b0c0d0e0f");
    // Only the first two bytes belong to the published vector. The zeros fill the block, because a
    // call handles whole blocks and would process nothing for 16 bits.
    const Bytes plain = FromHex("6bc10000000000000000000000000000");
    Rijndael aes;
    ASSERT_EQ(
        aes.Init(Rijndael::CFB1, Rijndael::Encrypt, key.data(), Rijndael::Key16Bytes, iv.data()),
        0);
    Bytes cipher(16);
    EXPECT_EQ(aes.EncryptBlocks(plain.data(), 128, cipher.data()), 128);
    // Just the two bytes the vector covers are compared with it. The other fourteen are checked by
    // the round trip below, which must bring back the whole block, zeros included.
    EXPECT_EQ(ToHex(cipher.data(), 2), "68b3");

    // Decrypting works in either direction, as the forward cipher runs both ways.
    for (int direction : {Rijndael::Decrypt, Rijndael::Encrypt}) {
        SCOPED_TRACE(direction);
        ASSERT_EQ(aes.Init(Rijndael::CFB1, direction, key.data(), Rijndael::Key16Bytes, iv.data()),
                  0);
        Bytes back(16);
        EXPECT_EQ(aes.DecryptBlocks(cipher.data(), 128, back.data()), 128);
        EXPECT_EQ(back, plain);
    }
}

// Fixes the contract of the return values: a block call answers the number of bits processed, 0
// when there is nothing to do, or an error code. For Init it also fixes which error wins when
// several arguments are wrong.
TEST(Rijndael, ResultCodes) {
    const Bytes key(32, 7);
    // The buffer holds 32 bytes, enough for the longest length passed below, 255 bits. The key has
    // 32 bytes too, so it suffices for every valid key length in the table.
    unsigned char block[32] = {};
    {
        Rijndael aes;
        EXPECT_EQ(aes.EncryptBlocks(block, 128, block), Rijndael::NotInitialized);
        EXPECT_EQ(aes.DecryptBlocks(block, 128, block), Rijndael::NotInitialized);
    }
    // Most rows spoil a single argument. The last two spoil several at once: with everything wrong
    // the mode is reported, and a bad length code is reported before a missing key. Reordering the
    // checks in Init would fail those rows.
    struct InitCase {
        const char* Name;
        int Mode;
        int Direction;
        int KeyLength;
        bool WithKey;
        int Expected;
    };
    const InitCase kInits[] = {
        {"ECB", Rijndael::ECB, Rijndael::Encrypt, Rijndael::Key16Bytes, true, 0},
        {"CFB1 with a 256-bit key", Rijndael::CFB1, Rijndael::Decrypt, Rijndael::Key32Bytes, true,
         0},
        {"mode 3", 3, Rijndael::Encrypt, Rijndael::Key16Bytes, true, Rijndael::InvalidMode},
        {"mode -1", -1, Rijndael::Encrypt, Rijndael::Key16Bytes, true, Rijndael::InvalidMode},
        {"direction 2", Rijndael::CBC, 2, Rijndael::Key16Bytes, true, Rijndael::InvalidDirection},
        {"key length code 3", Rijndael::CBC, Rijndael::Encrypt, 3, true,
         Rijndael::InvalidKeyLength},
        {"no key", Rijndael::CBC, Rijndael::Encrypt, Rijndael::Key16Bytes, false,
         Rijndael::MissingKey},
        {"mode checked first", 9, 9, 9, false, Rijndael::InvalidMode},
        {"key length before key", Rijndael::CBC, Rijndael::Encrypt, 5, false,
         Rijndael::InvalidKeyLength},
    };
    for (const InitCase& c : kInits) {
        SCOPED_TRACE(c.Name);
        Rijndael aes;
        EXPECT_EQ(aes.Init(c.Mode, c.Direction, c.WithKey ? key.data() : nullptr, c.KeyLength),
                  c.Expected);
        // A rejected Init must not leave an object that can encrypt, since the caller would
        // otherwise get output made with settings that were refused.
        if (c.Expected != 0) {
            EXPECT_EQ(aes.EncryptBlocks(block, 128, block), Rijndael::NotInitialized);
        }
    }

    Rijndael aes;
    // No vector is passed, as the checks that follow look at result codes and not at the bytes
    // produced.
    ASSERT_EQ(aes.Init(Rijndael::CBC, Rijndael::Encrypt, key.data(), Rijndael::Key16Bytes), 0);
    EXPECT_EQ(aes.DecryptBlocks(block, 128, block), Rijndael::WrongDirection);
    // A null input, a zero or negative length and a length under one block all answer 0, which is
    // not an error code. A length in between is rounded down to whole blocks: 255 bits hold one,
    // so 128 is answered.
    EXPECT_EQ(aes.EncryptBlocks(nullptr, 128, block), 0);
    EXPECT_EQ(aes.EncryptBlocks(block, 0, block), 0);
    EXPECT_EQ(aes.EncryptBlocks(block, -128, block), 0);
    EXPECT_EQ(aes.EncryptBlocks(block, 127, block), 0);
    EXPECT_EQ(aes.EncryptBlocks(block, 255, block), 128);
    // Besides testing the wrong direction, this puts the object into a working state, so that the
    // failing Init after it has something to take away.
    ASSERT_EQ(aes.Init(Rijndael::CBC, Rijndael::Decrypt, key.data(), Rijndael::Key16Bytes), 0);
    EXPECT_EQ(aes.EncryptBlocks(block, 128, block), Rijndael::WrongDirection);
    // A failed Init leaves the object not initialised.
    EXPECT_EQ(aes.Init(Rijndael::CBC, Rijndael::Decrypt, nullptr, Rijndael::Key16Bytes),
              Rijndael::MissingKey);
    EXPECT_EQ(aes.DecryptBlocks(block, 128, block), Rijndael::NotInitialized);
}

TEST(Rijndael, EveryCallStartsAtTheInitialVectorAndLeavesPartialBlocks) {
    const Bytes key(16, 3);
    const Bytes iv(16, 9);
    // 40 bytes are two whole blocks and 8 bytes over: of the 320 bits offered, 256 are processed.
    const Bytes plain = SomePage(40);
    Rijndael aes;
    ASSERT_EQ(
        aes.Init(Rijndael::CBC, Rijndael::Encrypt, key.data(), Rijndael::Key16Bytes, iv.data()), 0);
    // The fill value marks bytes the cipher has not written, which is how the last check
    // recognises the untouched tail.
    Bytes first(40, 0xEE), second(40, 0xEE);
    EXPECT_EQ(aes.EncryptBlocks(plain.data(), 40 * 8, first.data()), 256);
    // Repeats the same call without another Init. Had the first call left its last ciphertext
    // block as the chaining value, this output would differ from the first.
    EXPECT_EQ(aes.EncryptBlocks(plain.data(), 40 * 8, second.data()), 256);
    EXPECT_EQ(first, second);
    EXPECT_EQ(Bytes(first.begin() + 32, first.end()), Bytes(8, 0xEE));  // last 8 bytes untouched
}

// ---- MD5 and RC4 --------------------------------------------------------

TEST(KeyPrimitives, Rfc1321Md5Suite) {
    struct Case {
        const char* Message;
        const char* Digest;
    };
    const Case kCases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
         "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.Message);
        unsigned char digest[kMd5Bytes];
        // The length comes from a std::string built from the literal, which works because none of
        // these messages contains a zero byte. The last two, with 62 and 80 characters, are too
        // long for a single 64-byte MD5 block with its padding.
        Md5(c.Message, std::string(c.Message).size(), digest);
        EXPECT_EQ(ToHex(digest, sizeof digest), c.Digest);
    }
}

// Short messages digested side by side give each message's own digest: every
// length a lane takes, in every count of lanes, with the other lanes'
// messages of other lengths.
TEST(KeyPrimitives, ShortMessagesInLanesGiveEachOwnDigest) {
    // The index of a message is also its length, from empty up to kMd5ShortBytes, and the seed
    // differs with the length so that messages do not share a beginning.
    std::vector<Bytes> messages;
    for (std::size_t length = 0; length <= kMd5ShortBytes; ++length)
        messages.push_back(SomePage(static_cast<int>(length), static_cast<unsigned>(length) + 3));
    for (int count = 1; count <= kMd5Lanes; ++count) {
        // Slides the window over the lengths, so each length is tried in different lanes. The
        // bound keeps both index formulas below inside the list: first + j is at most size - 1,
        // and so size - 1 - first - j is never negative.
        for (std::size_t first = 0; first + count <= messages.size(); ++first) {
            const unsigned char* data[kMd5Lanes];
            std::size_t lengths[kMd5Lanes];
            unsigned char digests[kMd5Lanes][kMd5Bytes];
            unsigned char* out[kMd5Lanes];
            // Even lanes count up from the short end and odd lanes down from the long end. With
            // ten messages, first = 2 and count = 4, the lengths would be 2, 6, 4 and 4. Lanes
            // from count on stay unset and must not be read.
            for (int j = 0; j < count; ++j) {
                // Lengths rise and fall across the lanes.
                const Bytes& m = messages[j % 2 == 0 ? first + j : messages.size() - 1 - first - j];
                data[j] = m.data();
                lengths[j] = m.size();
                out[j] = digests[j];
            }
            Md5ShortLanes(count, data, lengths, out);
            for (int j = 0; j < count; ++j) {
                SCOPED_TRACE(testing::Message()
                             << "count " << count << ", lane " << j << ", length " << lengths[j]);
                unsigned char expected[kMd5Bytes];
                // The one-message function is the yardstick here; Rfc1321Md5Suite ties it to the
                // published digests. A mix-up between lanes shows as another message's digest.
                ASSERT_TRUE(Md5(data[j], lengths[j], expected));
                EXPECT_EQ(ToHex(digests[j], kMd5Bytes), ToHex(expected, kMd5Bytes));
            }
        }
    }
}

TEST(KeyPrimitives, Rc4PublishedVectors) {
    struct Case {
        const char* Name;
        Bytes Key;
        Bytes Input;
        const char* Output;
    };
    // An input of zeros makes the output the keystream itself, which is how the first row can use
    // a vector that lists only keystream bytes.
    const Case kCases[] = {
        // RFC 6229, 40-bit key 0x0102030405, keystream at offset 0.
        {"RFC 6229", FromHex("0102030405"), Bytes(16, 0), "b2396305f03dc027ccc3524a0a1118a8"},
        {"Key/Plaintext",
         {'K', 'e', 'y'},
         {'P', 'l', 'a', 'i', 'n', 't', 'e', 'x', 't'},
         "bbf316e8d940af0ad3"},
        {"Secret/Attack at dawn",
         {'S', 'e', 'c', 'r', 'e', 't'},
         {'A', 't', 't', 'a', 'c', 'k', ' ', 'a', 't', ' ', 'd', 'a', 'w', 'n'},
         "45a01f645fc35b383552544b9bf5"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.Name);
        Bytes out(c.Input.size());
        // RC4 combines data and keystream by XOR, so applying it twice with one key restores the
        // input. That holds only if each call sets up its state from the key again; a state
        // carried on would give the second call other keystream bytes.
        Rc4(c.Key.data(), c.Key.size(), c.Input.data(), c.Input.size(), out.data());
        EXPECT_EQ(ToHex(out), c.Output);
        Rc4(c.Key.data(), c.Key.size(), out.data(), out.size(),
            out.data());  // in place, fresh state
        EXPECT_EQ(out, c.Input);
    }
}

// ---- Key derivation -----------------------------------------------------

TEST(KeyDerivation, PadsWithThePasswordPadding) {
    // 64 digits stand for 32 bytes, so substr(0, 58) below is the first 29 of them: three phrase
    // bytes and 29 padding bytes fill the 32 exactly.
    const std::string padding = "28bf4e5e4e758a4164004e56fffa01082e2e00b6d0683e802f0ca9fe6453697a";
    // Length is kept apart from Phrase so that a row can pass a length that does not match the
    // text, such as -5 with "abc", which must count as an empty phrase.
    struct Case {
        const char* Name;
        std::string Phrase;
        int32_t Length;
        std::string Expected;
    };
    const std::string long40(40, 'x');
    const Case kCases[] = {
        {"empty", "", 0, padding},
        {"negative length", "abc", -5, padding},
        {"three bytes", "abc", 3, "616263" + padding.substr(0, 58)},
        {"zero byte inside", std::string("a\0b", 3), 3, "610062" + padding.substr(0, 58)},
        {"exactly 32", std::string(32, 'y'), 32, ToHex(Bytes(32, 'y'))},
        {"cut to 32", long40, 40, ToHex(Bytes(32, 'x'))},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.Name);
        unsigned char padded[kPassphrasePaddingBytes];
        PadPassphrase(c.Phrase.data(), c.Length, padded);
        EXPECT_EQ(ToHex(padded, sizeof padded), c.Expected);
    }
}

// These values tie the whole derivation to fixed results, where the tests around it compare
// results with each other. The empty phrase has a key of its own, made from the padding alone, and
// the last phrase has 35 bytes, so its final "XYZ" plays no part.
TEST(KeyDerivation, MatchesIndependentVectors) {
    struct Case {
        std::string Phrase;
        const char* Key;
    };
    const Case kCases[] = {
        {"", "1ed0b3d11eb935d323e975766e80cc70"},
        {"secret", "b2cc6ab400ec00a7edd51436996941e0"},
        {"0123456789abcdef0123456789abcdefXYZ", "6342466956651f77beb9c74a7849cf3d"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.Phrase);
        EXPECT_EQ(ToHex(DerivedKey(c.Phrase)), c.Key);
    }
}

TEST(KeyDerivation, OnlyTheFirst32BytesDecideAndEveryByteCounts) {
    const std::string base = "0123456789abcdef0123456789abcdef";
    // The base fills all 32 bytes that count, so whatever follows it is ignored and both phrases
    // open the same database.
    EXPECT_EQ(DerivedKey(base + "tail one"), DerivedKey(base + "another tail"));
    EXPECT_EQ(DerivedKey(base + "tail"), DerivedKey(base));
    // The explicit length 4 is needed: a string built from the literal alone would end at the zero
    // byte and equal "ab". The pair after it differs only behind the zero, which shows that the
    // derivation reads past it.
    EXPECT_NE(DerivedKey(std::string("ab\0c", 4)), DerivedKey("ab"));
    EXPECT_NE(DerivedKey(std::string("ab\0c", 4)), DerivedKey(std::string("ab\0d", 4)));

    unsigned char negative[kDerivedKeyBytes];
    // Called directly, because the DerivedKey helper takes its length from a string and cannot
    // pass a negative one.
    DeriveKey("ignored", -1, negative);
    EXPECT_EQ(Bytes(negative, negative + kDerivedKeyBytes), DerivedKey(""));
}

// ---- Page transform -----------------------------------------------------

TEST(PageTransform, InitialVectorFollowsTheGenerator) {
    // The same generator evaluated directly in 64-bit arithmetic.
    for (uint32_t page : {0u, 1u, 2u, 1000u, 52773u, 1073741823u, 2147483397u}) {
        SCOPED_TRACE(page);
        unsigned char sequence[16];
        // Starting at page + 1 gives page 0 the state 1; a state of 0 would stay 0 at every step.
        // The largest page in the list starts at 2147483398, one below the modulus. Page 52773
        // starts at 52774, whose first product, 2147479608, is the last to stay below the modulus.
        uint64_t x = page + 1u;
        for (int step = 0; step < 4; ++step) {
            // The product needs more than 32 bits, up to about 8.7e13, so x is 64 bits wide and
            // the remainder is exact.
            x = 40692u * x % 2147483399u;
            // Each state is stored with its low byte first, whatever the machine's own order. Page
            // 0 reaches 40692 = 0x9ef4 in the first step, which gives the bytes f4 9e 00 00.
            for (int i = 0; i < 4; ++i)
                sequence[4 * step + i] = static_cast<unsigned char>(x >> (8 * i));
        }
        unsigned char expected[kMd5Bytes], iv[kPageIvBytes];
        // The vector is the MD5 digest of the four states, 16 bytes in and 16 bytes out.
        Md5(sequence, sizeof sequence, expected);
        MakePageIV(page, iv);
        EXPECT_EQ(ToHex(iv, sizeof iv), ToHex(expected, sizeof expected));
    }
}

TEST(PageTransform, RoundTripsEveryPageSize) {
    const Bytes key = DerivedKey("secret");
    // Doubling from 512 to 65536 visits the eight page sizes an SQLite database can have.
    for (int size = 512; size <= 65536; size *= 2) {
        SCOPED_TRACE(size);
        const Bytes plain = SomePage(size);
        const Bytes encrypted = Transform(7, true, key, plain);
        EXPECT_NE(encrypted, plain);
        EXPECT_EQ(Transform(7, false, key, encrypted), plain);

        Rijndael cipher;  // in place
        Bytes data = encrypted;
        // The result counts bits, not bytes: a page of 65536 bytes answers 524288.
        EXPECT_EQ(TransformPage(cipher, 7, false, key.data(), data.data(), size, data.data()),
                  size * 8);
        EXPECT_EQ(data, plain);
    }
}

TEST(PageTransform, DeterministicPerPageAndKey) {
    const Bytes key = DerivedKey("secret");
    const Bytes plain = SomePage(4096);
    const Bytes page3 = Transform(3, true, key, plain);
    // Encryption takes nothing random, so the same page, key and content give the same bytes each
    // time. The two inequalities below show that the page number and the pass phrase, down to the
    // case of a letter, both enter the result.
    EXPECT_EQ(Transform(3, true, key, plain), page3);
    EXPECT_EQ(Transform(3, true, DerivedKey("secret"), plain), page3);
    EXPECT_NE(Transform(4, true, key, plain), page3);
    EXPECT_NE(Transform(3, true, DerivedKey("Secret"), plain), page3);
    // Same content on every block of a page still gives different blocks.
    const Bytes zeros = Transform(1, true, key, Bytes(4096, 0));
    EXPECT_NE(Bytes(zeros.begin(), zeros.begin() + 16),
              Bytes(zeros.begin() + 16, zeros.begin() + 32));
}

// In CBC a block is decrypted from itself and the ciphertext block before it, so the start of a
// page can be read without the rest. It also means the page size must not enter the page's key or
// vector, or a shorter length would decrypt to other bytes.
TEST(PageTransform, PrefixDecryptsToThePlainPrefix) {
    const Bytes key = DerivedKey("k");
    for (int size : {1024, 4096, 65536}) {
        SCOPED_TRACE(size);
        const Bytes plain = SomePage(size, 5);
        const Bytes encrypted = Transform(1, true, key, plain);
        // Each prefix is a whole number of blocks: 1, 3, 7 and 32.
        for (int prefix : {16, 48, 112, 512}) {
            const Bytes head(encrypted.begin(), encrypted.begin() + prefix);
            EXPECT_EQ(Transform(1, false, key, head), Bytes(plain.begin(), plain.begin() + prefix));
        }
    }
}

TEST(PageTransform, WrongKeyYieldsUnrelatedBytesAndPartialBlocksStay) {
    const Bytes plain = SomePage(1024);
    const Bytes encrypted = Transform(2, true, DerivedKey("right"), plain);
    const Bytes wrong = Transform(2, false, DerivedKey("wrong"), encrypted);
    ASSERT_EQ(wrong.size(), plain.size());
    int equal = 0;
    // Counts positions that agree; among 1024 bytes one in 256 matches by chance. Keys and content
    // are fixed, so the count is the same on each run and the limit cannot fail at random.
    for (size_t i = 0; i < plain.size(); ++i) equal += wrong[i] == plain[i];
    EXPECT_LT(equal, 20);  // about 4 expected by chance

    // 20 bytes are one block and 4 bytes over. The call answers 128 bits rather than 160, and the
    // 4 bytes stay as they were, unencrypted.
    Bytes odd = SomePage(20);
    const Bytes before = odd;
    Rijndael cipher;
    EXPECT_EQ(TransformPage(cipher, 1, true, DerivedKey("k").data(), odd.data(), 20, odd.data()),
              128);
    EXPECT_NE(Bytes(odd.begin(), odd.begin() + 16), Bytes(before.begin(), before.begin() + 16));
    EXPECT_EQ(Bytes(odd.begin() + 16, odd.end()), Bytes(before.begin() + 16, before.end()));
}

// Encrypting several pages at once may change only the speed. Each page has to come out as if
// encrypted alone, or single-page decryption could not read it back.
TEST(PageTransform, PagesEncryptedTogetherAreEachPagesOwnEncryption) {
    const Bytes key = DerivedKey("together");
    for (const bool instructions : {true, false}) {
        AllowAesNi(instructions);
        for (int size : {512, 4096, 65536}) {
            // Up to one more than a full side-by-side turn, so that a second
            // turn with one page runs too.
            for (int count = 1; count <= kAesNiChains + 1; ++count) {
                SCOPED_TRACE(testing::Message() << "instructions " << instructions << ", size "
                                                << size << ", count " << count);
                std::vector<Bytes> pages;
                std::vector<uint32_t> numbers;
                std::vector<const unsigned char*> inputs;
                std::vector<unsigned char*> outputs;
                for (int i = 0; i < count; ++i) {
                    // Each page gets its own content, so results stored under the wrong page would
                    // show.
                    pages.push_back(SomePage(size, static_cast<unsigned>(i)));
                    // The numbers run 1, 4, 7 and so on. With consecutive ones, code that counted
                    // up from the first number instead of reading the array would pass unnoticed.
                    numbers.push_back(static_cast<uint32_t>(3 * i + 1));
                }
                // The copy is encrypted while pages keeps the plain bytes for the comparison. The
                // pointers gathered next point into its elements, so it must not grow or be
                // reassigned before EncryptPages has run.
                std::vector<Bytes> encrypted = pages;  // in place
                for (int i = 0; i < count; ++i) {
                    inputs.push_back(encrypted[i].data());
                    outputs.push_back(encrypted[i].data());
                }
                Rijndael cipher;
                ASSERT_TRUE(EncryptPages(cipher, key.data(), count, numbers.data(), inputs.data(),
                                         size, outputs.data()));
                for (int i = 0; i < count; ++i)
                    EXPECT_EQ(encrypted[i], Transform(numbers[i], true, key, pages[i])) << i;
            }
        }
    }
    // The setting outlives the test, so it is switched back on for those that run after it.
    AllowAesNi(true);
}

// The cache answers each page with its own key and vector: pages that share a
// slot, a page asked again, another derived key on the same cache, after a
// wipe, and both ways, with and without the AES instructions; the pages
// encrypted side by side take theirs from it too.
TEST(PageTransform, CachedPageKeysGiveEveryPagesOwnTransform) {
    const Bytes first = DerivedKey("cached"), second = DerivedKey("another");
    constexpr uint32_t kSlots = PageKeyCache::kEntries;
    // Pages 1 and 1 + kSlots lie a whole cache size apart, as do 2 and 2 + 2 * kSlots, and each
    // pair is followed by its first page again. An entry found by slot alone, without comparing
    // the page number, would give the wrong key there. 4294967295 is the largest page number the
    // type holds.
    const uint32_t pages[] = {1, 2, 1 + kSlots, 1, 2 + 2 * kSlots, 2, 4294967295u, kSlots - 1};
    for (const bool instructions : {true, false}) {
        AllowAesNi(instructions);
        // One cache lives through all three passes over the keys, so entries made under one key
        // are still there when the next one arrives.
        PageKeyCache cache;
        Rijndael cipher;
        // Going from first to second happens without a wipe, so the cache itself must notice that
        // the derived key changed. The return to first comes after the wipe and must work from an
        // emptied cache.
        for (const Bytes* key : {&first, &second, &first}) {
            for (const uint32_t page : pages) {
                SCOPED_TRACE(testing::Message() << "instructions " << instructions << ", page "
                                                << page << ", key " << (key == &second));
                const Bytes plain = SomePage(1024, page);
                Bytes encrypted(plain.size());
                ASSERT_EQ(TransformPageCached(cache, cipher, page, true, key->data(), plain.data(),
                                              1024, encrypted.data()),
                          1024 * 8);
                // The comparison is with the uncached Transform. A round trip alone would not do,
                // since a wrong key used both ways still gives back the plain page.
                EXPECT_EQ(encrypted, Transform(page, true, *key, plain));
                Bytes decrypted = encrypted;
                ASSERT_EQ(TransformPageCached(cache, cipher, page, false, key->data(),
                                              decrypted.data(), 1024, decrypted.data()),
                          1024 * 8);
                EXPECT_EQ(decrypted, plain);
                // Again, from what the first decryption kept.
                decrypted = encrypted;
                ASSERT_EQ(TransformPageCached(cache, cipher, page, false, key->data(),
                                              decrypted.data(), 1024, decrypted.data()),
                          1024 * 8);
                EXPECT_EQ(decrypted, plain);
            }
            if (key == &second) cache.Wipe();
        }
        std::vector<Bytes> plain, encrypted;
        std::vector<const unsigned char*> inputs;
        std::vector<unsigned char*> outputs;
        for (const uint32_t page : pages) plain.push_back(SomePage(512, page));
        encrypted = plain;
        // Taken by reference, so that the pointers lead to the vector's own pages and not to a
        // copy that ends with each turn of the loop.
        for (Bytes& page : encrypted) {
            inputs.push_back(page.data());
            outputs.push_back(page.data());
        }
        // The cache still holds entries from the last pass, made under the same key. The list
        // names pages 1 and 2 twice, so one batch also asks for a page whose key it has already
        // used.
        ASSERT_TRUE(EncryptPages(cipher, first.data(), static_cast<int>(std::size(pages)), pages,
                                 inputs.data(), 512, outputs.data(), &cache));
        for (std::size_t i = 0; i < std::size(pages); ++i)
            EXPECT_EQ(encrypted[i], Transform(pages[i], true, first, plain[i])) << i;
    }
    AllowAesNi(true);
}

}  // namespace

// Known answers of the file format, computed outside this code base (MD5 and
// AES-128-CBC of a general-purpose crypto tool). Any change of the salt, its
// order, the page number's byte order or the generator breaks every stored
// file; these values catch it before a file does.
TEST(PageTransform, KnownAnswersOfTheFileFormat) {
    // MatchesIndependentVectors checks this same derived key. If both tests fail, the fault lies
    // in the derivation and not in the steps per page.
    const Bytes key = DerivedKey("secret");
    struct KeyCase {
        uint32_t Page;
        const char* PageKey;
        const char* Iv;
    };
    constexpr KeyCase kKeys[] = {
        {1, "ba334a3694660058a9cacf9df40204a3", "20d7420f9c37a35dca6fe92a1c6999a9"},
        {2, "39acae0430a84701a380148eaa88db93", "b2547aac5270eef583e1d267a725d988"},
        {1000, "c94141c20d85c638435ecd6dc444dadf", "fca0bda904208d25dabb12dc671b89ab"},
        {4294967295u, "b73a4e0341de11fd89b6a55151fb0eb7", "4ae71336e44bf9bf79d2752e234818a5"},
    };
    for (const KeyCase& c : kKeys) {
        SCOPED_TRACE(c.Page);
        unsigned char pageKey[kDerivedKeyBytes], iv[kPageIvBytes];
        // Page key and vector are checked apart from each other and from the encryption, so a
        // failure tells which step changed.
        MakePageKey(key.data(), c.Page, pageKey);
        MakePageIV(c.Page, iv);
        EXPECT_EQ(ToHex(pageKey, sizeof pageKey), c.PageKey);
        EXPECT_EQ(ToHex(iv, sizeof iv), c.Iv);
    }

    struct PageCase {
        uint32_t Page;
        int Size;
        const char* Head;    // first 32 bytes of the ciphertext
        const char* Tail;    // last 16 bytes
        const char* Digest;  // MD5 of the whole ciphertext
    };
    constexpr PageCase kPages[] = {
        {1, 4096, "0ad466d031feb0ce5babae02651c81a1767c3f921d153071c28a559f3bff2a98",
         "fca440039ae807c78694313e5cf8830d", "68a84660d9c82f1d6df8872ecc7a08c0"},
        {7, 512, "96a965d51b71ef356a3943e3e77de9b34030995820154b5b1300715a76cedcea",
         "b24c3a144f1bdbf89e5c2dca002afe1e", "5ef79c6f05d19acf62b5e2d651dd3539"},
    };
    for (const PageCase& c : kPages) {
        SCOPED_TRACE(c.Size);
        // The default seed 1 is part of the known answer, as the stored ciphertext belongs to
        // exactly this content.
        const Bytes plain = SomePage(c.Size);
        const Bytes encrypted = Transform(c.Page, true, key, plain);
        unsigned char digest[kMd5Bytes];
        Md5(encrypted.data(), encrypted.size(), digest);
        // The first 32 bytes are two blocks: the first shows the page key and vector, the second
        // the chaining. The last block depends on all blocks before it, and the digest covers the
        // bytes between.
        EXPECT_EQ(ToHex(encrypted.data(), 32), c.Head);
        EXPECT_EQ(ToHex(encrypted.data() + encrypted.size() - 16, 16), c.Tail);
        EXPECT_EQ(ToHex(digest, sizeof digest), c.Digest);
        // Decryption is checked as well, as files already stored have to remain readable.
        EXPECT_EQ(Transform(c.Page, false, key, encrypted), plain);
    }
}
