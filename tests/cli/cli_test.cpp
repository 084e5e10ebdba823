// zel-unlocker-cli, run as the real program on real product databases.
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QStringDecoder>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#if defined(_WIN32)
#include <windows.h>
#endif

#include "CliProcess.h"
#include "support/ProductDb.h"
#include "support/TempDir.h"
#include "support/TestLocale.h"

namespace {

// The system's own words for a file that does not exist.
std::string MissingFileReason() {
#if defined(_WIN32)
    // FORMAT_MESSAGE_ALLOCATE_BUFFER makes FormatMessageW allocate the buffer itself and store its
    // address here, which is why the address of this pointer is passed, cast to the plain buffer
    // type. The caller then owns the buffer and must release it with LocalFree.
    wchar_t* text = nullptr;
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_ALLOCATE_BUFFER,
        nullptr, ERROR_FILE_NOT_FOUND, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    // The system text ends in a line break and usually a full stop. The expected message continues
    // straight after the reason, so both are cut: the line break here, the stops in the loop
    // below. If the call failed, length is 0 and the reason stays empty.
    QString reason = QString::fromWCharArray(text, static_cast<qsizetype>(length)).trimmed();
    // The QString holds its own copy of the text by now, so the system's buffer can go before the
    // string is trimmed further.
    LocalFree(text);
    while (reason.endsWith(u'.')) reason.chop(1);
    return reason.toStdString();
#else
    // The C library's English wording for ENOENT. A run under a locale with translated system
    // messages would not match it.
    return "No such file or directory";
#endif
}

using ArgList = std::vector<std::string>;

// Names and keys as the listing tests need them: orphans on both sides, NULLs,
// a lock ID used twice, a user name that two Users rows share, non-ASCII text.
constexpr char kListingRows[] =
    "INSERT INTO Persons VALUES (1, 'Anna', 'Berg'), (2, NULL, 'Solo'), (3, NULL, NULL),"
    " (4, 'J\xc3\xb6rg', '\xc3\x96hman');"
    "INSERT INTO Locks VALUES (1, 'WS-1', 45000.5), (99, 'ORPHAN', 45000), (NULL, 'NO-ID', 45000),"
    " (2, NULL, NULL), (1, 'WS-DUP', 45001.25), (4, 'Rechner-\xc3\xa4', 45002.75);"
    "INSERT INTO Users VALUES ('anna', 1), ('anna', 1), ('ghost', 99), ('solo', 2), ('nobody', 3),"
    " ('j\xc3\xb6rg', 4);"
    "INSERT INTO LoggedUsers VALUES ('anna', 45000.75, 'PC-A'), ('stranger', 45000, 'X'),"
    " ('ghost', 45000, 'Y'), (NULL, 45000, 'Z'), ('solo', NULL, NULL),"
    " ('j\xc3\xb6rg', 45003.5, 'L\xc3\xa4pp\xc3\xa4ri');";

// One row per computer ID, so the rows left tell which went.
constexpr char kRemovalRows[] =
    "INSERT INTO Persons VALUES (1, 'Anna', 'Berg'), (2, 'Bo', 'Ek'), (4, 'J\xc3\xb6rg', "
    "'\xc3\x96hman');"
    "INSERT INTO Locks VALUES (1, 'L1a', 45000), (1, 'L1b', 45000), (2, 'L2', 45000), (4, 'L4', "
    "45000),"
    " (99, 'L99', 45000);"
    "INSERT INTO Users VALUES ('anna', 1), ('bo', 2), ('j\xc3\xb6rg', 4), ('-x', 2);"
    "INSERT INTO LoggedUsers VALUES ('anna', 45000, 'Ua'), ('anna', 45000, 'Ua2'), ('bo', 45000, "
    "'Ub'),"
    " ('j\xc3\xb6rg', 45000, 'Uj'), ('-x', 45000, 'Ux'), ('ghost', 45000, 'Ug');";

// Computer IDs of the lock rows in kRemovalRows, in insertion order and in the form Left() returns
// them. L99 belongs to a person who does not exist, so a listing never shows it although the row
// is there.
constexpr char kAllLocks[] = "L1a L1b L2 L4 L99";
// The same for the login rows. Ug belongs to 'ghost', who has no Users row, so that login is
// stored but not listed.
constexpr char kAllLogins[] = "Ua Ua2 Ub Uj Ux Ug";

// The computer IDs left in `table`, in row order, NULL shown as "-".
std::string Left(const std::string& db, const std::string& table) {
    // The subquery fixes the row order and turns NULL into '-', because group_concat skips NULLs
    // and such a row would otherwise vanish from the result. Both names go into the SQL as they
    // are, so callers pass plain table names. The rows are read straight from the tables, which
    // makes orphans visible that the program leaves out.
    return QueryText(
        db, "SELECT group_concat(c, ' ') FROM (SELECT coalesce(ComputerID, '-') AS c FROM " +
                table + " ORDER BY rowid)");
}

// Gives bare names without the folder, and does not descend into subfolders. Returning a set makes
// the comparison independent of the order in which the system lists entries. A stray journal or
// log file beside a database shows up here as an extra name.
std::set<std::string> FolderEntries(const std::string& folder) {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        names.insert(entry.path().filename().string());
    }
    return names;
}

bool IsUtf8(const std::string& bytes) {
    // The decoder is used for its error flag alone. The flag is set while decoding, so the text
    // has to be decoded before hasError is asked, even though the decoded string is thrown away.
    // The view carries an explicit length, so a NUL byte does not end the check early.
    QStringDecoder decoder(QStringDecoder::Utf8);
    (void)decoder.decode(QByteArrayView(bytes.data(), static_cast<qsizetype>(bytes.size())));
    return !decoder.hasError();
}

// Uses EXPECT and not ASSERT because ASSERT macros return without a value and so work in void
// functions only. After a failure the caller gets an empty array and the test goes on, already
// marked as failed, with the offending text in its output.
QJsonArray ParseJsonArray(const std::string& text) {
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(text), &error);
    EXPECT_EQ(error.error, QJsonParseError::NoError) << error.errorString().toStdString() << "\n"
                                                     << text;
    EXPECT_TRUE(doc.isArray()) << text;
    return doc.array();
}

