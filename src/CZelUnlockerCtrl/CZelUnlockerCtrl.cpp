#include "CZelUnlockerCtrl/CZelUnlockerCtrl.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "CZelUnlockerCtrl/UnlockerSql.h"
#include "CZelUnlockerCtrl/UnlockerTexts.h"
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
constexpr int kLockByRowIDNumber = 180;
constexpr int kLoginByRowIDNumber = 195;

using unlocker_sql::kLockDelete;
using unlocker_sql::kLockQuery;
using unlocker_sql::kLoginDelete;
using unlocker_sql::kLoginQuery;

// The result column that holds the row ID (after the record's five).
constexpr int kRowIDColumn = 5;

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

// Each row's stored values are read first, as views of the engine's copies;
// the fields that a stored value gives exactly are set from it; the rest is
// copied into the record's compact row before any conversion of the engine's
// copies (a text read as UTF-16 replaces the bytes it was read from).
void ReadLockRow(sqlite3_stmt* row, SPersonLock& lock, ComputerTexts& computers) {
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
}

void ReadLoginRow(sqlite3_stmt* row, SLoggedUser& login, ComputerTexts& computers) {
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
}

// Runs `query` and fills one record per row through `readRow`: the record
// `slot()` answers, which `take(record)` then keeps or hands on (false: stop
// reading, a success). A step that ends in an error is a failed read:
// `undo()` takes out what was kept, the statement is finalized, and then the
// message is shown.
template <typename Slot, typename ReadRow, typename Take, typename Undo>
bool ReadRows(sqlite3* db, std::string_view query, int number, Slot slot, ReadRow readRow,
              Take take, Undo undo) {
    zeldb::Statement statement = Compile(db, query, number);
    if (!statement) return false;
    ComputerTexts computers;
    int rc = SQLITE_ROW;
    while ((rc = sqlite3_step(statement.get())) == SQLITE_ROW) {
        auto& record = slot();
        readRow(statement.get(), record, computers);
        record.RowID = sqlite3_column_int64(statement.get(), kRowIDColumn);
        if (!take(record)) return true;
    }
    if (rc == SQLITE_DONE) return true;
    const UnicodeString message = EngineMessage(db, number);
    statement.reset();
    undo();
    ShowMessage(message);
    return false;
}

// The key a removal by key matches, as a removal binds it, with its identity
// (equal exactly for equal keys) and a hash of it for TRowsByKey: a lock's ID;
// a login's stored user name (held here, since the engine does not copy a
// bound value), whose identity is its type and value (a text and a blob of
// the same bytes differ, a number is told by its value).
struct TLockKey {
    explicit TLockKey(const SPersonLock& lock) : ID(lock.ID) {}
    int Bind(sqlite3_stmt* statement, int index) const {
        return sqlite3_bind_int64(statement, index, ID);
    }
    std::string Identity() const {
        return std::string(reinterpret_cast<const char*>(&ID), sizeof ID);
    }
    std::uint64_t Hash() const { return static_cast<std::uint64_t>(ID); }
    std::int64_t ID;
};
struct TLoginKey {
    explicit TLoginKey(const SLoggedUser& login) : Stored(StoredRowOf(login).Key) {
        identity_ = static_cast<char>(Stored.Type);
        if (Stored.Type == SStoredValue::Kind::Integer) {
            identity_.append(reinterpret_cast<const char*>(&Stored.Integer), sizeof Stored.Integer);
        } else if (Stored.Type == SStoredValue::Kind::Real) {
            identity_.append(reinterpret_cast<const char*>(&Stored.Real), sizeof Stored.Real);
        } else {
            identity_ += Stored.Bytes;
        }
    }
    int Bind(sqlite3_stmt* statement, int index) const {
        return BindStored(statement, index, Stored);
    }
    const std::string& Identity() const { return identity_; }
    std::uint64_t Hash() const { return std::hash<std::string>{}(identity_); }
    SStoredValue Stored;

