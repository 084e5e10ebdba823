/*
 * Turns a list of RecordRow into text, either an aligned table or a JSON array built by hand;
 * RecordColumns supplies the wording that differs between kinds. The table needs two passes, since
 * no line can be padded until the widest cell of its column is known. The JSON is appended record
 * by record to one string, and stored bytes follow their text only where a row carries them.
 * Nothing is printed here and no state is kept between calls.
 */
#include "cli/RecordOutput.h"

#include <algorithm>
#include <array>

#include "CZelUnlockerCtrl/UnlockerTexts.h"
#include "cli/JsonText.h"
#include "cli/LocaleText.h"

namespace {

constexpr qsizetype kColumnCount = 4;
constexpr char kColumnGap[] = "  ";

// Width on the terminal, counted in code points: close enough for names in
// alphabetic scripts, and never splits a character.
qsizetype WidthOf(const UnicodeString& text) {
    qsizetype width = 0;
    // A character beyond U+FFFF is two QChars, a high and a low surrogate; skipping the low one
    // makes U+1F600 count 1, not 2.
    for (const QChar c : text) width += c.isLowSurrogate() ? 0 : 1;
    return width;
}

using Cells = std::array<UnicodeString, kColumnCount>;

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

std::vector<UnicodeString> TableLines(const RecordColumns& columns,
                                      const std::vector<RecordRow>& rows) {
    std::vector<Cells> table;
    table.reserve(rows.size() + 1);
    // The header is row 0 of the table, so its titles count towards the column widths too.
    table.push_back({QString::fromLatin1(columns.KeyHeader), QStringLiteral("Person"),
                     QString::fromLatin1(columns.ComputerHeader),
                     QString::fromLatin1(columns.TimeHeader)});
    for (const RecordRow& row : rows) {
        table.push_back({Printable(row.Key), Printable(row.Person), Printable(row.Computer),
                         DisplayTime(row.Time)});
    }
    std::array<qsizetype, kColumnCount> widths{};
    for (const Cells& cells : table) {
        for (qsizetype c = 0; c < kColumnCount; ++c)
            widths[c] = std::max(widths[c], WidthOf(cells[c]));
    }
    std::vector<UnicodeString> lines;
    lines.reserve(table.size());
    for (const Cells& cells : table) {
        UnicodeString line;
        for (qsizetype c = 0; c < kColumnCount; ++c) {
            line += cells[c];
            // The last column gets no padding, so lines carry no trailing blanks from it.
            // Elsewhere, a 3-wide cell in a 7-wide column gets 4 blanks plus the gap of 2.
            if (c + 1 < kColumnCount) {
                line +=
                    UnicodeString(widths[c] - WidthOf(cells[c]), u' ') + QLatin1String(kColumnGap);
            }
        }
        lines.push_back(line);
    }
    return lines;
}

std::string JsonArray(const RecordColumns& columns, const std::vector<RecordRow>& rows) {
    if (rows.empty()) return "[]\n";
    std::string out = "[\n";
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const RecordRow& row = rows[i];
        out += "  {\"";
        out += columns.JsonKey;
        out += "\": ";
        if (columns.NumericKey) {
            // Written without quotes or escaping, so a numeric Key must already be a plain decimal
            // number.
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
        // JSON allows no comma after the last element.
        out += i + 1 < rows.size() ? "},\n" : "}\n";
    }
    out += "]\n";
    return out;
}
