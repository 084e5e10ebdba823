#include "support/TestLocale.h"

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <utility>
#include <vector>

#include "support/Subprocess.h"

namespace {

// Runs `argv` (looked up on PATH), its output discarded; its exit status, or
// -1 when it could not be started.
int RunQuietly(std::vector<std::string> argv) {
    SubprocessOptions options;
    options.Argv = std::move(argv);
    options.SearchPath = true;
    options.Out = ChildStream::Null;
    options.Err = ChildStream::Null;
    return RunSubprocess(options).ExitCode;
}

}  // namespace

GeneratedLocale GenerateLocale(const std::string& source, const std::string& charmap) {
    namespace fs = std::filesystem;
    GeneratedLocale locale;
    locale.Name = source + "." + charmap;
#if defined(_WIN32)
    locale.Why = "Windows has no POSIX locales (its 8-bit text follows the ANSI code page)";
    return locale;
#endif
    const fs::path folder = ZEL_TEST_LOCALE_DIR;
    const fs::path made = folder / locale.Name;
    std::error_code error;
    if (fs::exists(made / "LC_CTYPE", error)) {
        locale.LocPath = folder.string();
        return locale;
    }
    if (!fs::exists("/usr/share/i18n/locales/" + source, error)) {
        locale.Why = "the locale sources are missing (package locales; scripts/setup installs it)";
        return locale;
    }
    fs::create_directories(folder, error);
    // Made under a name of this process's own, then renamed: a program that
    // asks meanwhile never sees half a locale.
    const fs::path part = folder / ("." + locale.Name + "." + std::to_string(getpid()));
    fs::remove_all(part, error);
    const int status = RunQuietly({"localedef", "-c", "-i", source, "-f", charmap, part.string()});
    if (status < 0) {
        locale.Why = "localedef cannot be run";
    } else if (!fs::exists(part / "LC_CTYPE", error)) {
        locale.Why = "localedef made no locale (exit status " + std::to_string(status) + ")";
    } else {
        fs::rename(part, made, error);  // fails when another program was first
        if (fs::exists(made / "LC_CTYPE", error)) locale.LocPath = folder.string();
    }
    fs::remove_all(part, error);
    return locale;
}
