#include "vcl/SysUtils.h"

#include <QFileInfo>
#include <QVarLengthArray>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <utility>

#include "vcl/PlatformText.h"

// The UTF-8 copy is made here so that what(), which is noexcept, can hand out a pointer that lives
// as long as the exception. Assigning Message later does not change what() any more.
Exception::Exception(const UnicodeString& message)
    : Message(message), utf8_(message.toUtf8().toStdString()) {}

UnicodeString SystemErrorText(int code) {
    UnicodeString text = PlatformErrorText(code).trimmed();
    while (text.endsWith(u'.')) text.chop(1);
    if (text.isEmpty()) text = QStringLiteral("error %1").arg(code);
    return text;
}

bool FileExists(const UnicodeString& path) {
    return !path.isEmpty() && QFileInfo(path).isFile();
}

// ---- locale ----------------------------------------------------------------

namespace {

bool IsUtf8(const std::string& codeSet) {
    return strcasecmp(codeSet.c_str(), "UTF-8") == 0 || strcasecmp(codeSet.c_str(), "utf8") == 0;
}

bool IsLatin1(const std::string& codeSet) {
    return strcasecmp(codeSet.c_str(), "ISO-8859-1") == 0;
}

bool IsAscii(const std::string& codeSet) {
    // The first name is what glibc reports for the character set of the C locale.
    return codeSet == "ANSI_X3.4-1968" || strcasecmp(codeSet.c_str(), "ASCII") == 0;
}

// A function-local static is built on first use, so decoding also works from the initializers of
// other files' globals.
std::string& CodeSetStorage() {
    static std::string CodeSet;
    return CodeSet;
}

std::once_flag CodeSetOnce;

bool KeepInvalidBytes = false;

// What a byte that is not valid in the code set decodes to.
QChar InvalidByte(unsigned char byte) {
    // With bytes kept, 0xE4 becomes U+DCE4 (0xDC00 + 0xE4). The two decoders below pass only bytes
    // from 0x80 up, so an ASCII character is never turned into a surrogate.
    return KeepInvalidBytes ? QChar(static_cast<char16_t>(kKeptByteBase + byte))
                            : QChar(QChar::ReplacementCharacter);
}

UnicodeString DecodeAscii(const char* text, std::size_t length) {
    // One byte gives one character, so the final size is known and the loop fills the whole
    // uninitialized string.
    UnicodeString result(static_cast<qsizetype>(length), Qt::Uninitialized);
    for (std::size_t i = 0; i < length; ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        result[static_cast<qsizetype>(i)] = byte < 0x80 ? QChar(byte) : InvalidByte(byte);
    }
    return result;
}

// UTF-8 (RFC 3629: no overlong forms, no surrogates, nothing above U+10FFFF),
// every byte of an invalid sequence kept as InvalidByte.
UnicodeString DecodeUtf8KeepingBytes(const char* text, std::size_t length) {
    // The range tests below need unsigned bytes: as a signed char, 0xC3 would be negative and fail
    // them.
    const auto* bytes = reinterpret_cast<const unsigned char*>(text);
    UnicodeString result;
    // UTF-16 needs no more units than UTF-8 has bytes (four bytes give two units), so this is
    // enough for the whole text.
    result.reserve(static_cast<qsizetype>(length));
    std::size_t i = 0;
    while (i < length) {
        const unsigned char lead = bytes[i];
        int extra = 0;
        char32_t c = lead;
        char32_t min = 0;
        // 0xC0 and 0xC1 could start only overlong forms, and leads above 0xF4 only values past
        // U+10FFFF; both fall to the invalid branch, as do stray continuation bytes.
        if (lead >= 0xC2 && lead <= 0xDF) {
            extra = 1, c = lead & 0x1F, min = 0x80;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            extra = 2, c = lead & 0x0F, min = 0x800;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            extra = 3, c = lead & 0x07, min = 0x10000;
        } else if (lead >= 0x80) {
            extra = -1;
        }
        // The test for -1 comes first because the cast would wrap it to a huge number. A sequence
        // cut off by the end of the text is invalid, so the loop below does not read past it.
        bool valid = extra >= 0 && i + static_cast<std::size_t>(extra) < length;
        for (int k = 1; valid && k <= extra; ++k) {
            const unsigned char next = bytes[i + static_cast<std::size_t>(k)];
            valid = (next & 0xC0) == 0x80;
            c = (c << 6) | (next & 0x3F);
        }
        // The minimum catches overlong forms: E0 80 80 decodes to 0, below 0x800. ED A0 80 decodes
        // to U+D800 and is refused as a surrogate.
        valid = valid && c >= min && c <= 0x10FFFF && !(c >= 0xD800 && c <= 0xDFFF);
        if (!valid) {
            result.append(InvalidByte(lead));
            // Just the lead is consumed, so what follows is tried afresh: E4 41 gives the invalid
            // byte E4 and then "A".
            ++i;
            continue;
        }
        if (QChar::requiresSurrogates(c)) {
            result.append(QChar(QChar::highSurrogate(c)));
            result.append(QChar(QChar::lowSurrogate(c)));
        } else {
            result.append(QChar(static_cast<char16_t>(c)));
        }
        i += static_cast<std::size_t>(extra) + 1;
    }
    return result;
}

}  // namespace

