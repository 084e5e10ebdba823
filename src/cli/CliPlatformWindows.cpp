/*
 * Turns command-line words, file names and printed text into the forms used on Windows. Words
 * arrive and paths leave as UTF-8, while EncodeForCodeSet converts text to the code page that a
 * code set name carries. WriteConsoleLine hands UTF-16 straight to a console window and answers
 * false for a file or pipe, so that the caller can write encoded bytes instead.
 */
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdlib>

#include "cli/CliPlatform.h"
#include "cli/CodePoints.h"

UnicodeString ArgumentText(const std::string& word) {
    return QString::fromUtf8(word.data(), static_cast<qsizetype>(word.size()));
}

UnicodeString ArgumentFileName(const std::string& word) {
    return QString::fromUtf8(word.data(), static_cast<qsizetype>(word.size()));
}

std::string EngineFileName(const UnicodeString& path) {
    return path.toUtf8().toStdString();
}

std::string EncodeForCodeSet(const std::string& codeSet, const UnicodeString& text) {
    // Zero marks a name that gives no code page, since Windows would read 0 as its own ANSI
    // default. "CP1252" gives 1252; "CP" without digits gives 0 and takes the ASCII path below.
    UINT codePage = 0;
    if (codeSet == "UTF-8") {
        codePage = CP_UTF8;
    } else if (codeSet.rfind("CP", 0) == 0) {
        codePage = static_cast<UINT>(std::strtoul(codeSet.c_str() + 2, nullptr, 10));
    }
    // Unpaired surrogates stand for U+FFFD, as in every other printer.
    UnicodeString whole;
    whole.reserve(text.size());
    ForEachCodePoint(text, [&](char32_t c) { whole.append(QString::fromUcs4(&c, 1)); });
    // WideCharToMultiByte treats a length of zero as an error, so empty text leaves here too.
    if (codePage == 0 || !IsValidCodePage(codePage) || whole.isEmpty()) {
        std::string ascii;
        ForEachCodePoint(
            whole, [&](char32_t c) { ascii.push_back(c < 0x80 ? static_cast<char>(c) : '?'); });
        return ascii;
    }
    const auto* wide = reinterpret_cast<const wchar_t*>(whole.utf16());
    const int length = static_cast<int>(whole.size());
    // No best-fit mapping: a character the code page lacks becomes '?', never
    // a look-alike that names another person.
    const DWORD flags = codePage == CP_UTF8 ? 0 : WC_NO_BEST_FIT_CHARS;
    // The first call only measures, the second fills. A failed measurement gives 0 and so an empty
    // result.
    const int bytes =
        WideCharToMultiByte(codePage, flags, wide, length, nullptr, 0, nullptr, nullptr);
    std::string result(static_cast<std::size_t>(bytes > 0 ? bytes : 0), '\0');
    if (bytes > 0) {
        WideCharToMultiByte(codePage, flags, wide, length, result.data(), bytes, nullptr, nullptr);
    }
    return result;
}

bool WriteConsoleLine(std::FILE* stream, const UnicodeString& line) {
    const HANDLE handle = GetStdHandle(stream == stderr ? STD_ERROR_HANDLE : STD_OUTPUT_HANDLE);
    DWORD mode = 0;
    if (handle == INVALID_HANDLE_VALUE || handle == nullptr || !GetConsoleMode(handle, &mode)) {
        return false;
    }
    std::fflush(stream);  // what went through the C stream comes first
    const UnicodeString text = line + QLatin1String("\r\n");
    const auto* wide = reinterpret_cast<const wchar_t*>(text.utf16());
    DWORD left = static_cast<DWORD>(text.size());
    // WriteConsoleW may take only part of the text. After a failure the answer is still true, so
    // the caller does not print the line a second time.
    while (left > 0) {
        DWORD written = 0;
        if (!WriteConsoleW(handle, wide, left, &written, nullptr) || written == 0) break;
        wide += written;
        left -= written;
    }
    return true;
}
