#include "CZelUnlockerCtrl/CZelUnlockerCtrl.h"

#include <string_view>

#include "Zeldatabase/ZeldatabaseStatement.h"
#include "vcl/Dialogs.h"

namespace {

// Statement numbers shown in the controller's messages.
constexpr int kLockQueryNumber = 37;
constexpr int kLockDeleteNumber = 63;
constexpr int kLoginDeleteNumber = 92;
constexpr int kLoginQueryNumber = 136;
constexpr int kLockRowDeleteNumber = 150;
constexpr int kLoginRowDeleteNumber = 165;

constexpr char kLockQuery[] =
    "SELECT P.FirstName, P.LastName, L.ID, L.ComputerID, L.LockDateTime FROM Locks L "
    "INNER JOIN Persons P ON L.ID = P.ID;";
constexpr char kLoginQuery[] =
    "SELECT P.FirstName, P.LastName, LU.UserName, LU.Login, LU.ComputerID FROM Persons P, "
    "Users U, LoggedUsers LU WHERE P.ID = U.PersonID AND LU.UserName = U.UserName;";
constexpr char kLockDelete[] = "DELETE FROM Locks WHERE ID = ?";
constexpr char kLoginDelete[] = "DELETE FROM LoggedUsers WHERE UserName = ?";
// IS, not =: a NULL computer or time matches itself.
constexpr char kLockRowDelete[] =
    "DELETE FROM Locks WHERE ID IS ? AND ComputerID IS ? AND LockDateTime IS ?";
constexpr char kLoginRowDelete[] =
    "DELETE FROM LoggedUsers WHERE UserName IS ? AND ComputerID IS ? AND Login IS ?";

// "CZelUnlockerCtrl.cpp:<number> <engine message>".
UnicodeString EngineMessage(sqlite3* db, int number) {
    return QStringLiteral("CZelUnlockerCtrl.cpp:%1 ").arg(number) +
           AnsiToUnicode(sqlite3_errmsg(db));
}

// Compiles `text` on `db` into a statement that finalizes itself on every path.
// On failure shows EngineMessage and answers null.
zeldb::Statement Compile(sqlite3* db, std::string_view text, int number) {
    zeldb::Statement statement = zeldb::Prepare(db, text);
    if (!statement) ShowMessage(EngineMessage(db, number));
    return statement;
}

// A column's 8-bit text as sqlite3_column_text gives it, up to its first zero
// byte, read without the zero-terminated copy the engine makes for a text read
// (the length first puts the value into UTF-8; the blob read hands out those
// bytes). Valid until the row's columns are read again.
std::string_view NarrowTextOf(sqlite3_stmt* row, int column) {
    const auto length = static_cast<std::size_t>(sqlite3_column_bytes(row, column));
    const auto* bytes = static_cast<const char*>(sqlite3_column_blob(row, column));
    if (bytes == nullptr) return {};
    const std::string_view text(bytes, length);
    return text.substr(0, text.find('\0'));
}

UnicodeString PersonNameOf(sqlite3_stmt* row) {
    const std::string_view first = NarrowTextOf(row, 0);
    const std::string_view last = NarrowTextOf(row, 1);
    return AnsiToUnicodeJoined(first, ' ', last);
}

UnicodeString Utf16TextOf(sqlite3_stmt* row, int column) {
    const void* text = sqlite3_column_text16(row, column);
    return text == nullptr ? UnicodeString()
                           : QString::fromUtf16(static_cast<const char16_t*>(text));
}

// The value in its stored type. Read before any conversion of the column (a
// text or number read converts the engine's copy, not the type reported here).
SStoredValue StoredValueOf(sqlite3_stmt* row, int column) {
    SStoredValue value;
    const int type = sqlite3_column_type(row, column);
    switch (type) {
        case SQLITE_INTEGER:
            value.Type = SStoredValue::Kind::Integer;
            value.Integer = sqlite3_column_int64(row, column);
            break;
        case SQLITE_FLOAT:
            value.Type = SStoredValue::Kind::Real;
            value.Real = sqlite3_column_double(row, column);
            break;
        case SQLITE_TEXT:
        case SQLITE_BLOB: {
            // The length first: for a text it puts the value into UTF-8 (already
            // so in a UTF-8 database), whose bytes the blob read then hands out
            // without the terminated copy a text read would make.
            const int length = sqlite3_column_bytes(row, column);
            const void* bytes = sqlite3_column_blob(row, column);
            value.Type = type == SQLITE_TEXT ? SStoredValue::Kind::Text : SStoredValue::Kind::Blob;
            if (bytes != nullptr) value.Bytes.assign(static_cast<const char*>(bytes), length);
            break;
        }
        default:
            value.Type = SStoredValue::Kind::Null;
            break;
    }
    return value;
}

// The 8-bit text of a column for showing (the AnsiString rule, up to the first
// zero byte), taken from its stored bytes when it has them.
UnicodeString DisplayTextOf(sqlite3_stmt* row, int column, const SStoredValue& stored) {
    if (stored.Type == SStoredValue::Kind::Text || stored.Type == SStoredValue::Kind::Blob) {
        return AnsiToUnicode(stored.Bytes.c_str());
    }
    return AnsiToUnicode(reinterpret_cast<const char*>(sqlite3_column_text(row, column)));
}

// Binds `value` in its stored type; the engine does not copy it (SQLITE_STATIC),
// so it must outlive the statement's run.
int BindStored(sqlite3_stmt* statement, int index, const SStoredValue& value) {
    const auto length = static_cast<int>(value.Bytes.size());
    switch (value.Type) {
        case SStoredValue::Kind::Null:
            return sqlite3_bind_null(statement, index);
        case SStoredValue::Kind::Integer:
            return sqlite3_bind_int64(statement, index, value.Integer);
        case SStoredValue::Kind::Real:
            return sqlite3_bind_double(statement, index, value.Real);
        case SStoredValue::Kind::Text:
            return sqlite3_bind_text(statement, index, value.Bytes.data(), length, SQLITE_STATIC);
        case SStoredValue::Kind::Blob:
            return sqlite3_bind_blob(statement, index, value.Bytes.data(), length, SQLITE_STATIC);
        case SStoredValue::Kind::NotRead:
            break;
    }
    return SQLITE_MISUSE;
}

// Runs `query` and appends one record per row through `readRow`. A step that
// ends in an error is a failed load: the records appended so far are taken out
// again, the statement is finalized, and then the message is shown.
template <typename List, typename ReadRow>
bool LoadRows(sqlite3* db, std::string_view query, int number, List& list, ReadRow readRow) {
    zeldb::Statement statement = Compile(db, query, number);
    if (!statement) return false;
    const std::size_t before = list.size();
    int rc = SQLITE_ROW;
    while ((rc = sqlite3_step(statement.get())) == SQLITE_ROW) {
        readRow(statement.get(), list.emplace_back());
    }
    if (rc == SQLITE_DONE) return true;
    const UnicodeString message = EngineMessage(db, number);
    statement.reset();
    list.resize(before);
    ShowMessage(message);
    return false;
}

}  // namespace

