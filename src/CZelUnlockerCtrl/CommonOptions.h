// The options that the window and the command-line companion read alike, in
// one scanner: "--" ends the options; "-h"/"--help" (and "/?" on Windows);
// "--version";
// "--key-file FILE" or "--key-file=FILE" (FILE "-": the standard input). Each
// program reads its own options and operands around it. Reading never touches
// a file.
#pragma once

#include <string>

#include "vcl/SysUtils.h"

struct TCommonWord {
    enum Kind {
        Operand,         // not an option: a database, a command, a name
        EndOfOptions,    // "--": every later word is an operand
        Help,            // "-h", "--help"
        Version,         // "--version"
        KeyFile,         // "--key-file FILE"
        KeyFileMissing,  // "--key-file" as the last word
        Other,           // an option the program reads itself, or none it knows
    };
    Kind What = Other;
    std::string Value;  // Operand: the word; KeyFile: FILE; Other: the option
};

// Reads argv[index], and for "--key-file FILE" the word after it too, moving
// `index` on to that word. After "--" (`optionsEnded`) every word is an
// operand; so are "-" and the words that do not begin with '-'.
TCommonWord ScanCommonWord(int argc, const char* const* argv, int& index, bool optionsEnded);

// The message for KeyFileMissing.
UnicodeString KeyFileMissingText();
