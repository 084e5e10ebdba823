#include "Zeldatabase/Zeldatabase.h"

#include <cstring>
#include <new>

#include "Zeldatabase/ZeldatabaseStatement.h"
#include "engine/EngineKeys.h"

// ---- CaZelDatabase: the base defaults --------------------------------------

CaZelDatabase::CaZelDatabase(const char* name) : Name(name != nullptr ? name : "") {}
CaZelDatabase::~CaZelDatabase() = default;

UnicodeString CaZelDatabase::GetFileName() {
    return QStringLiteral("0");
}
bool CaZelDatabase::Open(const UnicodeString&) {
    return false;
}
int CaZelDatabase::FindTable(const char*) {
    return 0;
}
sqlite3* CaZelDatabase::GetHandle() {
    return nullptr;
}
int CaZelDatabase::GetNextID(const char*) {
    return 0;
}
int CaZelDatabase::GetNextID(const char*, const char*) {
    return 0;
}
int CaZelDatabase::InstallChangeCounter(const char*) {
    return 0;
}
int CaZelDatabase::DropChangeCounter() {
    return 0;
}
bool CaZelDatabase::InstallChangeLog(const char*) {
    return false;
}
int CaZelDatabase::ReadChangeCounter(int&) {
    return 0;
}
bool CaZelDatabase::IsUnchanged() {
    return false;
}
const char* CaZelDatabase::GetEngineVersion() {
    return nullptr;
}
bool CaZelDatabase::CheckIntegrity(std::string&) {
    return false;
}
bool CaZelDatabase::Vacuum() {
    return false;
}
std::string CaZelDatabase::GetUserVersion() {
    return std::string();
}
bool CaZelDatabase::AttachDatabase(const char*, const char*) {
    return false;
}
bool CaZelDatabase::DetachDatabase(const char*) {
    return false;
}

// ---- reasons -----------------------------------------------------------------

namespace {

// The system's text for an error number the platform's file layer recorded
// (errno on POSIX, a Windows error code on Windows), as a phrase:
// "permission denied", "access is denied".
UnicodeString SystemReason(int code) {
    UnicodeString text = SystemErrorText(code);
    if (text.size() > 1 && text[0].isUpper() && text[1].isLower()) text[0] = text[0].toLower();
    return text;
}

}  // namespace

UnicodeString zeldb::EngineReason(sqlite3* db) {
    if (db == nullptr) return AnsiToUnicode(sqlite3_errstr(SQLITE_NOMEM));
    UnicodeString reason = AnsiToUnicode(sqlite3_errmsg(db));
    // The file layer records the system's error only with these results;
    // with any other the number may be an older failure's.
    const int primary = sqlite3_errcode(db) & 0xff;
    const int code = sqlite3_system_errno(db);
    if (code != 0 && (primary == SQLITE_CANTOPEN || primary == SQLITE_IOERR)) {
        reason += QStringLiteral(" (%1)").arg(SystemReason(code));
    }
    return reason;
}

// ---- CZelDatabase_SQLite: connection ---------------------------------------

int CZelDatabase_SQLite::ChangeCount = 0;

CZelDatabase_SQLite::CZelDatabase_SQLite(const char* name) : CaZelDatabase(name) {}

CZelDatabase_SQLite::~CZelDatabase_SQLite() {
    DropChangeCounter();
    Close();
    // The engine refused because a caller left statements open: let it release
    // the connection when the last of them is finalized instead of leaking it.
    if (Handle != nullptr) sqlite3_close_v2(Handle);
}

bool CZelDatabase_SQLite::Open(const UnicodeString& path) {
    ChangeCount = 0;
    Close();
    // The engine refused to close because a caller left statements open: the
    // connection goes to the engine's deferred close, as in the destructor, so
    // it and its locks end when the last of them is finalized instead of
    // living on unreachable.
    if (Handle != nullptr) {
        sqlite3_close_v2(Handle);
        Handle = nullptr;
    }
    FileName = path;
    openFailure_.clear();
    // A key that could not be applied would leave the file to be read and
    // written plain: that open failed.
    if (sqlite3_open16(zeldb::PlainFileName(path).utf16(), &Handle) != SQLITE_OK ||
        (Key && sqlite3_key(Handle, Key->Data(), Key->Length()) != SQLITE_OK)) {
        openFailure_ = zeldb::EngineReason(Handle);
        sqlite3_close(Handle);
        Handle = nullptr;
        return false;
    }
    // Before anything reads the file (the change counter below).
    (void)ApplyDefensive();
    sqlite3_update_hook(Handle, UpdateHook, nullptr);
    // This object as the context: its wait watcher sees every retry.
    sqlite3_busy_handler(Handle, BusyHandler, this);
    InstallWaitHooks();
    (void)IsUnchanged();  // called to take the file's counter into ChangeCount
    return true;
}