namespace {

enum class CodeSetKind { Utf8, Latin1, Ascii, Other };
// The starting value has no meaning of its own; the decoding functions call InitAnsiCodeSet before
// they read it.
CodeSetKind CurrentCodeSetKind = CodeSetKind::Ascii;

CodeSetKind KindOf(const std::string& codeSet) {
    if (IsUtf8(codeSet)) return CodeSetKind::Utf8;
    if (IsLatin1(codeSet)) return CodeSetKind::Latin1;
    if (IsAscii(codeSet)) return CodeSetKind::Ascii;
    return CodeSetKind::Other;
}

}  // namespace

void InitAnsiCodeSet() {
    // Threads that arrive during the first call wait here, so none sees the name without its
    // matching kind.
    std::call_once(CodeSetOnce, [] {
        std::string codeSet = PlatformCodeSet();
        CodeSetStorage() = codeSet.empty() ? "ANSI_X3.4-1968" : codeSet;
        CurrentCodeSetKind = KindOf(CodeSetStorage());
    });
}

void SetKeepInvalidBytes(bool keep) {
    KeepInvalidBytes = keep;
}

const std::string& AnsiCodeSet() {
    InitAnsiCodeSet();
    return CodeSetStorage();
}

UnicodeString AnsiToUnicode(const char* text) {
    return text == nullptr ? UnicodeString() : AnsiToUnicode(text, std::strlen(text));
}

UnicodeString AnsiToUnicode(const char* text, std::size_t length) {
    // An empty string_view may carry a null pointer with length 0, and it ends here before any
    // decoder touches it.
    if (text == nullptr || length == 0) return UnicodeString();
    InitAnsiCodeSet();
    const auto size = static_cast<qsizetype>(length);
    switch (CurrentCodeSetKind) {
        case CodeSetKind::Utf8:
            // Invalid sequences become U+FFFD, one per maximal invalid subpart.
            if (KeepInvalidBytes) return DecodeUtf8KeepingBytes(text, length);
            return QString::fromUtf8(text, size);
        case CodeSetKind::Latin1:
            // Latin-1 maps each byte to the character of the same number, so there is no invalid
            // byte to replace or keep.
            return QString::fromLatin1(text, size);
        case CodeSetKind::Ascii:
            return DecodeAscii(text, length);
        case CodeSetKind::Other:
            break;
    }
    // If the platform cannot decode the code set, the ASCII fallback still keeps the readable
    // ASCII part and marks the other bytes as invalid.
    if (auto decoded = PlatformDecode(CodeSetStorage(), text, length, InvalidByte))
        return *std::move(decoded);
    return DecodeAscii(text, length);
}

UnicodeString AnsiToUnicodeJoined(const char* first, char separator, const char* last) {
    // Building a string_view from a null pointer is undefined, so null is turned into an empty
    // view first.
    return AnsiToUnicodeJoined(first != nullptr ? std::string_view(first) : std::string_view(),
                               separator,
                               last != nullptr ? std::string_view(last) : std::string_view());
}