  private:
    std::string identity_;
};
TLockKey KeyOf(const SPersonLock& lock) {
    return TLockKey(lock);
}
TLoginKey KeyOf(const SLoggedUser& login) {
    return TLoginKey(login);
}

// Every record into `list`, appended; `rows` then holds the rows read.
template <typename List, typename ReadRow>
bool LoadRows(sqlite3* db, std::string_view query, int number, List& list, ReadRow readRow,
              TRowsByKey& rows) {
    const std::size_t before = list.size();
    rows.Clear();
    const bool loaded = ReadRows(
        db, query, number, [&list]() -> auto& { return list.emplace_back(); }, readRow,
        [&rows](const auto& record) {
            rows.Add(KeyOf(record).Hash(), record.RowID);
            return true;
        },
        [&] {
            list.resize(before);
            rows.Clear();
        });
    rows.Seal();
    return loaded;
}

// Every record to `visit`, one at a time in one reused record.
template <typename Record, typename ReadRow, typename Visit>
bool VisitRows(sqlite3* db, std::string_view query, int number, ReadRow readRow,
               const Visit& visit) {
    Record record{};
    return ReadRows(
        db, query, number,
        [&record]() -> Record& {
            record = Record{};
            return record;
        },
        readRow, [&visit](const Record& read) { return visit(read); }, [] {});
}

}  // namespace

CZelUnlockerCtrl::CZelUnlockerCtrl(const UnicodeString& path)
    : CZelUnlockerCtrl(path, nullptr, 0) {}

CZelUnlockerCtrl::CZelUnlockerCtrl(const UnicodeString& path, const void* key, int keyLength,
                                   CaZelWaitWatcher* watcher) {
    auto database = std::make_unique<CZelDatabase_SQLite>("ZelDB30");
    database->SetWaitWatcher(watcher);
    // Before the open: it reads the file's change counter.
    (void)database->MakeDefensive(kValueLimit, kStatementBound);
    const bool keyTaken = key == nullptr || database->SetKey(key, keyLength);
    if (!keyTaken || !database->Open(path)) {
        const UnicodeString reason =
            keyTaken ? database->OpenFailureReason() : QStringLiteral("the key cannot be used");
        throw EDatabaseOpenFailed(QString::fromLatin1(unlocker_texts::kOpenFailed) + path, reason);
    }
    engineDatabase_ = database.get();
    Database = std::move(database);
}

CZelUnlockerCtrl::~CZelUnlockerCtrl() = default;

void CZelUnlockerCtrl::SetWaitWatcher(CaZelWaitWatcher* watcher) {
    engineDatabase_->SetWaitWatcher(watcher);
}

bool CZelUnlockerCtrl::NeedsKey(const UnicodeString& path) {
    static constexpr char kPlainHeader[] = "SQLite format 3";  // with its zero byte: 16
    static constexpr qint64 kUnit = 512;                       // the smallest page size
    const QByteArray plainHeader(kPlainHeader, sizeof kPlainHeader);
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return false;
    const qint64 size = file.size();
    if (size == 0) {
        // A log's 32-byte header, then the first frame's 24-byte header and
        // its page, which is page 1 when the database is new.
        static constexpr qint64 kFirstPage = 32 + 24;
        QFile log(path + QStringLiteral("-wal"));
        if (!log.open(QIODevice::ReadOnly) || log.size() < kFirstPage + kUnit) return false;
        return log.seek(kFirstPage) && log.read(sizeof kPlainHeader) != plainHeader;
    }
    if (size < kUnit || size % kUnit != 0) return false;
    return file.read(sizeof kPlainHeader) != plainHeader;
}

void CZelUnlockerCtrl::NoteFailure() {
    sqlite3* db = Database->GetHandle();
    const int code = sqlite3_errcode(db);
    if ((code & 0xff) == SQLITE_INTERRUPT && engineDatabase_->StatementBoundReached()) {
        NoteFailure(QString::fromLatin1(unlocker_texts::kStatementBoundReached), code);
        return;
    }
    NoteFailure(zeldb::EngineReason(db), code);
}

