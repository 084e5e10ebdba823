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

#include <memory>
#include <string>
#include <vector>

#include "codec/SecretBytes.h"
#include "vcl/SysUtils.h"

// Key bytes that are wiped before their memory is given back.
using CSecretBytes = SecretBytes;

class CaZelDatabase {
  public:
    // Copies `name` (null is taken as the empty text). Opens nothing.
    explicit CaZelDatabase(const char* name);
    CaZelDatabase(const CaZelDatabase&) = delete;
    CaZelDatabase& operator=(const CaZelDatabase&) = delete;

    // The thirty operations, in this order. Base defaults are given where the
    // base implements an operation; it does nothing else.
    virtual bool Open(const char* path) = 0;  // path in the locale's code set
    virtual void Close() = 0;
    virtual ~CaZelDatabase();
    virtual UnicodeString GetFileName();  // base: "0"
    virtual std::string GetDatabaseType() = 0;
    virtual bool Open(const UnicodeString& path);                  // base: false
    virtual int FindTable(const char* table);                      // base: 0
    virtual sqlite3* GetHandle();                                  // base: null
    virtual int GetNextID(const char* table);                      // base: 0
    virtual int GetNextID(const char* table, const char* column);  // base: 0
    virtual int InstallChangeCounter(const char* table);           // base: 0
    virtual int DropChangeCounter();                               // base: 0
    virtual bool InstallChangeLog(const char* table);  // base: false (true means failure)
    virtual int ReadChangeCounter(int& value);         // base: 0, value untouched
    virtual bool IsUnchanged();                        // base: false
    virtual const char* GetEngineVersion();            // base: null
    virtual bool CheckIntegrity(std::string& report);  // base: false
    virtual bool Vacuum();                             // base: false
    virtual std::string GetUserVersion();              // base: empty
    virtual bool AttachDatabase(const char* path, const char* alias);  // base: false
    virtual bool DetachDatabase(const char* alias);                    // base: false
    virtual bool BeginTransaction() = 0;
    virtual bool BeginExclusiveTransaction() = 0;
    virtual bool Commit() = 0;
    virtual bool Rollback() = 0;
    virtual bool SetKey(const void* key, int length) = 0;
    virtual bool ChangeKey(const void* key, int length) = 0;
    virtual bool GetKey(std::unique_ptr<unsigned char[]>* key, int* length) = 0;
    virtual bool HasKey() = 0;
    virtual bool CheckReadable() = 0;

  protected:
    std::string Name;  // the name given at construction; never handed out
};

class CZelDatabase_SQLite : public CaZelDatabase {
  public:
    // Closed, with no key remembered; the engine is not called.
    explicit CZelDatabase_SQLite(const char* name);
    // Calls DropChangeCounter() (which leaves counter_table in place) and Close().
    // A connection the engine refuses to close because statements are still
    // open is handed to the engine to release once they are finalized.
    ~CZelDatabase_SQLite() override;

    // Opens (creating when missing) the file at `path`; an empty path gives a
    // private temporary database. A path is always a file's name, also one
    // that begins with "file:" (which the engine alone would read as a URI).
    // Resets ChangeCount to 0 and closes any open connection first (one the
    // engine refuses to close goes to its deferred close, as in the
    // destructor). On success
    // installs the update hook and busy handler and sets ChangeCount to the
    // file's change counter. With a key remembered, a key the engine could
    // not apply (a file of a VFS that cannot encrypt) fails the open. On false
    // no connection is held; GetFileName() still answers the new path.
    bool Open(const UnicodeString& path) override;
    bool Open(const char* path) override;
    // Releases the connection. When the engine refuses (statements not finalized)
    // the object stays open. Harmless on a closed object.
    void Close() override;

    sqlite3* GetHandle() override { return Handle; }  // null while closed
    UnicodeString GetFileName() override { return FileName; }
    std::string GetDatabaseType() override { return "SQLite"; }
    // The engine's static version text while open; null while closed.
    const char* GetEngineVersion() override;

    // Each runs one fixed statement; true when the engine accepts it, false at
    // once while closed.
    bool BeginTransaction() override;
    bool BeginExclusiveTransaction() override;
    bool Commit() override;
    bool Rollback() override;

    // The value of counter_table.n (the last row's), or 0 with value 0 when the
    // table cannot be read or no connection is open.
    int ReadChangeCounter(int& value) override;
    // True when ChangeCount equals the stored counter; otherwise takes the stored
    // value into ChangeCount and answers false.
    bool IsUnchanged() override;
    // -1 while closed or when the engine rejects the statement (it always does:
    // the shared counter_table is never dropped by an object going away).
    int DropChangeCounter() override;

