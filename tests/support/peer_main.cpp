// zel-test-peer DATABASE: runs the lines read from standard input against
// DATABASE, one answer line each (see ChildProcess.h).
#include <sqlite3.h>
#include <unistd.h>
#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#endif

#include <cstdio>
#include <iostream>
#include <string>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: zel-test-peer DATABASE\n");
        return 2;
    }
#if defined(_WIN32)
    // Answer lines end in "\n" alone, as on POSIX (no text-mode translation).
    _setmode(_fileno(stdout), _O_BINARY);
#endif
    sqlite3* db = nullptr;
    if (sqlite3_open(argv[1], &db) != SQLITE_OK) {
        std::printf("error: %s\n", sqlite3_errmsg(db));
        return 1;
    }
    sqlite3_busy_timeout(db, 60000);
    std::string line;
    while (std::getline(std::cin, line)) {
        if (line == "exit") _exit(0);
        if (line.rfind("sleep ", 0) == 0) {
            usleep(static_cast<useconds_t>(std::stoul(line.substr(6)) * 1000));
            std::printf("ok\n");
        } else {
            char* error = nullptr;
            if (sqlite3_exec(db, line.c_str(), nullptr, nullptr, &error) == SQLITE_OK) {
                std::printf("ok\n");
            } else {
                std::printf("error: %s\n", error ? error : "?");
            }
            sqlite3_free(error);
        }
        std::fflush(stdout);
    }
    sqlite3_close(db);
    return 0;
}
