// The Windows side of the stand-in's text rules and of the command line:
// 8-bit text follows the ANSI code page (GetACP), the time separator the
// user's locale, and file names given on the command line (the database, the
// key file) reach the system in UTF-16, whatever the code page holds.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <windows.h>

#include <string>

#include "CZelUnlockerCtrl/CommonOptions.h"
#include "CZelUnlockerCtrl/ProductSchema.h"
#include "cli/CliProcess.h"
#include "engine/EngineKeys.h"
#include "support/ProductDb.h"
#include "support/TempDir.h"
#include "vcl/SysUtils.h"

namespace {

QString FromCodePage(UINT codePage, const std::string& bytes) {
    const int n =
        MultiByteToWideChar(codePage, 0, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(codePage, 0, bytes.data(), static_cast<int>(bytes.size()), wide.data(), n);
    return QString::fromStdWString(wide);
}

TEST(WindowsText, EightBitTextFollowsTheAnsiCodePage) {
    const UINT codePage = GetACP();
    ASSERT_EQ(AnsiCodeSet(),
              codePage == CP_UTF8 ? std::string("UTF-8") : "CP" + std::to_string(codePage));
    if (codePage == CP_UTF8) GTEST_SKIP() << "the ANSI code page is UTF-8";
    // Bytes that are no UTF-8: the code page's characters.
    for (const std::string bytes : {"J\xf6rg", "\xc5sa Berg", "caf\xe9", "\x80\xa3\xe4"}) {
        EXPECT_EQ(AnsiToUnicode(bytes.data(), bytes.size()), FromCodePage(codePage, bytes))
            << bytes;
    }
}

TEST(WindowsText, NamesStoredAsUtf8ShowAsTheyWereWritten) {
    // What the product's programs store through the engine's Unicode calls.
    EXPECT_EQ(AnsiToUnicode("J\xc3\xb6rg"), QString::fromUtf8("J\xc3\xb6rg"));
    EXPECT_EQ(AnsiToUnicode("\xc5\x81ukasz \xe6\x9d\xb1"),
              QString::fromUtf8("\xc5\x81ukasz \xe6\x9d\xb1"));
    EXPECT_EQ(AnsiToUnicodeJoined("J\xc3\xb6rg", ' ', "Berg"),
              QString::fromUtf8("J\xc3\xb6rg Berg"));
}

TEST(WindowsText, TimeSeparatorOfTheUsersLocale) {
    wchar_t separator[8] = {};
    ASSERT_GT(GetLocaleInfoEx(LOCALE_NAME_USER_DEFAULT, LOCALE_STIME, separator, 8), 1);
    EXPECT_EQ(FormatSettings().TimeSeparator, QChar(static_cast<char16_t>(separator[0])));
}

// A database and a key file whose names hold characters outside any single
// ANSI code page (Cyrillic and Greek next to Latin-1).
TEST(WindowsCommandLine, FileNamesBeyondTheAnsiCodePage) {
    TempDir dir;
    const std::string folder =
        dir.File("\xd0\xb1\xd0\xb0\xd0\xb7\xd0\xb0 \xce\xb2\xce\xac\xcf\x83\xce\xb7");
    const std::wstring wideFolder = QString::fromStdString(folder).toStdWString();
    ASSERT_TRUE(CreateDirectoryW(wideFolder.c_str(), nullptr));
    const std::string db = folder + "/J\xc3\xb6rg.s3db";
    const std::string keyFile = folder + "/\xd0\xba\xd0\xbb\xd1\x8e\xd1\x87.key";
    {
        // Made through the engine's UTF-16 call, as the window opens files.
        sqlite3* handle = nullptr;
        ASSERT_EQ(sqlite3_open16(QString::fromStdString(db).utf16(), &handle), SQLITE_OK);
        ASSERT_EQ(sqlite3_key(handle, "k\r\n1", 4), SQLITE_OK);
        const std::string sql = std::string(kProductSchema) +
                                "INSERT INTO Persons VALUES (7, 'J\xc3\xb6rg', 'Berg');"
                                "INSERT INTO Locks VALUES (7, 'WS-7', 45000.5);";
        ASSERT_EQ(sqlite3_exec(handle, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK)
            << sqlite3_errmsg(handle);
        sqlite3_close(handle);
    }
    // The key file's bytes as they are: a carriage return and a line feed are
    // part of this key (binary mode, no text translation).
    const std::wstring wideKey = QString::fromStdString(keyFile).toStdWString();
    const HANDLE key = CreateFileW(wideKey.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                   FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(key, INVALID_HANDLE_VALUE);
    DWORD written = 0;
    WriteFile(key, "k\r\n1", 4, &written, nullptr);
    CloseHandle(key);

    const CliResult listed = RunCli({"locks", "--json", "--key-file", keyFile, db});
    EXPECT_EQ(listed.ExitCode, 0) << listed.Err;
    EXPECT_TRUE(listed.Out.find("\"J\xc3\xb6rg Berg\"") != std::string::npos ||
                listed.Out.find("\"J\\u00f6rg Berg\"") != std::string::npos)
        << listed.Out;

    const CliResult checked = RunCli({"check-locking", db});
    EXPECT_EQ(checked.ExitCode, 0) << checked.Err;
}

// The help speaks of Windows: "/?" asks for it, as of the system's own
// commands, and it names the code page, the console, SMB shares and
// opportunistic locks, not the POSIX locale, cron or mount options.
TEST(WindowsWords, HelpForSlashQuestionMarkSpeaksOfWindows) {
    const char* argv[] = {"zel-unlocker", "/?"};
    int index = 1;
    EXPECT_EQ(ScanCommonWord(2, argv, index, false).What, TCommonWord::Help);
    index = 1;
    EXPECT_EQ(ScanCommonWord(2, argv, index, true).What, TCommonWord::Operand);  // after "--"

    const CliResult help = RunCli({"/?"});
    EXPECT_EQ(help.ExitCode, 0) << help.Err;
    EXPECT_TRUE(help.Out.starts_with("Usage: zel-unlocker-cli COMMAND DATABASE")) << help.Out;
    for (const char* word :
         {"ANSI code page", "console window", "SMB share", "opportunistic locks"}) {
        EXPECT_NE(help.Out.find(word), std::string::npos) << word;
    }
    for (const char* word : {"cron", "nobrl", "nolock", "mounted", "locale's code set"}) {
        EXPECT_EQ(help.Out.find(word), std::string::npos) << word;
    }
    EXPECT_EQ(RunCli({"locks", "/?"}).Out, help.Out);
}

// A failure of the system is told in Windows' own words (FormatMessageW), not
// the C runtime's ("No such file or directory").
TEST(WindowsWords, SystemErrorsInWindowsOwnText) {
    wchar_t* text = nullptr;
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_ALLOCATE_BUFFER,
        nullptr, ERROR_FILE_NOT_FOUND, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    ASSERT_GT(length, 0u);
    QString windows = QString::fromWCharArray(text, static_cast<qsizetype>(length)).trimmed();
    LocalFree(text);
    while (windows.endsWith(u'.')) windows.chop(1);
    EXPECT_EQ(SystemErrorText(ERROR_FILE_NOT_FOUND), windows);
    EXPECT_EQ(SystemErrorText(0x7fffffff), "error 2147483647");

    TempDir dir;
    const std::string db = dir.File("a.s3db");
    MakeProductDb(db);
    const std::string missing = dir.File("missing.key");
    const CliResult r = RunCli({"locks", db, "--key-file", missing});
    EXPECT_EQ(r.ExitCode, 1);
    EXPECT_EQ(r.Err, "zel-unlocker-cli: cannot read the key file '" + missing +
                         "': " + windows.toStdString() + "\n");
    EXPECT_EQ(r.Err.find("No such file or directory"), std::string::npos);
}

}  // namespace
