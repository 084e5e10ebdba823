/*
** Read by SQLite's shell.c ahead of its own code (SQLITE_CUSTOM_INCLUDE): the
** shell's main() becomes zelShellMain(), which ShellMain.c calls.
*/
#define main zelShellMain
