#include "support/TestLocale.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <vector>

extern char** environ;

namespace {

// Runs `argv` (looked up on PATH), its output discarded; its exit status, or
// -1 when it could not be started.
int RunQuietly(std::vector<std::string> argv) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::vector<char*> words;
    for (std::string& word : argv) words.push_back(word.data());
    words.push_back(nullptr);
    pid_t pid = -1;
    const int rc = posix_spawnp(&pid, words[0], &actions, nullptr, words.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return -1;
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

}  // namespace

GeneratedLocale GenerateLocale(const std::string& source, const std::string& charmap) {
    namespace fs = std::filesystem;
    GeneratedLocale locale;
    locale.Name = source + "." + charmap;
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
