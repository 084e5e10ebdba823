// The window tests run on Qt's offscreen platform (set by ctest) inside one
// application object, set up as the program sets it up.
#include <gtest/gtest.h>

#include "vcl/Forms.h"

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    Application->Initialize();
    Application->MainFormOnTaskBar = true;
    Application->Title = QStringLiteral("ZEL Tarvo Unlocker");
    const int result = RUN_ALL_TESTS();
    Application->Finalize();
    return result;
}
