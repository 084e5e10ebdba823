#include "cli/RecordOutput.h"

#include <algorithm>

#include "CZelUnlockerCtrl/UnlockerTexts.h"
#include "cli/JsonText.h"
#include "cli/LocaleText.h"

namespace {

constexpr qsizetype kColumnGap = 2;  // blanks between columns

// Width on the terminal, counted in code points: close enough for names in
// alphabetic scripts, and never splits a character.
qsizetype WidthOf(const UnicodeString& text) {
    qsizetype width = 0;
    // A character beyond U+FFFF is two QChars, a high and a low surrogate; skipping the low one
    // makes U+1F600 count 1, not 2.
    for (const QChar c : text) width += c.isLowSurrogate() ? 0 : 1;
    return width;
}

// `, "<name>_base64": "<bytes>"` for a text that does not give its bytes back.
void AppendStoredBytes(std::string& out, const char* name,
                       const std::optional<std::string>& bytes) {
    // Absent differs from empty: present but empty bytes would still write the member, with "" as
    // its value.
    if (!bytes) return;
    out += ", \"";
    out += name;
    out += "_base64\": \"";
    out += QByteArray::fromStdString(*bytes).toBase64().toStdString();
    out += '"';
}

// One record's object, without the line's indent and separator.
void AppendJsonObject(std::string& out, const RecordColumns& columns, const RecordRow& row) {
    out += "{\"";
    out += columns.JsonKey;
    out += "\": ";
    if (columns.NumericKey) {
        out += row.Key.toStdString();
    } else {
        AppendJsonString(out, row.Key);
    }
    AppendStoredBytes(out, columns.JsonKey, row.KeyBytes);
    out += ", \"person\": ";
    AppendJsonString(out, row.Person);
    AppendStoredBytes(out, "person", row.PersonBytes);
    out += ", \"computer\": ";
    AppendJsonString(out, row.Computer);
    AppendStoredBytes(out, "computer", row.ComputerBytes);
    out += ", \"time\": ";
    const UnicodeString iso = IsoTime(row.Time);
    if (iso.isEmpty()) {
        out += "null";
    } else {
        AppendJsonString(out, iso);
    }
    out += ", \"datetime\": ";
    AppendJsonNumber(out, row.Time.Val);
    out += '}';
}

void Write(std::FILE* out, const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), out);
}

}  // namespace

UnicodeString DisplayTime(TDateTime time) {
    return FormatDateTime(QString::fromLatin1(unlocker_texts::kDateTimePattern), time);
}

UnicodeString IsoTime(TDateTime time) {
    TFormatSettings iso;
    // The colon in a format pattern stands for the locale's separator, so it is pinned here;
    // otherwise a locale using a dot would give 13.07.09.
    iso.TimeSeparator = u':';
    return FormatDateTime(QStringLiteral("yyyy-mm-dd'T'hh:nn:ss"), time, iso);
}

TableLayout::TableLayout(const RecordColumns& columns)
    : header_{QString::fromLatin1(columns.KeyHeader), QStringLiteral("Person"),
              QString::fromLatin1(columns.ComputerHeader),
              QString::fromLatin1(columns.TimeHeader)} {
    for (int c = 0; c < kColumnCount; ++c) widths_[c] = WidthOf(header_[c]);
}

TableLayout::Cells TableLayout::CellsOf(const RecordRow& row) {
    return {Printable(row.Key), Printable(row.Person), Printable(row.Computer),
            DisplayTime(row.Time)};
}

void TableLayout::Measure(const RecordRow& row) {
    // The last column (the time) is never padded: its width is not needed,
    // and formatting a million times only to measure them would double the
    // cost of a large listing's first pass.
    const UnicodeString padded[kColumnCount - 1] = {Printable(row.Key), Printable(row.Person),
                                                    Printable(row.Computer)};
    for (int c = 0; c < kColumnCount - 1; ++c) {
        widths_[c] = std::max(widths_[c], WidthOf(padded[c]));
    }
}

UnicodeString TableLayout::Header() const {
    return LineOf(header_);
}

UnicodeString TableLayout::Line(const RecordRow& row) const {
    return LineOf(CellsOf(row));
}

UnicodeString TableLayout::LineOf(const Cells& cells) const {
    UnicodeString line;
    line.reserve(widths_[0] + widths_[1] + widths_[2] + cells[3].size() + 3 * kColumnGap);
    for (int c = 0; c < kColumnCount; ++c) {
        line += cells[c];
        // Blanks up to the column's width, then the gap.
        if (c + 1 < kColumnCount)
            line.resize(line.size() + widths_[c] - WidthOf(cells[c]) + kColumnGap, u' ');
    }
    return line;
}

JsonArrayWriter::JsonArrayWriter(const RecordColumns& columns, std::FILE* out)
    : columns_(columns), out_(out) {}

void JsonArrayWriter::Add(const RecordRow& row) {
    std::string text = any_ ? ",\n  " : "[\n  ";
    any_ = true;
    AppendJsonObject(text, columns_, row);
    Write(out_, text);
}

void JsonArrayWriter::Finish() {
    Write(out_, any_ ? "\n]\n" : "[]\n");
}