// A lock is listed when its ID has a Persons row, a login when its user name leads through Users
// to a Persons row. Of the six locks, ORPHAN (ID 99) and NO-ID (NULL) have no person, leaving four
// lines. 'anna' has one login but two Users rows, so the join yields her line twice.
TEST(CliListing, OneLinePerListedRecord) {
    struct Case {
        const char* Name;
        const char* Command;
        const char* Locale;
        const char* Expected;
    };
    // Times are days since 1899-12-30: 45000 is 15.03.2023, and the .5 of WS-1 makes it 12:00:00.
    // A NULL time counts as 0. A NULL first name leaves the separating space, hence " Solo".
    // Columns are padded by characters and not bytes: "J\xc3\xb6rg \xc3\x96hman" counts as 10, so
    // the Person column is 12 wide with its two-space gap.
    const Case kCases[] = {
        {"locks: orphans and NULL IDs dropped, duplicates kept, NULLs empty", "locks", "C.UTF-8",
         "ID  Person      Locked By  Lock Created\n"
         "1   Anna Berg   WS-1       15.03.2023 12:00:00\n"
         "2    Solo                  30.12.1899 00:00:00\n"
         "1   Anna Berg   WS-DUP     16.03.2023 06:00:00\n"
         "4   J\xc3\xb6rg \xc3\x96hman  Rechner-\xc3\xa4  17.03.2023 18:00:00\n"},
        {"logins: a shared user name twice, orphans dropped", "logins", "C.UTF-8",
         "User  Person      Computer ID  Login\n"
         "anna  Anna Berg   PC-A         15.03.2023 18:00:00\n"
         "anna  Anna Berg   PC-A         15.03.2023 18:00:00\n"
         "solo   Solo                    30.12.1899 00:00:00\n"
         "j\xc3\xb6rg  J\xc3\xb6rg \xc3\x96hman  L\xc3\xa4pp\xc3\xa4ri      18.03.2023 12:00:00\n"},
        {"the C locale, as under cron, reads and prints UTF-8", "logins", "C",
         "User  Person      Computer ID  Login\n"
         "anna  Anna Berg   PC-A         15.03.2023 18:00:00\n"
         "anna  Anna Berg   PC-A         15.03.2023 18:00:00\n"
         "solo   Solo                    30.12.1899 00:00:00\n"
         "j\xc3\xb6rg  J\xc3\xb6rg \xc3\x96hman  L\xc3\xa4pp\xc3\xa4ri      18.03.2023 12:00:00\n"},
        {"the POSIX locale likewise", "locks", "POSIX",
         "ID  Person      Locked By  Lock Created\n"
         "1   Anna Berg   WS-1       15.03.2023 12:00:00\n"
         "2    Solo                  30.12.1899 00:00:00\n"
         "1   Anna Berg   WS-DUP     16.03.2023 06:00:00\n"
         "4   J\xc3\xb6rg \xc3\x96hman  Rechner-\xc3\xa4  17.03.2023 18:00:00\n"},
    };
    TempDir dir;
    const std::string db = dir.File("product.s3db");
    MakeProductDb(db, kListingRows);
    // Taken once, before the first run. All cases share this one database, which works because
    // listing must not change it; the comparison after the loop covers all of the runs together.
    const std::string before = ReadFileBytes(db);
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.Name);
        const CliResult r = RunCli({c.Command, db}, c.Locale);
        EXPECT_EQ(r.ExitCode, 0);
        EXPECT_EQ(r.Out, AsWritten(c.Expected));
        EXPECT_EQ(r.Err, "");
    }
    // Reading writes nothing: the file is as it was and no other file appeared.
    EXPECT_EQ(ReadFileBytes(db), before);
    // The set has one member, so a journal, log or shared-memory file left beside the database
    // fails the test too.
    EXPECT_EQ(FolderEntries(dir.Path()), std::set<std::string>{"product.s3db"});
}

// With no rows the headings alone set the column widths, so the gaps shrink to two spaces. In JSON
// an empty result is still a valid document, an empty array followed by a line end, and exit code
// 0 says that finding nothing is no error.
TEST(CliListing, EmptyTablesGiveTheHeaderOnly) {
    TempDir dir;
    const std::string db = dir.File("empty.s3db");
    MakeProductDb(db);
    EXPECT_EQ(RunCli({"locks", db}).Out, "ID  Person  Locked By  Lock Created\n");
    const CliResult json = RunCli({"logins", db, "--json"});
    EXPECT_EQ(json.ExitCode, 0);
    EXPECT_EQ(json.Out, "[]\n");
}

// Both sides are parsed before they are compared, so key order, spacing and the choice between an
// escape and the plain character do not matter. The order of the records does, since they are
// array elements.
TEST(CliJson, ParsesBackToTheRecords) {
    struct Case {
        const char* Name;
        const char* Encoding;  // of the database file
        const char* Rows;
        const char* Command;
        const char* Expected;  // a JSON array, compared after parsing both
    };
    // The "_base64" keys appear only beside a text whose stored bytes are not valid UTF-8, and
    // carry those bytes unchanged. A time that no calendar date can hold gives a null "time" but
    // keeps its number; 9e999 overflows to infinity, which JSON cannot express, so "datetime" is
    // null as well. For -0.75 the day part is 0 and the fraction still counts forward, giving
    // 18:00 on 1899-12-30 and not 06:00 the day before.
    const Case kCases[] =
    { {"locks", "UTF-8", kListingRows, "locks",
       R"([{"id": 1, "person": "Anna Berg", "computer": "WS-1", "time": "2023-03-15T12:00:00", "datetime": 45000.5},
             {"id": 2, "person": " Solo", "computer": "", "time": "1899-12-30T00:00:00", "datetime": 0},
             {"id": 1, "person": "Anna Berg", "computer": "WS-DUP", "time": "2023-03-16T06:00:00", "datetime": 45001.25},
             {"id": 4, "person": "J\u00f6rg \u00d6hman", "computer": "Rechner-\u00e4", "time": "2023-03-17T18:00:00",
              "datetime": 45002.75}])"},
      {"logins", "UTF-8", kListingRows, "logins",
       R"([{"user": "anna", "person": "Anna Berg", "computer": "PC-A", "time": "2023-03-15T18:00:00", "datetime": 45000.75},
             {"user": "anna", "person": "Anna Berg", "computer": "PC-A", "time": "2023-03-15T18:00:00", "datetime": 45000.75},
             {"user": "solo", "person": " Solo", "computer": "", "time": "1899-12-30T00:00:00", "datetime": 0},
             {"user": "j\u00f6rg", "person": "J\u00f6rg \u00d6hman", "computer": "L\u00e4pp\u00e4ri",
              "time": "2023-03-18T12:00:00", "datetime": 45003.5}])"},
