// The unlocker's business logic: one open product database, its person locks and
// logins read into record lists, and chosen ones deleted in one transaction.
//
// Exists exactly while a database is open. Not copyable; used from one thread.
// A statement that cannot be compiled, or a load whose reading fails part-way,
// is reported at once with ShowMessage, as "CZelUnlockerCtrl.cpp:<number>
// <engine message>"; every operation also answers a boolean. The numbers: 37
// the lock query, 63 the lock delete, 92 the login delete, 136 the login query,
// 150 the delete of one lock row, 165 the delete of one login row, 180 and
// 195 the removals' deletes by row ID.
//
// The file is written by every workstation, so the connection is opened
// defensively: the engine's defensive mode, no functions of the file's own
// schema outside the safe ones, a length limit per value that fits the
// product's short texts, and a bound on the instructions a statement may run.
// Before a read or a delete, each table it names must be an ordinary table of
// the main database; anything else (a view, a virtual table) is refused by name.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "CZelUnlockerCtrl/RowsByKey.h"
#include "CZelUnlockerCtrl/ZelRecords.h"
#include "Zeldatabase/Zeldatabase.h"

// The failure of the constructor: Message is the exception's message as ever
// ("Failed to open database: " and the path), Reason why the engine or the
// system could not open the file.
class EDatabaseOpenFailed : public Exception {
  public:
    EDatabaseOpenFailed(const UnicodeString& message, const UnicodeString& reason)
        : Exception(message), Reason(reason) {}
    UnicodeString Reason;
};

class CZelUnlockerCtrl {
  public:
    // Longest text or blob value the connection reads or writes (bytes).
    static constexpr int kValueLimit = 64 * 1024;
    // Most engine instructions one statement may run (triggers included):
    // reading 1,000,000 logins takes 32 million and 1,000,000 locks 17
    // million, so this leaves room for tables fifteen times that size, and
    // ends a runaway statement within seconds (about 100 million a second on
    // a current processor).
    static constexpr std::int64_t kStatementBound = 500'000'000;

    // Opens the database at `path` (the engine creates a missing file: callers
    // check existence first). Throws EDatabaseOpenFailed (an Exception whose
    // message is "Failed to open database: " + path) when it cannot be opened.
    explicit CZelUnlockerCtrl(const UnicodeString& path);
    // The same for an encrypted database: `key` holds `keyLength` bytes, taken as
    // CaZelDatabase::SetKey takes them (null: no key). A wrong key shows at the
    // first load, as "file is encrypted or is not a database" (or at once, with
    // no message, through IsReadable). `watcher`, when not null, is given to
    // SetWaitWatcher before the file is opened (the open reads the file).
    CZelUnlockerCtrl(const UnicodeString& path, const void* key, int keyLength,
                     CaZelWaitWatcher* watcher = nullptr);
    ~CZelUnlockerCtrl();
    CZelUnlockerCtrl(const CZelUnlockerCtrl&) = delete;
    CZelUnlockerCtrl& operator=(const CZelUnlockerCtrl&) = delete;

    // True when the file at `path` can be an encrypted database, which only
    // its key opens: it can be read, is a whole number of 512-byte units (every
    // page size is a multiple of 512), and does not begin with the 16-byte
    // header of a plain database ("SQLite format 3" and a zero byte). An empty
    // file needs a key only when its "-wal" log holds a first frame that is
    // not a plain page 1 (an encrypted database in WAL mode not yet
    // checkpointed). Reads nothing else; opens no database.
    static bool NeedsKey(const UnicodeString& path);

    // True when the open database's schema can be read: false for an encrypted
    // database opened without its key or with a wrong one, and when the read
    // waited for another program's lock in vain (LastFailureCode() tells
    // which). Shows no message.
    [[nodiscard]] bool IsReadable();

    // True when this user cannot change the database (the file is read-only
    // for them); `reason` then says why. Known from the open on.
    [[nodiscard]] bool IsReadOnly(UnicodeString& reason);

    // Why the last load, removal or IsReadable failed: the engine's or the
    // system's reason ("database is locked", "attempt to write a readonly
    // database"), and its result code; empty and SQLITE_OK before a failure.
    [[nodiscard]] UnicodeString LastFailureReason() const { return lastFailure_; }
    [[nodiscard]] int LastFailureCode() const { return lastFailureCode_; }

