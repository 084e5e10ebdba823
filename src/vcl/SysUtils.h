// Non-GUI part of the platform stand-in: text, time, exceptions and files, in
// the shapes the rest of the program expects of its platform library.
#pragma once

#include <QString>

#include <exception>
#include <string>
#include <string_view>

// Reference-counted UTF-16 text: the text of the user interface, of records and
// of file paths.
using UnicodeString = QString;

// A point in time counted in days since 30 December 1899, midnight; the
// fraction is the time of day. Converts freely to and from double.
struct TDateTime {
    double Val = 0.0;

    TDateTime() = default;
    TDateTime(double value) : Val(value) {}  // NOLINT: implicit by design
    operator double() const { return Val; }
};

// The platform's exception class. The only exception type the program raises
// itself; its message is shown to the user as it stands.
class Exception : public std::exception {
  public:
    explicit Exception(const UnicodeString& message);

    const char* what() const noexcept override { return utf8_.c_str(); }

    UnicodeString Message;

  private:
    std::string utf8_;
};

// Locale-dependent separators used by FormatDateTime.
struct TFormatSettings {
    QChar DateSeparator = u'/';
    QChar TimeSeparator = u':';
};

// The separators of the user's locale (LC_TIME), read once on first use.
const TFormatSettings& FormatSettings();

// The separator that follows the first conversion of a strftime pattern, such as
// ':' in "%H:%M:%S": an ASCII punctuation character or a blank, else `fallback`.
QChar SeparatorOf(const std::string& pattern, QChar fallback);

// Formats `value` by `format`: d dd m mm yy yyyy h hh n nn s ss z zzz, with "mm"
// or "m" straight after an hour specifier meaning minutes; ':' and '/' stand for
// the locale's time and date separators; text in single or double quotes is
// copied as it is; every other character is copied. Values outside the years 1
// to 9999 (or not finite) give an empty text.
UnicodeString FormatDateTime(const UnicodeString& format, TDateTime value,
                             const TFormatSettings& settings = FormatSettings());

// The system's own text for the error number `code` (POSIX: an errno value;
// Windows: a Windows error code, such as GetLastError's), without the line
// end and the final full stop Windows gives it: "No such file or directory",
// "The system cannot find the file specified"; "error <code>" when the system
// has no text for it.
UnicodeString SystemErrorText(int code);

// True when `path` names an existing file (after following links); false for
// folders, missing paths and the empty text.
bool FileExists(const UnicodeString& path);

// The AnsiString rule: 8-bit text from the engine is decoded with the code set of
// the user's locale (LC_CTYPE of the environment), read once, at the first call
// of either function below or of InitAnsiCodeSet. The C (POSIX) locale counts
// as UTF-8. Bytes that are not valid in that code set become U+FFFD; nothing is
// dropped silently and nothing throws.
void InitAnsiCodeSet();
// Instead of U+FFFD, each byte that is not valid in the code set becomes the
// lone surrogate kKeptByteBase + byte (U+DC00 to U+DCFF), so that a printer
// can give the stored bytes back. For programs that print, not show, text:
// such a character is no text of its own. Set before any text is decoded.
constexpr char16_t kKeptByteBase = 0xDC00;
void SetKeepInvalidBytes(bool keep);
const std::string& AnsiCodeSet();
UnicodeString AnsiToUnicode(const char* text);  // null gives the empty text
UnicodeString AnsiToUnicode(const char* text, std::size_t length);
// AnsiToUnicode(first) + separator + AnsiToUnicode(last), for an ASCII separator.
UnicodeString AnsiToUnicodeJoined(const char* first, char separator, const char* last);
UnicodeString AnsiToUnicodeJoined(std::string_view first, char separator, std::string_view last);
