// The product databases the benchmarks work on, made through the engine's C
// API: the one place that knows their rows. Every person i (1..Rows) is
// "First<i> Last<i>" with one lock (Locks.ID = Persons.ID = i, rowid i, one of
// 997 computers, a time that grows with i) and, on request, a user "user<i>"
// with one login (one of 991 computers).
#pragma once

#include <string>

struct BenchDatabase {
    int Rows = 0;          // persons, and one lock each
    bool Logins = false;   // a user and a login for each person too
    bool Indexes = false;  // kProductIndexes beside the product schema
    bool Wal = false;      // journal_mode WAL (kept by the file), else DELETE
    std::string Key;       // empty: plain; else given as PRAGMA key, the first statement
};

// Makes the database at `path` anew (an older file there and its -wal, -shm
// and -journal are removed first), all rows in one transaction, and closes
// it. Answers the engine's message, or empty on success.
std::string MakeBenchDatabase(const std::string& path, const BenchDatabase& spec);

// Copies the database file `from`, and its -wal when it has one, over `to`,
// whose own -wal, -shm and -journal are removed first (a log left beside the
// copy would otherwise be replayed into the new file). False, with the reason
// on standard error, when a file cannot be copied.
bool CopyBenchDatabase(const std::string& from, const std::string& to);

// Removes the database file at `path` and the files the engine keeps beside it.
void RemoveBenchDatabase(const std::string& path);

// The statement that opens an encrypted benchmark database: PRAGMA key with
// `key`, which holds no quote.
std::string KeyPragma(const std::string& key);