UnicodeString AnsiToUnicodeJoined(std::string_view first, char separator, std::string_view last) {
    InitAnsiCodeSet();
    // Other code sets may use bytes below 0x80 inside a character, as Shift-JIS does with the
    // backslash. After a broken lead byte a joined separator could be swallowed, so the parts are
    // decoded apart.
    if (CurrentCodeSetKind == CodeSetKind::Other) {
        return AnsiToUnicode(first.data(), first.size()) +
               QChar(static_cast<unsigned char>(separator)) +
               AnsiToUnicode(last.data(), last.size());
    }
    // In these code sets every byte below 0x80 stands for itself and ends any
    // invalid sequence before it, so decoding the joined bytes once gives the
    // same text as decoding the parts, with one allocation instead of three.
    QVarLengthArray<char, 256> joined(static_cast<qsizetype>(first.size() + 1 + last.size()));
    // The emptiness tests keep a null pointer of an empty view away from memcpy, which does not
    // allow one even for zero bytes.
    if (!first.empty()) std::memcpy(joined.data(), first.data(), first.size());
    joined[static_cast<qsizetype>(first.size())] = separator;
    if (!last.empty()) std::memcpy(joined.data() + first.size() + 1, last.data(), last.size());
    return AnsiToUnicode(joined.data(), static_cast<std::size_t>(joined.size()));
}

// ---- date and time ---------------------------------------------------------

namespace {}  // namespace

// Looks at the first '%' alone and takes a conversion to be two characters long, so the separator
// is two places on. "%H:%M" gives ':', while "%H" has nothing after it and gives the fallback.
QChar SeparatorOf(const std::string& pattern, QChar fallback) {
    for (std::size_t i = 0; i + 2 < pattern.size(); ++i) {
        if (pattern[i] == '%') {
            // Only an ASCII punctuation character or a blank: a byte beyond ASCII
            // is part of a multibyte character (such as the hour sign of
            // "%H時%M分%S秒"), never a separator of its own.
            const auto next = static_cast<unsigned char>(pattern[i + 2]);
            const bool punctuation = (next >= '!' && next <= '/') || (next >= ':' && next <= '@') ||
                                     (next >= '[' && next <= '`') || (next >= '{' && next <= '~');
            // '%' lies in the punctuation range but starts the next conversion, so "%H%M" gives
            // the fallback.
            return (next == ' ' || punctuation) && next != '%' ? QChar(next) : fallback;
        }
    }
    return fallback;
}

namespace {

constexpr std::int64_t kMsPerDay = 86400000;
constexpr double kMaxDateTime = 2958466.0;  // 10000-01-01
constexpr double kMinDateTime = -693593.0;  // 0001-01-01

// Days since 1899-12-30 to a civil date (proleptic Gregorian).
void CivilFromDays(std::int64_t daysSince1899, int& year, int& month, int& day) {
    std::int64_t z =
        daysSince1899 - 25569 + 719468;  // to days since 1970-01-01, shifted to 0000-03-01
    // 400 years are 146097 days. The shift for negative values makes the division round down,
    // which keeps the day within the era at 0 to 146096.
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const auto doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    // Months count from March as 0, which puts the leap day at the end of the year. Day 45000
    // gives z 738899, era 5, day of era 8414, year of era 23 and day of year 14, hence month 0 and
    // 15 March 2023.
    const unsigned mp = (5 * doy + 2) / 153;
    day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    // January and February close the year that began the March before, so they belong to the next
    // calendar year.
    year = static_cast<int>(yoe + era * 400 + (month <= 2 ? 1 : 0));
}

// Appends the decimal digits of `value` (not negative), with leading zeros up to
// `width` digits; no temporary text, as lists format many times at once.
void AppendNumber(QString& out, int value, int width) {
    char16_t digits[12];
    int count = 0;
    // Digits come out lowest first and are appended in reverse. The body runs at least once, so 0
    // gives a digit; 7 with width 2 gives "07", and a number longer than the width is not cut.
    do {
        digits[count++] = static_cast<char16_t>(u'0' + value % 10);
        value /= 10;
    } while (value > 0 && count < 12);
    for (int pad = width - count; pad > 0; --pad) out += u'0';
    while (count > 0) out += QChar(digits[--count]);
}

}  // namespace

const TFormatSettings& FormatSettings() {
    static const TFormatSettings kSettings = [] {
        TFormatSettings s;
        s.TimeSeparator = PlatformTimeSeparator(u':');
        s.DateSeparator = PlatformDateSeparator(u'/');
        return s;
    }();
    return kSettings;
}

