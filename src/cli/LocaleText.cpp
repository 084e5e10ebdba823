#include "cli/LocaleText.h"

#include <algorithm>

#include "cli/CliPlatform.h"
#include "cli/CodePoints.h"

UnicodeString Printable(const UnicodeString& text) {
    // Most texts hold nothing to replace: they are shared, not copied.
    const bool clean = std::none_of(text.begin(), text.end(), [](QChar c) {
        return c.isSurrogate() || IsControlCharacter(c.unicode());
    });
    if (clean) return text;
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
    return EncodeForCodeSet(AnsiCodeSet(), Printable(text));
}

std::optional<std::string> KeptBytesOf(const UnicodeString& text) {
    // The high byte marks a kept byte, which sits in the low eight bits. After a high surrogate
    // the same unit is half of a pair and does not count.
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
    // Goes one step past the end so that the characters after the last kept byte are encoded too.
    // For 'a', kept 0xFF, 'b' the result is "a", 0xFF, "b".
    for (qsizetype i = 0; i <= text.size(); ++i) {
        if (i < text.size() && !kept(i)) continue;
        bytes += EncodeForCodeSet(AnsiCodeSet(), text.mid(runStart, i - runStart));
        if (i < text.size()) bytes.push_back(static_cast<char>(text[i].unicode() & 0xFF));
        runStart = i + 1;
    }
    return bytes;
}

void WriteLine(std::FILE* stream, const UnicodeString& line) {
    const UnicodeString shown = Printable(line);
    if (WriteConsoleLine(stream, shown)) return;
    const std::string bytes = EncodeForCodeSet(AnsiCodeSet(), shown) + '\n';
    std::fwrite(bytes.data(), 1, bytes.size(), stream);
}
