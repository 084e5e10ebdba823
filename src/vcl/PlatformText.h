// What the stand-in's text and time rules read from the operating system, one
// implementation per platform: PlatformTextPosix.cpp (the environment's
// locale, iconv) and PlatformTextWindows.cpp (the ANSI code page, the user's
// locale). Private to src/vcl.
#pragma once

#include <QChar>
#include <QString>

#include <cstddef>
#include <optional>
#include <string>

// The code set 8-bit text is decoded with: on POSIX the code set of the
// environment's LC_CTYPE ("UTF-8", "ISO-8859-1", "EUC-JP", ...; the C/POSIX
// locale, or one that is not installed, as "UTF-8"), on Windows the
// active ANSI code page as "CP<number>" ("UTF-8" for code page 65001). Empty
// when it cannot be read.
std::string PlatformCodeSet();

// `length` bytes of `text` decoded from `codeSet` (as PlatformCodeSet names
// it), `invalidByte(byte)` for each byte that does not decode; nothing when the
// code set is unknown to the platform. On Windows, text that is valid UTF-8 is
// decoded as UTF-8 whatever the ANSI code page (see PlatformTextWindows.cpp).
std::optional<QString> PlatformDecode(const std::string& codeSet, const char* text,
                                      std::size_t length, QChar (*invalidByte)(unsigned char));

// The system's own text for the error number `code`: strerror's for an errno
// value on POSIX, FormatMessageW's for a Windows error code (GetLastError,
// the file layer's recorded error), in the user's language. Empty when the
// system has none.
QString PlatformErrorText(int code);

// The time and date separators of the user's locale, or `fallback`.
QChar PlatformTimeSeparator(QChar fallback);
QChar PlatformDateSeparator(QChar fallback);

// The program's name for Qt's argv[0] (Qt takes its own options from argv; the
// program has none).
char* PlatformProgramName();
// The program's name in its own messages, without a folder.
const char* PlatformProgramShortName();
