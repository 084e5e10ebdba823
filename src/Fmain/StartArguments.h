// The command line of zel-unlocker: [--key-file FILE] [DATABASE]. Reading never
// touches a file; the window opens DATABASE as if "Open" were pressed.
#pragma once

#include <optional>

#include "vcl/SysUtils.h"

struct TStartArguments {
    enum Outcome { Run, Help, Version, UsageError };
    Outcome What = Run;
    std::optional<UnicodeString> Database;  // put into the edit box and opened
    std::optional<UnicodeString> KeyFile;   // the key of encrypted databases
    UnicodeString Error;                    // the reason when What is UsageError
};

// Reads argv[1..argc-1]. "--" ends the options; "-h"/"--help" and "--version"
// win over everything else. More than one DATABASE is a usage error.
TStartArguments ParseStartArguments(int argc, const char* const* argv);

// The one line printed to standard error for a usage error.
UnicodeString StartUsageLine(const UnicodeString& error);
