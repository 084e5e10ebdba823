// The unpatched engine's shell, an independent client: it must read the
// project's plain files and must not read its encrypted ones. On Linux it is
// the distribution's sqlite3; on Windows, which has none, the tests' own build
// of SQLite's shell from the same source without the project's patches.
#pragma once

#include <string>

#include "support/Subprocess.h"

// Runs `sql` on the file at `path` with the stock shell; answers its output
// and error output together, with lines ending in "\n" on every platform.
inline std::string StockShell(const std::string& path, const std::string& sql) {
    SubprocessOptions options;
#if defined(ZEL_STOCK_SHELL)
    options.Argv = {ZEL_STOCK_SHELL, path, sql};
#else
    options.Argv = {"sqlite3", path, sql};
    options.SearchPath = true;
#endif
    options.In = ChildStream::Null;
    options.Out = ChildStream::Pipe;
    options.Err = ChildStream::Pipe;
    const SubprocessResult result = RunSubprocess(options);
    std::string output;
    for (const char c : result.Out + result.Err) {
        if (c != '\r') output += c;
    }
    return output;
}

// True when the stock shell refuses the file as not a database.
inline bool StockShellRefuses(const std::string& path) {
    return StockShell(path, "SELECT count(*) FROM sqlite_master;").find("not a database") !=
           std::string::npos;
}
