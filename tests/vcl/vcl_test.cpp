/*
 * Checks date formatting, separator choice, 8-bit decoding, the file test, message recording and
 * the exception type, mainly by comparing results with fixed expected values. Table rows run in
 * one loop, where SCOPED_TRACE names the failing row. The decoding tests need a UTF-8 locale and
 * share the switch set by SetKeepInvalidBytes, so a test that turns it on must turn it off again.
 * Message recorders nest, and their order of destruction decides which one receives the next
 * message.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "support/Printers.h"
#include "support/TempDir.h"
#include "vcl/Dialogs.h"
#include "vcl/SysUtils.h"

namespace {

TEST(FormatDateTime, PatternOfTheLists) {
    struct Case {
        const char* Name;
        // Days since 30.12.1899, with the time of day as the fraction: 45000.5 is noon on day
        // 45000. Below zero the fraction still counts forward, so -1.25 is day -1 at 06:00.
        double Value;
        const char* Expected;
    };
    constexpr Case kCases[] = {
        {"zero is the epoch", 0.0, "30.12.1899 00:00:00"},
        {"a plain moment", 45000.5, "15.03.2023 12:00:00"},
        {"seconds", 45000.0 + (13 * 3600 + 7 * 60 + 9) / 86400.0, "15.03.2023 13:07:09"},
        {"rounds up across midnight", 45000.9999999999, "16.03.2023 00:00:00"},
        {"leap day", 36585.25, "29.02.2000 06:00:00"},
        {"negative: date truncated, time absolute", -1.25, "29.12.1899 06:00:00"},
        {"last day", 2958465.5, "31.12.9999 12:00:00"},
    };
    // A ':' in the pattern prints TimeSeparator, so it is fixed here to keep the expected text
    // independent of the default.
    TFormatSettings colon;
    colon.TimeSeparator = u':';
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(FormatDateTime("dd.mm.yyyy hh:mm:ss", c.Value, colon), QString(c.Expected));
    }
}

TEST(FormatDateTime, SeparatorsAndSpecifiers) {
    TFormatSettings s;
    s.TimeSeparator = u'.';
    s.DateSeparator = u'-';
    // 09:05:03.007 on day 45000. A double of this size resolves less than a microsecond, so the 7
    // ms survive for zzz.
    const double t = 45000.0 + (9 * 3600 + 5 * 60 + 3) / 86400.0 + 0.007 / 86400.0;
    EXPECT_EQ(FormatDateTime("dd.mm.yyyy hh:mm:ss", t, s), "15.03.2023 09.05.03");
    EXPECT_EQ(FormatDateTime("d/m/yy h:n:s.zzz", t, s), "15-3-23 9.5.3.007");
    // Text in either kind of quotes is copied literally. The quoted parts do not break the link to
    // hh, so the last mm still means minutes (05), not the month (03).
    EXPECT_EQ(FormatDateTime("'at' hh 'h' \"mm\" mm", t, s), "at 09 h mm 05");
}

// Only the character directly after %H counts, and the second argument is the fallback. Letters,
// '%' and bytes beyond ASCII give the fallback; in the Korean row the later blank is not picked
// up.
TEST(FormatSettingsTest, TimeSeparatorOfTheLocalesTimeFormat) {
    struct Case {
        const char* Name;
        const char* Pattern;  // nl_langinfo(T_FMT) of such a locale
        char16_t Expected;
    };
    const Case kCases[] = {
        {"colon", "%H:%M:%S", u':'},
        {"full stop", "%H.%M.%S", u'.'},
        {"blank", "%H %M %S", u' '},
        {"no separator", "%T", u':'},
        {"a conversion straight after", "%H%M", u':'},
        {"a letter", "%Hh%M", u':'},
        {"UTF-8 hour sign (ja_JP.UTF-8)", "%H\xe6\x99\x82%M\xe5\x88\x86%S\xe7\xa7\x92", u':'},
        {"EUC-JP hour sign (ja_JP.EUC-JP)", "%H\xbb\xfe%M\xca\xac%S\xc9\xc3", u':'},
        {"Korean, a blank after the sign", "%H\xec\x8b\x9c %M\xeb\xb6\x84", u':'},
        {"a lone byte beyond ASCII", "%H\xa0%M", u':'},
        {"empty", "", u':'},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(SeparatorOf(c.Pattern, u':'), QChar(c.Expected));
    }
}

TEST(FormatDateTime, OutOfRangeGivesEmptyText) {
    // The finite limits sit one day outside the range: 2958465.5 still formats as 31.12.9999,
    // while 2958466.0 would need a five-digit year.
    for (double v : {1e300, -1e300, std::numeric_limits<double>::quiet_NaN(),
                     std::numeric_limits<double>::infinity(), 2958466.0, -693594.0}) {
        EXPECT_EQ(FormatDateTime("dd.mm.yyyy hh:mm:ss", v), QString()) << v;
    }
    EXPECT_EQ(FormatDateTime("dd.mm.yyyy", -693593.0), "01.01.0001");
}

TEST(AnsiString, DecodesWithTheLocaleCodeSet) {
#if defined(_WIN32)
    GTEST_SKIP()
        << "the locale's code set is POSIX; Windows' ANSI code page: windows_platform_test";
#endif
    // ctest runs the suite under LC_ALL=C.UTF-8.
    ASSERT_EQ(AnsiCodeSet(), "UTF-8");
    EXPECT_EQ(AnsiToUnicode("J\xc3\xb6rg"), QString::fromUtf8("J\xc3\xb6rg"));
    EXPECT_EQ(AnsiToUnicode(nullptr), QString());
    EXPECT_EQ(AnsiToUnicode(""), QString());
    // A byte that is no UTF-8 becomes one replacement character; the rest stays.
    EXPECT_EQ(AnsiToUnicode("A\xffZ"), QString::fromUtf16(u"A\uFFFDZ"));
    // The explicit length ends the input after a lead byte, which must become one replacement
    // character without a read beyond it.
    EXPECT_EQ(AnsiToUnicode("ab\xc3", 3), QString::fromUtf16(u"ab\uFFFD"));
}

TEST(AnsiString, KeptBytesStandForTheBytesNoCodeSetHolds) {
#if defined(_WIN32)
    GTEST_SKIP() << "the cases are UTF-8's; Windows decodes with its ANSI code page";
#endif
    // ctest runs the suite under LC_ALL=C.UTF-8.
    struct Case {
        const char* Name;
        std::string Bytes;
        std::u16string Expected;
    };
    const Case kCases[] = {
        {"valid text", "J\xc3\xb6rg \xf0\x9f\x94\x92", u"J\u00f6rg \U0001F512"},
        {"a stray byte", "A\xffZ", u"A\xdcffZ"},
        {"a truncated sequence", "ab\xc3", u"ab\xdcc3"},
        {"an overlong form", "\xc0\xaf!", u"\xdcc0\xdcaf!"},
        {"an encoded surrogate", "\xed\xa0\x80", u"\xdced\xdca0\xdc80"},
        {"beyond U+10FFFF", "\xf4\x90\x80\x80", u"\xdcf4\xdc90\xdc80\xdc80"},
        {"a lead byte before ASCII", "\xe2(x", u"\xdce2(x"},
    };
    SetKeepInvalidBytes(true);
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(AnsiToUnicode(c.Bytes.data(), c.Bytes.size()),
                  QString::fromStdU16String(c.Expected));
    }
    // The switch outlasts this test, so later decoding would keep bytes too. The loop uses EXPECT,
    // since a failed ASSERT would return before this reset.
    SetKeepInvalidBytes(false);
    EXPECT_EQ(AnsiToUnicode("A\xffZ"), QString::fromUtf16(u"A\uFFFDZ"));
}

// Null counts as empty but the separator stays, so two nulls give a single blank. The truncated
// texts check that a cut sequence in the first part does not swallow the separator or join bytes
// of the second.
TEST(AnsiString, JoinedDecodesLikeTheParts) {
    const char* kTexts[] = {nullptr, "", "Anna", "J\xc3\xb6rg", "ab\xc3", "\x80x", "\xe2\x82"};
    for (const char* first : kTexts) {
        for (const char* last : kTexts) {
            EXPECT_EQ(AnsiToUnicodeJoined(first, ' ', last),
                      AnsiToUnicode(first) + u' ' + AnsiToUnicode(last))
                << (first ? first : "(null)") << " / " << (last ? last : "(null)");
        }
    }
}

TEST(FileExistsTest, OnlyExistingFiles) {
    TempDir dir;
    WriteFileBytes(dir.File("a.s3db"), "x");
    EXPECT_TRUE(FileExists(QString::fromStdString(dir.File("a.s3db"))));
    // A folder exists on disk but is not a file, so it must give false.
    EXPECT_FALSE(FileExists(QString::fromStdString(dir.Path())));
    EXPECT_FALSE(FileExists(QString::fromStdString(dir.File("missing.s3db"))));
    EXPECT_FALSE(FileExists(QString()));
}

TEST(MessageBox, RecorderCatchesAndRestores) {
    TMessageRecorder outer;
    {
        // The inner recorder takes over until its block ends. The outer list then holds only
        // "second", which shows that "first" was not passed on as well.
        TMessageRecorder inner;
        ShowMessage("first");
        EXPECT_EQ(inner.Messages(), QStringList{"first"});
    }
    ShowMessage("second");
    EXPECT_EQ(outer.Messages(), QStringList{"second"});
}

TEST(ExceptionTest, CarriesItsMessage) {
    try {
        throw Exception(QString::fromUtf8("Failed to open database: /tmp/\xc3\xa4.s3db"));
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message, QString::fromUtf8("Failed to open database: /tmp/\xc3\xa4.s3db"));
        // The non-ASCII letter shows that what() gives the message as UTF-8, here the two bytes C3
        // A4.
        EXPECT_STREQ(e.what(), "Failed to open database: /tmp/\xc3\xa4.s3db");
    }
}

}  // namespace
