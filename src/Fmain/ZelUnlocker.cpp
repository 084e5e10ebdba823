// zel-unlocker: the desktop tool. Reads no command-line argument and always
// exits with 0; failures are shown to the user in message boxes.
#include "Fmain/Fmain.h"
#include "Fmain/StartUp.h"

int main() {
    const int exitCode = StartUp(MainForm);
    // The platform's shutdown: the main window is destroyed (closing any open
    // database), then the window system.
    Application->Finalize();
    return exitCode;
}
