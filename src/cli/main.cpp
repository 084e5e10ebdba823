// zel-unlocker-cli: the command-line companion of ZEL Tarvo Unlocker.
#include <clocale>
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "cli/CliArguments.h"
#include "cli/CliRunner.h"
#include "cli/LocaleText.h"
#include "vcl/Dialogs.h"
#include "vcl/SecureMemory.h"

#ifndef ZEL_VERSION
#define ZEL_VERSION "unknown"
#endif

namespace {

int RunProgram(int argc, char** argv) {
    // No core dump, and no reading of this process by others, while the key
    // of a key file is held.
    KeepCoreDumpsFreeOfSecrets();
    // Names are decoded, and text is printed, in the locale's code set; bytes
    // that are not valid in it are kept, so that --json can give them back.
    std::setlocale(LC_ALL, "");
    SetKeepInvalidBytes(true);
    InitAnsiCodeSet();
    // The controller's messages, which the window shows in a message box.
    SetMessageBoxHandler([](const UnicodeString& text) { PrintError(text); });

    const CliParseResult parsed = ParseArguments(argc, argv);
    int status = kExitFailure;
    switch (parsed.What) {
        case CliParseResult::Help:
            std::fputs(HelpText().toUtf8().constData(), stdout);  // ASCII only
            status = kExitSuccess;
            break;
        case CliParseResult::Version:
            std::fputs("zel-unlocker-cli " ZEL_VERSION "\n", stdout);
            status = kExitSuccess;
            break;
        case CliParseResult::UsageError:
            PrintError(parsed.Error);
            PrintError(QStringLiteral("Try 'zel-unlocker-cli --help' for more information."));
            return kExitUsage;
        case CliParseResult::Run:
            try {
                status = RunRequest(parsed.Request);
            } catch (const std::exception& error) {
                PrintError(QString::fromUtf8(error.what()));
                status = kExitFailure;
            }
            break;
    }
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        PrintError(QStringLiteral("cannot write to standard output"));
        return kExitFailure;
    }
    return status;
}

}  // namespace

#if defined(_WIN32)
// The wide entry point: the command line as Windows keeps it, in UTF-16,
// handed on as UTF-8 (see ArgumentText), so no name outside the ANSI code
// page is lost.
int wmain(int argc, wchar_t** wideArgv) {
    std::vector<std::string> words;
    for (int i = 0; i < argc; ++i) {
        words.push_back(QString::fromWCharArray(wideArgv[i]).toUtf8().toStdString());
    }
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    return RunProgram(argc, argv.data());
}
#else
int main(int argc, char** argv) {
    return RunProgram(argc, argv);
}
#endif
