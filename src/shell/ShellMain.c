/*
** zel-sqlite3: SQLite's own shell on the project's engine. The shell's main()
** is renamed (ShellRename.h); this one answers "--version" (or the shell's
** "-version"), wherever it stands, with the program's version and the
** engine's, adds the key statements to the shell's "-help" ("--help"), and
** hands every command line to the shell unchanged. On Windows the command
** line is read as the system keeps it, in UTF-16, and handed on in UTF-8, the
** shell's text: a database named outside the ANSI code page opens the file
** it names (ShellConsole.h has the rule for the rest of the shell's text).
*/
#include <sqlite3.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "ShellKeys.h"

#if defined(_WIN32)
#include <windows.h>
#endif

int zelShellMain(int argc, char** argv);

static int ShellMain(int argc, char** argv) {
    int i;
    for (i = 1; i < argc; i++) {
        if (strcmp(argv[i], "--version") == 0 || strcmp(argv[i], "-version") == 0) {
            printf("zel-sqlite3 %s (SQLite %s %s, with page encryption)\n", ZEL_VERSION,
                   sqlite3_libversion(), sqlite3_sourceid());
            return 0;
        }
    }
    for (i = 1; i < argc; i++) {
        if (strcmp(argv[i], "--help") == 0 || strcmp(argv[i], "-help") == 0) {
            /* The shell prints its help and exits from inside; the key
            ** statements follow it on the same stream. */
            atexit(zelPrintKeyHelp);
            break;
        }
    }
    return zelShellMain(argc, argv);
}

#if defined(_WIN32)
int wmain(int argc, wchar_t** wideArgv) {
    char** argv = calloc((size_t)argc + 1, sizeof(char*));
    int i;
    if (argv == NULL) return 1;
    for (i = 0; i < argc; i++) {
        const int bytes = WideCharToMultiByte(CP_UTF8, 0, wideArgv[i], -1, NULL, 0, NULL, NULL);
        argv[i] = malloc(bytes > 0 ? (size_t)bytes : 1);
        if (argv[i] == NULL) return 1;
        argv[i][0] = '\0';
        if (bytes > 0) WideCharToMultiByte(CP_UTF8, 0, wideArgv[i], -1, argv[i], bytes, NULL, NULL);
    }
    /* The words live as long as the program: the shell keeps pointers to them. */
    return ShellMain(argc, argv);
}
#else
int main(int argc, char** argv) {
    return ShellMain(argc, argv);
}
#endif
