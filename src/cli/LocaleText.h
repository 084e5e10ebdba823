// Text for the terminal. Everything the program prints as text (listings,
// summaries, messages) is made safe to show and then encoded in the locale's
// code set, the same code set 8-bit names are decoded with (AnsiCodeSet()), so a
// name goes back out as the bytes it came in as. JSON is not printed this way:
// it is always UTF-8 (see JsonText.h).
#pragma once

#include <cstdio>
#include <optional>
#include <string>

#include "vcl/SysUtils.h"

// `text` with every control character and every unpaired surrogate replaced by
// U+FFFD, so one record stays on one line and no stored name can drive the
// terminal.
UnicodeString Printable(const UnicodeString& text);

// Printable(text) in the locale's code set; characters the code set cannot hold
// become '?'.
std::string ToLocaleBytes(const UnicodeString& text);

// The bytes a decoded text came from, when it holds bytes that were not valid in
// the code set (see SetKeepInvalidBytes): its characters in the code set and
// each kept byte as itself. Nothing for a text that holds no such byte.
std::optional<std::string> KeptBytesOf(const UnicodeString& text);

// Writes ToLocaleBytes(line) and a line end to `stream`.
void WriteLine(std::FILE* stream, const UnicodeString& line);
