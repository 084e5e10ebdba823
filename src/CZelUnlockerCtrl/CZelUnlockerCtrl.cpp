#include "CZelUnlockerCtrl/CZelUnlockerCtrl.h"

#include <string_view>

#include "Zeldatabase/ZeldatabaseStatement.h"
#include "vcl/Dialogs.h"

namespace {

// Statement numbers shown in the compile-failure message.
constexpr int kLockQueryNumber = 37;
constexpr int kLockDeleteNumber = 63;
constexpr int kLoginDeleteNumber = 92;
constexpr int kLoginQueryNumber = 136;

constexpr char kLockQuery[] =
    "SELECT P.FirstName, P.LastName, L.ID, L.ComputerID, L.LockDateTime FROM Locks L "
    "INNER JOIN Persons P ON L.ID = P.ID;";
constexpr char kLoginQuery[] =
    "SELECT P.FirstName, P.LastName, LU.UserName, LU.Login, LU.ComputerID FROM Persons P, "
    "Users U, LoggedUsers LU WHERE P.ID = U.PersonID AND LU.UserName = U.UserName;";
constexpr char kLockDelete[] = "DELETE FROM Locks WHERE ID = ?";
constexpr char kLoginDelete[] = "DELETE FROM LoggedUsers WHERE UserName = ?";

// Compiles `text` on `db` into a statement that finalizes itself on every path.
// On failure shows "CZelUnlockerCtrl.cpp:<number> <engine message>" and answers
// null.
zeldb::Statement Compile(sqlite3* db, std::string_view text, int number) {
    zeldb::Statement statement = zeldb::Prepare(db, text);
    if (!statement) {
        ShowMessage(QStringLiteral("CZelUnlockerCtrl.cpp:%1 ").arg(number) +
                    AnsiToUnicode(sqlite3_errmsg(db)));
    }
    return statement;
}

UnicodeString PersonNameOf(sqlite3_stmt* row) {
    const auto* first = reinterpret_cast<const char*>(sqlite3_column_text(row, 0));
    const auto* last = reinterpret_cast<const char*>(sqlite3_column_text(row, 1));
    return AnsiToUnicodeJoined(first, ' ', last);
}

UnicodeString Utf16TextOf(sqlite3_stmt* row, int column) {
    const void* text = sqlite3_column_text16(row, column);
    return text == nullptr ? UnicodeString()
                           : QString::fromUtf16(static_cast<const char16_t*>(text));
}

}  // namespace

CZelUnlockerCtrl::CZelUnlockerCtrl(const UnicodeString& path)
    : Database(std::make_unique<CZelDatabase_SQLite>("ZelDB30")) {
    if (!Database->Open(path)) {
        Database.reset();
        throw Exception(QStringLiteral("Failed to open database: ") + path);
    }
}

CZelUnlockerCtrl::~CZelUnlockerCtrl() = default;

bool CZelUnlockerCtrl::LoadPersonLocks(SPersonLockList& list) {
    const zeldb::Statement query = Compile(Database->GetHandle(), kLockQuery, kLockQueryNumber);
    if (!query) return false;
    sqlite3_stmt* row = query.get();
    while (sqlite3_step(row) == SQLITE_ROW) {
        SPersonLock& lock = list.emplace_back();
        lock.PersonName = PersonNameOf(row);
        lock.ID = sqlite3_column_int(row, 2);
        lock.ComputerID = Utf16TextOf(row, 3);
        lock.LockDateTime = sqlite3_column_double(row, 4);
    }
    return true;
}

bool CZelUnlockerCtrl::LoadLoggedUsers(SLoggedUserList& list) {
    const zeldb::Statement query = Compile(Database->GetHandle(), kLoginQuery, kLoginQueryNumber);
    if (!query) return false;
    sqlite3_stmt* row = query.get();
    while (sqlite3_step(row) == SQLITE_ROW) {
        SLoggedUser& login = list.emplace_back();
        login.PersonName = PersonNameOf(row);
        login.UserName = AnsiToUnicode(reinterpret_cast<const char*>(sqlite3_column_text(row, 2)));
        login.Login = sqlite3_column_double(row, 3);
        login.ComputerID = Utf16TextOf(row, 4);
    }
    return true;
}

bool CZelUnlockerCtrl::RemoveLock(std::int32_t id) {
    const zeldb::Statement remove = Compile(Database->GetHandle(), kLockDelete, kLockDeleteNumber);
    if (!remove) return false;
    if (sqlite3_bind_int(remove.get(), 1, id) != SQLITE_OK) return false;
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
    return RemoveInTransaction(
        list, [this](const SLoggedUser& login) { return RemoveLoggedUser(login.UserName); });
}
