// zel-unlocker: the desktop tool. Failures of its work are shown to the user in
// message boxes and it exits with 0. Its command line: an optional DATABASE,
// opened as if "Open" were pressed, and --key-file FILE for encrypted ones.
// "--version" and "--help" are answered on standard output without a window,
// so that they work without a display too; a wrong command line is one line
// on standard error and exit status 2, also without a window.
#include <QTimer>

#include <cstdio>

#include "Fmain/Fmain.h"
#include "Fmain/StartArguments.h"
#include "Fmain/StartUp.h"
#include "vcl/SecureMemory.h"

#ifndef ZEL_VERSION
#define ZEL_VERSION "unknown"
#endif

namespace {

constexpr char kHelp[] =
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
    "                   phrase count.\n"
    "  --help           print this help and exit\n"
    "  --version        print the version and exit\n"
    "\n"
    "See zel-unlocker(1); zel-unlocker-cli does the same from a terminal.\n";

constexpr int kExitUsage = 2;

}  // namespace

int main(int argc, char** argv) {
    // No core dump, and no reading of this process by others, while a key is
    // held (a typed key, a key file's, the layer's remembered one).
    KeepCoreDumpsFreeOfSecrets();
    const TStartArguments arguments = ParseStartArguments(argc, argv);
    switch (arguments.What) {
        case TStartArguments::Version:
            std::fputs("zel-unlocker " ZEL_VERSION "\n", stdout);
            return 0;
        case TStartArguments::Help:
            std::fputs(kHelp, stdout);
            return 0;
        case TStartArguments::UsageError:
            std::fprintf(stderr, "%s\n", StartUsageLine(arguments.Error).toLocal8Bit().constData());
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
