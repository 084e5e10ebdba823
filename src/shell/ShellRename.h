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
*/
#define main zelShellMain
#define sqlite3_prepare_v2 zelShellPrepare
#define add_history zelShellAddHistory
#define sqlite3_backup_init zelShellBackupInit
