// Qt as the Windows programs load it: its DLLs and plugins from the program's
// own folder (where a user may replace them), the windows platform and the
// style plugin loaded from their folders beside it, Qt's paths (qt.conf)
// inside that folder, whatever the current folder is, and the system DLLs
// Qt delay-imports from System32 alone, whatever lies beside the program.
#include <gtest/gtest.h>
#include <windows.h>

#include <QApplication>
#include <QDir>
#include <QLibraryInfo>
#include <QStyle>
#include <QWidget>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "support/Subprocess.h"
#include "support/TempDir.h"

namespace {

namespace fs = std::filesystem;

fs::path ProgramFolder() {
    wchar_t path[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, path, MAX_PATH);
    return fs::path(path).parent_path();
}

// The file a loaded module came from; empty when it is not loaded.
fs::path LoadedFrom(const wchar_t* module) {
    const HMODULE handle = GetModuleHandleW(module);
    if (handle == nullptr) return {};
    wchar_t path[MAX_PATH] = {};
    GetModuleFileNameW(handle, path, MAX_PATH);
    return fs::path(path);
}

bool SameFile(const fs::path& a, const fs::path& b) {
    std::error_code error;
    return !a.empty() && fs::equivalent(a, b, error);
}

class QtRuntime : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        // Started from another folder, as the Start menu or "Open with" may.
        static TempDir elsewhere;
        const std::string folder = elsewhere.Path();
        SetCurrentDirectoryW(fs::path(std::u8string(folder.begin(), folder.end())).c_str());
        static int argc = 1;
        static char name[] = "qt_runtime_test";
        static char* argv[] = {name, nullptr};
        app_ = new QApplication(argc, argv);
    }
    static void TearDownTestSuite() {
        delete app_;
        app_ = nullptr;
    }
    static QApplication* app_;
};
QApplication* QtRuntime::app_ = nullptr;

TEST_F(QtRuntime, TheDllsComeFromTheProgramsFolder) {
    const fs::path folder = ProgramFolder();
    for (const wchar_t* dll : {L"Qt6Core.dll", L"Qt6Gui.dll", L"Qt6Widgets.dll", L"libstdc++-6.dll",
                               L"libgcc_s_seh-1.dll", L"libwinpthread-1.dll"}) {
        SCOPED_TRACE(fs::path(dll).string());
        EXPECT_TRUE(SameFile(LoadedFrom(dll), folder / dll)) << LoadedFrom(dll);
    }
}

TEST_F(QtRuntime, TheWindowsPlatformAndTheStyleComeFromTheirFolders) {
    EXPECT_EQ(QGuiApplication::platformName(), QStringLiteral("windows"));
    const fs::path platform = LoadedFrom(L"qwindows.dll");
    EXPECT_TRUE(SameFile(platform, ProgramFolder() / L"platforms" / L"qwindows.dll")) << platform;

    QWidget window;
    window.show();
    QApplication::processEvents();
    const fs::path style = LoadedFrom(L"qmodernwindowsstyle.dll");
    EXPECT_TRUE(SameFile(style, ProgramFolder() / L"styles" / L"qmodernwindowsstyle.dll"))
        << style << " (style " << QApplication::style()->name().toStdString() << ")";
}

TEST_F(QtRuntime, QtsPathsLieInTheProgramsFolder) {
    const QString folder = QDir::cleanPath(QString::fromStdWString(ProgramFolder().wstring()));
    struct Case {
        const char* name;
        QLibraryInfo::LibraryPath path;
        QString expected;
    };
    const Case kPaths[] = {
        {"prefix", QLibraryInfo::PrefixPath, folder},
        {"plugins", QLibraryInfo::PluginsPath, folder},
    };
    for (const Case& c : kPaths) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(QDir::cleanPath(QLibraryInfo::path(c.path)).toLower(), c.expected.toLower());
    }
    // Every other path Qt may read a file from lies inside the folder too, or
    // is none (Windows has no settings path).
    for (const auto path :
         {QLibraryInfo::DataPath, QLibraryInfo::TranslationsPath, QLibraryInfo::SettingsPath,
          QLibraryInfo::LibrariesPath, QLibraryInfo::QmlImportsPath, QLibraryInfo::ArchDataPath}) {
        const QString value = QDir::cleanPath(QLibraryInfo::path(path)).toLower();
        EXPECT_TRUE(value.isEmpty() || value == folder.toLower() ||
                    value.startsWith(folder.toLower() + u'/'))
            << static_cast<int>(path) << ": " << value.toStdString();
    }
}

