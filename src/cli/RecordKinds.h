// Locks and logins as zel-unlocker-cli handles them: how each kind is loaded,
// keyed, dated, printed and removed. Loading and removing always go through
// the controller, so the program lists and deletes exactly what the window
// would.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "CZelUnlockerCtrl/CZelUnlockerCtrl.h"
#include "CZelUnlockerCtrl/UnlockerTexts.h"
#include "cli/CliArguments.h"
#include "cli/LocaleText.h"
#include "cli/RecordOutput.h"

// The engine's bytes of a stored text that `shown` (its UTF-16 conversion by
// the engine) does not give back, such as invalid UTF-8; nothing otherwise.
inline std::optional<std::string> StoredBytesBehind(const UnicodeString& shown,
                                                    const SStoredValue& stored) {
    if (stored.Type != SStoredValue::Kind::Text) return std::nullopt;
    if (shown.toUtf8().toStdString() == stored.Bytes) return std::nullopt;
    return stored.Bytes;
}

// A hash of a stored value: equal for equal values (operator==).
inline std::size_t StoredValueHash(const SStoredValue& value) {
    std::size_t hash = std::hash<std::string>{}(value.Bytes);
    for (const std::size_t part :
         {static_cast<std::size_t>(value.Type), std::hash<std::int64_t>{}(value.Integer),
          std::hash<double>{}(value.Real)}) {
        hash = hash * 31 + part;
    }
    return hash;
}

// The same for the row a record was read from: equal for SameStoredRow.
template <typename Record>
std::size_t StoredRowHash(const Record& record) {
    const SStoredRow row = StoredRowOf(record);
    return (StoredValueHash(row.Key) * 31 + StoredValueHash(row.ComputerID)) * 31 +
           StoredValueHash(row.Time);
}

struct LockKind {
    using Record = SPersonLock;
    using List = SPersonLockList;
    using Key = std::int64_t;

    static constexpr const char* kOne = "lock";
    static constexpr const char* kMany = "locks";
    static constexpr const char* kRemoveFailed = unlocker_texts::kRemoveLocksFailed;
    static constexpr RecordColumns kColumns{"ID", "Locked By", "Lock Created", "id", true};

    static bool Load(CZelUnlockerCtrl& ctrl, List& list) { return ctrl.LoadPersonLocks(list); }
    static bool Visit(CZelUnlockerCtrl& ctrl, const CZelUnlockerCtrl::TLockVisitor& visit) {
        return ctrl.VisitPersonLocks(visit);
    }
    static bool RemoveByKey(CZelUnlockerCtrl& ctrl, const List& list) {
        return ctrl.RemoveLocks(list);
    }
    static bool RemoveRows(CZelUnlockerCtrl& ctrl, const List& list) {
        return ctrl.RemoveLockRows(list);
    }
    static const std::vector<Key>& Keys(const CliRequest& request) { return request.LockIds; }
    static Key KeyOf(const Record& lock) { return lock.ID; }
    static bool SameKey(const Record& a, const Record& b) { return a.ID == b.ID; }
    // Equal for records with the same key (SameKey).
    static std::size_t KeyHash(const Record& lock) { return std::hash<std::int64_t>{}(lock.ID); }
    static UnicodeString NoSuchKey(Key id) {
        return QStringLiteral("no listed lock has the ID %1").arg(id);
    }
    static UnicodeString StillListed(Key id) {
        return QStringLiteral("the lock with the ID %1 is still listed after the removal").arg(id);
    }
    static TDateTime TimeOf(const Record& lock) { return lock.LockDateTime; }
    // The texts and the time, which the table shows.
    static RecordRow TextRowOf(const Record& lock) {
        RecordRow row;
        row.Key = QString::number(lock.ID);
        row.Person = lock.PersonName;
        row.Computer = lock.ComputerID;
        row.Time = lock.LockDateTime;
        return row;
    }
    // With the stored bytes behind the texts, which JSON gives back too.
    static RecordRow RowOf(const Record& lock) {
        RecordRow row = TextRowOf(lock);
        row.PersonBytes = KeptBytesOf(lock.PersonName);
        row.ComputerBytes = StoredBytesBehind(lock.ComputerID, StoredRowOf(lock).ComputerID);
        return row;
    }
};

struct LoginKind {
    using Record = SLoggedUser;
    using List = SLoggedUserList;
    using Key = UnicodeString;

    static constexpr const char* kOne = "login";
    static constexpr const char* kMany = "logins";
    static constexpr const char* kRemoveFailed = unlocker_texts::kRemoveLoginsFailed;
    static constexpr RecordColumns kColumns{"User", "Computer ID", "Login", "user", false};

    static bool Load(CZelUnlockerCtrl& ctrl, List& list) { return ctrl.LoadLoggedUsers(list); }
    static bool Visit(CZelUnlockerCtrl& ctrl, const CZelUnlockerCtrl::TLoginVisitor& visit) {
        return ctrl.VisitLoggedUsers(visit);
    }
    static bool RemoveByKey(CZelUnlockerCtrl& ctrl, const List& list) {
        return ctrl.RemoveLoggedUsers(list);
    }
    static bool RemoveRows(CZelUnlockerCtrl& ctrl, const List& list) {
        return ctrl.RemoveLoggedUserRows(list);
    }
    static const QStringList& Keys(const CliRequest& request) { return request.UserNames; }
    // Named users are matched as shown (the name decoded in the locale's code
    // set); the delete then binds the name as stored.
    static const Key& KeyOf(const Record& login) { return login.UserName; }
    static bool SameKey(const Record& a, const Record& b) { return SameStoredKey(a, b); }
    // Equal for records with the same stored key (SameKey): its type and value.
    static std::size_t KeyHash(const Record& login) {
        return StoredValueHash(StoredRowOf(login).Key);
    }
    static UnicodeString NoSuchKey(const Key& user) {
        return QStringLiteral("no listed login has the user name '%1'").arg(user);
    }
    static UnicodeString StillListed(const Key& user) {
        return QStringLiteral("the login of user '%1' is still listed after the removal").arg(user);
    }
    static TDateTime TimeOf(const Record& login) { return login.Login; }
    static RecordRow TextRowOf(const Record& login) {
        RecordRow row;
        row.Key = login.UserName;
        row.Person = login.PersonName;
        row.Computer = login.ComputerID;
        row.Time = login.Login;
        return row;
    }
    static RecordRow RowOf(const Record& login) {
        RecordRow row = TextRowOf(login);
        row.KeyBytes = KeptBytesOf(login.UserName);
        row.PersonBytes = KeptBytesOf(login.PersonName);
        row.ComputerBytes = StoredBytesBehind(login.ComputerID, StoredRowOf(login).ComputerID);
        return row;
    }
};