    // Change tracking. Table names must be plain identifiers (letters, digits,
    // underscore, not starting with a digit); any other name, or a closed object,
    // answers the failure value without running SQL. Neither operation shows
    // anything; a failure part-way leaves what was created so far in place.
    //
    // Creates counter_table (one row, n = 0) when it is missing, then three TEMP
    // triggers that raise n once per row inserted, updated or deleted in `table`
    // through this connection only; they end with the connection. 0 on success,
    // -1 on failure, also for a second call for the same table on one connection.
    int InstallChangeCounter(const char* table) override;
    // Creates Change_Log when it is missing, then persistent triggers (skipped
    // when present) that log every row change of `table` by its ID column for
    // every connection, and drop entries older than one day whenever one is
    // added. False on success (also when everything existed), true on failure;
    // when the lookup of Change_Log itself fails nothing is created.
    bool InstallChangeLog(const char* table) override;

    // Schema and maintenance queries. Each prepared statement is finalized before
    // the operation returns. Table, column and alias names must be plain
    // identifiers; any other name answers the failure value without running SQL.
    //
    // 0 when `table` is a table of the main schema (exact letter case), 1 when it
    // is not (or the lookup's step failed), -1 when closed or the lookup could not
    // be prepared. The name is a bound value, so any text is accepted.
    int FindTable(const char* table) override;
    // MAX(ID) + 1 of `table` (1 for an empty table); 0 when closed, for a bad
    // name, when the query cannot be prepared (missing table or column,
    // unreadable file) or when MAX(ID) + 1 is no 32-bit integer; -1 when the
    // query gave no row. A suggestion only: nothing is locked or reserved.
    int GetNextID(const char* table) override;
    // The same for `column` instead of ID.
    int GetNextID(const char* table, const char* column) override;
    // Appends each line of the engine's integrity check to `report`, each ending
    // in "\n" ("ok\n" for a sound file). True when the check started, whatever it
    // found; false when closed (nothing shown) or when it cannot be prepared (the
    // engine's message is shown alone through ShowMessage); `report` untouched.
    bool CheckIntegrity(std::string& report) override;
    // Compacts the file; true when the engine accepted it. False when closed or
    // inside an open transaction. Waits in the busy handler for other locks.
    bool Vacuum() override;
    // The schema's user version as decimal text ("0" when never set); empty when
    // closed, when no row comes back, or when it cannot be prepared (then the
    // engine's message is shown alone through ShowMessage).
    std::string GetUserVersion() override;
    // Attaches the database file at `path` (bound as a value, so any character
    // is safe; a file's name, never a URI) under `alias`, read with the main
    // database's key. True when attached; false when closed, for a null path or
    // bad alias, or when the engine refuses (file cannot be opened, alias in
    // use).
    bool AttachDatabase(const char* path, const char* alias) override;
    // True when the database attached as `alias` was detached.
    bool DetachDatabase(const char* alias) override;

    // Keys: SetKey remembers a copy for the next Open (null leaves it as it is;
    // a negative length answers false and keeps the remembered key);
    // GetKey hands out a new copy (false only for a null `key`); HasKey tells
    // whether a non-empty key is remembered; CheckReadable tells whether the open
    // file's schema reads. ChangeKey re-encrypts the open file under a new key
    // (null or length 0: decrypts it) in one write transaction, waiting in the
    // busy handler for other workstations, and then remembers that key; false
    // while closed, for a negative length, or when the engine's re-key fails,
    // and then file and remembered key stay as they were. Remembered keys are
    // wiped when released.
    bool SetKey(const void* key, int length) override;
    bool ChangeKey(const void* key, int length) override;
    bool GetKey(std::unique_ptr<unsigned char[]>* key, int* length) override;
    bool HasKey() override;
    bool CheckReadable() override;

    // Engine callbacks, public so that their contract can be exercised directly.
    // BusyHandler sleeps 1 ms (sqlite3_sleep, through the default VFS) and
    // answers 1 (retry) for count 0..120000, and 0 (give up) above. UpdateHook raises ChangeCount
    // for the tables "Groups" and "Persons" (exact, case-sensitive names) in any database of the
    // connection.
    static int BusyHandler(void* context, int count);
    static void UpdateHook(void* context, int operation, const char* database, const char* table,
                           sqlite3_int64 row_id);

    static constexpr int kBusyRetries = 120000;

    // Process-wide count of changes to "Groups" and "Persons" made through any
    // object; plain integer, used from one thread; wraps at the largest value.
    static int ChangeCount;

  protected:
    sqlite3* Handle = nullptr;
    UnicodeString FileName;
    std::unique_ptr<CSecretBytes> Key;  // null: no key remembered

  private:
    bool ExecFixed(const char* statement);
    // Creates counter_table with its one row, n = 0, in one transaction.
    bool CreateCounterTable();
};
