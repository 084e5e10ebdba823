#include "support/TempDir.h"

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

#if defined(_WIN32)
// The user's temporary folder (GetTempPath), a new folder with a random name
// in it; forward slashes, which the engine and the C runtime take as well.
TempDir::TempDir() {
    const std::filesystem::path base = std::filesystem::temp_directory_path();
    std::random_device random;
    for (int attempt = 0; attempt < 100 && path_.empty(); ++attempt) {
        const std::filesystem::path candidate = base / ("zel-test-" + std::to_string(random()));
        std::error_code error;
        if (std::filesystem::create_directory(candidate, error)) {
            path_ = candidate.generic_string();
        }
    }
    if (path_.empty()) throw std::runtime_error("no temporary folder could be made");
}
#else
TempDir::TempDir() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern =
        std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/zel-test-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}
#endif

TempDir::~TempDir() {
    std::error_code ignored;
    // Folders a test made unreadable are opened again so they can be removed.
    for (auto it = std::filesystem::recursive_directory_iterator(
             path_, std::filesystem::directory_options::skip_permission_denied, ignored);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ignored)) {
        std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, ignored);
    }
    std::filesystem::remove_all(path_, ignored);
}

namespace {

#if defined(_WIN32)
// Paths are UTF-8 text, as the engine takes them; the system gets them in
// UTF-16 (a narrow path would be read in the ANSI code page).
std::filesystem::path SystemPath(const std::string& path) {
    return std::filesystem::path(std::u8string(path.begin(), path.end()));
}
#else
const std::string& SystemPath(const std::string& path) {
    return path;
}
#endif

}  // namespace

std::string ReadFileBytes(const std::string& path) {
    std::ifstream in(SystemPath(path), std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

void WriteFileBytes(const std::string& path, const std::string& bytes) {
    std::ofstream out(SystemPath(path), std::ios::binary | std::ios::trunc);
    out << bytes;
}

void WriteKeyFile(const std::string& path, const std::string& bytes) {
    WriteFileBytes(path, bytes);
    std::error_code error;
    std::filesystem::permissions(
        SystemPath(path), std::filesystem::perms::owner_read | std::filesystem::perms::owner_write,
        error);
}

bool PathExists(const std::string& path) {
#if defined(_WIN32)
    std::error_code error;
    return std::filesystem::exists(SystemPath(path), error);
#else
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
#endif
}
