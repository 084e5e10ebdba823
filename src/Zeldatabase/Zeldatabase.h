// The database access layer: one object per database file.
//
// CaZelDatabase is the interface; CZelDatabase_SQLite implements it over the
// project's SQLite engine. Nothing here throws: every operation answers with the
// result given in its comment. Not thread-safe: an object and its connection are
// used from one thread. Table, column and alias names are narrow texts placed
// into statements as they are given, unquoted: operations refuse any name that
// is not a plain identifier. Paths and other values are bound, never pasted.
#pragma once

#include <sqlite3.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "vcl/SecretBytes.h"
#include "vcl/SysUtils.h"

// Key bytes that are wiped before their memory is given back.
using CSecretBytes = SecretBytes;

// Releases a copy of the remembered key that GetKey handed out: wipes its
// `Length` bytes, then gives the memory back (memory for secrets: locked,
// out of core dumps). The caller's copy is wiped whenever its owner lets it go.
struct CWipeKeyCopy {
    std::size_t Length = 0;
    void operator()(unsigned char* key) const { ReleaseSecret(key, Length); }
};
// GetKey's answer: used as the plain array it was (get(), [i], reset()).
using CKeyCopy = std::unique_ptr<unsigned char[], CWipeKeyCopy>;

// Watches the waits of a connection: for a lock that another connection holds
// (every retry of the busy handler) and for a statement that runs long (every
// few thousand engine instructions). Called on the thread that runs the
// statement, from inside the engine: it may keep a user interface painting or
// print a line, but must not use the connection. Knows nothing of windows.
class CaZelWaitWatcher {
  public:
    enum class TWait {
        Locked,   // another connection holds the lock the statement needs
        Running,  // the statement is running
    };
    virtual ~CaZelWaitWatcher() = default;
    // `waited`: the time since this wait began (a lock wait's first retry; a
    // running statement's first step). Answers false to end the wait: a lock
    // wait then fails with the engine's busy result (SQLITE_BUSY), a running
    // statement with SQLITE_INTERRUPT.
    virtual bool Waiting(TWait wait, std::chrono::milliseconds waited) = 0;
};

// The database interface: one object per database file, holding at most one
// connection to it. "Closed" below means no connection is held (before Open,
// after a failed Open, after Close). Ownership: the object owns its connection
// and every remembered key; results are values or copies the caller owns,
// except where an operation says otherwise. Table, column and alias names are
// narrow texts that must be plain identifiers (letters, digits, underscore,
// not starting with a digit): any other name answers the operation's failure
// value without running SQL.
//
// Every operation below states the contract each implementation keeps. Where
// the base class implements an operation it answers the failure value for
// every call ("base:"), for an implementation without that feature.
class CaZelDatabase {
  public:
    // Copies `name` (null is taken as the empty text). Opens nothing.
    explicit CaZelDatabase(const char* name);
    CaZelDatabase(const CaZelDatabase&) = delete;
    CaZelDatabase& operator=(const CaZelDatabase&) = delete;

    // The thirty operations, in this order.

