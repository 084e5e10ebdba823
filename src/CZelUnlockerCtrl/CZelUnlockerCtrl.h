// The unlocker's business logic: one open product database, its person locks and
// logins read into record lists, and chosen ones deleted in one transaction.
//
// Exists exactly while a database is open. Not copyable; used from one thread.
// A statement that cannot be compiled, or a load whose reading fails part-way,
// is reported at once with ShowMessage, as "CZelUnlockerCtrl.cpp:<number>
// <engine message>"; every operation also answers a boolean. The numbers: 37
// the lock query, 63 the lock delete, 92 the login delete, 136 the login query,
// 150 the delete of one lock row, 165 the delete of one login row.
#pragma once

#include <cstdint>
#include <memory>

#include "CZelUnlockerCtrl/ZelRecords.h"
#include "Zeldatabase/Zeldatabase.h"

class CZelUnlockerCtrl {
  public:
    // Opens the database at `path` (the engine creates a missing file: callers
    // check existence first). Throws Exception("Failed to open database: " + path)
    // when it cannot be opened.
    explicit CZelUnlockerCtrl(const UnicodeString& path);
    // The same for an encrypted database: `key` holds `keyLength` bytes, taken as
    // CaZelDatabase::SetKey takes them (null: no key). A wrong key shows at the
    // first load, as "file is encrypted or is not a database" (or at once, with
    // no message, through IsReadable).
    CZelUnlockerCtrl(const UnicodeString& path, const void* key, int keyLength);
    ~CZelUnlockerCtrl();
    CZelUnlockerCtrl(const CZelUnlockerCtrl&) = delete;
    CZelUnlockerCtrl& operator=(const CZelUnlockerCtrl&) = delete;

    // True when the file at `path` can be read, is not empty, and does not begin
    // with the 16-byte header of a plain database ("SQLite format 3" and a zero
    // byte): an encrypted database, which only its key opens (or a file that is
    // no database at all). Reads nothing else; opens no database.
    static bool NeedsKey(const UnicodeString& path);

    // True when the open database's schema can be read: false for an encrypted
    // database opened without its key or with a wrong one. Shows no message.
    [[nodiscard]] bool IsReadable();

    // Append one record per row of the joined query, in the engine's order, each
    // with the row's identifying values as the engine returned them (Stored).
    // False, after the message, when the query cannot be compiled or a step fails
    // (busy, damaged page, I/O error): the list is then as it was before.
    [[nodiscard]] bool LoadPersonLocks(SPersonLockList& list);
    [[nodiscard]] bool LoadLoggedUsers(SLoggedUserList& list);

    // Delete every row with that key; true when the delete ran to completion
    // (also when no row matched). The user name is bound as UTF-16 text.
    [[nodiscard]] bool RemoveLock(std::int64_t id);
    [[nodiscard]] bool RemoveLoggedUser(UnicodeString userName);

    // Delete every record's rows by key in one transaction: every lock with a
    // record's ID, every login with a record's user name (bound as the bytes the
    // engine returned for a record that was read, else as its UserName). True
    // only when every delete and the commit succeeded; otherwise the transaction
    // is rolled back (no row of the batch is gone) or never began, and the
    // answer is false.
    [[nodiscard]] bool RemoveLocks(const SPersonLockList& list);
    [[nodiscard]] bool RemoveLoggedUsers(const SLoggedUserList& list);

    // Delete exactly the rows the records were read from (key, computer and time
    // as stored; rows equal in all three go together) in one transaction, with
    // the answers of RemoveLocks. A record that was not read from the database
    // fails the batch.
    [[nodiscard]] bool RemoveLockRows(const SPersonLockList& list);
    [[nodiscard]] bool RemoveLoggedUserRows(const SLoggedUserList& list);

  private:
    template <typename List, typename RemoveOne>
    [[nodiscard]] bool RemoveInTransaction(const List& list, RemoveOne removeOne);
    [[nodiscard]] bool RemoveLogin(const SLoggedUser& login);
    [[nodiscard]] bool RemoveRow(const char* text, int number, const SStoredRow& row);

    std::unique_ptr<CaZelDatabase> Database;
};
