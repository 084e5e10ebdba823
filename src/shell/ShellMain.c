/*
** zel-sqlite3: SQLite's own shell on the project's engine. The shell's main()
** is renamed (ShellRename.h); this one answers "--version" (or the shell's
** "-version"), wherever it stands, with the program's version and the
** engine's, adds the key statements to the shell's "-help" ("--help"), and
** hands every command line to the shell unchanged.
*/
#include <sqlite3.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "ShellKeys.h"

int zelShellMain(int argc, char** argv);

int main(int argc, char** argv) {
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