CZelUnlockerCtrl::CZelUnlockerCtrl(const UnicodeString& path)
    : CZelUnlockerCtrl(path, nullptr, 0) {}

CZelUnlockerCtrl::CZelUnlockerCtrl(const UnicodeString& path, const void* key, int keyLength)
    : Database(std::make_unique<CZelDatabase_SQLite>("ZelDB30")) {
    if (key != nullptr && !Database->SetKey(key, keyLength)) Database.reset();
    if (!Database || !Database->Open(path)) {
        Database.reset();
        throw Exception(QStringLiteral("Failed to open database: ") + path);
    }
}

CZelUnlockerCtrl::~CZelUnlockerCtrl() = default;

bool CZelUnlockerCtrl::LoadPersonLocks(SPersonLockList& list) {
    return LoadRows(
        Database->GetHandle(), kLockQuery, kLockQueryNumber, list,
        [](sqlite3_stmt* row, SPersonLock& lock) {
            lock.Stored = {StoredValueOf(row, 2), StoredValueOf(row, 3), StoredValueOf(row, 4)};
            lock.PersonName = PersonNameOf(row);
            lock.ID = sqlite3_column_int64(row, 2);
            lock.ComputerID = Utf16TextOf(row, 3);
            lock.LockDateTime = sqlite3_column_double(row, 4);
        });
}