#if !defined(_WIN32)  // Windows reads bytes that are no UTF-8 by its ANSI code page (ctrl_test)
      {"quotes, backslashes, controls, invalid bytes; times no date can hold", "UTF-8",
       "INSERT INTO Persons VALUES (7, CAST(X'41FF42' AS TEXT), 'Q\"uote\\back');"
       "INSERT INTO Locks VALUES (7, 'tab' || char(9) || 'nl' || char(10) || 'esc' || char(27) "
       "|| 'del' ||"
       " char(127) || char(133) || char(8232) || '\xf0\x9f\x94\x92', 1e300), (7, '', 9e999), (7, "
       "'', -0.75);",
       "locks",
       R"([{"id": 7, "person": "A\ufffdB Q\"uote\\back", "person_base64": "Qf9CIFEidW90ZVxiYWNr",
              "computer": "tab\tnl\nesc\u001bdel\u007f\u0085\u2028\ud83d\udd12", "time": null, "datetime": 1e300},
             {"id": 7, "person": "A\ufffdB Q\"uote\\back", "person_base64": "Qf9CIFEidW90ZVxiYWNr",
              "computer": "", "time": null, "datetime": null},
             {"id": 7, "person": "A\ufffdB Q\"uote\\back", "person_base64": "Qf9CIFEidW90ZVxiYWNr",
              "computer": "", "time": "1899-12-30T18:00:00", "datetime": -0.75}])"},
      // The engine reads the stray surrogate as the UTF-8 form ED A0 80.
      {"an unpaired surrogate in a UTF-16 database", "UTF-16le",
       "INSERT INTO Persons VALUES (5, 'Ada', 'Lov');"
       "INSERT INTO Locks VALUES (5, CAST(X'410000D8' AS TEXT), 45000);",
       "locks",
       R"([{"id": 5, "person": "Ada Lov", "computer": "A\ufffd", "computer_base64": "Qe2ggA==",
              "time": "2023-03-15T00:00:00", "datetime": 45000}])"},
#endif
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.Name);
        // A new folder for each case, because the text encoding differs between cases and belongs
        // to the database file as a whole.
        TempDir dir;
        const std::string db = dir.File("product.s3db");
        ExecSql(db,
                std::string("PRAGMA encoding = '") + c.Encoding + "';" + kProductSchema + c.Rows);
        // The option stands before the database here and after it in other tests, so both orders
        // are covered.
        const CliResult r = RunCli({c.Command, "--json", db});
        EXPECT_EQ(r.ExitCode, 0);
        EXPECT_EQ(r.Err, "");
        // Checked on the raw output, before parsing, so that a stray byte is reported as an
        // encoding fault together with the whole text.
        EXPECT_TRUE(IsUtf8(r.Out)) << r.Out;
        EXPECT_EQ(ParseJsonArray(r.Out), ParseJsonArray(c.Expected)) << r.Out;
    }
}

TEST(CliJson, NamesInTheCLocaleAndBytesNoCodeSetHolds) {
#if defined(_WIN32)
    // GTEST_SKIP returns from the test at once. The rest of the body is still compiled on this
    // platform but does not run.
    GTEST_SKIP() << "POSIX locales; Windows reads these bytes by its ANSI code page (ctrl_test)";
#endif
    // A cron job's locale: UTF-8 names come out as themselves; a Latin-1 name
    // (no UTF-8) shows U+FFFD and gives its stored bytes back in base64.
    TempDir dir;
    const std::string db = dir.File("product.s3db");
    // The added person, user and login all hold single Latin-1 bytes such as \xf6, which are not
    // valid UTF-8 in front of a plain letter. They sit in the same database as the UTF-8 names, so
    // one run must cope with both.
    MakeProductDb(db, std::string(kListingRows) +
                          "INSERT INTO Persons VALUES (5, 'J\xf6rg', 'Lat');"
                          "INSERT INTO Users VALUES ('j\xf6rg', 5);"
                          "INSERT INTO LoggedUsers VALUES ('j\xf6rg', 45004, 'PC-\xe4');");
    for (const char* locale : {"C", "POSIX"}) {
        SCOPED_TRACE(locale);
        const CliResult r = RunCli({"logins", db, "--json"}, locale);
        EXPECT_EQ(r.ExitCode, 0) << r.Err;
        EXPECT_TRUE(IsUtf8(r.Out)) << r.Out;
        const QJsonArray rows = ParseJsonArray(r.Out);
        // Must stop the test on failure, because the rows are picked by position below. The five
        // are 'anna' twice, 'solo', the UTF-8 user from kListingRows at index 3 and the Latin-1
        // user added above at index 4.
        ASSERT_EQ(rows.size(), 5);
        const QJsonObject utf8 = rows.at(3).toObject();
        EXPECT_EQ(utf8.value("person").toString(), QString::fromUtf8("J\xc3\xb6rg \xc3\x96hman"));
        // Valid text gets no base64 twin, so a reader of the JSON can take the key's presence as
        // the sign that the shown name is not exact.
        EXPECT_FALSE(utf8.contains("person_base64"));
        const QJsonObject latin1 = rows.at(4).toObject();
        // The single invalid byte becomes one U+FFFD, which is EF BF BD in UTF-8, and the letters
        // around it survive. The replacement cannot be undone, so the stored name has to be read
        // from the base64 value checked next.
        EXPECT_EQ(latin1.value("user").toString(), QString::fromUtf8("j\xef\xbf\xbdrg"));
        EXPECT_EQ(QByteArray::fromBase64(latin1.value("user_base64").toString().toLatin1()),
                  QByteArray("j\xf6rg"));
        // The person is the first and last name joined with a space, and the base64 covers the
        // joined bytes. It is given although the last name alone is plain ASCII.
        EXPECT_EQ(QByteArray::fromBase64(latin1.value("person_base64").toString().toLatin1()),
                  QByteArray("J\xf6rg Lat"));
        EXPECT_EQ(QByteArray::fromBase64(latin1.value("computer_base64").toString().toLatin1()),
                  QByteArray("PC-\xe4"));
    }
}

// A line feed in a name would split the table row and an escape character could drive the
// terminal. The table therefore shows U+FFFD for each control character, unlike JSON, where they
// are escaped and kept.
TEST(CliListing, ControlCharactersNeverBreakALine) {
    TempDir dir;
    const std::string db = dir.File("product.s3db");
    MakeProductDb(
        db,
        "INSERT INTO Persons VALUES (7, 'Eve' || char(10) || 'Line', 'X' || char(27) || '[2J');"
        "INSERT INTO Locks VALUES (7, 'WS' || char(13) || char(9), 45000);");
    const CliResult r = RunCli({"locks", db});
    EXPECT_EQ(r.ExitCode, 0);
    // Each replacement counts as one character in the padding: the person is 14 characters long,
    // so its column is 16 wide, and the four-character computer ID is filled up to 11.
    EXPECT_EQ(
        r.Out,
        AsWritten("ID  Person          Locked By  Lock Created\n"
                  "7   Eve\xef\xbf\xbdLine X\xef\xbf\xbd[2J  WS\xef\xbf\xbd\xef\xbf\xbd       "
                  "15.03.2023 00:00:00\n"));
}

