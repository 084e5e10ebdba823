/*
** zel-sqlite3's text on Windows (ShellConsole.h).
*/
#include "ShellConsole.h"

#include <io.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <string.h>
#include <windows.h>

/* ---- the console ---------------------------------------------------------- */

/* Standard input, output and error, each either a console or not, seen once;
** output waits here for the rest of a character split over two calls. */
typedef struct Console {
    int Checked;
    HANDLE Handle; /* NULL when the stream is no console */
    char Pending[4];
    int PendingBytes;
} Console;

static Console Consoles[3];

static Console* ConsoleOf(FILE* stream) {
    const int fd = _fileno(stream);
    Console* console;
    if (fd < 0 || fd > 2) return NULL;
    console = &Consoles[fd];
    if (!console->Checked) {
        const HANDLE handle = (HANDLE)_get_osfhandle(fd);
        DWORD mode;
        console->Handle =
            handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode) ? handle : NULL;
        console->Checked = 1;
    }
    return console->Handle != NULL ? console : NULL;
}

/* The length of the UTF-8 sequence that `lead` starts (1 for a byte that
** starts none: it is shown as a replacement character). */
static int SequenceBytes(unsigned char lead) {
    if (lead >= 0xF0 && lead < 0xF8) return 4;
    if (lead >= 0xE0) return lead < 0xF0 ? 3 : 1;
    if (lead >= 0xC0) return 2;
    return 1;
}

/* How many of the `length` bytes at `text` end with a whole character. */
static size_t WholeCharacters(const char* text, size_t length) {
    int back;
    for (back = 1; back <= 3 && back <= (int)length; back++) {
        const unsigned char byte = (unsigned char)text[length - back];
        if ((byte & 0xC0) != 0x80) return SequenceBytes(byte) > back ? length - back : length;
    }
    return length;
}

static int WriteWide(HANDLE handle, const char* text, size_t length) {
    int wideLength;
    wchar_t* wide;
    const wchar_t* at;
    if (length == 0) return 1;
    wideLength = MultiByteToWideChar(CP_UTF8, 0, text, (int)length, NULL, 0);
    if (wideLength <= 0) return 0;
    wide = malloc(sizeof(wchar_t) * (size_t)wideLength);
    if (wide == NULL) return 0;
    MultiByteToWideChar(CP_UTF8, 0, text, (int)length, wide, wideLength);
    for (at = wide; wideLength > 0;) {
        DWORD written = 0;
        if (!WriteConsoleW(handle, at, (DWORD)wideLength, &written, NULL) || written == 0) {
            free(wide);
            return 0;
        }
        at += written;
        wideLength -= (int)written;
    }
    free(wide);
    return 1;
}

/* Writes UTF-8 to the console in UTF-16; what the C library holds for the
** stream goes first, so the order of the output stays. */
static int WriteToConsole(Console* console, FILE* stream, const char* text, size_t length) {
    char* joined;
    size_t total, whole;
    int ok;
    fflush(stream);
    total = (size_t)console->PendingBytes + length;
    joined = malloc(total + 1);
    if (joined == NULL) return 0;
    memcpy(joined, console->Pending, (size_t)console->PendingBytes);
    memcpy(joined + console->PendingBytes, text, length);
    whole = WholeCharacters(joined, total);
    ok = WriteWide(console->Handle, joined, whole);
    console->PendingBytes = (int)(total - whole);
    memcpy(console->Pending, joined + whole, total - whole);
    free(joined);
    return ok;
}

/* ---- the shell's output -------------------------------------------------- */

int zelShellFputs(const char* text, FILE* stream) {
    Console* console = ConsoleOf(stream);
    if (console == NULL) return fputs(text, stream);
    return WriteToConsole(console, stream, text, strlen(text)) ? 0 : EOF;
}

int zelShellFputc(int c, FILE* stream) {
    Console* console = ConsoleOf(stream);
    const char byte = (char)c;
    if (console == NULL) return fputc(c, stream);
    return WriteToConsole(console, stream, &byte, 1) ? (unsigned char)byte : EOF;
}

size_t zelShellFwrite(const void* data, size_t size, size_t count, FILE* stream) {
    Console* console = ConsoleOf(stream);
    if (console == NULL) return fwrite(data, size, count, stream);
    return size == 0 || WriteToConsole(console, stream, data, size * count) ? count : 0;
}

