#include "cli/LocaleText.h"

#include "cli/CliPlatform.h"
#include "cli/CodePoints.h"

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
    return EncodeForCodeSet(AnsiCodeSet(), Printable(text));
}

void WriteLine(std::FILE* stream, const UnicodeString& line) {
    if (WriteConsoleLine(stream, Printable(line))) return;
    const std::string bytes = ToLocaleBytes(line) + '\n';
    std::fwrite(bytes.data(), 1, bytes.size(), stream);
}