// A removal by key is all or nothing: keys are matched against the listed records first, and one
// key without a match leaves the whole batch undone with exit code 1. The cases check what was
// printed as well as the rows left in both tables.
TEST(CliRemove, ByKeyInOneBatch) {
    struct Case {
        const char* Name;
        ArgList Args;  // after the command and the database
        const char* Command;
        int ExitCode;
        const char* LocksLeft;
        const char* LoginsLeft;
        const char* FirstLine;  // of standard output
        const char* Error;      // part of standard error
    };
    // The number reported counts rows, not arguments: ID 1 has two locks, so one argument removes
    // 2, while "2 2" removes the one lock of ID 2. In the last case 'ghost' has a login that is
    // not listed and 'nobody' has none at all; both are named, one message each, before the line
    // saying that nothing was removed, and 'anna' keeps her logins.
    const Case kCases[] = {
        {"every row of an ID",
         {"1"},
         "remove-locks",
         0,
         "L2 L4 L99",
         kAllLogins,
         "Removed 2 locks:",
         ""},
        {"several IDs",
         {"2", "4"},
         "remove-locks",
         0,
         "L1a L1b L99",
         kAllLogins,
         "Removed 2 locks:",
         ""},
        {"an ID named twice",
         {"2", "2"},
         "remove-locks",
         0,
         "L1a L1b L4 L99",
         kAllLogins,
         "Removed 1 lock:",
         ""},
        {"an orphan lock is not listed, so nothing goes",
         {"2", "99"},
         "remove-locks",
         1,
         kAllLocks,
         kAllLogins,
         "",
         "no listed lock has the ID 99\nzel-unlocker-cli: nothing was removed\n"},
        {"dry run",
         {"--dry-run", "1"},
         "remove-locks",
         0,
         kAllLocks,
         kAllLogins,
         "Would remove 2 locks (dry run, nothing was changed):",
         ""},
        {"every row of a user",
         {"anna"},
         "remove-logins",
         0,
         kAllLocks,
         "Ub Uj Ux Ug",
         "Removed 2 logins:",
         ""},
        {"a non-ASCII user name",
         {"j\xc3\xb6rg"},
         "remove-logins",
         0,
         kAllLocks,
         "Ua Ua2 Ub Ux Ug",
         "Removed 1 login:",
         ""},
        {"a name beginning with '-' after \"--\"",
         {"bo", "--", "-x"},
         "remove-logins",
         0,
         kAllLocks,
         "Ua Ua2 Uj Ug",
         "Removed 2 logins:",
         ""},
        {"an unlisted user stops the batch",
         {"anna", "ghost", "nobody"},
         "remove-logins",
         1,
         kAllLocks,
         kAllLogins,
         "",
         "no listed login has the user name 'ghost'\nzel-unlocker-cli: no listed login has the "
         "user name "
         "'nobody'\nzel-unlocker-cli: nothing was removed\n"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.Name);
        // Removal changes the database, so each case starts from its own copy of the rows.
        TempDir dir;
        const std::string db = dir.File("product.s3db");
        MakeProductDb(db, kRemovalRows);
        const std::string before = ReadFileBytes(db);
        ArgList args{c.Command, db};
        args.insert(args.end(), c.Args.begin(), c.Args.end());
        const CliResult r = RunCli(args);
        EXPECT_EQ(r.ExitCode, c.ExitCode);
        // Both tables are checked in all cases, so a lock removal that touched logins, or the
        // reverse, would be noticed.
        EXPECT_EQ(Left(db, "Locks"), c.LocksLeft);
        EXPECT_EQ(Left(db, "LoggedUsers"), c.LoginsLeft);
        // If the output has no line end, find gives npos and substr takes the whole text, so the
        // comparison still holds for a run that prints nothing.
        EXPECT_EQ(r.Out.substr(0, r.Out.find('\n')), c.FirstLine);
        EXPECT_NE(r.Err.find(c.Error), std::string::npos) << r.Err;
        // A refused batch and a dry run must not write at all. Comparing bytes is stricter than
        // comparing rows: deleting rows and putting them back could leave the same rows in a
        // changed file.
        if (c.ExitCode != 0 || r.Out.starts_with("Would")) {
            EXPECT_EQ(ReadFileBytes(db), before);
        }
    }
}

// The records are printed after they are gone from the tables, in the same layout as a listing.
// The two runs share one database because the first touches a lock and the second logins.
TEST(CliRemove, PrintsWhatWentAsTableOrJson) {
    TempDir dir;
    const std::string db = dir.File("product.s3db");
    MakeProductDb(db, kRemovalRows);
    const CliResult text = RunCli({"remove-locks", db, "4"});
    EXPECT_EQ(text.Out,
              AsWritten("Removed 1 lock:\n"
                        "ID  Person      Locked By  Lock Created\n"
                        "4   J\xc3\xb6rg \xc3\x96hman  L4         15.03.2023 00:00:00\n"));
    const CliResult json = RunCli({"remove-logins", "--json", db, "anna"});
    // In JSON mode the "Removed" heading is absent: standard output has to parse as one array, and
    // a line of text in front would make ParseJsonArray fail.
    EXPECT_EQ(ParseJsonArray(json.Out),
              ParseJsonArray(R"([{"user": "anna", "person": "Anna Berg", "computer": "Ua",
                                  "time": "2023-03-15T00:00:00", "datetime": 45000},
                                 {"user": "anna", "person": "Anna Berg", "computer": "Ua2",
                                  "time": "2023-03-15T00:00:00", "datetime": 45000}])"));
}

