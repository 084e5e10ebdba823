// The window tests run on Qt's offscreen platform (set by ctest) inside one
// application object, set up as the program sets it up.
#include <gtest/gtest.h>

#include "vcl/Forms.h"

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    // The file dialog matches names with regular expressions, which Qt
    // compiles to machine code (PCRE2's JIT) that valgrind cannot follow: it
    // reports reads of uninitialised memory there. The tests run them
    // interpreted, under valgrind and without.
    qputenv("QT_ENABLE_REGEXP_JIT", "0");
    Application->Initialize();
    Application->MainFormOnTaskBar = true;
    Application->Title = QStringLiteral("ZEL Tarvo Unlocker");
    const int result = RUN_ALL_TESTS();
    Application->Finalize();
    return result;
}
