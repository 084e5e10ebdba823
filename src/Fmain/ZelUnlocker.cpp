// zel-unlocker: the desktop tool. Failures of its work are shown to the user in
// message boxes and it exits with 0. Its command line: an optional DATABASE,
// opened as if "Open" were pressed, and --key-file FILE for encrypted ones.
// "--version" and "--help" are answered on standard output without a window,
// so that they work without a display too; a wrong command line is one line
// on standard error and exit status 2, also without a window. On Windows "/?"
// asks for the help too, and a program without a console shows these texts in
// a message box.
#include <QTimer>

#include <cstdio>
#include <string>

#include "Fmain/Fmain.h"
#include "Fmain/StartArguments.h"
#include "Fmain/StartUp.h"
#include "vcl/SecureMemory.h"

// Last: its macros (MessageBox, ...) must not rename the project's names.
#if defined(_WIN32)
#include <windows.h>
#endif

#ifndef ZEL_VERSION
#define ZEL_VERSION "unknown"
#endif

namespace {

#if defined(_WIN32)
constexpr char kHelpOption[] = "  --help, /?       print this help and exit\n";
constexpr char kSeeAlso[] =
    "zel-unlocker-cli.exe does the same from a command prompt (zel-unlocker-cli /?).\n";
#else
constexpr char kHelpOption[] = "  --help           print this help and exit\n";
constexpr char kSeeAlso[] =
    "See zel-unlocker(1); zel-unlocker-cli does the same from a terminal.\n";
#endif

constexpr char kHelpStart[] =
    "Usage: zel-unlocker [--key-file FILE] [DATABASE]\n"
    "\n"
    "Opens the ZEL Tarvo Unlocker window: choose a ZEL Tarvo product database\n"
    "(.s3db), see its person locks and logged-in users, tick the stale ones and\n"
    "remove them. Given DATABASE, the window opens it at once, as if its path\n"
    "had been typed and \"Open\" pressed. An encrypted database asks for its key.\n"
    "\n"
    "  --key-file FILE  open encrypted databases with the key that FILE holds:\n"
    "                   its whole content, byte for byte (a line end at its end\n"
    "                   is part of the key), instead of asking; FILE - is the\n"
    "                   standard input. Only the first 32 bytes of a pass\n"
    "                   phrase count.\n";
constexpr char kHelpEnd[] =
    "  --version        print the version and exit\n"
    "\n";

// Text the program answers without a window. A Windows program without a
// console (started from Explorer, or from a command prompt, which does not
// wait for it) has no standard stream to write to: it shows the text in a
// message box instead.
void Answer(std::FILE* stream, const std::string& text) {
#if defined(_WIN32)
    const HANDLE handle = GetStdHandle(stream == stderr ? STD_ERROR_HANDLE : STD_OUTPUT_HANDLE);
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE) {
        const std::wstring wide = QString::fromLocal8Bit(text.c_str()).toStdWString();
        MessageBoxW(nullptr, wide.c_str(), L"ZEL Tarvo Unlocker",
                    MB_OK | (stream == stderr ? MB_ICONERROR : MB_ICONINFORMATION));
        return;
    }
#endif
    std::fputs(text.c_str(), stream);
}

constexpr int kExitUsage = 2;

}  // namespace

int main(int argc, char** argv) {
    // No core dump, and no reading of this process by others, while a key is
    // held (a typed key, a key file's, the layer's remembered one).
    KeepCoreDumpsFreeOfSecrets();
    const TStartArguments arguments = ParseStartArguments(argc, argv);
    switch (arguments.What) {
        case TStartArguments::Version:
            Answer(stdout, "zel-unlocker " ZEL_VERSION "\n");
            return 0;
        case TStartArguments::Help:
            Answer(stdout, std::string(kHelpStart) + kHelpOption + kHelpEnd + kSeeAlso);
            return 0;
        case TStartArguments::UsageError:
            Answer(stderr, StartUsageLine(arguments.Error).toLocal8Bit().toStdString() + "\n");
            return kExitUsage;
        case TStartArguments::Run:
            break;
    }
    const int exitCode = StartUp<TMainForm>(MainForm, [&arguments](TMainForm& form) {
        if (arguments.KeyFile) form.UseKeyFile(*arguments.KeyFile);
        if (!arguments.Database) return;
        // Once the loop runs and the window is shown, as a press of "Open" is.
        const UnicodeString database = *arguments.Database;
        QTimer::singleShot(0, &form, [&form, database] { form.OpenAtStart(database); });
    });
    // The platform's shutdown: the main window is destroyed (closing any open
    // database), then the window system.
    Application->Finalize();
    return exitCode;
}