TEST(CliRemove, ByAgeAgainstLocalNow) {
    // Times are this computer's local wall-clock time in days since 1899-12-30,
    // as workstations store them.
    const std::string now = "(julianday('now', 'localtime') - 2415018.5)";
    // SQLite evaluates the time expression while the rows are inserted, so the ages count from the
    // creation of each database. In days, 3 is three days, 0.25 is six hours, and + 1 lies a day
    // ahead. The limits tested are hours away from these ages, so the time a run takes does not
    // matter.
    const std::string rows =
        "INSERT INTO Persons VALUES (1, 'Anna', 'Berg'), (2, 'Bo', 'Ek'), (4, 'Cy', 'Oz'), (5, "
        "'Di', 'Ng');"
        "INSERT INTO Users VALUES ('anna', 1), ('bo', 2), ('cy', 4), ('di', 5);"
        "INSERT INTO Locks VALUES (1, 'OLD3D', " +
        now + " - 3), (2, 'SIX-H', " + now +
        " - 0.25),"
        " (4, 'FUTURE', " +
        now +
        " + 1), (5, 'NULL-TIME', NULL);"
        "INSERT INTO LoggedUsers VALUES ('anna', " +
        now + " - 3, 'OLD3D'), ('bo', " + now +
        " - 0.25, 'SIX-H'),"
        " ('cy', " +
        now + " + 1, 'FUTURE'), ('di', NULL, 'NULL-TIME');";
    // Both tables hold the same computer IDs in the same order, so one expected string per case
    // serves locks and logins alike.
    constexpr char kAll[] = "OLD3D SIX-H FUTURE NULL-TIME";
    struct Case {
        const char* Name;
        ArgList Options;
        const char* Left;
        const char* FirstLine;  // with "%s" for "lock"/"login"
    };
    // In days, 12h is 0.5: the row aged 3 goes and the one aged 0.25 stays. 90m is 0.0625, so the
    // six-hour row goes as well. A NULL time reads as 0, the end of 1899, and so is older than any
    // limit here. The 5d case removes a single row, which is why its pattern has no plural "s"
    // after the placeholder.
    const Case kCases[] = {
        {"12 hours", {"--older-than", "12h"}, "SIX-H FUTURE", "Removed 2 %ss:"},
        {"90 minutes, '=' form", {"--older-than=90m"}, "FUTURE", "Removed 3 %ss:"},
        {"5 days: only the missing time, which counts as 1899",
         {"--older-than", "5d"},
         "OLD3D SIX-H FUTURE",
         "Removed 1 %s:"},
        {"zero: everything up to now, never the future",
         {"--older-than", "0s"},
         "FUTURE",
         "Removed 3 %ss:"},
        {"dry run",
         {"--dry-run", "--older-than", "12h"},
         kAll,
         "Would remove 2 %ss (dry run, nothing was changed):"},
    };
    // The same cases run against both commands. The kind supplies the command name, the table to
    // inspect and the word expected in the heading.
    for (const char* kind : {"lock", "login"}) {
        const std::string command = std::string("remove-") + kind + "s";
        const std::string table = std::string(kind) == "lock" ? "Locks" : "LoggedUsers";
        for (const Case& c : kCases) {
            SCOPED_TRACE(command + ": " + c.Name);
            TempDir dir;
            const std::string db = dir.File("product.s3db");
            // Rebuilt for each case, both to restore the removed rows and to set their ages
            // afresh.
            MakeProductDb(db, rows);
            ArgList args{command, db};
            args.insert(args.end(), c.Options.begin(), c.Options.end());
            const CliResult r = RunCli(args);
            EXPECT_EQ(r.ExitCode, 0) << r.Err;
            EXPECT_EQ(Left(db, table), c.Left);
            // The other table has rows of just the same ages, so a removal that ignored its own
            // kind would show here.
            EXPECT_EQ(Left(db, table == "Locks" ? "LoggedUsers" : "Locks"), kAll);
            std::string firstLine = c.FirstLine;
            // Replaces the two placeholder characters, so "Removed 2 %ss:" becomes "Removed 2
            // locks:". Each pattern must contain "%s": without it find returns npos and replace
            // throws.
            firstLine.replace(firstLine.find("%s"), 2, kind);
            EXPECT_EQ(r.Out.substr(0, r.Out.find('\n')), firstLine);
        }
    }
    // The last part covers a limit that no row reaches. Its database has no row with a NULL time,
    // since that would count as older than 52 weeks and be removed.
    TempDir dir;
    const std::string db = dir.File("product.s3db");
    MakeProductDb(db,
                  "INSERT INTO Persons VALUES (2, 'Bo', 'Ek');"
                  "INSERT INTO Locks VALUES (2, 'SIX-H', " +
                      now + " - 0.25);");
    const CliResult none = RunCli({"remove-locks", db, "--older-than", "52w"});
    // Finding nothing old enough is a success, unlike naming a key that is not listed, which exits
    // with 1. A scheduled clean-up can therefore run when there is nothing to do.
    EXPECT_EQ(none.ExitCode, 0);
    // The duration is repeated as it was typed, not converted to days.
    EXPECT_EQ(none.Out, "No lock is older than 52w; nothing was removed.\n");
    EXPECT_EQ(Left(db, "Locks"), "SIX-H");
}

TEST(CliRemove, ByAgeTakesOnlyTheOldRowsOfAKey) {
    // A lock taken a minute ago shares its person's ID with an old one, a login
    // its user name: a removal by age, and its dry run, take the old rows alone.
    const std::string now = "(julianday('now', 'localtime') - 2415018.5)";
    // 0.0007 days is about 60 seconds, well inside the limit of one day. All four rows share one
    // key, so deleting by key would take all of them. The fourth has no computer ID and a fresh
    // time: it must stay, which shows that the missing time is what makes OLD-NULL old, not a
    // missing value in general.
    const std::string rows =
        "INSERT INTO Persons VALUES (2, 'Bo', 'Ek');"
        "INSERT INTO Users VALUES ('bo', 2);"
        "INSERT INTO Locks VALUES (2, 'OLD', " +
        now + " - 3), (2, 'FRESH', " + now + " - 0.0007), (2, 'OLD-NULL', NULL), (2, NULL, " + now +
        " - 0.0007);"
        "INSERT INTO LoggedUsers VALUES ('bo', " +
        now + " - 3, 'OLD'), ('bo', " + now +
        " - 0.0007, 'FRESH'), ('bo', NULL, 'OLD-NULL'), ('bo', " + now + " - 0.0007, NULL);";
    for (const char* kind : {"lock", "login"}) {
        const std::string table = std::string(kind) == "lock" ? "Locks" : "LoggedUsers";
        // The dry run and the real run must select the same two rows, so both are held to the same
        // count and differ only in wording and in what is left.
        for (const bool dryRun : {true, false}) {
            SCOPED_TRACE(std::string(kind) + (dryRun ? ", dry run" : ""));
            TempDir dir;
            const std::string db = dir.File("product.s3db");
            MakeProductDb(db, rows);
            ArgList args{std::string("remove-") + kind + "s", db, "--older-than", "1d"};
            if (dryRun) args.push_back("--dry-run");
            const CliResult r = RunCli(args);
            EXPECT_EQ(r.ExitCode, 0) << r.Err;
            EXPECT_EQ(r.Out.substr(0, r.Out.find('\n')),
                      std::string(dryRun ? "Would remove 2 " : "Removed 2 ") + kind + "s" +
                          (dryRun ? " (dry run, nothing was changed):" : ":"));
            // The report must agree with the deletion: a fresh row listed here would tell the user
            // that a live lock or login had gone.
            EXPECT_EQ(r.Out.find("FRESH"), std::string::npos) << r.Out;
            // Left() shows the NULL computer ID as '-', so "FRESH -" stands for the two fresh rows
            // and an untouched table for all four.
            EXPECT_EQ(Left(db, table), dryRun ? "OLD FRESH OLD-NULL -" : "FRESH -");
        }
    }
}

