// Walking UTF-16 text by code point, the way every printer of this program
// needs it: a surrogate that is not part of a pair stands for U+FFFD, so what is
// printed is always valid in any Unicode encoding.
#pragma once

#include "vcl/SysUtils.h"

constexpr char32_t kReplacementCharacter = 0xFFFD;

// Calls `visit(char32_t)` once per code point of `text`, in order.
template <typename Visit>
void ForEachCodePoint(const UnicodeString& text, Visit visit) {
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t unit = text[i].unicode();
        if (QChar::isHighSurrogate(unit) && i + 1 < n &&
            QChar::isLowSurrogate(text[i + 1].unicode())) {
            visit(QChar::surrogateToUcs4(unit, text[i + 1].unicode()));
            ++i;
        } else if (QChar::isSurrogate(unit)) {
            visit(kReplacementCharacter);
        } else {
            visit(static_cast<char32_t>(unit));
        }
    }
}

// C0 controls, DEL and C1 controls: characters that move the cursor, end a line
// or start a terminal escape sequence.
constexpr bool IsControlCharacter(char32_t c) {
    return c < 0x20 || (c >= 0x7F && c <= 0x9F);
}
