/*
** zel-sqlite3 around keys: the warning for a pass phrase longer than the key
** derivation uses, the warning before a backup writes an encrypted database
** out in plain text, the history that keeps keys out, and the help about keys.
** SQLite's shell reaches these through the names ShellRename.h replaces.
*/
#include "ShellKeys.h"

#include <ctype.h>
#if !defined(_WIN32)
#include <editline/readline.h> /* not on Windows, where the console edits lines */
#endif
#include <sqlite3.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include "engine/KeyPragmaNames.h"

#if defined(_WIN32)
/* Names are UTF-8 here, as all of the shell's text (ShellConsole.h): opened
** and shown through the same calls as the shell's own. */
#include "ShellConsole.h"
#define fopen zelShellFopen
#define fprintf zelShellFprintf
#endif
#if defined(__linux__)
#include <sys/prctl.h>
#endif

int zelShellPrepare(sqlite3* db, const char* sql, int bytes, sqlite3_stmt** statement,
                    const char** tail);
int zelShellAddHistory(const char* line);
sqlite3_backup* zelShellBackupInit(sqlite3* destination, const char* destinationName,
                                   sqlite3* source, const char* sourceName);

static int TextNamesKey(const char* p, const char* end);

/* ---- reading a key pragma ------------------------------------------------ */

static int IsWordChar(char c) {
    return isalnum((unsigned char)c) || c == '_' || (unsigned char)c >= 0x80;
}

/* Skips white space and SQL comments. */
static const char* SkipSpace(const char* p, const char* end) {
    for (;;) {
        while (p < end && isspace((unsigned char)*p)) p++;
        if (end - p >= 2 && p[0] == '-' && p[1] == '-') {
            while (p < end && *p != '\n') p++;
        } else if (end - p >= 2 && p[0] == '/' && p[1] == '*') {
            p += 2;
            while (end - p >= 2 && !(p[0] == '*' && p[1] == '/')) p++;
            p = end - p >= 2 ? p + 2 : end;
        } else {
            return p;
        }
    }
}

/* One token: a quoted string or name (its quotes doubled inside), or a run
** of word characters with an optional sign. *length gets the bytes of its
** value without the quotes; the token's end is returned (p when there is
** none). */
static const char* ReadToken(const char* p, const char* end, size_t* length) {
    const char* q = p;
    *length = 0;
    if (q < end && (*q == '\'' || *q == '"' || *q == '`' || *q == '[')) {
        const char close = *q == '[' ? ']' : *q;
        for (q++; q < end; q++) {
            if (*q == close) {
                if (close != ']' && q + 1 < end && q[1] == close) {
                    q++;
                } else {
                    return q + 1;
                }
            }
            (*length)++;
        }
        return p; /* not closed */
    }
    if (q < end && (*q == '+' || *q == '-')) q++;
    while (q < end && IsWordChar(*q)) q++;
    *length = (size_t)(q - p);
    return q;
}

static int IsNamed(const char* token, size_t length, const char* name) {
    return strlen(name) == length && sqlite3_strnicmp(token, name, (int)length) == 0;
}

int zelReadKeyPragma(const char* sql, const char* end, ZelKeyPragma* pragma) {
    const char* p = SkipSpace(sql, end);
    const char* name;
    size_t length;
    int hex;
    memset(pragma, 0, sizeof(*pragma));
    name = p;
    p = ReadToken(p, end, &length);
    if (!IsNamed(name, length, "pragma")) return 0;
    p = SkipSpace(p, end);
    name = p;
    p = ReadToken(p, end, &length);
    p = SkipSpace(p, end);
    if (p < end && *p == '.') { /* schema.name */
        p = SkipSpace(p + 1, end);
        name = p;
        p = ReadToken(p, end, &length);
        p = SkipSpace(p, end);
    }
    hex = IsNamed(name, length, ZEL_PRAGMA_HEXKEY) || IsNamed(name, length, ZEL_PRAGMA_HEXREKEY);
    pragma->IsKey =
        IsNamed(name, length, ZEL_PRAGMA_KEY) || IsNamed(name, length, ZEL_PRAGMA_HEXKEY);
    pragma->IsRekey =
        IsNamed(name, length, ZEL_PRAGMA_REKEY) || IsNamed(name, length, ZEL_PRAGMA_HEXREKEY);
    if (!pragma->IsKey && !pragma->IsRekey) return 0;
    if (p < end && (*p == '=' || *p == '(')) {
        p = SkipSpace(p + 1, end);
        ReadToken(p, end, &pragma->KeyBytes);
        if (hex) pragma->KeyBytes /= 2;
    }
    return 1;
}