bool CZelDatabase_SQLite::Open(const char* path) {
    return Open(AnsiToUnicode(path));
}

void CZelDatabase_SQLite::Close() {
    if (Handle != nullptr && sqlite3_close(Handle) == SQLITE_OK) Handle = nullptr;
}

const char* CZelDatabase_SQLite::GetEngineVersion() {
    return Handle != nullptr ? sqlite3_libversion() : nullptr;
}

bool CZelDatabase_SQLite::ExecFixed(const char* statement) {
    return Handle != nullptr &&
           sqlite3_exec(Handle, statement, nullptr, nullptr, nullptr) == SQLITE_OK;
}

bool CZelDatabase_SQLite::BeginTransaction() {
    return ExecFixed("BEGIN TRANSACTION;");
}
bool CZelDatabase_SQLite::BeginExclusiveTransaction() {
    return ExecFixed("BEGIN EXCLUSIVE TRANSACTION;");
}
bool CZelDatabase_SQLite::Commit() {
    return ExecFixed("COMMIT;");
}
bool CZelDatabase_SQLite::Rollback() {
    return ExecFixed("ROLLBACK;");
}

// ---- engine callbacks and the change counter -------------------------------

int CZelDatabase_SQLite::BusyHandler(void* context, int count) {
    if (count > kBusyRetries) return 0;
    if (context != nullptr && !static_cast<CZelDatabase_SQLite*>(context)->WatchLock(count)) {
        return 0;
    }
    // The engine's sleep, through the default VFS (a test's VFS may stand in).
    sqlite3_sleep(1);
    return 1;
}

// ---- waits -------------------------------------------------------------------

void CZelDatabase_SQLite::SetWaitWatcher(CaZelWaitWatcher* watcher) {
    watcher_ = watcher;
    InstallWaitHooks();
}

void CZelDatabase_SQLite::SetStatementBound(std::int64_t steps) {
    bound_ = steps > 0 ? steps : 0;
    InstallWaitHooks();
}

bool CZelDatabase_SQLite::MakeDefensive(int valueLimit, std::int64_t statementBound) {
    valueLimit_ = valueLimit;
    SetStatementBound(statementBound);
    return Handle == nullptr || ApplyDefensive();
}

bool CZelDatabase_SQLite::ApplyDefensive() {
    if (valueLimit_ == 0) return true;
    int on = 0;
    sqlite3_db_config(Handle, SQLITE_DBCONFIG_DEFENSIVE, 1, &on);
    int trusted = 1;
    sqlite3_db_config(Handle, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, &trusted);
    sqlite3_limit(Handle, SQLITE_LIMIT_LENGTH, valueLimit_);
    return on == 1 && trusted == 0;
}

void CZelDatabase_SQLite::InstallWaitHooks() {
    if (Handle == nullptr) return;
    const bool watched = watcher_ != nullptr || bound_ != 0;
    sqlite3_progress_handler(Handle, watched ? kProgressSteps : 0,
                             watched ? ProgressHandler : nullptr, this);
    sqlite3_trace_v2(Handle, watched ? SQLITE_TRACE_STMT : 0, watched ? TraceStatement : nullptr,
                     this);
}

bool CZelDatabase_SQLite::WatchLock(int count) {
    if (watcher_ == nullptr) return true;
    const TClock::time_point now = TClock::now();
    if (count == 0) lockWaitStart_ = now;
    return watcher_->Waiting(
        CaZelWaitWatcher::TWait::Locked,
        std::chrono::duration_cast<std::chrono::milliseconds>(now - lockWaitStart_));
}

int CZelDatabase_SQLite::TraceStatement(unsigned type, void* context, void*, void* text) {
    // A trigger's program reports itself as "-- TRIGGER name": its
    // instructions count with the statement that fired it.
    const auto* sql = static_cast<const char*>(text);
    if (type != SQLITE_TRACE_STMT || (sql != nullptr && std::strncmp(sql, "--", 2) == 0)) return 0;
    auto* self = static_cast<CZelDatabase_SQLite*>(context);
    self->stepsRun_ = 0;
    self->boundReached_ = false;
    self->statementStart_ = TClock::now();
    return 0;
}

