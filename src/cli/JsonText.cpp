#include "cli/JsonText.h"

#include <charconv>
#include <cmath>

#include "cli/CodePoints.h"

namespace {

// Writes exactly four digits, so c must be below 0x10000; the characters escaped here all are.
void AppendUnicodeEscape(std::string& out, char32_t c) {
    static constexpr char kHex[] = "0123456789abcdef";
    out += "\\u";
    for (int shift = 12; shift >= 0; shift -= 4) out.push_back(kHex[(c >> shift) & 0xF]);
}

}  // namespace

void AppendJsonString(std::string& out, const UnicodeString& text) {
    out.push_back('"');
    ForEachCodePoint(text, [&](char32_t c) {
        switch (c) {
            case '"':
                out += "\\\"";
                return;
            case '\\':
                out += "\\\\";
                return;
            case '\b':
                out += "\\b";
                return;
            case '\f':
                out += "\\f";
                return;
            case '\n':
                out += "\\n";
                return;
            case '\r':
                out += "\\r";
                return;
            case '\t':
                out += "\\t";
                return;
            default:
                break;
        }
        // JSON allows U+2028 and U+2029 unescaped, but older JavaScript ends a line at them.
        if (IsControlCharacter(c) || c == 0x2028 || c == 0x2029) {
            AppendUnicodeEscape(out, c);
        } else {
            AppendUtf8(out, c);
        }
    });
    out.push_back('"');
}

void AppendJsonNumber(std::string& out, double value) {
    if (!std::isfinite(value)) {
        out += "null";
        return;
    }
    // to_chars ignores the locale, so the decimal sign is a point. The shortest form of a double
    // needs at most 24 characters; no terminator is written, hence the append up to result.ptr.
    char buffer[32];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    out.append(buffer, result.ptr);
}
