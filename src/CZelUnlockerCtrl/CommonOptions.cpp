#include "CZelUnlockerCtrl/CommonOptions.h"

#include <string_view>

TCommonWord ScanCommonWord(int argc, const char* const* argv, int& index, bool optionsEnded) {
    constexpr std::string_view kKeyFileEquals = "--key-file=";
    TCommonWord word;
    const std::string text = argv[index];
#if defined(_WIN32)
    // As the system's own commands do, "/?" asks for the help (no file on
    // Windows can be named so).
    if (!optionsEnded && text == "/?") {
        word.What = TCommonWord::Help;
        return word;
    }
#endif
    if (optionsEnded || text == "-" || text.empty() || text[0] != '-') {
        word.What = TCommonWord::Operand;
        word.Value = text;
    } else if (text == "--") {
        word.What = TCommonWord::EndOfOptions;
    } else if (text == "-h" || text == "--help") {
        word.What = TCommonWord::Help;
    } else if (text == "--version") {
        word.What = TCommonWord::Version;
    } else if (text == "--key-file") {
        if (index + 1 < argc) {
            word.What = TCommonWord::KeyFile;
            word.Value = argv[++index];
        } else {
            word.What = TCommonWord::KeyFileMissing;
        }
    } else if (text.starts_with(kKeyFileEquals)) {
        word.What = TCommonWord::KeyFile;
        word.Value = text.substr(kKeyFileEquals.size());
    } else {
        word.What = TCommonWord::Other;
        word.Value = text;
    }
    return word;
}

UnicodeString KeyFileMissingText() {
    return QStringLiteral(
        "--key-file needs a FILE that holds the key, or - for the standard input (the key "
        "itself is never given on the command line)");
}
