// How zel-unlocker-cli prints records: as an aligned text table, one line per
// record, or as a JSON array. Both forms take the records in the order given,
// one at a time, so that a listing's memory does not grow with its length.
#pragma once

#include <array>
#include <cstdio>
#include <optional>
#include <string>

#include "vcl/SysUtils.h"

// One record, in the shape both printers need.
struct RecordRow {
    UnicodeString Key;       // the lock's ID in decimal, or the login's user name
    UnicodeString Person;    // PersonName
    UnicodeString Computer;  // ComputerID
    TDateTime Time;          // LockDateTime or Login, as stored
    // The stored bytes behind a text that does not give them back (bytes not
    // valid in the code set); absent for every text that does.
    std::optional<std::string> KeyBytes, PersonBytes, ComputerBytes;
};

// What differs between locks and logins when printed.
struct RecordColumns {
    const char* KeyHeader;       // "ID" or "User"
    const char* ComputerHeader;  // "Locked By" or "Computer ID"
    const char* TimeHeader;      // "Lock Created" or "Login"
    const char* JsonKey;         // "id" (a number) or "user" (a string)
    bool NumericKey;             // the key is printed as a JSON number
};

// The time as the window shows it: "dd.mm.yyyy hh:mm:ss", the colons being the
// locale's time separator; empty for a value outside the years 1 to 9999.
UnicodeString DisplayTime(TDateTime time);

// The time as ISO 8601 local time with seconds ("2024-03-15T13:07:09", no zone:
// the stored value has none); empty for a value outside the years 1 to 9999.
UnicodeString IsoTime(TDateTime time);

// The aligned table in two passes, so that no record need be kept: Measure
// every row, then write Header() and Line(row) for each row in the same
// order. A header line, then one line per record: key, person, computer,
// time, in columns separated by two blanks, each as wide as its widest cell.
// Control characters in stored texts are shown as U+FFFD (see Printable), so
// every record is exactly one line.
class TableLayout {
  public:
    explicit TableLayout(const RecordColumns& columns);
    void Measure(const RecordRow& row);
    [[nodiscard]] UnicodeString Header() const;
    [[nodiscard]] UnicodeString Line(const RecordRow& row) const;

  private:
    static constexpr int kColumnCount = 4;
    using Cells = std::array<UnicodeString, kColumnCount>;
    [[nodiscard]] static Cells CellsOf(const RecordRow& row);
    [[nodiscard]] UnicodeString LineOf(const Cells& cells) const;

    Cells header_;
    std::array<qsizetype, kColumnCount> widths_{};
};

// A JSON array (UTF-8, ending in a line end) with one object per record,
// written to `out` as the records come (nothing is kept):
// {"id"|"user", "person", "computer", "time", "datetime"}. "time" is IsoTime
// (null when empty), "datetime" the stored day number (null when not finite).
// A text with bytes that are not valid in the code set shows each as U+FFFD and
// is followed by "<name>_base64" (such as "person_base64") with the stored
// bytes in base64, so no stored byte is lost. An array without Finish (a read
// that failed part-way) stays unclosed.
class JsonArrayWriter {
  public:
    JsonArrayWriter(const RecordColumns& columns, std::FILE* out);
    void Add(const RecordRow& row);
    void Finish();

  private:
    const RecordColumns& columns_;
    std::FILE* out_;
    bool any_ = false;
};
