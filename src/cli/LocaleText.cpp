#include "cli/LocaleText.h"

#include <iconv.h>

#include <cerrno>

#include "cli/CodePoints.h"

namespace {

// iconv from UTF-32LE (built byte by byte, so the host's byte order does not
// matter); a character the target cannot hold becomes '?'.
std::string EncodeWithIconv(const std::string& codeSet, const UnicodeString& text) {
    std::string input;
    ForEachCodePoint(text, [&](char32_t c) {
        for (int shift = 0; shift < 32; shift += 8) input.push_back(static_cast<char>(c >> shift));
    });
    std::string result;
    iconv_t cd = iconv_open(codeSet.c_str(), "UTF-32LE");
    if (cd == reinterpret_cast<iconv_t>(-1)) {
        // Unknown code set: ASCII, which every code set of a terminal contains.
        ForEachCodePoint(
            text, [&](char32_t c) { result.push_back(c < 0x80 ? static_cast<char>(c) : '?'); });
        return result;
    }
    char* in = input.data();
    std::size_t inLeft = input.size();
    char buffer[256];
    while (inLeft > 0) {
        char* out = buffer;
        std::size_t outLeft = sizeof buffer;
        const std::size_t rc = iconv(cd, &in, &inLeft, &out, &outLeft);
        const int error = errno;
        result.append(buffer, sizeof buffer - outLeft);
        if (rc != static_cast<std::size_t>(-1) || error == E2BIG) continue;
        // EILSEQ (or EINVAL, which whole code points never cause): skip one.
        result.push_back('?');
        const std::size_t skip = inLeft < 4 ? inLeft : 4;
        in += skip;
        inLeft -= skip;
    }
    // Return a stateful code set to its initial shift state.
    char* out = buffer;
    std::size_t outLeft = sizeof buffer;
    iconv(cd, nullptr, nullptr, &out, &outLeft);
    result.append(buffer, sizeof buffer - outLeft);
    iconv_close(cd);
    return result;
}

}  // namespace

UnicodeString Printable(const UnicodeString& text) {
    UnicodeString result;
    result.reserve(text.size());
    ForEachCodePoint(text, [&](char32_t c) {
        if (IsControlCharacter(c)) c = kReplacementCharacter;
        if (QChar::requiresSurrogates(c)) {
            result.append(QChar(QChar::highSurrogate(c)));
            result.append(QChar(QChar::lowSurrogate(c)));
        } else {
            result.append(QChar(static_cast<char16_t>(c)));
        }
    });
    return result;
}

std::string ToLocaleBytes(const UnicodeString& text) {
    return EncodeWithIconv(AnsiCodeSet(), Printable(text));
}

std::optional<std::string> KeptBytesOf(const UnicodeString& text) {
    auto kept = [&text](qsizetype i) {
        const char16_t unit = text[i].unicode();
        return (unit & 0xFF00) == kKeptByteBase &&
               (i == 0 || !QChar::isHighSurrogate(text[i - 1].unicode()));
    };
    bool any = false;
    for (qsizetype i = 0; i < text.size() && !any; ++i) any = kept(i);
    if (!any) return std::nullopt;
    std::string bytes;
    qsizetype runStart = 0;
    for (qsizetype i = 0; i <= text.size(); ++i) {
        if (i < text.size() && !kept(i)) continue;
        bytes += EncodeWithIconv(AnsiCodeSet(), text.mid(runStart, i - runStart));
        if (i < text.size()) bytes.push_back(static_cast<char>(text[i].unicode() & 0xFF));
        runStart = i + 1;
    }
    return bytes;
}

void WriteLine(std::FILE* stream, const UnicodeString& line) {
    const std::string bytes = ToLocaleBytes(line) + '\n';
    std::fwrite(bytes.data(), 1, bytes.size(), stream);
}
