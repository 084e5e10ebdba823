// Schema and maintenance queries of CZelDatabase_SQLite.
#include <limits>
#include <string>
#include <string_view>

#include "Zeldatabase/Zeldatabase.h"
#include "Zeldatabase/ZeldatabaseStatement.h"
#include "vcl/Dialogs.h"

using zeldb::IsPlainIdentifier;
using zeldb::Prepare;
using zeldb::Statement;

namespace {

// Runs a "SELECT MAX(...) AS NEXTID" text: 0 when it cannot be prepared, -1 when
// it yields no row, otherwise the last row's maximum (NULL as 0) plus one; 0,
// the failure value, when that is no 32-bit integer (the maximum is the largest
// one, or beyond), rather than a wrapped or truncated ID that is already taken.
int RunNextIdQuery(sqlite3* db, const std::string& text) {
    Statement statement = Prepare(db, text);
    if (!statement) return 0;
    int next = -1;
    while (sqlite3_step(statement.get()) == SQLITE_ROW) {
        const sqlite3_int64 maximum = sqlite3_column_int64(statement.get(), 0);
        const bool fits = maximum >= std::numeric_limits<int>::min() - 1LL &&
                          maximum < std::numeric_limits<int>::max();
        next = fits ? static_cast<int>(maximum + 1) : 0;
    }
    return next;
}

// Steps an ATTACH or DETACH statement to its end: true when it finished cleanly.
bool RunToCompletion(sqlite3_stmt* statement) {
    int rc = SQLITE_ROW;
    while (rc == SQLITE_ROW) rc = sqlite3_step(statement);
    return rc == SQLITE_DONE;
}

// Prepares `text` on `db`; when the engine refuses it, shows the engine's own
// message alone, with no prefix, and answers null.
Statement PrepareOrShowMessage(sqlite3* db, std::string_view text) {
    Statement statement = Prepare(db, text);
    if (!statement) ShowMessage(AnsiToUnicode(sqlite3_errmsg(db)));
    return statement;
}

// Column 0 of the current row as narrow text; "" for NULL.
const char* FirstColumnText(sqlite3_stmt* statement) {
    const unsigned char* text = sqlite3_column_text(statement, 0);
    return text != nullptr ? reinterpret_cast<const char*>(text) : "";
}

}  // namespace

int CZelDatabase_SQLite::FindTable(const char* table) {
    if (Handle == nullptr) return -1;
    Statement statement =
        Prepare(Handle, "select * from sqlite_master where type='table' and name=?");
    if (!statement) return -1;
    if (sqlite3_bind_text(statement.get(), 1, table, -1, SQLITE_STATIC) != SQLITE_OK) return -1;
    // Any other outcome of the step, an error included, reads as a missing table.
    return sqlite3_step(statement.get()) == SQLITE_ROW ? 0 : 1;
}

int CZelDatabase_SQLite::GetNextID(const char* table) {
    if (Handle == nullptr || !IsPlainIdentifier(table)) return 0;
    return RunNextIdQuery(Handle, std::string("SELECT MAX(ID) AS NEXTID FROM ") + table);
}

int CZelDatabase_SQLite::GetNextID(const char* table, const char* column) {
    if (Handle == nullptr || !IsPlainIdentifier(table) || !IsPlainIdentifier(column)) return 0;
    return RunNextIdQuery(Handle,
                          std::string("SELECT MAX(") + column + ") AS NEXTID FROM " + table);
}

bool CZelDatabase_SQLite::CheckIntegrity(std::string& report) {
    if (Handle == nullptr) return false;
    Statement statement = PrepareOrShowMessage(Handle, "PRAGMA integrity_check;");
    if (!statement) return false;
    // A step that fails part-way ends the report; the lines so far stay.
    while (sqlite3_step(statement.get()) == SQLITE_ROW) {
        report += FirstColumnText(statement.get());
        report += '\n';
    }
    return true;
}

bool CZelDatabase_SQLite::Vacuum() {
    return ExecFixed("VACUUM;");
}

std::string CZelDatabase_SQLite::GetUserVersion() {
    if (Handle == nullptr) return std::string();
    Statement statement = PrepareOrShowMessage(Handle, "PRAGMA user_version;");
    if (!statement || sqlite3_step(statement.get()) != SQLITE_ROW) return std::string();
    return FirstColumnText(statement.get());
}

bool CZelDatabase_SQLite::AttachDatabase(const char* path, const char* alias) {
    if (Handle == nullptr || path == nullptr || !IsPlainIdentifier(alias)) return false;
    // The path is a bound value, not part of the text: a quote in it can neither
    // break the statement nor change what it does.
    Statement statement = Prepare(Handle, std::string("ATTACH DATABASE ? AS ") + alias);
    if (!statement) return false;
    const std::string name = zeldb::PlainFileName(path);
    if (sqlite3_bind_text(statement.get(), 1, name.c_str(), -1, SQLITE_STATIC) != SQLITE_OK)
        return false;
    return RunToCompletion(statement.get());
}

bool CZelDatabase_SQLite::DetachDatabase(const char* alias) {
    if (Handle == nullptr || !IsPlainIdentifier(alias)) return false;
    Statement statement = Prepare(Handle, std::string("DETACH DATABASE ") + alias);
    if (!statement) return false;
    return RunToCompletion(statement.get());
}