TEST(CliRemove, ANameInAnotherCodeSetIsRemovedAsStored) {
    // Under an ASCII locale "j\xc3\xb6rg" shows as "j??rg"; named as typed, or
    // by age, its login goes all the same, deleted as the bytes stored. (The C
    // locale counts as UTF-8, so the ASCII locale is made for the test.)
    const GeneratedLocale ascii = GenerateLocale("en_US", "ANSI_X3.4-1968");
    // The locale is generated on the spot, and a system without the means to do so cannot run this
    // test. It is skipped with the reason, not failed.
    if (ascii.LocPath.empty()) GTEST_SKIP() << "cannot generate an ASCII locale: " << ascii.Why;
    struct Case {
        const char* Name;
        ArgList Args;
        const char* FirstLine;  // of standard output
        const char* LoginsLeft;
    };
    // All logins here date from 2023, so an age of one day takes every listed one: five of the
    // six. Ug stays because its user 'ghost' has no Users row and the login is not listed.
    const Case kCases[] = {
        {"named", {"j\xc3\xb6rg"}, "Removed 1 login:", "Ua Ua2 Ub Ux Ug"},
        {"by age, with others", {"--older-than", "1d"}, "Removed 5 logins:", "Ug"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.Name);
        TempDir dir;
        const std::string db = dir.File("product.s3db");
        MakeProductDb(db, kRemovalRows);
        ArgList args{"remove-logins", db};
        args.insert(args.end(), c.Args.begin(), c.Args.end());
        // The third argument is the folder holding the generated locale, which is not installed
        // where the system would look by itself.
        const CliResult r = RunCli(args, ascii.Name, ascii.LocPath);
        EXPECT_EQ(r.ExitCode, 0) << r.Err;
        EXPECT_EQ(Left(db, "LoggedUsers"), c.LoginsLeft);
        EXPECT_EQ(r.Out.substr(0, r.Out.find('\n')), c.FirstLine);
        // Two question marks, because each of the two UTF-8 bytes of the letter is outside ASCII.
        // The shown name is therefore not the stored one, and a deletion that used the shown text
        // would match no row.
        EXPECT_NE(r.Out.find("j??rg"), std::string::npos) << r.Out;
        EXPECT_EQ(r.Err, "");
    }
}

TEST(CliLocale, ANonUtf8LocaleReadsPrintsAndRemovesNamesAsStored) {
    // EUC-JP goes through iconv both ways; its time format, "%H時%M分%S秒", has a
    // multibyte character after the hour, which is no time separator.
    const GeneratedLocale locale = GenerateLocale("ja_JP", "EUC-JP");
    // As with the ASCII locale, a system that cannot generate this one skips the test.
    if (locale.LocPath.empty()) GTEST_SKIP() << "cannot generate ja_JP.EUC-JP: " << locale.Why;
    // Names stored in EUC-JP, as a workstation in that locale writes them, and
    // a Latin-1 user name that is no EUC-JP text at all.
    const std::string rows =
        "INSERT INTO Persons VALUES (1, '\xbb\xb3\xc5\xc4', '\xc2\xc0\xcf\xba');"
        "INSERT INTO Users VALUES ('j\xf6rg', 1), ('taro', 1);"
        "INSERT INTO LoggedUsers VALUES ('j\xf6rg', 45000.75, 'PC-J'), ('taro', 45000.75, 'PC-T');";
    TempDir dir;
    const std::string db = dir.File("product.s3db");
    MakeProductDb(db, rows);
    const CliResult listing = RunCli({"logins", db}, locale.Name, locale.LocPath);
    EXPECT_EQ(listing.ExitCode, 0) << listing.Err;
    // The names leave the program as the EUC-JP bytes that were stored, and the byte that fits no
    // EUC-JP character prints as one '?'. Width is counted in characters: the person has 5, fewer
    // than the heading's 6, so the heading sets the column. Times keep their fixed form whatever
    // format the locale has.
    EXPECT_EQ(listing.Out,
              "User  Person  Computer ID  Login\n"
              "j?rg  \xbb\xb3\xc5\xc4 \xc2\xc0\xcf\xba   PC-J         15.03.2023 18:00:00\n"
              "taro  \xbb\xb3\xc5\xc4 \xc2\xc0\xcf\xba   PC-T         15.03.2023 18:00:00\n");
    const CliResult json = RunCli({"logins", db, "--json"}, locale.Name, locale.LocPath);
    // JSON is UTF-8 in this locale too, so the same person must come back converted. Index 1 is
    // 'taro', whose own user name is plain ASCII.
    EXPECT_EQ(ParseJsonArray(json.Out).at(1).toObject().value("person").toString(),
              QString::fromUtf8("\xe5\xb1\xb1\xe7\x94\xb0 \xe5\xa4\xaa\xe9\x83\x8e"));
    // The argument holds the raw Latin-1 byte, which is no text in this locale. It still finds its
    // login, though the listing could show the name only as "j?rg", and the login of 'taro' stays.
    const CliResult named = RunCli({"remove-logins", db, "j\xf6rg"}, locale.Name, locale.LocPath);
    EXPECT_EQ(named.ExitCode, 0) << named.Err;
    EXPECT_EQ(Left(db, "LoggedUsers"), "PC-T");
}

// A trigger makes the deletion of one particular row fail in the database itself, after the keys
// have been accepted. Deletions of the same batch that went through before it have to be rolled
// back.
TEST(CliRemove, AFailingBatchKeepsEveryRowAndSaysWhy) {
    struct Case {
        const char* Name;
        const char* Trigger;
        ArgList Args;
        const char* Message;
    };
    // The message has two lines: the program's own, which names what failed, and then the engine's
    // text, here the word given to RAISE. By age, 0s selects all the listed locks, so the row of
    // ID 4 is among them and sets off the trigger just as it does by key.
    const Case kCases[] = {
        {"locks by key",
         "CREATE TRIGGER keep BEFORE DELETE ON Locks WHEN OLD.ID = 4 BEGIN SELECT RAISE(ABORT, "
         "'kept'); END;",
         {"remove-locks", "1", "2", "4"},
         "zel-unlocker-cli: Failed to remove locks.\nzel-unlocker-cli: kept\n"},
        {"locks by age",
         "CREATE TRIGGER keep BEFORE DELETE ON Locks WHEN OLD.ID = 4 BEGIN SELECT RAISE(ABORT, "
         "'kept'); END;",
         {"remove-locks", "--older-than", "0s"},
         "zel-unlocker-cli: Failed to remove locks.\nzel-unlocker-cli: kept\n"},
        {"logins",
         "CREATE TRIGGER keep BEFORE DELETE ON LoggedUsers WHEN OLD.UserName = 'bo' BEGIN SELECT "
         "RAISE(ABORT, 'kept'); END;",
         {"remove-logins", "anna", "bo"},
         "zel-unlocker-cli: Failed to remove login data.\nzel-unlocker-cli: kept\n"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.Name);
        TempDir dir;
        const std::string db = dir.File("product.s3db");
        // The trigger is created after the rows, in the same script, and stays in the database
        // file, so the separate program process meets it.
        MakeProductDb(db, std::string(kRemovalRows) + c.Trigger);
        ArgList args = c.Args;
        // The database path is known only inside the loop, so it is slipped in behind the command,
        // the first element. This works on a copy, as the table of cases is const.
        args.insert(args.begin() + 1, db);
        const CliResult r = RunCli(args);
        EXPECT_EQ(r.ExitCode, 1);
        EXPECT_EQ(r.Err, c.Message);
        // Nothing on standard output: a heading or a list of removed records would claim a removal
        // that was rolled back.
        EXPECT_EQ(r.Out, "");
        EXPECT_EQ(Left(db, "Locks"), kAllLocks);
        EXPECT_EQ(Left(db, "LoggedUsers"), kAllLogins);
        EXPECT_EQ(FolderEntries(dir.Path()),
                  std::set<std::string>{"product.s3db"});  // no journal left
    }
}