int CZelDatabase_SQLite::ProgressHandler(void* context) {
    auto* self = static_cast<CZelDatabase_SQLite*>(context);
    self->stepsRun_ += kProgressSteps;
    if (self->bound_ != 0 && self->stepsRun_ > self->bound_) {
        self->boundReached_ = true;
        return 1;
    }
    if (self->watcher_ == nullptr) return 0;
    const auto running = std::chrono::duration_cast<std::chrono::milliseconds>(
        TClock::now() - self->statementStart_);
    return self->watcher_->Waiting(CaZelWaitWatcher::TWait::Running, running) ? 0 : 1;
}

void CZelDatabase_SQLite::UpdateHook(void*, int, const char*, const char* table, sqlite3_int64) {
    if (table == nullptr) return;
    // The count takes any value from counter_table, also the largest: it wraps
    // as the stored 64-bit counter read as 32 bits does, without the undefined
    // behaviour of a signed overflow.
    if (std::strcmp(table, "Groups") == 0 || std::strcmp(table, "Persons") == 0) {
        ChangeCount = static_cast<int>(static_cast<unsigned>(ChangeCount) + 1u);
    }
}

int CZelDatabase_SQLite::ReadChangeCounter(int& value) {
    value = 0;
    if (Handle == nullptr) return 0;
    static constexpr char kQuery[] = "SELECT * FROM counter_table";
    sqlite3_stmt* statement = nullptr;
    // prepare_v2: a statement prepared against a schema that another workstation
    // has changed since is prepared again instead of failing its first step.
    if (sqlite3_prepare_v2(Handle, kQuery, sizeof kQuery - 1, &statement, nullptr) != SQLITE_OK) {
        return 0;
    }
    while (sqlite3_step(statement) == SQLITE_ROW) value = sqlite3_column_int(statement, 0);
    sqlite3_finalize(statement);
    return value;
}

bool CZelDatabase_SQLite::IsUnchanged() {
    int stored = 0;
    ReadChangeCounter(stored);
    if (ChangeCount == stored) return true;
    ChangeCount = stored;
    return false;
}

int CZelDatabase_SQLite::DropChangeCounter() {
    // Deliberately not "DROP TABLE": the engine rejects this text, so an object
    // going away never removes the counter that other workstations keep raising.
    return ExecFixed("DROP counter_table;") ? 0 : -1;
}

// ---- keys --------------------------------------------------------------------

bool CZelDatabase_SQLite::SetKey(const void* key, int length) {
    if (key == nullptr) return true;
    // As in ChangeKey: no length the engine could be handed as a key.
    if (length < 0) return false;
    Key = std::make_unique<CSecretBytes>(key, length);
    return true;
}

bool CZelDatabase_SQLite::ChangeKey(const void* key, int length) {
    if (Handle == nullptr) return false;
    // A negative length would encrypt under a key this object cannot
    // remember, so that the next Open could not read the file.
    if (key != nullptr && length < 0) return false;
    if (sqlite3_rekey(Handle, key, length) != SQLITE_OK) return false;
    Key = key != nullptr ? std::make_unique<CSecretBytes>(key, length) : nullptr;
    return true;
}

bool CZelDatabase_SQLite::GetKey(CKeyCopy* key, int* length) {
    if (key == nullptr) return false;
    const int n = Key ? Key->Length() : 0;
    const std::size_t size = static_cast<std::size_t>(n);
    auto* copy = static_cast<unsigned char*>(AllocateSecret(size));  // zero-filled
    if (copy == nullptr) throw std::bad_alloc();
    *key = CKeyCopy(copy, CWipeKeyCopy{size});
    if (n > 0) std::memcpy(key->get(), Key->Data(), size);
    if (length != nullptr) *length = n;
    return true;
}

bool CZelDatabase_SQLite::HasKey() {
    return Key && Key->Length() != 0;
}

bool CZelDatabase_SQLite::CheckReadable() {
    if (Handle == nullptr) return false;
    char* error = nullptr;
    if (sqlite3_exec(Handle, "select * from sqlite_master;", nullptr, nullptr, &error) ==
        SQLITE_OK) {
        return true;
    }
    sqlite3_free(error);
    return false;
}