    // Opens the file at `path` (in the locale's code set; an empty path gives
    // a private temporary database), creating it when it does not exist; any
    // connection open before is closed first. True when a connection is open.
    // On false the object is closed; GetFileName() answers the new path.
    [[nodiscard]] virtual bool Open(const char* path) = 0;
    // Releases the connection; harmless on a closed object. A connection that
    // cannot be released yet (statements still open) stays open.
    virtual void Close() = 0;
    // Releases the connection and wipes the remembered key.
    virtual ~CaZelDatabase();
    // The path given to the last Open, also after it failed or was closed.
    // base: "0".
    [[nodiscard]] virtual UnicodeString GetFileName();
    // The name of the engine kind, such as "SQLite"; never empty.
    [[nodiscard]] virtual std::string GetDatabaseType() = 0;
    // Open for a path in UTF-16. base: false.
    [[nodiscard]] virtual bool Open(const UnicodeString& path);
    // 0 when `table` is a table of the main schema (exact letter case), 1 when
    // it is not, -1 when closed or the lookup cannot run. base: 0.
    [[nodiscard]] virtual int FindTable(const char* table);
    // The engine connection, owned by this object and valid until Close or the
    // next Open; null while closed. base: null.
    [[nodiscard]] virtual sqlite3* GetHandle();
    // MAX(ID) + 1 of `table` (1 for an empty table): a suggestion only, nothing
    // is reserved. 0 when closed, for a bad name, or when the query cannot
    // run; -1 when it gave no row. base: 0.
    [[nodiscard]] virtual int GetNextID(const char* table);
    // The same for `column` instead of ID. base: 0.
    [[nodiscard]] virtual int GetNextID(const char* table, const char* column);
    // Counts this connection's row changes of `table` in the shared
    // counter_table. 0 on success, -1 on failure (closed, bad name, already
    // installed for `table`). base: 0.
    [[nodiscard]] virtual int InstallChangeCounter(const char* table);
    // -1 when the counter cannot be dropped (also while closed): the shared
    // counter_table is never dropped by one object. base: 0.
    virtual int DropChangeCounter();
    // Logs every row change of `table`, for every connection, in Change_Log.
    // Inverted result: false on success, true on failure. base: false.
    [[nodiscard]] virtual bool InstallChangeLog(const char* table);
    // The stored change counter, also in `value`; 0 with `value` 0 when it
    // cannot be read or the object is closed. base: 0, `value` untouched.
    virtual int ReadChangeCounter(int& value);
    // True when no change was counted since the last look; otherwise takes the
    // stored count in and answers false. base: false.
    [[nodiscard]] virtual bool IsUnchanged();
    // The engine's static version text (not to be released) while open; null
    // while closed. base: null.
    [[nodiscard]] virtual const char* GetEngineVersion();
    // Appends the engine's integrity report to `report`. True when the check
    // ran, whatever it found; false when closed or when it cannot start, and
    // then `report` is untouched. base: false.
    [[nodiscard]] virtual bool CheckIntegrity(std::string& report);
    // Compacts the file. True when done; false while closed or inside a
    // transaction. base: false.
    [[nodiscard]] virtual bool Vacuum();
    // The schema's user version as decimal text; empty when closed or when it
    // cannot be read. base: empty.
    [[nodiscard]] virtual std::string GetUserVersion();
    // Attaches the file at `path` (bound as a value, never a URI) as `alias`,
    // read with the main database's key. False when closed, for a null path
    // or a bad alias, or when the engine refuses. base: false.
    [[nodiscard]] virtual bool AttachDatabase(const char* path, const char* alias);
    // True when the database attached as `alias` was detached. base: false.
    [[nodiscard]] virtual bool DetachDatabase(const char* alias);
    // Transactions: true when the engine accepted the statement; false at once
    // while closed. A false Commit leaves the transaction open: roll it back.
    [[nodiscard]] virtual bool BeginTransaction() = 0;
    [[nodiscard]] virtual bool BeginExclusiveTransaction() = 0;
    [[nodiscard]] virtual bool Commit() = 0;
    [[nodiscard]] virtual bool Rollback() = 0;
    // Remembers a copy of `length` bytes at `key` for the next Open (null keeps
    // the remembered key). False for a negative length, with the remembered
    // key kept.
    [[nodiscard]] virtual bool SetKey(const void* key, int length) = 0;
    // Re-encrypts the open file under a new key (null or length 0: decrypts
    // it) and then remembers that key. False while closed, for a negative
    // length, or when the re-key fails; file and remembered key then stay as
    // they were.
    [[nodiscard]] virtual bool ChangeKey(const void* key, int length) = 0;
    // Hands out a new copy of the remembered key, owned by the caller, in
    // `*key` and its length in `*length` when `length` is not null (an empty
    // copy and 0 when none is remembered). False only for a null `key`. The
    // copy is wiped when `*key` releases it. Throws std::bad_alloc when no
    // memory is left, as the array's new did.
    [[nodiscard]] virtual bool GetKey(CKeyCopy* key, int* length) = 0;
    // True when a non-empty key is remembered.
    [[nodiscard]] virtual bool HasKey() = 0;
    // True when the open file's schema can be read (a wrong key cannot);
    // false while closed.
    [[nodiscard]] virtual bool CheckReadable() = 0;

