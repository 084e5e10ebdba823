// Locales the system may not have installed, generated for the tests with
// localedef from Debian's locale sources (package locales) into a folder of
// the build, which LOCPATH then names for a child process. Needs no root.
#pragma once

#include <string>

struct GeneratedLocale {
    std::string Name;     // for LC_ALL, such as "ja_JP.EUC-JP"
    std::string LocPath;  // for LOCPATH; empty when the locale could not be made
    std::string Why;      // why it could not, for the test's skip message
};

// The locale `source` (such as "ja_JP") in the code set `charmap` (such as
// "EUC-JP"). Made once per build folder and kept for later runs; several test
// programs may ask at the same time.
GeneratedLocale GenerateLocale(const std::string& source, const std::string& charmap);
