#include "cli/CliArguments.h"

namespace {

// What differs between the platforms: how help is asked for, how text meets
// the system, the system's wording of a failure, and what defeats locking on
// a shared database.
#if defined(_WIN32)
constexpr char kHelpOption[] = "  -h, --help              print this help and exit (/? too)\n";
constexpr char kCodeSetName[] = "code\npage";
constexpr char kTextRule[] =
    "Text: names are read in the system's ANSI code page (the code page of\n"
    "programs that are not Unicode, such as 1252). In a console window every\n"
    "character is shown; text written to a pipe or a file is in the ANSI code\n"
    "page, a character it lacks as '?'. --json is always UTF-8.\n";
constexpr char kDeniedReason[] = "access is denied";
constexpr char kSharedLocking[] =
    "changes nothing. On an SMB share the server holds the locks for every\n"
    "workstation, and a lock this computer takes shows on the others only when\n"
    "the server passes it on: a share whose server or client caches the file\n"
    "with opportunistic locks (oplocks, leases) can defeat locking unnoticed;\n"
    "keep the database on a share of a Windows server or on one whose server\n"
    "has opportunistic locks switched off for it. Exit status 0 when locking\n"
    "works.\n";
#else
constexpr char kHelpOption[] = "  -h, --help              print this help and exit\n";
constexpr char kCodeSetName[] = "locale's\ncode set";
constexpr char kTextRule[] =
    "Text: names are read, and text printed, in the locale's code set; the C\n"
    "(POSIX) locale, as under cron, counts as UTF-8. --json is always UTF-8.\n";
constexpr char kDeniedReason[] = "permission denied";
constexpr char kSharedLocking[] =
    "changes nothing. On a share mounted so that locks stay on this computer\n"
    "(CIFS/SMB with nobrl, NFS with nolock) it fails too: other workstations\n"
    "would not see the locks. Exit status 0 when locking works.\n";
#endif

}  // namespace

UnicodeString HelpText() {
    const UnicodeString text = QStringLiteral(
        "Usage: zel-unlocker-cli COMMAND DATABASE [OPTION...] [ID... | USER...]\n"
        "\n"
        "Lists and removes the person locks and logins that crashed or moved\n"
        "workstations left behind in a ZEL Tarvo product database (.s3db).\n"
        "\n"
        "Commands:\n"
        "  locks DATABASE                  list the person locks\n"
        "  logins DATABASE                 list the logged-in users\n"
        "  remove-locks DATABASE ID...     remove the locks of these person IDs\n"
        "  remove-logins DATABASE USER...  remove the logins of these user names\n"
        "  check-locking DATABASE          check that file locking works for DATABASE\n"
        "\n"
        "Options:\n"
        "  --json                  print the records as a JSON array (UTF-8)\n"
        "  --older-than DURATION   (removals) instead of naming records, select every\n"
        "                          listed record older than DURATION: a whole number\n"
        "                          followed by s, m, h, d or w (seconds, minutes,\n"
        "                          hours, days, weeks), such as 90m, 12h or 3d\n"
        "  --dry-run               (removals) print what would be removed, change nothing\n"
        "  --timeout DURATION      give up when the command has run for DURATION\n"
        "                          (as for --older-than, such as 30s or 2m; 0: give up\n"
        "                          at once when another program holds a lock)\n"
        "  --key-file FILE         open an encrypted database with the key that FILE\n"
        "                          holds: its whole content, byte for byte (a line end\n"
        "                          at its end is part of the key); FILE - is the\n"
        "                          standard input. The key itself is never given on\n"
        "                          the command line. Only the first 32 bytes of a\n"
        "                          pass phrase count.\n"
        "%1"
        "  --version               print the version and exit\n"
        "  --                      end of options (for a user name beginning with '-')\n"
        "\n"
        "DATABASE must name an existing file; it is never created. The program\n"
        "writes nothing but the removals asked for.\n"
        "\n"
        "Listing: a header, then one line per record in the database's order: the key\n"
        "(ID or User), Person, Locked By or Computer ID, and the time as\n"
        "dd.mm.yyyy hh:mm:ss. As in the window, only records whose person exists are\n"
        "listed, and only listed records can be removed. --json prints objects with\n"
        "\"id\" (locks) or \"user\" (logins), \"person\", \"computer\", \"time\" (ISO 8601\n"
        "local time with seconds, null when the stored value is no date) and\n"
        "\"datetime\" (the stored day number). A text with bytes that are not valid\n"
        "in the code set shows each as U+FFFD and is followed by \"<name>_base64\"\n"
        "(such as \"person_base64\") holding the stored bytes in base64.\n"
        "\n"
        "%2"
        "\n"
        "Removal: the selected records are removed in one transaction, so either\n"
        "all of them go or none does. A named ID or user that is not listed stops the\n"
        "command before anything is removed. Removal of named records goes by key:\n"
        "every lock with a chosen ID, and every login with a chosen user name, goes.\n"
        "--older-than removes exactly the listed records older than DURATION; a newer\n"
        "record that shares the key of an old one stays. All that go are printed, in a\n"
        // %3 holds the line end: "...whatever the locale's\ncode set. Afterwards ..."
        "dry run too. A user name is deleted as the bytes stored, whatever the %3. Afterwards "
        "the list is read again; a removed record that is listed\n"
        "again (another workstation made it anew) is reported and the exit status is 1.\n"
        "\n"
        "Times: workstations store lock and login times as their local wall-clock\n"
        "time, counted in days since 30.12.1899. --older-than compares them with this\n"
        "computer's current local time counted the same way: a record is selected\n"
        "when its time is earlier than now minus DURATION. A time stored in another\n"
        "time zone, or on the other side of a daylight-saving change, is off by that\n"
        "difference; a missing time counts as 30.12.1899 00:00 and is always older;\n"
        "a time in the future is never selected.\n"
        "\n"
        "A database that cannot be read (encrypted, and no key file or a wrong key, or\n"
        "no database at all) fails with \"file is encrypted or is not a database\",\n"
        "followed by what to do: give the key with --key-file, or a key file that\n"
        "opens it. Every error line begins with \"zel-unlocker-cli:\".\n"
        "\n"
        "Waiting: while another program (another workstation's) holds a lock on\n"
        "DATABASE, the command waits. After about a second it says so on standard\n"
        "error, once per wait: \"waiting for 'DATABASE': another program holds a lock\n"
        "on it (giving up after N s)\". --timeout bounds the whole command, its waits\n"
        "for locks and a statement still running alike; without it, the command's\n"
        "lock waits add up to at most 120 s. A command that gave up exits with 1 and\n"
        "the reason (\"database is locked\"), followed by what to do: run\n"
        "check-locking DATABASE, or find the workstation that holds the file, and\n"
        "try again.\n"
        "\n"
        "A failure is followed by its reason, such as \"attempt to write a readonly\n"
        "database\" or \"unable to open database file (%4)\". On a\n"
        "database this user cannot write, a removal fails before it starts (a dry\n"
        "run still works). With --key-file, a database that cannot be encrypted (a\n"
        "plain one) is opened without the key, after a warning.\n"
        "\n"
        "check-locking: takes the engine's write lock on DATABASE for a moment and\n"
        "has a second process try to take it too, which must fail; it reads and\n"
        "%5"
        "\n"
        "Exit status: 0 success, 1 failure (the reason on standard error),\n"
        "2 usage error.\n");
    return text.arg(QLatin1String(kHelpOption), QLatin1String(kTextRule),
                    QLatin1String(kCodeSetName), QLatin1String(kDeniedReason),
                    QLatin1String(kSharedLocking));
}