bool CZelUnlockerCtrl::LoadLoggedUsers(SLoggedUserList& list) {
    return LoadRows(
        Database->GetHandle(), kLoginQuery, kLoginQueryNumber, list,
        [](sqlite3_stmt* row, SLoggedUser& login) {
            login.Stored = {StoredValueOf(row, 2), StoredValueOf(row, 4), StoredValueOf(row, 3)};
            login.PersonName = PersonNameOf(row);
            login.UserName = DisplayTextOf(row, 2, login.Stored.Key);
            login.Login = sqlite3_column_double(row, 3);
            login.ComputerID = Utf16TextOf(row, 4);
        });
}

bool CZelUnlockerCtrl::RemoveLock(std::int64_t id) {
    const zeldb::Statement remove = Compile(Database->GetHandle(), kLockDelete, kLockDeleteNumber);
    if (!remove) return false;
    if (sqlite3_bind_int64(remove.get(), 1, id) != SQLITE_OK) return false;
    return sqlite3_step(remove.get()) == SQLITE_DONE;
}

bool CZelUnlockerCtrl::RemoveLoggedUser(UnicodeString userName) {
    const zeldb::Statement remove =
        Compile(Database->GetHandle(), kLoginDelete, kLoginDeleteNumber);
    if (!remove) return false;
    // Never a null pointer, so an empty name binds as the empty text, not NULL.
    // SQLITE_STATIC: `userName` outlives the statement.
    static const char16_t kEmpty[] = u"";
    const void* text = userName.isEmpty() ? kEmpty : static_cast<const void*>(userName.utf16());
    const int bytes = static_cast<int>(userName.size() * 2);
    if (sqlite3_bind_text16(remove.get(), 1, text, bytes, SQLITE_STATIC) != SQLITE_OK) return false;
    return sqlite3_step(remove.get()) == SQLITE_DONE;
}

bool CZelUnlockerCtrl::RemoveLogin(const SLoggedUser& login) {
    if (login.Stored.Key.Type == SStoredValue::Kind::NotRead) {
        return RemoveLoggedUser(login.UserName);
    }
    const zeldb::Statement remove =
        Compile(Database->GetHandle(), kLoginDelete, kLoginDeleteNumber);
    if (!remove) return false;
    if (BindStored(remove.get(), 1, login.Stored.Key) != SQLITE_OK) return false;
    return sqlite3_step(remove.get()) == SQLITE_DONE;
}

bool CZelUnlockerCtrl::RemoveRow(const char* text, int number, const SStoredRow& row) {
    const zeldb::Statement remove = Compile(Database->GetHandle(), text, number);
    if (!remove) return false;
    if (BindStored(remove.get(), 1, row.Key) != SQLITE_OK ||
        BindStored(remove.get(), 2, row.ComputerID) != SQLITE_OK ||
        BindStored(remove.get(), 3, row.Time) != SQLITE_OK) {
        return false;
    }
    return sqlite3_step(remove.get()) == SQLITE_DONE;
}

template <typename List, typename RemoveOne>
bool CZelUnlockerCtrl::RemoveInTransaction(const List& list, RemoveOne removeOne) {
    if (!Database->BeginTransaction()) return false;
    for (const auto& record : list) {
        if (!removeOne(record)) {
            Database->Rollback();
            return false;
        }
    }
    if (Database->Commit()) return true;
    // A commit that fails (a lock another workstation would not give up) must not
    // leave the transaction open, nor be reported as a removal.
    Database->Rollback();
    return false;
}

bool CZelUnlockerCtrl::RemoveLocks(const SPersonLockList& list) {
    return RemoveInTransaction(list,
                               [this](const SPersonLock& lock) { return RemoveLock(lock.ID); });
}

bool CZelUnlockerCtrl::RemoveLoggedUsers(const SLoggedUserList& list) {
    return RemoveInTransaction(list,
                               [this](const SLoggedUser& login) { return RemoveLogin(login); });
}

bool CZelUnlockerCtrl::RemoveLockRows(const SPersonLockList& list) {
    return RemoveInTransaction(list, [this](const SPersonLock& lock) {
        return RemoveRow(kLockRowDelete, kLockRowDeleteNumber, lock.Stored);
    });
}

bool CZelUnlockerCtrl::RemoveLoggedUserRows(const SLoggedUserList& list) {
    return RemoveInTransaction(list, [this](const SLoggedUser& login) {
        return RemoveRow(kLoginRowDelete, kLoginRowDeleteNumber, login.Stored);
    });
}