/* ---- core dumps ------------------------------------------------------------- */

static void KeepCoreDumpsFreeOfKeys(void) {
#if defined(__linux__)
    prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
#endif
}

/* ---- the warning ------------------------------------------------------------ */

/* Nonzero when database `schema` of `db` is a file that holds nothing yet, so
** a key given to it is a new one. */
static int IsNewDatabase(sqlite3* db, const char* schema) {
    const char* file = sqlite3_db_filename(db, schema);
    struct stat status;
    if (file == NULL || file[0] == '\0') return 0; /* in memory: no file to keep */
    return stat(file, &status) != 0 || status.st_size == 0;
}

int zelShellPrepare(sqlite3* db, const char* sql, int bytes, sqlite3_stmt** statement,
                    const char** tail) {
    const char* end = NULL;
    const int rc = sqlite3_prepare_v2(db, sql, bytes, statement, &end);
    ZelKeyPragma pragma;
    if (tail != NULL) *tail = end;
    /* From the first statement that gives a key on, the engine holds derived
    ** keys until the shell ends (the shell cannot tell when a connection that
    ** holds one closes): no core dump from then on, and no other process of
    ** the user reads the shell's memory. */
    if (sql != NULL && end != NULL && TextNamesKey(sql, end)) KeepCoreDumpsFreeOfKeys();
    /* The key pragmas act while they are prepared; warn once they have. */
    if (rc == SQLITE_OK && sql != NULL && end != NULL && zelReadKeyPragma(sql, end, &pragma) &&
        pragma.KeyBytes > ZEL_SHELL_KEY_BYTES && (pragma.IsRekey || IsNewDatabase(db, "main"))) {
        fprintf(stderr,
                "warning: the key is %zu bytes long; only its first %d bytes count: any pass "
                "phrase with the same first %d bytes opens this database\n",
                pragma.KeyBytes, ZEL_SHELL_KEY_BYTES, ZEL_SHELL_KEY_BYTES);
    }
    return rc;
}

/* ---- the history ------------------------------------------------------------ */

/* Nonzero when the text [p, end) has a word key, hexkey, rekey or hexrekey. */
static int TextNamesKey(const char* p, const char* end) {
    static const char* const kWords[] = {ZEL_PRAGMA_KEY, ZEL_PRAGMA_HEXKEY, ZEL_PRAGMA_REKEY,
                                         ZEL_PRAGMA_HEXREKEY};
    while (p < end) {
        const char* word;
        size_t i;
        while (p < end && !IsWordChar(*p)) p++;
        word = p;
        while (p < end && IsWordChar(*p)) p++;
        for (i = 0; i < sizeof(kWords) / sizeof(kWords[0]); i++) {
            if (IsNamed(word, (size_t)(p - word), kWords[i])) return 1;
        }
    }
    return 0;
}

int zelLineNamesKey(const char* line) {
    return TextNamesKey(line, line + strlen(line));
}

#if !defined(_WIN32)
/* The statement the lines typed so far belong to: the history judges whole
** statements, as a key may stand on a continuation line ("PRAGMA key=" and
** then "'secret';"). Its text may hold a key, so it is wiped when dropped. */
static char* PendingText = NULL;
static size_t PendingLength = 0;
static int PendingNamesKey = 0;

static void DropPending(void) {
    if (PendingText != NULL) {
        volatile char* p = PendingText;
        size_t i;
        for (i = 0; i < PendingLength; i++) p[i] = 0;
        free(PendingText);
    }
    PendingText = NULL;
    PendingLength = 0;
    PendingNamesKey = 0;
}

/* Adds `line` to the pending statement; zero when memory ran out. */
static int AppendPending(const char* line) {
    const size_t length = strlen(line);
    char* text = malloc(PendingLength + length + 2);
    if (text == NULL) return 0;
    if (PendingText != NULL) memcpy(text, PendingText, PendingLength);
    memcpy(text + PendingLength, line, length);
    text[PendingLength + length] = '\n';
    text[PendingLength + length + 1] = '\0';
    {
        const size_t kept = PendingLength + length + 1;
        const int namesKey = PendingNamesKey;
        DropPending();
        PendingText = text;
        PendingLength = kept;
        PendingNamesKey = namesKey;
    }
    return 1;
}