  protected:
    std::string Name;  // the name given at construction; never handed out
};

// CaZelDatabase over the project's SQLite engine. The contracts are the
// interface's; what this implementation adds is said here.
class CZelDatabase_SQLite : public CaZelDatabase {
  public:
    // Closed, with no key remembered; the engine is not called.
    explicit CZelDatabase_SQLite(const char* name);
    // Calls DropChangeCounter() (which leaves counter_table in place) and Close().
    // A connection the engine refuses to close because statements are still
    // open is handed to the engine to release once they are finalized.
    ~CZelDatabase_SQLite() override;

    // A path is always a file's name, also one that begins with "file:" (which
    // the engine alone would read as a URI). Resets ChangeCount to 0 first; a
    // connection the engine refuses to close goes to its deferred close, as in
    // the destructor. On success installs the update hook and busy handler and
    // sets ChangeCount to the file's change counter. With a key remembered, a
    // key the engine could not apply (a file of a VFS that cannot encrypt)
    // fails the open.
    [[nodiscard]] bool Open(const UnicodeString& path) override;
    [[nodiscard]] bool Open(const char* path) override;
    void Close() override;

    [[nodiscard]] sqlite3* GetHandle() override { return Handle; }
    [[nodiscard]] UnicodeString GetFileName() override { return FileName; }
    [[nodiscard]] std::string GetDatabaseType() override { return "SQLite"; }
    [[nodiscard]] const char* GetEngineVersion() override;

    // Each runs one fixed statement.
    [[nodiscard]] bool BeginTransaction() override;
    [[nodiscard]] bool BeginExclusiveTransaction() override;
    [[nodiscard]] bool Commit() override;
    [[nodiscard]] bool Rollback() override;

    // The value of counter_table.n (the last row's).
    int ReadChangeCounter(int& value) override;
    // Compares with, and takes the stored value into, ChangeCount.
    [[nodiscard]] bool IsUnchanged() override;
    // Always -1: the engine rejects the statement it runs.
    int DropChangeCounter() override;

    // Change tracking. Neither operation shows anything; a failure part-way
    // leaves what was created so far in place.
    //
    // Creates counter_table (one row, n = 0) when it is missing, then three TEMP
    // triggers that raise n once per row inserted, updated or deleted in `table`
    // through this connection only; they end with the connection.
    [[nodiscard]] int InstallChangeCounter(const char* table) override;
    // Creates Change_Log when it is missing, then persistent triggers (skipped
    // when present) that log every row change of `table` by its ID column, and
    // drop entries older than one day whenever one is added. Also false when
    // everything existed; when the lookup of Change_Log itself fails nothing
    // is created.
    [[nodiscard]] bool InstallChangeLog(const char* table) override;

    // Schema and maintenance queries. Each prepared statement is finalized
    // before the operation returns.
    //
    // The name is a bound value, so any text is accepted; a failed step of the
    // lookup answers 1.
    [[nodiscard]] int FindTable(const char* table) override;
    // 0 also when MAX(ID) + 1 is no 32-bit integer or the table or column is
    // missing.
    [[nodiscard]] int GetNextID(const char* table) override;
    [[nodiscard]] int GetNextID(const char* table, const char* column) override;
    // Each line of the report ends in "\n" ("ok\n" for a sound file). When the
    // check cannot be prepared, the engine's message is shown alone through
    // ShowMessage.
    [[nodiscard]] bool CheckIntegrity(std::string& report) override;
    // Waits in the busy handler for other locks.
    [[nodiscard]] bool Vacuum() override;
    // "0" when never set. When the query cannot be prepared, the engine's
    // message is shown alone through ShowMessage.
    [[nodiscard]] std::string GetUserVersion() override;
    [[nodiscard]] bool AttachDatabase(const char* path, const char* alias) override;
    [[nodiscard]] bool DetachDatabase(const char* alias) override;

