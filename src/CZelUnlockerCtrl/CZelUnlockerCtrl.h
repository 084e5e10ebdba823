// The unlocker's business logic: one open product database, its person locks and
// logins read into record lists, and chosen ones deleted in one transaction.
//
// Exists exactly while a database is open. Not copyable; used from one thread.
// A statement that cannot be compiled is reported at once with ShowMessage,
// as "CZelUnlockerCtrl.cpp:<number> <engine message>"; every operation also
// answers a boolean.
#pragma once

#include <memory>

#include "CZelUnlockerCtrl/ZelRecords.h"
#include "Zeldatabase/Zeldatabase.h"

class CZelUnlockerCtrl {
  public:
    // Opens the database at `path` (the engine creates a missing file: callers
    // check existence first). Throws Exception("Failed to open database: " + path)
    // when it cannot be opened.
    explicit CZelUnlockerCtrl(const UnicodeString& path);
    ~CZelUnlockerCtrl();
    CZelUnlockerCtrl(const CZelUnlockerCtrl&) = delete;
    CZelUnlockerCtrl& operator=(const CZelUnlockerCtrl&) = delete;

    // Append one record per row of the joined query, in the engine's order.
    // False only when the query cannot be compiled (the list is then unchanged);
    // a row that fails to read ends the reading with the records so far kept.
    bool LoadPersonLocks(SPersonLockList& list);
    bool LoadLoggedUsers(SLoggedUserList& list);

    // Delete every row with that key; true when the delete ran to completion
    // (also when no row matched).
    bool RemoveLock(std::int32_t id);
    bool RemoveLoggedUser(UnicodeString userName);

    // Delete every record's rows in one transaction. True only when every delete
    // and the commit succeeded; otherwise the transaction is rolled back (no row
    // of the batch is gone) or never began, and the answer is false.
    bool RemoveLocks(const SPersonLockList& list);
    bool RemoveLoggedUsers(const SLoggedUserList& list);

  private:
    template <typename List, typename RemoveOne>
    bool RemoveInTransaction(const List& list, RemoveOne removeOne);

    std::unique_ptr<CaZelDatabase> Database;
};
