/*
 * Reads the command line in one left-to-right pass that only notes what it meets; the outcome is
 * chosen after the loop, so a --help that follows a faulty word still wins.
 */
#include "Fmain/StartArguments.h"

#include <QFile>

#include <string>

namespace {

// File names the way Qt and the engine hand them to the system.
UnicodeString FileNameText(const std::string& word) {
    return QFile::decodeName(QByteArray::fromStdString(word));
}

}  // namespace

TStartArguments ParseStartArguments(int argc, const char* const* argv) {
    TStartArguments result;
    bool help = false;
    bool version = false;
    bool optionsEnded = false;
    std::optional<UnicodeString> firstError;
    auto fail = [&firstError](const UnicodeString& error) {
        // Later errors are dropped: "a b --bad" reports the second DATABASE, not the option.
        if (!firstError) firstError = error;
    };
    for (int i = 1; i < argc; ++i) {
        const std::string word = argv[i];
        // An empty word and a lone "-" count as DATABASE, as does every word after "--".
        if (optionsEnded || word == "-" || word.empty() || word[0] != '-') {
            if (result.Database) {
                fail(QStringLiteral("more than one DATABASE given"));
            } else {
                result.Database = FileNameText(word);
            }
        } else if (word == "--") {
            optionsEnded = true;
        } else if (word == "-h" || word == "--help") {
            help = true;
        } else if (word == "--version") {
            version = true;
        } else if (word == "--key-file") {
            if (i + 1 < argc) {
                // Takes the next word whatever it looks like, so "--key-file --help" names a file
                // "--help"; a repeated option replaces the earlier file.
                result.KeyFile = FileNameText(argv[++i]);
            } else {
                fail(QStringLiteral("--key-file needs a FILE that holds the key"));
            }
        } else if (word.starts_with("--key-file=")) {
            result.KeyFile = FileNameText(word.substr(std::string("--key-file=").size()));
        } else {
            fail(QStringLiteral("unknown option '%1'").arg(FileNameText(word)));
        }
    }
    if (help) {
        result.What = TStartArguments::Help;
    } else if (version) {
        result.What = TStartArguments::Version;
    } else if (firstError) {
        result.What = TStartArguments::UsageError;
        // Database and KeyFile keep what was read, so callers must check What first.
        result.Error = *firstError;
    }
    return result;
}

UnicodeString StartUsageLine(const UnicodeString& error) {
    return QStringLiteral("zel-unlocker: %1 (usage: zel-unlocker [--key-file FILE] [DATABASE])")
        .arg(error);
}
