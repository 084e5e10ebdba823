// What the command-line companion asks of the operating system, one
// implementation per platform: CliPlatformPosix.cpp and CliPlatformWindows.cpp.
#pragma once

#include <cstdio>
#include <string>

#include "vcl/SysUtils.h"

// A command-line word as text. POSIX: bytes in the locale's code set (as
// stored names are read). Windows: UTF-8, which the program's wide entry
// point made of the UTF-16 command line.
UnicodeString ArgumentText(const std::string& word);
// A command-line word that names a file, decoded as the system names files.
UnicodeString ArgumentFileName(const std::string& word);

// `path` in the form the engine's file names take: the bytes the system uses
// on POSIX, UTF-8 on Windows (the engine widens it to UTF-16).
std::string EngineFileName(const UnicodeString& path);

// `text` in `codeSet` (as AnsiCodeSet() names it); a character the code set
// cannot hold becomes '?'.
std::string EncodeForCodeSet(const std::string& codeSet, const UnicodeString& text);

// Writes `line` and a line end to `stream` when it is a console window, which
// takes UTF-16 text whatever its code page (Windows); false when `stream` is
// no such console, and then nothing is written.
bool WriteConsoleLine(std::FILE* stream, const UnicodeString& line);