void CZelUnlockerCtrl::NoteFailure(const UnicodeString& reason, int code) {
    lastFailure_ = reason;
    lastFailureCode_ = code;
}

bool CZelUnlockerCtrl::IsReadable() {
    if (Database->CheckReadable()) return true;
    NoteFailure();
    return false;
}

bool CZelUnlockerCtrl::IsReadOnly(UnicodeString& reason) {
    if (sqlite3_db_readonly(Database->GetHandle(), "main") != 1) return false;
    reason = AnsiToUnicode(sqlite3_errstr(SQLITE_READONLY));
    return true;
}

CZelUnlockerCtrl::TTablesCheck CZelUnlockerCtrl::CheckTables(
    std::initializer_list<const char*> tables) {
    sqlite3* db = Database->GetHandle();
    const zeldb::Statement kind = zeldb::Prepare(db, unlocker_sql::kObjectKind);
    if (!kind) {
        NoteFailure();
        return TTablesCheck::Unread;
    }
    for (const char* table : tables) {
        sqlite3_reset(kind.get());
        sqlite3_bind_text(kind.get(), 1, table, -1, SQLITE_STATIC);
        const int rc = sqlite3_step(kind.get());
        if (rc == SQLITE_DONE) continue;  // no such object: its statement says so
        if (rc != SQLITE_ROW) {
            NoteFailure();
            return TTablesCheck::Unread;
        }
        const auto* typeText = sqlite3_column_text(kind.get(), 0);
        const std::string type = typeText != nullptr ? reinterpret_cast<const char*>(typeText) : "";
        const bool withoutRowID = sqlite3_column_int(kind.get(), 1) != 0;
        if (type == "table" && !withoutRowID) continue;
        const char* what = withoutRowID        ? "table without row IDs"
                           : type == "view"    ? "view"
                           : type == "virtual" ? "virtual table"
                                               : "shadow table";
        NoteFailure(QString::fromLatin1(unlocker_texts::kNotAnOrdinaryTable)
                        .arg(QString::fromUtf8(table), QString::fromLatin1(what)),
                    SQLITE_ERROR);
        return TTablesCheck::Refused;
    }
    return TTablesCheck::Ordinary;
}

bool CZelUnlockerCtrl::CheckLoad(std::initializer_list<const char*> tables, int number) {
    switch (CheckTables(tables)) {
        case TTablesCheck::Ordinary:
            return true;
        case TTablesCheck::Refused:
            // Named as the statement it stopped, as a compile failure is.
            ShowMessage(QStringLiteral("CZelUnlockerCtrl.cpp:%1 ").arg(number) + lastFailure_);
            return false;
        case TTablesCheck::Unread:
            // The schema cannot be read (no key, busy, damaged): reported as
            // the read itself would report it.
            ShowMessage(EngineMessage(Database->GetHandle(), number));
            return false;
    }
    return false;
}

bool CZelUnlockerCtrl::LoadPersonLocks(SPersonLockList& list) {
    if (!CheckLoad({"Locks", "Persons"}, kLockQueryNumber)) return false;
    if (LoadRows(Database->GetHandle(), kLockQuery, kLockQueryNumber, list, ReadLockRow,
                 lockRows_)) {
        return true;
    }
    NoteFailure();
    return false;
}

bool CZelUnlockerCtrl::LoadLoggedUsers(SLoggedUserList& list) {
    if (!CheckLoad({"Persons", "Users", "LoggedUsers"}, kLoginQueryNumber)) return false;
    if (LoadRows(Database->GetHandle(), kLoginQuery, kLoginQueryNumber, list, ReadLoginRow,
                 loginRows_)) {
        return true;
    }
    NoteFailure();
    return false;
}

bool CZelUnlockerCtrl::VisitPersonLocks(const TLockVisitor& visit) {
    if (!CheckLoad({"Locks", "Persons"}, kLockQueryNumber)) return false;
    if (VisitRows<SPersonLock>(Database->GetHandle(), kLockQuery, kLockQueryNumber, ReadLockRow,
                               visit)) {
        return true;
    }
    NoteFailure();
    return false;
}