    // Keys. ChangeKey runs in one write transaction, waiting in the busy
    // handler for other workstations. Remembered keys are wiped when released.
    [[nodiscard]] bool SetKey(const void* key, int length) override;
    [[nodiscard]] bool ChangeKey(const void* key, int length) override;
    [[nodiscard]] bool GetKey(CKeyCopy* key, int* length) override;
    [[nodiscard]] bool HasKey() override;
    [[nodiscard]] bool CheckReadable() override;

    // Engine callbacks, public so that their contract can be exercised directly.
    // BusyHandler sleeps 1 ms (sqlite3_sleep, through the default VFS) and
    // answers 1 (retry) for count 0..120000, and 0 (give up) above; with an
    // object as `context` (as Open registers it), that object's wait watcher
    // may give up sooner. UpdateHook raises ChangeCount
    // for the tables "Groups" and "Persons" (exact, case-sensitive names) in any database of the
    // connection.
    static int BusyHandler(void* context, int count);
    static void UpdateHook(void* context, int operation, const char* database, const char* table,
                           sqlite3_int64 rowId);

    static constexpr int kBusyRetries = 120000;

    // Waits. `watcher` (not owned; null: none) is told of every retry of a
    // lock wait and, every kProgressSteps engine instructions, of the running
    // statement, and may end either; the retry rule above stays as it is.
    // Kept across Open and Close; the watcher must outlive its use here.
    void SetWaitWatcher(CaZelWaitWatcher* watcher);
    // Ends a statement (its triggers' instructions counted with it) that
    // runs more than `steps` engine instructions, with SQLITE_INTERRUPT; 0: no
    // bound (the default). Kept across Open and Close.
    void SetStatementBound(std::int64_t steps);
    // True when the statement that failed last with SQLITE_INTERRUPT was
    // ended by the bound of SetStatementBound (not by the watcher).
    [[nodiscard]] bool StatementBoundReached() const { return boundReached_; }
    static constexpr int kProgressSteps = 4096;

    // Guards this object's connections against a file whose schema, values or
    // triggers were written by someone hostile: the engine's defensive mode
    // (no statement can corrupt the file's structure), the schema's views and
    // triggers call only functions without side effects, no text or blob value
    // longer than `valueLimit` bytes, and SetStatementBound(`statementBound`).
    // Applies to the open connection and to every later Open (there before
    // Open reads the change counter). The change
    // tracking of this layer works under it. False when the engine refused a
    // setting of the open connection.
    bool MakeDefensive(int valueLimit, std::int64_t statementBound);

    // Why the last Open failed: the engine's message, followed by the
    // system's reason when the engine had one ("unable to open database file
    // (permission denied)"); empty after a successful Open.
    [[nodiscard]] UnicodeString OpenFailureReason() const { return openFailure_; }

    // Process-wide count of changes to "Groups" and "Persons" made through any
    // object; plain integer, used from one thread; wraps at the largest value.
    static int ChangeCount;

  protected:
    sqlite3* Handle = nullptr;
    UnicodeString FileName;
    std::unique_ptr<CSecretBytes> Key;  // null: no key remembered

  private:
    using TClock = std::chrono::steady_clock;
    // Installs the progress handler and statement trace while a watcher or a
    // bound is set, and removes them otherwise.
    void InstallWaitHooks();
    [[nodiscard]] bool WatchLock(int count);
    [[nodiscard]] bool ApplyDefensive();
    static int ProgressHandler(void* context);
    static int TraceStatement(unsigned type, void* context, void* statement, void* text);

    [[nodiscard]] bool ExecFixed(const char* statement);
    // Creates counter_table with its one row, n = 0, in one transaction.
    [[nodiscard]] bool CreateCounterTable();

    CaZelWaitWatcher* watcher_ = nullptr;
    std::int64_t bound_ = 0;     // instructions per statement; 0: none
    std::int64_t stepsRun_ = 0;  // instructions of the running statement, roughly
    TClock::time_point lockWaitStart_;
    TClock::time_point statementStart_;
    bool boundReached_ = false;
    int valueLimit_ = 0;  // MakeDefensive's; 0: not defensive
    UnicodeString openFailure_;
};
