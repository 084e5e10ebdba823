#include <QFile>

#include <fcntl.h>
#include <iconv.h>

#include <cerrno>

#include "cli/CliPlatform.h"
#include "cli/CodePoints.h"

UnicodeString ArgumentText(const std::string& word) {
    return AnsiToUnicode(word.data(), word.size());
}

UnicodeString ArgumentFileName(const std::string& word) {
    return QFile::decodeName(QByteArray::fromStdString(word));
}

std::string EngineFileName(const UnicodeString& path) {
    return QFile::encodeName(path).toStdString();
}

namespace {

// UTF-8 straight from the code points, as iconv would write them (every code
// point ForEachCodePoint hands out is a valid scalar value): the code set of
// the C locale and of most others, so every listed line takes this path.
std::string Utf8Of(const UnicodeString& text) {
    std::string out;
    out.reserve(static_cast<std::size_t>(text.size()));
    ForEachCodePoint(text, [&out](char32_t c) { AppendUtf8(out, c); });
    return out;
}

}  // namespace

// iconv from UTF-32LE (built byte by byte, so the host's byte order does not
// matter).
std::string EncodeForCodeSet(const std::string& codeSet, const UnicodeString& text) {
    if (codeSet == "UTF-8") return Utf8Of(text);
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

bool WriteConsoleLine(std::FILE*, const UnicodeString&) {
    return false;  // a terminal takes the locale's bytes
}
