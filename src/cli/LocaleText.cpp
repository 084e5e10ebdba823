#include "cli/LocaleText.h"

#include <iconv.h>

#include <cerrno>

#include "cli/CodePoints.h"

namespace {

// iconv from UTF-32LE (built byte by byte, so the host's byte order does not
// matter); a character the target cannot hold becomes '?'.
std::string EncodeWithIconv(const std::string& code_set, const UnicodeString& text) {
    std::string input;
    ForEachCodePoint(text, [&](char32_t c) {
        for (int shift = 0; shift < 32; shift += 8) input.push_back(static_cast<char>(c >> shift));
    });
    std::string result;
    iconv_t cd = iconv_open(code_set.c_str(), "UTF-32LE");
    if (cd == reinterpret_cast<iconv_t>(-1)) {
        // Unknown code set: ASCII, which every code set of a terminal contains.
        ForEachCodePoint(
            text, [&](char32_t c) { result.push_back(c < 0x80 ? static_cast<char>(c) : '?'); });
        return result;
    }
    char* in = input.data();
    std::size_t in_left = input.size();
    char buffer[256];
    while (in_left > 0) {
        char* out = buffer;
        std::size_t out_left = sizeof buffer;
        const std::size_t rc = iconv(cd, &in, &in_left, &out, &out_left);
        const int error = errno;
        result.append(buffer, sizeof buffer - out_left);
        if (rc != static_cast<std::size_t>(-1) || error == E2BIG) continue;
        // EILSEQ (or EINVAL, which whole code points never cause): skip one.
        result.push_back('?');
        const std::size_t skip = in_left < 4 ? in_left : 4;
        in += skip;
        in_left -= skip;
    }
    // Return a stateful code set to its initial shift state.
    char* out = buffer;
    std::size_t out_left = sizeof buffer;
    iconv(cd, nullptr, nullptr, &out, &out_left);
    result.append(buffer, sizeof buffer - out_left);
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

void WriteLine(std::FILE* stream, const UnicodeString& line) {
    const std::string bytes = ToLocaleBytes(line) + '\n';
    std::fwrite(bytes.data(), 1, bytes.size(), stream);
}
