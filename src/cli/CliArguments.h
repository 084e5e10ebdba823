// The command line of zel-unlocker-cli, read into a request. Reading never
// touches a file: whether the database exists is the runner's question.
#pragma once

#include <QStringList>

#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

#include "vcl/SysUtils.h"

// Exit statuses of the program.
constexpr int kExitSuccess = 0;
constexpr int kExitFailure = 1;  // the database could not be read or changed
constexpr int kExitUsage = 2;    // the command line was wrong; nothing was opened

enum class CliCommand { Locks, Logins, RemoveLocks, RemoveLogins, CheckLocking };

struct CliRequest {
    CliCommand Command = CliCommand::Locks;
    UnicodeString Database;                // the path as given (file names are UTF-8 to Qt)
    std::vector<std::int64_t> LockIds;     // remove-locks: the IDs named
    QStringList UserNames;                 // remove-logins: the names, decoded like stored names
    bool Json = false;                     // print records as a JSON array
    bool DryRun = false;                   // removals: print what would go, change nothing
    std::optional<double> OlderThanDays;   // removals: select by age instead of by key
    UnicodeString OlderThanText;           // the duration as given, for messages
    std::optional<UnicodeString> KeyFile;  // the file holding the database's key
    // The bound of the whole command (--timeout; 0: no waiting for a lock);
    // none: the command's lock waits add up to at most one wait of the layer.
    std::optional<std::chrono::milliseconds> Timeout;
    UnicodeString TimeoutText;  // the duration as given, for messages
};

struct CliParseResult {
    enum Outcome { Run, Help, Version, UsageError };
    Outcome What = UsageError;
    CliRequest Request;   // valid when What is Run
    UnicodeString Error;  // the reason when What is UsageError
};

// Reads argv[1..argc-1]. Options may stand anywhere after the program name;
// "--" ends them, so later words are taken as they are (a user name may begin
// with '-'). "-h"/"--help" and "--version" win over everything else.
CliParseResult ParseArguments(int argc, const char* const* argv);

// Reads a duration: a whole number followed by s, m, h, d or w (seconds,
// minutes, hours, days, weeks), such as "90m", "12h", "3d". Answers days, or
// nothing when the text is not such a duration.
std::optional<double> ParseDuration(const std::string& text);

// Reads the DURATION of --timeout: a duration as ParseDuration reads it, or
// "0" (no waiting at all for another program's lock).
std::optional<std::chrono::milliseconds> ParseTimeout(const std::string& text);

// The text of --help.
UnicodeString HelpText();