// Run by the test below, in a copy of the program's folder that holds a
// planted userenv.dll: Qt finds the home folder through USERENV.dll, which it
// delay-imports; the DLL it gets is System32's.
constexpr char kPlantedChild[] = "ZEL_TEST_PLANTED_CHILD";

TEST(QtSystemDlls, ChildFindsTheHomeFolderThroughSystem32) {
    if (std::getenv(kPlantedChild) == nullptr) GTEST_SKIP() << "run by the next test";
    int argc = 1;
    char name[] = "qt_runtime_test";
    char* argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);
    EXPECT_FALSE(QDir::homePath().isEmpty());
    wchar_t system[MAX_PATH] = {};
    GetSystemDirectoryW(system, MAX_PATH);
    const fs::path userenv = LoadedFrom(L"userenv.dll");
    ASSERT_FALSE(userenv.empty()) << "Qt no longer loads USERENV here: plant another DLL";
    EXPECT_TRUE(SameFile(userenv.parent_path(), fs::path(system))) << userenv;
}

TEST(QtSystemDlls, APlantedSystemDllBesideTheProgramIsNeverLoaded) {
    // The program and every DLL it loads, copied; beside them a userenv.dll
    // that is the engine's DLL (none of USERENV's functions).
    TempDir dir;
    const std::string folderText = dir.Path();
    const fs::path folder = fs::path(std::u8string(folderText.begin(), folderText.end()));
    wchar_t self[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    fs::copy_file(self, folder / fs::path(self).filename());
    for (const auto& entry : fs::directory_iterator(ProgramFolder())) {
        if (entry.path().extension() == L".dll")
            fs::copy_file(entry.path(), folder / entry.path().filename());
    }
    fs::copy_file(ProgramFolder() / L"zelsqlite3.dll", folder / L"userenv.dll");

    const fs::path copy = folder / fs::path(self).filename();
    SetEnvironmentVariableA(kPlantedChild, "1");
    // Under Wine: a DLL beside the program first, as Windows' loader takes a
    // DLL that is not a KnownDLL (Wine's own preference is its built-in one;
    // VERSION would not serve here, as Wine's own DLLs import it).
    char overrides[4096] = {};
    const DWORD had = GetEnvironmentVariableA("WINEDLLOVERRIDES", overrides, sizeof overrides);
    const std::string before(overrides, had < sizeof overrides ? had : 0);
    SetEnvironmentVariableA("WINEDLLOVERRIDES",
                            (before.empty() ? "" : before + ";").append("userenv=n,b").c_str());
    SubprocessOptions options;
    options.Argv = {copy.string(),
                    "--gtest_filter=QtSystemDlls.ChildFindsTheHomeFolderThroughSystem32"};
    options.Out = ChildStream::Pipe;
    options.Err = ChildStream::Pipe;
    Subprocess child(options);
    SetEnvironmentVariableA(kPlantedChild, nullptr);
    SetEnvironmentVariableA("WINEDLLOVERRIDES", had > 0 ? before.c_str() : nullptr);
    ASSERT_TRUE(child.Started());
    const SubprocessResult result = child.Finish(60000);
    EXPECT_EQ(result.ExitCode, 0) << result.Out << result.Err;
    EXPECT_NE(result.Out.find("[  PASSED  ] 1 test"), std::string::npos) << result.Out;
}

}  // namespace
