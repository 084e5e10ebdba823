#include "Fmain/StartArguments.h"

#include <QFile>

#include <string>

#include "CZelUnlockerCtrl/CommonOptions.h"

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
        if (!firstError) firstError = error;
    };
    for (int i = 1; i < argc; ++i) {
        const TCommonWord word = ScanCommonWord(argc, argv, i, optionsEnded);
        switch (word.What) {
            case TCommonWord::Operand:
                if (result.Database) {
                    fail(QStringLiteral("more than one DATABASE given"));
                } else {
                    result.Database = FileNameText(word.Value);
                }
                break;
            case TCommonWord::EndOfOptions:
                optionsEnded = true;
                break;
            case TCommonWord::Help:
                help = true;
                break;
            case TCommonWord::Version:
                version = true;
                break;
            case TCommonWord::KeyFile:
                result.KeyFile = FileNameText(word.Value);
                break;
            case TCommonWord::KeyFileMissing:
                fail(KeyFileMissingText());
                break;
            case TCommonWord::Other:
                fail(QStringLiteral("unknown option '%1'").arg(FileNameText(word.Value)));
                break;
        }
    }
    if (help) {
        result.What = TStartArguments::Help;
    } else if (version) {
        result.What = TStartArguments::Version;
    } else if (firstError) {
        result.What = TStartArguments::UsageError;
        result.Error = *firstError;
    }
    return result;
}

UnicodeString StartUsageLine(const UnicodeString& error) {
    return QStringLiteral("zel-unlocker: %1 (usage: zel-unlocker [--key-file FILE] [DATABASE])")
        .arg(error);
}
