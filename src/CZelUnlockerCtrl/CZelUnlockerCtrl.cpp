#include "CZelUnlockerCtrl/CZelUnlockerCtrl.h"

#include <QFile>

#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "CZelUnlockerCtrl/UnlockerSql.h"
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

using unlocker_sql::kLockDelete;
using unlocker_sql::kLockQuery;
using unlocker_sql::kLockRowDelete;
using unlocker_sql::kLoginDelete;
using unlocker_sql::kLoginQuery;
using unlocker_sql::kLoginRowDelete;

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

using Form = SCompactStoredRow::Form;

// A value that a record's field holds: only its form is kept.
SCompactStoredRow::Value Tagged(Form form) {
    SCompactStoredRow::Value value;
    value.Shape = form;
    return value;
}

// True when every byte is an ASCII character other than zero: such a text,
// converted by the engine to UTF-16, is exactly these characters.
bool IsPlainAscii(std::string_view bytes) {
    for (const char byte : bytes) {
        const auto code = static_cast<unsigned char>(byte);
        if (code == 0 || code > 0x7f) return false;
    }
    return true;
}

// Whether `text` holds exactly the characters of `bytes`, which are plain ASCII.
bool SpellsAscii(const UnicodeString& text, std::string_view bytes) {
    if (text.size() != static_cast<qsizetype>(bytes.size())) return false;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (text[static_cast<qsizetype>(i)].unicode() != static_cast<unsigned char>(bytes[i])) {
            return false;
        }
    }
    return true;
}

// The bytes of a text or blob column as the engine returned them. The length
// first: for a text it puts the value into UTF-8 (already so in a UTF-8
// database), whose bytes the blob read then hands out without the terminated
// copy a text read would make. Valid until the column is read again.
std::string_view ColumnBytes(sqlite3_stmt* row, int column) {
    const int length = sqlite3_column_bytes(row, column);
    const void* bytes = sqlite3_column_blob(row, column);
    return bytes == nullptr ? std::string_view()
                            : std::string_view(static_cast<const char*>(bytes), length);
}

// The value of a column in its stored type, to be kept in the record. Must be
// called before any other read of the column (a text or number read converts
// the engine's copy, not the type reported here); a text's or blob's bytes stay
// valid until the column is read again.
SCompactStoredRow::Value StoredValueOf(sqlite3_stmt* row, int column) {
    SCompactStoredRow::Value value;
    switch (sqlite3_column_type(row, column)) {
        case SQLITE_INTEGER:
            value.Shape = Form::Integer;
            value.Integer = sqlite3_column_int64(row, column);
            break;
        case SQLITE_FLOAT:
            value.Shape = Form::Real;
            value.Real = sqlite3_column_double(row, column);
            break;
        case SQLITE_TEXT:
            value.Shape = Form::Text;
            value.Bytes = ColumnBytes(row, column);
            break;
        case SQLITE_BLOB:
            value.Shape = Form::Blob;
            value.Bytes = ColumnBytes(row, column);
            break;
        default:
            value.Shape = Form::Null;
            break;
    }
    return value;
}

// The computer texts of one load. Many rows name the same few computers, so
// each distinct text is widened once and then shared by reference count, as
// copies of a UnicodeString are.
class ComputerTexts {
  public:
    // A plain ASCII text goes to `field` straight from its bytes (the same text
    // as the engine's conversion to UTF-16 gives) and is then kept only there.
    // False, with nothing changed, for any other value.
    bool Take(SCompactStoredRow::Value& stored, UnicodeString& field) {
        if (stored.Shape != Form::Text || !IsPlainAscii(stored.Bytes)) return false;
        field = Shared(stored.Bytes);
        stored = Tagged(Form::FieldText);
        return true;
    }

  private:
    struct Hash {
        using is_transparent = void;
        std::size_t operator()(std::string_view text) const {
            return std::hash<std::string_view>{}(text);
        }
    };
    // Beyond this many distinct texts the rows name no few computers: further
    // texts are widened one by one.
    static constexpr std::size_t kLimit = 4096;

    UnicodeString Shared(std::string_view ascii) {
        const auto found = texts_.find(ascii);
        if (found != texts_.end()) return found->second;
        UnicodeString text =
            QString::fromLatin1(ascii.data(), static_cast<qsizetype>(ascii.size()));
        if (texts_.size() < kLimit) texts_.emplace(ascii, text);
        return text;
    }

    std::unordered_map<std::string, UnicodeString, Hash, std::equal_to<>> texts_;
};

// The time (sqlite3_column_double); a real, or an integer that the real gives
// back exactly, is then kept only in `time`.
void TakeTime(sqlite3_stmt* row, int column, SCompactStoredRow::Value& stored, TDateTime& time) {
    if (stored.Shape == Form::Real) {
        time = stored.Real;
        stored = Tagged(Form::FieldReal);
        return;
    }
    time = sqlite3_column_double(row, column);        // converts nothing in the engine's copy
    constexpr double kLimit = 9223372036854775808.0;  // 2^63
    if (stored.Shape == Form::Integer && time.Val >= -kLimit && time.Val < kLimit &&
        static_cast<std::int64_t>(time.Val) == stored.Integer) {
        stored = Tagged(Form::FieldInteger);
    }
}

