// The distribution's sqlite3 shell, an independent client: it must read the
// project's plain files and must not read its encrypted ones.
#pragma once

#include <cstdio>
#include <string>

// Runs `sql` on the file at `path` with the stock shell; answers its output
// and error output together.
inline std::string StockShell(const std::string& path, const std::string& sql) {
    const std::string command = "sqlite3 '" + path + "' '" + sql + "' 2>&1";
    std::string output;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char chunk[256];
        while (std::fgets(chunk, sizeof chunk, pipe) != nullptr) output += chunk;
        pclose(pipe);
    }
    return output;
}

// True when the stock shell refuses the file as not a database.
inline bool StockShellRefuses(const std::string& path) {
    return StockShell(path, "SELECT count(*) FROM sqlite_master;").find("not a database") !=
           std::string::npos;
}