bool CZelUnlockerCtrl::VisitLoggedUsers(const TLoginVisitor& visit) {
    if (!CheckLoad({"Persons", "Users", "LoggedUsers"}, kLoginQueryNumber)) return false;
    if (VisitRows<SLoggedUser>(Database->GetHandle(), kLoginQuery, kLoginQueryNumber, ReadLoginRow,
                               visit)) {
        return true;
    }
    NoteFailure();
    return false;
}

bool CZelUnlockerCtrl::ReadConsistently(const std::function<bool()>& reads) {
    if (!Database->BeginTransaction()) {
        NoteFailure();
        return false;
    }
    const bool done = reads();
    // A read transaction changed nothing: its end cannot lose anything.
    if (!Database->Commit()) (void)Database->Rollback();
    return done;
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

namespace {

// Runs a prepared delete once and makes it ready for the next bindings.
bool StepOnce(sqlite3_stmt* statement) {
    const int rc = sqlite3_step(statement);
    if (rc != SQLITE_DONE) return false;  // the error stays on the connection
    sqlite3_reset(statement);
    sqlite3_clear_bindings(statement);
    return true;
}

// The statement that `statement` holds, compiled on first use (false, after
// the compile-failure message, when it cannot be).
bool Ensure(zeldb::Statement& statement, sqlite3* db, const char* text, int number) {
    if (!statement) statement = Compile(db, text, number);
    return static_cast<bool>(statement);
}

// The keys of one removal by key, for the rows with such a key that lie behind
// the last row read (added after the read).
class TTailKeys {
  public:
    explicit TTailKeys(sqlite3* db) : db_(db) {}
    // Adds a key, bound by `bind` to parameter 1.
    template <typename Bind>
    bool Add(Bind bind) {
        if (!insert_) {
            if (sqlite3_exec(db_, unlocker_sql::kRemovalKeysCreate, nullptr, nullptr, nullptr) !=
                SQLITE_OK) {
                return false;
            }
            insert_ = zeldb::Prepare(db_, unlocker_sql::kRemovalKeyInsert);
            if (!insert_) return false;
        }
        return bind(insert_.get()) == SQLITE_OK && StepOnce(insert_.get());
    }
    // Deletes, by `text`, the rows behind `tailStart` with a key added.
    bool Delete(const char* text, std::int64_t tailStart) {
        if (!insert_) return true;  // no key: nothing behind the read to look for
        insert_.reset();
        const zeldb::Statement tail = zeldb::Prepare(db_, text);
        if (!tail || sqlite3_bind_int64(tail.get(), 1, tailStart) != SQLITE_OK ||
            sqlite3_step(tail.get()) != SQLITE_DONE) {
            return false;
        }
        return sqlite3_exec(db_, unlocker_sql::kRemovalKeysDrop, nullptr, nullptr, nullptr) ==
               SQLITE_OK;
    }

  private:
    sqlite3* db_;
    zeldb::Statement insert_;
};

}  // namespace

bool CZelUnlockerCtrl::RemoveBatch(const char* table,
                                   const std::function<bool(sqlite3*)>& deletes) {
    if (CheckTables({table}) != TTablesCheck::Ordinary) return false;
    if (!Database->BeginTransaction()) {
        NoteFailure();
        return false;
    }
    if (!deletes(Database->GetHandle())) {
        // The batch has failed whatever the rollback answers; a rollback the
        // engine refuses leaves the transaction to the next Begin, which then
        // fails too. The reason first: the rollback replaces the engine's.
        NoteFailure();
        (void)Database->Rollback();
        return false;
    }
    if (Database->Commit()) return true;
    // A commit that fails (a lock another workstation would not give up) must not
    // leave the transaction open, nor be reported as a removal.
    NoteFailure();
    (void)Database->Rollback();
    return false;
}

namespace {

// Deletes every row with each record's key: for a record that was read, its
// own row, the rows with its key that the last load read (`rows`), and the
// rows with its key behind that load (added since); a record made by hand
// goes through `removeUnread`.
template <typename List, typename RemoveUnread>
bool DeleteByKey(sqlite3* db, const List& list, const TRowsByKey& rows, const char* byRowIDText,
                 int number, const char* tailText, RemoveUnread removeUnread) {
    zeldb::Statement byRowID;
    TTailKeys tail(db);
    std::unordered_set<std::string> done;
    std::int64_t tailStart = rows.MaxRowID();
    for (const auto& record : list) {
        if (!WasRead(record)) {
            if (!removeUnread(record)) return false;
            continue;
        }
        tailStart = std::max(tailStart, record.RowID);
        const auto key = KeyOf(record);
        if (!done.insert(key.Identity()).second) continue;  // its rows went with the first
        if (!Ensure(byRowID, db, byRowIDText, number)) return false;
        const auto deleteRow = [&](std::int64_t rowID) {
            return sqlite3_bind_int64(byRowID.get(), 1, rowID) == SQLITE_OK &&
                   key.Bind(byRowID.get(), 2) == SQLITE_OK && StepOnce(byRowID.get());
        };
        const auto deleteOtherRow = [&](std::int64_t rowID) {
            return rowID == record.RowID || deleteRow(rowID);
        };
        if (!deleteRow(record.RowID) || !rows.ForEach(key.Hash(), deleteOtherRow) ||
            !tail.Add([&](sqlite3_stmt* insert) { return key.Bind(insert, 1); })) {
            return false;
        }
    }
    byRowID.reset();
    return tail.Delete(tailText, tailStart);
}

}  // namespace

bool CZelUnlockerCtrl::RemoveLocks(const SPersonLockList& list) {
    return RemoveBatch("Locks", [&](sqlite3* db) {
        return DeleteByKey(db, list, lockRows_, unlocker_sql::kLockDeleteByRowID,
                           kLockByRowIDNumber, unlocker_sql::kLockTailDelete,
                           [this](const SPersonLock& lock) { return RemoveLock(lock.ID); });
    });
}

bool CZelUnlockerCtrl::RemoveLoggedUsers(const SLoggedUserList& list) {
    return RemoveBatch("LoggedUsers", [&](sqlite3* db) {
        return DeleteByKey(db, list, loginRows_, unlocker_sql::kLoginDeleteByRowID,
                           kLoginByRowIDNumber, unlocker_sql::kLoginTailDelete,
                           [this](const SLoggedUser& login) { return RemoveLogin(login); });
    });
}

namespace {

// Deletes each record's row by its row ID and every value read; a record
// that was not read names no row and fails the batch.
template <typename List>
bool DeleteRowsRead(sqlite3* db, const List& list, const char* text, int number) {
    zeldb::Statement remove;
    for (const auto& record : list) {
        if (!WasRead(record)) return false;
        const SStoredRow row = StoredRowOf(record);  // bound without a copy
        if (!Ensure(remove, db, text, number) ||
            sqlite3_bind_int64(remove.get(), 1, record.RowID) != SQLITE_OK ||
            BindStored(remove.get(), 2, row.Key) != SQLITE_OK ||
            BindStored(remove.get(), 3, row.ComputerID) != SQLITE_OK ||
            BindStored(remove.get(), 4, row.Time) != SQLITE_OK || !StepOnce(remove.get())) {
            return false;
        }
    }
    return true;
}

}  // namespace

bool CZelUnlockerCtrl::RemoveLockRows(const SPersonLockList& list) {
    return RemoveBatch("Locks", [&](sqlite3* db) {
        return DeleteRowsRead(db, list, unlocker_sql::kLockRowDeleteByRowID, kLockRowDeleteNumber);
    });
}

bool CZelUnlockerCtrl::RemoveLoggedUserRows(const SLoggedUserList& list) {
    return RemoveBatch("LoggedUsers", [&](sqlite3* db) {
        return DeleteRowsRead(db, list, unlocker_sql::kLoginRowDeleteByRowID,
                              kLoginRowDeleteNumber);
    });
}