// The 8-bit text of a column for showing (the AnsiString rule, up to the first
// zero byte), from the bytes of a stored text or blob; `column` is read as text
// only for other values, so call this after the stored bytes were copied.
UnicodeString DisplayTextOf(sqlite3_stmt* row, int column, const SCompactStoredRow::Value& stored) {
    if (stored.Shape == Form::Text || stored.Shape == Form::Blob) {
        const std::string_view text = stored.Bytes.substr(0, stored.Bytes.find('\0'));
        return AnsiToUnicode(text.data(), text.size());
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
    ComputerTexts computers;
    int rc = SQLITE_ROW;
    while ((rc = sqlite3_step(statement.get())) == SQLITE_ROW) {
        readRow(statement.get(), list.emplace_back(), computers);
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

bool CZelUnlockerCtrl::NeedsKey(const UnicodeString& path) {
    static constexpr char kPlainHeader[] = "SQLite format 3";  // with its zero byte: 16
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return false;
    const QByteArray head = file.read(sizeof kPlainHeader);
    if (head.isEmpty()) return false;  // an empty file is a new plain database
    return head != QByteArray(kPlainHeader, sizeof kPlainHeader);
}

bool CZelUnlockerCtrl::IsReadable() {
    return Database->CheckReadable();
}

// Each row's stored values are read first, as views of the engine's copies;
// the fields that a stored value gives exactly are set from it; the rest is
// copied into the record's compact row before any conversion of the engine's
// copies (a text read as UTF-16 replaces the bytes it was read from).

bool CZelUnlockerCtrl::LoadPersonLocks(SPersonLockList& list) {
    return LoadRows(Database->GetHandle(), kLockQuery, kLockQueryNumber, list,
                    [](sqlite3_stmt* row, SPersonLock& lock, ComputerTexts& computers) {
                        SCompactStoredRow::Value key = StoredValueOf(row, 2);
                        SCompactStoredRow::Value computer = StoredValueOf(row, 3);
                        SCompactStoredRow::Value time = StoredValueOf(row, 4);
                        if (key.Shape == Form::Integer) {
                            lock.ID = key.Integer;
                            key = Tagged(Form::FieldInteger);
                        } else {
                            lock.ID = sqlite3_column_int64(row, 2);  // converts nothing
                        }
                        const bool computerTaken = computers.Take(computer, lock.ComputerID);
                        TakeTime(row, 4, time, lock.LockDateTime);
                        lock.Stored = SCompactStoredRow(key, computer, time);
                        if (!computerTaken) lock.ComputerID = Utf16TextOf(row, 3);
                        lock.PersonName = PersonNameOf(row);
                    });
}

bool CZelUnlockerCtrl::LoadLoggedUsers(SLoggedUserList& list) {
    return LoadRows(Database->GetHandle(), kLoginQuery, kLoginQueryNumber, list,
                    [](sqlite3_stmt* row, SLoggedUser& login, ComputerTexts& computers) {
                        SCompactStoredRow::Value key = StoredValueOf(row, 2);
                        SCompactStoredRow::Value time = StoredValueOf(row, 3);
                        SCompactStoredRow::Value computer = StoredValueOf(row, 4);
                        const bool keyIsBytes = key.Shape == Form::Text || key.Shape == Form::Blob;
                        if (keyIsBytes) {
                            login.UserName = DisplayTextOf(row, 2, key);
                            if (key.Shape == Form::Text && IsPlainAscii(key.Bytes) &&
                                SpellsAscii(login.UserName, key.Bytes)) {
                                key = Tagged(Form::FieldText);
                            }
                        }
                        TakeTime(row, 3, time, login.Login);
                        const bool computerTaken = computers.Take(computer, login.ComputerID);
                        login.Stored = SCompactStoredRow(key, computer, time);
                        if (!keyIsBytes) login.UserName = DisplayTextOf(row, 2, key);
                        if (!computerTaken) login.ComputerID = Utf16TextOf(row, 4);
                        login.PersonName = PersonNameOf(row);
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
    const SStoredRow stored = StoredRowOf(login);  // bound without a copy: outlives `remove`
    if (stored.Key.Type == SStoredValue::Kind::NotRead) return RemoveLoggedUser(login.UserName);
    const zeldb::Statement remove =
        Compile(Database->GetHandle(), kLoginDelete, kLoginDeleteNumber);
    if (!remove) return false;
    if (BindStored(remove.get(), 1, stored.Key) != SQLITE_OK) return false;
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
            // The batch has failed whatever the rollback answers; a rollback
            // the engine refuses leaves the transaction to the next Begin,
            // which then fails too.
            (void)Database->Rollback();
            return false;
        }
    }
    if (Database->Commit()) return true;
    // A commit that fails (a lock another workstation would not give up) must not
    // leave the transaction open, nor be reported as a removal.
    (void)Database->Rollback();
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
        return RemoveRow(kLockRowDelete, kLockRowDeleteNumber, StoredRowOf(lock));
    });
}

bool CZelUnlockerCtrl::RemoveLoggedUserRows(const SLoggedUserList& list) {
    return RemoveInTransaction(list, [this](const SLoggedUser& login) {
        return RemoveRow(kLoginRowDelete, kLoginRowDeleteNumber, StoredRowOf(login));
    });
}
