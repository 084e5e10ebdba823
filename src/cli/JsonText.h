// Pieces of JSON text (RFC 8259), always UTF-8 whatever the locale, so that any
// stored text, also one with invalid bytes or stray surrogates, gives a document
// that every JSON reader accepts.
#pragma once

#include <string>

#include "vcl/SysUtils.h"

// Appends `text` as a JSON string: quoted; '"', '\\', control characters
// (C0, DEL, C1) and the line and paragraph separators U+2028/U+2029 escaped;
// every other character as UTF-8; an unpaired surrogate as U+FFFD.
void AppendJsonString(std::string& out, const UnicodeString& text);

// Appends the shortest number text that reads back as exactly `value`; "null"
// for NaN and the infinities, which JSON cannot hold.
void AppendJsonNumber(std::string& out, double value);