UnicodeString FormatDateTime(const UnicodeString& format, TDateTime value,
                             const TFormatSettings& settings) {
    const double v = value.Val;
    // A coarse bound that also keeps the product for llround in range. A value a fraction of a
    // millisecond before year 10000 passes here, rounds up to it and is refused by the year test.
    if (!std::isfinite(v) || v >= kMaxDateTime || v <= kMinDateTime - 1.0) return UnicodeString();
    // Rounded to the millisecond first, as a whole, so 23:59:59.9996 becomes the
    // next day's midnight rather than "24:00:00".
    const auto totalMs = static_cast<std::int64_t>(std::llround(v * kMsPerDay));
    const std::int64_t dayNumber = totalMs / kMsPerDay;
    std::int64_t msOfDay = totalMs % kMsPerDay;
    // The fraction counts forward even for days before the epoch: -1.25 splits into day -1 and
    // 21600000 ms, which is 29 December 1899, 06:00.
    if (msOfDay < 0) msOfDay = -msOfDay;
    int year = 0, month = 0, day = 0;
    CivilFromDays(dayNumber, year, month, day);
    if (year < 1 || year > 9999) return UnicodeString();
    const int hour = static_cast<int>(msOfDay / 3600000);
    const int minute = static_cast<int>(msOfDay / 60000 % 60);
    const int second = static_cast<int>(msOfDay / 1000 % 60);
    const int millisecond = static_cast<int>(msOfDay % 1000);

    QString out;
    out.reserve(format.size() + 8);
    bool afterHour = false;  // "m" right after an hour means minutes
    const qsizetype n = format.size();
    qsizetype i = 0;
    auto runOf = [&](QChar c) {
        qsizetype k = i;
        while (k < n && format[k].toLower() == c) ++k;
        return k - i;
    };
    while (i < n) {
        const QChar c = format[i];
        const QChar lower = c.toLower();
        if (c == u'\'' || c == u'"') {
            const qsizetype end = format.indexOf(c, i + 1);
            // A quote without its partner runs to the end of the format, and an empty pair adds
            // nothing.
            const qsizetype stop = end < 0 ? n : end;
            out += format.mid(i + 1, stop - i - 1);
            i = end < 0 ? n : end + 1;
            continue;
        }
        if (c == u':') {
            out += settings.TimeSeparator;
            ++i;
            continue;
        }
        if (c == u'/') {
            out += settings.DateSeparator;
            ++i;
            continue;
        }
        const qsizetype len = runOf(lower);
        if (lower == u'd') {
            AppendNumber(out, day, len >= 2 ? 2 : 1);
            // At most two letters are taken per round, so "ddd" on the 5th gives "05" and then
            // "5".
            i += std::min<qsizetype>(len, 2);
        } else if (lower == u'm') {
            // The reading as minutes is used up by one "m" group: in "hh:mm mm" the second group
            // is the month.
            const int shown = afterHour ? minute : month;
            AppendNumber(out, shown, len >= 2 ? 2 : 1);
            i += std::min<qsizetype>(len, 2);
            afterHour = false;
            continue;
        } else if (lower == u'y') {
            // One or two letters give two digits, three or more give four: 2023 becomes "23" or
            // "2023".
            AppendNumber(out, len >= 3 ? year : year % 100, len >= 3 ? 4 : 2);
            i += len >= 3 ? std::min<qsizetype>(len, 4) : len;
        } else if (lower == u'h') {
            AppendNumber(out, hour, len >= 2 ? 2 : 1);
            i += std::min<qsizetype>(len, 2);
            afterHour = true;
            continue;
        } else if (lower == u'n') {
            AppendNumber(out, minute, len >= 2 ? 2 : 1);
            i += std::min<qsizetype>(len, 2);
        } else if (lower == u's') {
            AppendNumber(out, second, len >= 2 ? 2 : 1);
            i += std::min<qsizetype>(len, 2);
        } else if (lower == u'z') {
            AppendNumber(out, millisecond, len >= 3 ? 3 : 1);
            i += len >= 3 ? 3 : 1;
        } else {
            out += c;
            ++i;
            continue;  // literals between an hour and "mm" keep the minute reading
        }
        // Reached after a day, year, minute, second or millisecond field, which ends the minute
        // reading: "hh ss mm" shows the month last.
        afterHour = false;
    }
    return out;
}
