// zel-unlocker: the desktop tool. Its work takes no command-line argument and
// always exits with 0; failures are shown to the user in message boxes. Only
// "--version" or "--help" as the one argument is answered, on standard output
// and without a window, so that it works without a display too.
#include <cstdio>
#include <cstring>

#include "Fmain/Fmain.h"
#include "Fmain/StartUp.h"

#ifndef ZEL_VERSION
#define ZEL_VERSION "unknown"
#endif

namespace {

constexpr char kHelp[] =
    "Usage: zel-unlocker\n"
    "\n"
    "Opens the ZEL Tarvo Unlocker window: choose a ZEL Tarvo product database\n"
    "(.s3db), see its person locks and logged-in users, tick the stale ones and\n"
    "remove them. Other arguments are ignored.\n"
    "\n"
    "  --help     print this help and exit\n"
    "  --version  print the version and exit\n"
    "\n"
    "See zel-unlocker(1); zel-unlocker-cli does the same from a terminal.\n";

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        std::fputs("zel-unlocker " ZEL_VERSION "\n", stdout);
        return 0;
    }
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        std::fputs(kHelp, stdout);
        return 0;
    }
    const int exitCode = StartUp(MainForm);
    // The platform's shutdown: the main window is destroyed (closing any open
    // database), then the window system.
    Application->Finalize();
    return exitCode;
}
