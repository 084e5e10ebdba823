#include <windows.h>

#include <cstdlib>

#include "vcl/PlatformText.h"

QString PlatformErrorText(int code) {
    wchar_t* text = nullptr;
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_ALLOCATE_BUFFER,
        nullptr, static_cast<DWORD>(code), 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    QString result;
    if (length > 0 && text != nullptr) {
        result = QString::fromWCharArray(text, static_cast<qsizetype>(length));
    }
    LocalFree(text);
    return result;
}

namespace {

// "CP1252" -> 1252; 0 for any other name.
UINT CodePageOf(const std::string& codeSet) {
    if (codeSet == "UTF-8") return CP_UTF8;
    if (codeSet.rfind("CP", 0) != 0 || codeSet.size() < 3) return 0;
    char* end = nullptr;
    const unsigned long number = std::strtoul(codeSet.c_str() + 2, &end, 10);
    return end != nullptr && *end == '\0' ? static_cast<UINT>(number) : 0;
}

// The first character of a locale item of the user's locale (LOCALE_STIME,
// LOCALE_SDATE), or `fallback`.
QChar LocaleCharacter(LCTYPE item, QChar fallback) {
    wchar_t value[8] = {};
    if (GetLocaleInfoEx(LOCALE_NAME_USER_DEFAULT, item, value, 8) < 2) return fallback;
    return QChar(static_cast<char16_t>(value[0]));
}

}  // namespace

std::string PlatformCodeSet() {
    const UINT codePage = GetACP();
    return codePage == CP_UTF8 ? std::string("UTF-8") : "CP" + std::to_string(codePage);
}

// Text that is valid UTF-8 is taken as UTF-8: the product's programs store
// names through the engine's UTF-16 and UTF-8 calls, and read in the ANSI code
// page such a name shows as "JÃ¶rg". A run of 8-bit characters of an ANSI code
// page is almost never valid UTF-8 as well. Anything else goes through
// MultiByteToWideChar with the code page, which stands for each byte the code
// page does not define a character of its own (U+FFFD in a multibyte code
// page, the best-fit character in a single-byte one).
std::optional<QString> PlatformDecode(const std::string& codeSet, const char* text,
                                      std::size_t length, QChar (*)(unsigned char)) {
    const UINT codePage = CodePageOf(codeSet);
    if (codePage == 0 || !IsValidCodePage(codePage) || length > 0x7fffffff) return std::nullopt;
    const int bytes = static_cast<int>(length);
    const int utf8Chars =
        MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text, bytes, nullptr, 0);
    if (utf8Chars > 0) return QString::fromUtf8(text, bytes);
    const int chars = MultiByteToWideChar(codePage, 0, text, bytes, nullptr, 0);
    if (chars <= 0) return std::nullopt;
    QString result(chars, Qt::Uninitialized);
    MultiByteToWideChar(codePage, 0, text, bytes, reinterpret_cast<wchar_t*>(result.data()), chars);
    return result;
}

QChar PlatformTimeSeparator(QChar fallback) {
    return LocaleCharacter(LOCALE_STIME, fallback);
}

QChar PlatformDateSeparator(QChar fallback) {
    return LocaleCharacter(LOCALE_SDATE, fallback);
}

char* PlatformProgramName() {
    static char Name[] = "zel-unlocker";
    return Name;
}

const char* PlatformProgramShortName() {
    return PlatformProgramName();
}
