/*
** zel-sqlite3 on Windows: where SQLite's shell meets the system's text
** (ShellConsole.c). The shell's text is UTF-8 throughout; ShellRename.h routes
** its output, its console input and its file opening through these.
**
** The rule, for every stream of the shell:
** - a console shows every character: the shell writes to it in UTF-16
**   (WriteConsoleW) and reads typed lines in UTF-16 (ReadConsoleW), whatever
**   the console's code page;
** - a pipe or a file gets, and gives, UTF-8 bytes unchanged. That is what the
**   shell reads back (.read, a dump piped into another shell) and what SQLite
**   stores: a code page between them would lose every character outside it.
**   (zel-unlocker-cli writes its text for people in the ANSI code page, and
**   its JSON in UTF-8: the shell's output is SQL and data, like the JSON.)
** - file names are UTF-8 and reach the system in UTF-16.
*/
#pragma once

#include <stdarg.h>
#include <stddef.h>
#include <stdio.h>

int zelShellFputs(const char* text, FILE* stream);
int zelShellFputc(int c, FILE* stream);
size_t zelShellFwrite(const void* data, size_t size, size_t count, FILE* stream);
int zelShellVfprintf(FILE* stream, const char* format, va_list arguments);
int zelShellFprintf(FILE* stream, const char* format, ...);
int zelShellPrintf(const char* format, ...);
char* zelShellFgets(char* buffer, int size, FILE* stream);
FILE* zelShellFopen(const char* name, const char* mode);

/* The text for the console as the shell hands it on: its UTF-8 unchanged (the
** console writer above decodes it), in memory from sqlite3_malloc. */
char* zelShellConsoleText(const char* text, int unused);