int zelShellVfprintf(FILE* stream, const char* format, va_list arguments) {
    Console* console = ConsoleOf(stream);
    va_list measure;
    char* text;
    int length;
    if (console == NULL) return vfprintf(stream, format, arguments);
    va_copy(measure, arguments);
    length = vsnprintf(NULL, 0, format, measure);
    va_end(measure);
    if (length < 0) return length;
    text = malloc((size_t)length + 1);
    if (text == NULL) return -1;
    vsnprintf(text, (size_t)length + 1, format, arguments);
    length = WriteToConsole(console, stream, text, (size_t)length) ? length : -1;
    free(text);
    return length;
}

int zelShellFprintf(FILE* stream, const char* format, ...) {
    va_list arguments;
    int length;
    va_start(arguments, format);
    length = zelShellVfprintf(stream, format, arguments);
    va_end(arguments);
    return length;
}

int zelShellPrintf(const char* format, ...) {
    va_list arguments;
    int length;
    va_start(arguments, format);
    length = zelShellVfprintf(stdout, format, arguments);
    va_end(arguments);
    return length;
}

char* zelShellConsoleText(const char* text, int unused) {
    (void)unused;
    return sqlite3_mprintf("%s", text);
}

/* ---- typed lines ----------------------------------------------------------- */

/* A line typed into the console, in UTF-8, handed out as fgets would. */
static char* TypedLine;
static size_t TypedBytes;
static size_t TypedTaken;

static int ReadTypedLine(HANDLE handle) {
    wchar_t wide[1024];
    char* line = NULL;
    size_t bytes = 0;
    for (;;) {
        DWORD read = 0;
        int length;
        char* longer;
        if (!ReadConsoleW(handle, wide, (DWORD)(sizeof wide / sizeof wide[0]), &read, NULL) ||
            read == 0) {
            break;
        }
        length = WideCharToMultiByte(CP_UTF8, 0, wide, (int)read, NULL, 0, NULL, NULL);
        longer = realloc(line, bytes + (size_t)length + 1);
        if (longer == NULL) break;
        line = longer;
        WideCharToMultiByte(CP_UTF8, 0, wide, (int)read, line + bytes, length, NULL, NULL);
        bytes += (size_t)length;
        if (wide[read - 1] == L'\n') break;
    }
    /* Ctrl-Z at the start of a line ends the input, as in a console's fgets. */
    if (line != NULL && bytes > 0 && line[0] == 0x1A) bytes = 0;
    /* The console ends a line with CR LF; the shell reads LF. */
    if (bytes >= 2 && line[bytes - 2] == '\r' && line[bytes - 1] == '\n') {
        line[bytes - 2] = '\n';
        bytes--;
    }
    free(TypedLine);
    TypedLine = line;
    TypedBytes = bytes;
    TypedTaken = 0;
    return bytes > 0;
}

char* zelShellFgets(char* buffer, int size, FILE* stream) {
    Console* console = stream == stdin ? ConsoleOf(stream) : NULL;
    size_t n = 0;
    if (console == NULL) return fgets(buffer, size, stream);
    if (size <= 0) return NULL;
    if (TypedTaken == TypedBytes && !ReadTypedLine(console->Handle)) return NULL;
    while (n + 1 < (size_t)size && TypedTaken < TypedBytes) {
        const char c = TypedLine[TypedTaken++];
        buffer[n++] = c;
        if (c == '\n') break;
    }
    buffer[n] = '\0';
    return buffer;
}

/* ---- file names ------------------------------------------------------------ */

static wchar_t* Wide(const char* text) {
    const int length = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text, -1, NULL, 0);
    wchar_t* wide;
    if (length <= 0) return NULL;
    wide = malloc(sizeof(wchar_t) * (size_t)length);
    if (wide != NULL) MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text, -1, wide, length);
    return wide;
}

FILE* zelShellFopen(const char* name, const char* mode) {
    wchar_t* wideName = Wide(name);
    wchar_t* wideMode = Wide(mode);
    FILE* file;
    /* A name that is no UTF-8 is taken as the system takes 8-bit names. */
    if (wideName == NULL || wideMode == NULL) {
        file = fopen(name, mode);
    } else {
        file = _wfopen(wideName, wideMode);
    }
    free(wideName);
    free(wideMode);
    return file;
}