TEST(CliKeyFile, AnEncryptedDatabaseIsReadWithTheKeyInAFile) {
    TempDir dir;
    const std::string db = dir.File("secure.s3db");
    // The key ends in a line end: a key file is taken byte for byte.
    ExecSql(db, std::string("PRAGMA key = 'k3y\n';") + kProductSchema + kRemovalRows);
    // The good and the wrong key differ by the line end alone. Trimming the file's contents would
    // turn the good key into the wrong one, so the pair proves that no byte is dropped.
    WriteKeyFile(dir.File("good.key"), "k3y\n");
    WriteKeyFile(dir.File("wrong.key"), "k3y");
    WriteKeyFile(dir.File("empty.key"), "");
    // The engine gives the same answer for a missing key as for a wrong one. The program's second
    // line tells the two apart, by whether a key file was named.
    const std::string kNotReadable =
        "zel-unlocker-cli: CZelUnlockerCtrl.cpp:37 file is encrypted or is not a database\n";
    struct Case {
        const char* Name;
        ArgList Args;  // after the database
        int ExitCode;
        std::string OutStart;
        std::string Err;
    };
    // An empty or unreadable key file gives its own message with no engine error in front: the run
    // ends there and does not go on to try the database without a key.
    const Case kCases[] = {
        {"its key", {"--key-file", dir.File("good.key")}, 0, "ID  Person", ""},
        {"a wrong key",
         {"--key-file", dir.File("wrong.key")},
         1,
         "",
         kNotReadable + "zel-unlocker-cli: the key in '" + dir.File("wrong.key") +
             "' does not open this database\n"},
        {"no key",
         {},
         1,
         "",
         kNotReadable +
             "zel-unlocker-cli: the database is encrypted: give its key with --key-file FILE\n"},
        {"an empty key file",
         {"--key-file=" + dir.File("empty.key")},
         1,
         "",
         "zel-unlocker-cli: the key file '" + dir.File("empty.key") + "' is empty\n"},
        {"no key file",
         {"--key-file", dir.File("missing.key")},
         1,
         "",
         "zel-unlocker-cli: cannot read the key file '" + dir.File("missing.key") +
             "': " + MissingFileReason() + "\n"},
    };
    // All of these runs are listings, so they share the encrypted database. The removal comes
    // after the loop, because it empties the list.
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.Name);
        ArgList args{"locks", db};
        args.insert(args.end(), c.Args.begin(), c.Args.end());
        const CliResult r = RunCli(args);
        EXPECT_EQ(r.ExitCode, c.ExitCode);
        EXPECT_TRUE(r.Out.starts_with(c.OutStart)) << r.Out;
        EXPECT_EQ(r.Err, c.Err);
    }
    // Writing needs the key as much as reading does. Of the five locks four are listed; L99 has no
    // person, so "Removed 4 locks:" is the full count even for a limit of zero.
    const CliResult removal =
        RunCli({"remove-locks", db, "--older-than", "0s", "--key-file=" + dir.File("good.key")});
    EXPECT_EQ(removal.ExitCode, 0) << removal.Err;
    EXPECT_TRUE(removal.Out.starts_with("Removed 4 locks:")) << removal.Out;
    // Reading the database again with the same key shows that the removal left it encrypted under
    // that key and readable. L99 is still stored but, as before, not listed.
    EXPECT_EQ(RunCli({"locks", db, "--key-file", dir.File("good.key")}).Out,
              "ID  Person  Locked By  Lock Created\n");
}

// Exit code 2 is kept for a command line that cannot be understood, while 1 means that a valid
// command failed. Scripts can tell the two apart.
TEST(CliUsage, WrongCommandLinesExit2AndTouchNothing) {
    struct Case {
        const char* Name;
        ArgList Args;  // "DB" stands for the database's path
        const char* Reason;
    };
    // 9223372036854775808 is one more than the largest signed 64-bit number, so it must be refused
    // and not wrapped into some other ID. "1x" shows that digits followed by other text are no
    // number. "--dry-run" alone does not count as a selection. "-x" is taken as an option here,
    // since no "--" stands before it.
    const Case kCases[] = {
        {"nothing", {}, "no command given"},
        {"unknown command", {"unlock", "DB"}, "unknown command 'unlock'"},
        {"no database", {"locks"}, "DATABASE is missing"},
        {"extra word after a listing", {"locks", "DB", "1"}, "unexpected argument '1'"},
        {"removal option on a listing",
         {"logins", "DB", "--dry-run"},
         "apply to remove-locks and remove-logins only"},
        {"unknown option", {"locks", "DB", "--all"}, "unknown option '--all'"},
        {"removal without a selection", {"remove-locks", "DB"}, "name at least one lock ID"},
        {"logins removal without a selection",
         {"remove-logins", "DB", "--dry-run"},
         "name at least one user"},
        {"keys and an age", {"remove-locks", "DB", "1", "--older-than", "3d"}, "not both"},
        {"an ID that is no number", {"remove-locks", "DB", "1x"}, "'1x' is no lock ID"},
        {"an ID beyond 64 bits",
         {"remove-locks", "DB", "9223372036854775808"},
         "'9223372036854775808' is no lock ID"},
        {"a key file without its FILE", {"locks", "DB", "--key-file"}, "--key-file needs a FILE"},
        {"a name like an option", {"remove-logins", "DB", "-x"}, "unknown option '-x'"},
        {"a duration without a unit",
         {"remove-locks", "DB", "--older-than", "90"},
         "invalid DURATION '90'"},
        {"a duration with an unknown unit",
         {"remove-logins", "DB", "--older-than=3y"},
         "invalid DURATION '3y'"},
        {"a negative duration",
         {"remove-logins", "DB", "--older-than", "-3d"},
         "invalid DURATION '-3d'"},
        {"a duration missing",
         {"remove-logins", "DB", "--older-than"},
         "--older-than needs a DURATION"},
    };
    TempDir dir;
    const std::string db = dir.File("product.s3db");
    MakeProductDb(db, kRemovalRows);
    // One database serves all cases, as none of them may get as far as changing it. The comparison
    // at the end covers them together.
    const std::string before = ReadFileBytes(db);
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.Name);
        ArgList args = c.Args;
        // The path exists only at run time, so the placeholder is swapped in a copy of the
        // arguments. Only an argument that is exactly "DB" is replaced.
        for (std::string& a : args) {
            if (a == "DB") a = db;
        }
        const CliResult r = RunCli(args);
        EXPECT_EQ(r.ExitCode, 2);
        // The reason and the hint go to standard error, so a caller that captures standard output
        // does not mistake them for data.
        EXPECT_EQ(r.Out, "");
        EXPECT_NE(r.Err.find(c.Reason), std::string::npos) << r.Err;
        EXPECT_NE(r.Err.find("Try 'zel-unlocker-cli --help'"), std::string::npos) << r.Err;
    }
    EXPECT_EQ(ReadFileBytes(db), before);
}

