// Runs the real zel-unlocker-cli as a child process and collects what it
// printed and how it ended.
#pragma once

#include <string>
#include <vector>

struct CliResult {
    int ExitCode = -1;    // -1 when the program did not end normally (signal, timeout)
    std::string Out;      // standard output, bytes as written
    std::string Err;      // standard error, bytes as written
    double Seconds = 0;   // from the start to the end, wall-clock
    long PeakRssKb = -1;  // the program's peak resident memory (POSIX); -1: not known
};

// Runs the program with `args`; `locale` (such as "C.UTF-8" or "C") is set as
// LC_ALL for the child, and `locpath`, when not empty, as LOCPATH (where a
// generated locale lives). Gives up and kills it after 60 s.
CliResult RunCli(const std::vector<std::string>& args, const std::string& locale = "C.UTF-8",
                 const std::string& locpath = "");

// The same, under LC_ALL=C.UTF-8, with `input` written to its standard input
// (which is then closed).
CliResult RunCliWithInput(const std::vector<std::string>& args, const std::string& input);

// RunCli (UTF-8 locale) with `prefix` before the program: a program found on
// PATH that runs the rest of the command line, such as setpriv.
CliResult RunCliThrough(const std::vector<std::string>& prefix,
                        const std::vector<std::string>& args);

// The bytes the program writes for the UTF-8 text `utf8` to a pipe or file:
// the same bytes under the tests' UTF-8 and C locales; on Windows the ANSI
// code page's, a character it lacks written as '?'.
std::string AsWritten(const std::string& utf8);
