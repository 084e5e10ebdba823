/*
** Read by SQLite's shell.c ahead of its own code (SQLITE_CUSTOM_INCLUDE),
** before it includes sqlite3.h and the line editor's header:
** - the shell's main() becomes zelShellMain(), which ShellMain.c calls;
** - every statement the shell prepares passes zelShellPrepare (ShellKeys.c),
**   which warns about a pass phrase longer than the key derivation uses;
** - every line the line editor would add to the history passes
**   zelShellAddHistory (ShellKeys.c), which keeps statements with keys out
**   of it;
** - every backup the shell begins (.backup, .save, .restore) passes
**   zelShellBackupInit (ShellKeys.c), which warns before an encrypted
**   database is copied into a plain file.
** The names are replaced before the headers declare them, so the headers
** declare the replacements with the originals' types.
**
** On Windows the shell's text also passes ShellConsole.c (the rule is in
** ShellConsole.h): its output to the standard streams, the lines typed into
** a console, the files it opens by name, and the code page conversions it
** would make for a console, which are not made (the text stays UTF-8 up to
** the console writer). The C library's header is read first, with the
** shell's own large-file setting, so that it declares the originals, which
** ShellConsole.c calls.
*/
#define main zelShellMain
#define sqlite3_prepare_v2 zelShellPrepare
#define add_history zelShellAddHistory
#define sqlite3_backup_init zelShellBackupInit

#if defined(_WIN32)
#ifndef _FILE_OFFSET_BITS
#define _FILE_OFFSET_BITS 64
#endif
#include "ShellConsole.h"
#define fputs zelShellFputs
#define fputc zelShellFputc
#define putc zelShellFputc
#define fwrite zelShellFwrite
#define vfprintf zelShellVfprintf
#define fprintf zelShellFprintf
#define printf zelShellPrintf
#define fgets zelShellFgets
#define fopen zelShellFopen
#define sqlite3_win32_utf8_to_mbcs_v2 zelShellConsoleText
#define sqlite3_win32_mbcs_to_utf8_v2 zelShellConsoleText
#endif