int zelShellAddHistory(const char* line) {
    /* The history file is plain text in the home folder: every line of a
    ** statement that gives a key stays out of it (and out of the session's
    ** recall). A dot command at the start of a statement is one line. */
    int keep;
    if (PendingText == NULL && line[0] == '.') return zelLineNamesKey(line) ? 0 : add_history(line);
    if (!AppendPending(line)) {
        DropPending();
        return 0; /* out of memory: nothing is kept rather than a key */
    }
    if (zelLineNamesKey(PendingText)) PendingNamesKey = 1;
    keep = !PendingNamesKey;
    if (sqlite3_complete(PendingText)) DropPending();
    return keep ? add_history(line) : 0;
}
#endif

/* ---- backups --------------------------------------------------------------- */

static const char kPlainHeader[16] = "SQLite format 3";

/* Nonzero when database `schema` of `db` is a file whose pages are encrypted
** and which `db` reads (its key is given), so that a copy made from it holds
** the plain pages. */
static int IsReadableEncryptedFile(sqlite3* db, const char* schema) {
    const char* file = sqlite3_db_filename(db, schema);
    char header[16];
    FILE* f;
    size_t n;
    char* sql;
    sqlite3_stmt* statement = NULL;
    int readable;
    if (file == NULL || file[0] == '\0') return 0; /* in memory */
    f = fopen(file, "rb");
    if (f == NULL) return 0;
    n = fread(header, 1, sizeof header, f);
    fclose(f);
    if (n < sizeof header || memcmp(header, kPlainHeader, sizeof header) == 0) return 0;
    sql = sqlite3_mprintf("SELECT 1 FROM \"%w\".sqlite_schema LIMIT 1", schema);
    if (sql == NULL) return 0;
    readable = sqlite3_prepare_v2(db, sql, -1, &statement, NULL) == SQLITE_OK &&
               sqlite3_step(statement) != SQLITE_ERROR;
    sqlite3_finalize(statement);
    sqlite3_free(sql);
    return readable;
}

sqlite3_backup* zelShellBackupInit(sqlite3* destination, const char* destinationName,
                                   sqlite3* source, const char* sourceName) {
    /* The backup copies pages as the source reads them, into a destination
    ** the shell opened without a key (.backup, .save): from an encrypted
    ** database that is a plain copy. Said before the first page is written;
    ** VACUUM INTO is the copy that keeps the key. */
    if (IsReadableEncryptedFile(source, sourceName) &&
        !IsReadableEncryptedFile(destination, destinationName)) {
        const char* file = sqlite3_db_filename(destination, destinationName);
        fprintf(stderr,
                "warning: database \"%s\" is encrypted, and this copy into \"%s\" is written in "
                "plain text (the copy gets no key; VACUUM INTO '%s' writes one under the same "
                "key)\n",
                sourceName, file != NULL ? file : "", file != NULL ? file : "FILE");
    }
    return sqlite3_backup_init(destination, destinationName, source, sourceName);
}

/* ---- help ------------------------------------------------------------------ */

void zelPrintKeyHelp(void) {
    fprintf(stderr,
            "Encrypted databases (statements, not options):\n"
            "   PRAGMA key='PASS PHRASE';      first statement: open an encrypted database\n"
            "                                  (or make a new one encrypted)\n"
            "   PRAGMA hexkey='HEX';           the same, the key in hexadecimal\n"
            "   PRAGMA rekey='PASS PHRASE';    re-encrypt the open database under a new key;\n"
            "                                  rekey='' decrypts it\n"
            "   PRAGMA hexrekey='HEX';         the same, the key in hexadecimal\n"
            "   ATTACH 'FILE' AS NAME KEY 'PASS PHRASE';  attach under its own key\n"
            "Only the first %d bytes of a pass phrase count; a longer one given for a\n"
            "new key draws a warning. Statements that name a key stay out of the\n"
            "history. .backup and .save of an encrypted database write a plain copy\n"
            "and say so first; VACUUM INTO 'FILE' writes a copy under the same key.\n",
            ZEL_SHELL_KEY_BYTES);
}