TEST(CliUsage, HelpAndVersion) {
    // Asking for help wins over whatever else is on the line: a missing database, an unknown
    // command and an unknown option are not reported when it is present, and the exit code is 0.
    for (const ArgList& args :
         {ArgList{"--help"}, ArgList{"locks", "-h"}, ArgList{"bogus", "--all", "--help"}}) {
        const CliResult r = RunCli(args);
        EXPECT_EQ(r.ExitCode, 0);
        EXPECT_TRUE(r.Out.starts_with("Usage: zel-unlocker-cli COMMAND DATABASE")) << r.Out;
        EXPECT_NE(r.Out.find("computer's current local time"), std::string::npos);
        EXPECT_EQ(r.Err, "");
    }
    const CliResult version = RunCli({"--version"});
    EXPECT_EQ(version.ExitCode, 0);
    EXPECT_TRUE(version.Out.starts_with("zel-unlocker-cli ")) << version.Out;
}

// SQLite by default creates a file that does not exist, and opens an empty path as a temporary
// database. A mistyped path would then look like a database without tables and leave a new file
// behind, so the program has to refuse it itself.
TEST(CliOpen, APathWithoutAFileIsRefusedAndNotCreated) {
    struct Case {
        const char* Name;
        std::string Path;  // inside the test folder unless absolute
        const char* Message;
    };
    TempDir dir;
    std::filesystem::create_directory(dir.File("folder.s3db"));
    const Case kCases[] = {
        {"missing file", dir.File("missing.s3db"), "no database file at '"},
        {"missing folder on the way", dir.File("no/such.s3db"), "no database file at '"},
        {"a folder", dir.File("folder.s3db"), "is a folder, not a database file"},
        {"the empty path", "", "no database file at ''"},
    };
    for (const Case& c : kCases) {
        // A reading and a removing command are both tried on each path, since either could be the
        // one that creates a file.
        for (const ArgList& args :
             {ArgList{"locks", c.Path}, ArgList{"remove-logins", c.Path, "anna"}}) {
            SCOPED_TRACE(std::string(c.Name) + ": " + args[0]);
            const CliResult r = RunCli(args);
            EXPECT_EQ(r.ExitCode, 1);
            EXPECT_EQ(r.Out, "");
            EXPECT_NE(r.Err.find(c.Message), std::string::npos) << r.Err;
            // The folder made at the start must still be the only entry, so neither a database
            // file nor the missing parent folder "no" was created.
            EXPECT_EQ(FolderEntries(dir.Path()), std::set<std::string>{"folder.s3db"});
            // Checks inside the folder as well, in case something was written into it when its
            // path was given as the database.
            EXPECT_TRUE(std::filesystem::is_empty(dir.File("folder.s3db")));
        }
    }
}

TEST(CliOpen, ControllerMessagesOnStandardError) {
    TempDir dir;
    // A file the engine cannot open: its path is longer than the engine accepts
    // (POSIX; on Windows the engine opens long paths).
#if !defined(_WIN32)
    std::string deep = dir.Path();
    while (deep.size() < 600) deep += "/" + std::string(60, 'd');
    // The path grows by 61 characters at a time until it has at least 600. It is built from many
    // folders because a single name of that length would exceed what file systems usually allow.
    const std::string longPath = deep + "/product.s3db";
    std::filesystem::create_directories(deep);
    // The database is made under a short path and then copied by the file system, because the
    // engine could not create it at the long path. The copy really exists, so the failure comes
    // from opening it and not from the check for a missing file.
    MakeProductDb(dir.File("product.s3db"));
    std::filesystem::copy_file(dir.File("product.s3db"), longPath);
#endif
    // A valid database with none of the product's tables: it opens without trouble, and the error
    // comes from the first query.
    ExecSql(dir.File("other.s3db"), "CREATE TABLE Other (x);");
    WriteFileBytes(dir.File("text.s3db"), std::string(2048, 'x'));
    // Enough rows to spread the table over several pages, so that with one leaf page damaged the
    // reading can begin and then fail part-way.
    MakeProductDb(dir.File("damaged.s3db"), kManyRows);
    DamageLeafPage(dir.File("damaged.s3db"), "Locks");

    struct Case {
        const char* Name;
        ArgList Args;
        std::string Message;
    };
    // The whole of standard error is compared, including the source file name and number in front
    // of the engine's text. Lock lists carry 37 and login lists 136; if those positions change in
    // the controller, these strings must change too, and so must kNotReadable in the key file
    // test.
    const Case kCases[] = {
#if !defined(_WIN32)
        {"cannot open",
         {"locks", longPath},
         "zel-unlocker-cli: Failed to open database: " + longPath +
             "\nzel-unlocker-cli: unable to open database file (no such file or directory)\n"},
#endif
        {"no lock table",
         {"locks", dir.File("other.s3db")},
         "zel-unlocker-cli: CZelUnlockerCtrl.cpp:37 no such table: Locks\n"},
        {"no login tables",
         {"logins", dir.File("other.s3db"), "--json"},
         "zel-unlocker-cli: CZelUnlockerCtrl.cpp:136 no such table: Persons\n"},
        {"a removal reads the list first",
         {"remove-locks", dir.File("other.s3db"), "1"},
         "zel-unlocker-cli: CZelUnlockerCtrl.cpp:37 no such table: Locks\n"},
        {"not a database, which may be an encrypted one",
         {"logins", dir.File("text.s3db")},
         "zel-unlocker-cli: CZelUnlockerCtrl.cpp:136 file is encrypted or is not a database\n"
         "zel-unlocker-cli: the database is encrypted: give its key with --key-file FILE\n"},
        {"a list that fails part-way",
         {"remove-locks", dir.File("damaged.s3db"), "--older-than", "0s"},
         "zel-unlocker-cli: CZelUnlockerCtrl.cpp:37 database disk image is malformed\n"},
    };
    // In the part-way case no lock may be removed on the strength of an incomplete list: the run
    // stops with the engine's error and prints no record, not even those read before the damaged
    // page.
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.Name);
        const CliResult r = RunCli(c.Args);
        EXPECT_EQ(r.ExitCode, 1);
        EXPECT_EQ(r.Out, "");
        EXPECT_EQ(r.Err, c.Message);
    }
}

}  // namespace
