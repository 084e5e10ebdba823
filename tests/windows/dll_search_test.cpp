// The DLL search every program starts with (src/processstart): a DLL named
// without a folder is found in the program's own folder, never in the current
// folder or a folder of PATH, where anyone may leave one with a system DLL's
// name. The DLL used is a copy of the engine's, under a name no system has.
#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <string>

#include "processstart/ProcessStart.h"
#include "support/TempDir.h"

namespace {

namespace fs = std::filesystem;

constexpr wchar_t kProbeName[] = L"zel-planted-probe.dll";

fs::path ProgramFolder() {
    wchar_t path[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, path, MAX_PATH);
    return fs::path(path).parent_path();
}

// Loads the probe by name alone, as a library loads a system DLL; true when
// some folder held it.
bool LoadsByName() {
    const HMODULE module = LoadLibraryW(kProbeName);
    if (module == nullptr) return false;
    FreeLibrary(module);
    return true;
}

class DllSearch : public ::testing::Test {
  protected:
    void SetUp() override {
        engine_ = ProgramFolder() / L"zelsqlite3.dll";
        ASSERT_TRUE(fs::exists(engine_)) << engine_;
        const std::string folder = dir_.Path();
        planted_ = fs::path(std::u8string(folder.begin(), folder.end())) / kProbeName;
        fs::copy_file(engine_, planted_);
        // A real DLL: loaded by its full path, whatever the search rules.
        const HMODULE module = LoadLibraryW(planted_.c_str());
        ASSERT_NE(module, nullptr) << GetLastError();
        FreeLibrary(module);
    }

    TempDir dir_;
    fs::path engine_;
    fs::path planted_;
};

TEST_F(DllSearch, TheRestrictionIsInPlaceFromTheStart) {
    // Taken again: the system answers as it did for the constructor.
    EXPECT_EQ(zelRestrictDllSearch(), 1) << GetLastError();
}

TEST_F(DllSearch, NotFromTheCurrentFolderNorFromPath) {
    wchar_t before[MAX_PATH] = {};
    GetCurrentDirectoryW(MAX_PATH, before);
    ASSERT_TRUE(SetCurrentDirectoryW(planted_.parent_path().c_str()));
    EXPECT_FALSE(LoadsByName()) << "loaded from the current folder";
    SetCurrentDirectoryW(before);

    wchar_t path[32767] = {};
    GetEnvironmentVariableW(L"PATH", path, 32767);
    const std::wstring withPlanted = planted_.parent_path().wstring() + L";" + path;
    ASSERT_TRUE(SetEnvironmentVariableW(L"PATH", withPlanted.c_str()));
    EXPECT_FALSE(LoadsByName()) << "loaded from a folder of PATH";
    SetEnvironmentVariableW(L"PATH", path);
}

TEST_F(DllSearch, FromTheProgramsFolder) {
    const fs::path beside = ProgramFolder() / kProbeName;
    fs::copy_file(engine_, beside, fs::copy_options::overwrite_existing);
    EXPECT_TRUE(LoadsByName());
    fs::remove(beside);
}

}  // namespace