    // Waits for other programs' locks and long statements are shown to
    // `watcher` (not owned; null: none), which may end them (CaZelWaitWatcher).
    void SetWaitWatcher(CaZelWaitWatcher* watcher);

    // Append one record per row of the joined query, in the engine's order, each
    // with the row's identifying values as the engine returned them (Stored).
    // False, after the message, when the query cannot be compiled or a step fails
    // (busy, damaged page, I/O error): the list is then as it was before.
    [[nodiscard]] bool LoadPersonLocks(SPersonLockList& list);
    [[nodiscard]] bool LoadLoggedUsers(SLoggedUserList& list);

    // The same rows, each handed to `visit` as a record that lives only for
    // the call, so that memory does not grow with the row count. `visit`
    // answers false to stop early (the answer is then true). A failure is
    // reported as by the loads; records visited before it were visited.
    using TLockVisitor = std::function<bool(const SPersonLock&)>;
    using TLoginVisitor = std::function<bool(const SLoggedUser&)>;
    [[nodiscard]] bool VisitPersonLocks(const TLockVisitor& visit);
    [[nodiscard]] bool VisitLoggedUsers(const TLoginVisitor& visit);

    // Runs `reads` (visits or loads) inside one read transaction, so that
    // they all see the same state of the file; answers what `reads` answers,
    // and false when the transaction cannot begin (LastFailureReason).
    [[nodiscard]] bool ReadConsistently(const std::function<bool()>& reads);

    // Delete every row with that key; true when the delete ran to completion
    // (also when no row matched). The user name is bound as UTF-16 text.
    [[nodiscard]] bool RemoveLock(std::int64_t id);
    [[nodiscard]] bool RemoveLoggedUser(UnicodeString userName);

    // Delete every record's rows by key in one transaction: every lock with a
    // record's ID, every login with a record's user name (bound as the bytes the
    // engine returned for a record that was read, else as its UserName). True
    // only when every delete and the commit succeeded; otherwise the transaction
    // is rolled back (no row of the batch is gone) or never began, and the
    // answer is false (LastFailureReason says why). The rows a record was read
    // from are found by their row IDs; rows with a chosen key that appeared
    // after the read by the rows behind the last row read, so a batch costs
    // O(N log N) and no table scan per record, whatever the table's indexes.
    [[nodiscard]] bool RemoveLocks(const SPersonLockList& list);
    [[nodiscard]] bool RemoveLoggedUsers(const SLoggedUserList& list);

    // Delete exactly the rows the records were read from (key, computer and time
    // as stored; rows equal in all three go together) in one transaction, with
    // the answers of RemoveLocks. A record that was not read from the database
    // fails the batch.
    [[nodiscard]] bool RemoveLockRows(const SPersonLockList& list);
    [[nodiscard]] bool RemoveLoggedUserRows(const SLoggedUserList& list);

  private:
    // Whether each of `tables` is an ordinary table of the main database (a
    // missing one passes: its statement then fails with the engine's
    // message). Refused and Unread (the schema cannot be read) set
    // `lastFailure_`.
    enum class TTablesCheck { Ordinary, Refused, Unread };
    [[nodiscard]] TTablesCheck CheckTables(std::initializer_list<const char*> tables);
    // The same before a read, with the failure shown as the read's would be
    // (statement `number`).
    [[nodiscard]] bool CheckLoad(std::initializer_list<const char*> tables, int number);
    // Takes the engine's reason for the failure that just happened.
    void NoteFailure();
    void NoteFailure(const UnicodeString& reason, int code);
    // Runs `deletes` on the connection in one transaction, after checking
    // that `table` is an ordinary table; commits when it answers true, rolls
    // back otherwise.
    [[nodiscard]] bool RemoveBatch(const char* table, const std::function<bool(sqlite3*)>& deletes);
    [[nodiscard]] bool RemoveLogin(const SLoggedUser& login);

    std::unique_ptr<CaZelDatabase> Database;
    CZelDatabase_SQLite* engineDatabase_ = nullptr;  // the same object, with its engine's calls
    UnicodeString lastFailure_;
    int lastFailureCode_ = SQLITE_OK;
    // The rows the last load of each kind read, by key.
    TRowsByKey lockRows_;
    TRowsByKey loginRows_;
};
