/*
** zel-sqlite3: SQLite's own shell on the project's engine. The shell's main()
** is renamed (ShellRename.h); this one answers "--version" (or the shell's
** "-version"), wherever it stands, with the program's version and the
** engine's, and hands every other command line to the shell unchanged.
*/
#include <sqlite3.h>
#include <stdio.h>
#include <string.h>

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
    return zelShellMain(argc, argv);
}
