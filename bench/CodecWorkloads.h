// The codec benchmark's workloads on a table of 200,000 rows, written once
// against SQLite's C API so that the same code runs on our engine
// (bench_codec) and on the system's stock SQLite library in a program of its
// own (bench_codec_stock), each linking its own sqlite3.h:
//   build         all rows inserted in one transaction, then an index on the
//                 names (the engine's sorter)
//   scan          a full scan from a fresh connection with a small cache
//   cold_lookup   rowid lookups in one read transaction with a small cache:
//                 most of them read pages from the file
//   cold_index    lookups through the index on the names, likewise
//   delete        random deletes, each through a fresh prepare, in one
//                 transaction with a small cache, on a fresh copy of the file
//   small_txn     transactions of one update each, synchronous=NORMAL
//   txn_lookup    warm lookups, one read transaction each: what a transaction
//                 costs besides its pages (the header check)
//   checkpoint    WAL mode only: a checkpoint of a log of every page of the
//                 table changed once, on a fresh copy of the file
// in the rollback-journal mode or in WAL mode (the file built in WAL mode
// keeps it), at a page size of the caller's choice.
#pragma once

#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#ifndef ZEL_BENCH_STOCK_ENGINE
// Our engine's key call (a stock library has none: its program runs plain
// databases only).
extern "C" int sqlite3_key(sqlite3* db, const void* key, int length);
#endif

namespace codec_bench {

enum Workload {
    Build,
    Scan,
    ColdLookup,
    ColdIndex,
    Delete,
    SmallTxn,
    TxnLookup,
    Checkpoint,
    WorkloadCount
};
constexpr const char* kWorkloadNames[WorkloadCount] = {"build",      "scan",      "cold_lookup",
                                                       "cold_index", "delete",    "small_txn",
                                                       "txn_lookup", "checkpoint"};

constexpr int kRows = 200000;
constexpr int kLookups = 100000;
constexpr int kDeletes = 10000;
constexpr int kSmallTransactions = 100;
constexpr int kTxnLookups = 20000;
constexpr int kWarmRows = 2000;  // txn_lookup's rows: their pages stay in the cache
constexpr int kSmallCachePages = 100;
constexpr char kKey[] = "benchmark pass phrase";

using Clock = std::chrono::steady_clock;

inline double SecondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

inline void Check(int rc, sqlite3* db, const char* what) {
    if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW) {
        std::fprintf(stderr, "%s failed: %s\n", what, sqlite3_errmsg(db));
        std::exit(1);
    }
}

inline void Exec(sqlite3* db, const char* sql) {
    Check(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), db, sql);
}

inline void SetCache(sqlite3* db, int pages) {
    Exec(db, ("PRAGMA cache_size=" + std::to_string(pages)).c_str());
}

inline sqlite3* Open(const std::string& path, bool encrypted) {
    sqlite3* db = nullptr;
    Check(sqlite3_open(path.c_str(), &db), db, "open");
#ifdef ZEL_BENCH_STOCK_ENGINE
    if (encrypted) std::exit(2);
#else
    if (encrypted) Check(sqlite3_key(db, kKey, sizeof kKey - 1), db, "key");
#endif
    return db;
}

// Commits the transaction of a timed workload and closes the connection;
// answers the seconds since `start`, the commit included.
inline double CommitAndClose(sqlite3* db, Clock::time_point start) {
    Exec(db, "COMMIT");
    const double seconds = SecondsSince(start);
    sqlite3_close(db);
    return seconds;
}

// Deterministic pseudo-random row ids in 1..range.
struct Ids {
    unsigned State = 12345;
    int Next(int range = kRows) {
        State = State * 1103515245u + 12345u;
        return static_cast<int>((State >> 8) % static_cast<unsigned>(range)) + 1;
    }
};

inline void NameOf(int id, char* name, std::size_t size) {
    std::snprintf(name, size, "person %d", id);
}

inline double BuildTable(const std::string& path, bool encrypted, bool wal, int pageSize) {
    for (const char* suffix : {"", "-wal", "-shm", "-journal"})
        std::remove((path + suffix).c_str());
    sqlite3* db = Open(path, encrypted);
    const auto start = Clock::now();
    Exec(db, ("PRAGMA page_size=" + std::to_string(pageSize)).c_str());
    if (wal) Exec(db, "PRAGMA journal_mode=WAL");
    Exec(db,
         "CREATE TABLE t(id INTEGER PRIMARY KEY, name TEXT, amount REAL, "
         "note TEXT);"
         "BEGIN");
    sqlite3_stmt* insert = nullptr;
    Check(sqlite3_prepare_v2(db, "INSERT INTO t VALUES (?, ?, ?, ?)", -1, &insert, nullptr), db,
          "prepare");
    char name[32], note[96];
    for (int i = 1; i <= kRows; ++i) {
        NameOf(i, name, sizeof name);
        std::snprintf(note, sizeof note, "note for row %d, some text to fill the page %08d", i,
                      i * 7);
        sqlite3_bind_int(insert, 1, i);
        sqlite3_bind_text(insert, 2, name, -1, SQLITE_STATIC);
        sqlite3_bind_double(insert, 3, i * 0.25);
        sqlite3_bind_text(insert, 4, note, -1, SQLITE_STATIC);
        Check(sqlite3_step(insert), db, "insert");
        sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    Exec(db, "CREATE INDEX t_name ON t(name)");
    return CommitAndClose(db, start);
}

inline double ScanTable(const std::string& path, bool encrypted) {
    const auto start = Clock::now();
    sqlite3* db = Open(path, encrypted);
    SetCache(db, kSmallCachePages);
    sqlite3_stmt* scan = nullptr;
    Check(
        sqlite3_prepare_v2(db, "SELECT sum(length(note)) + sum(amount) FROM t", -1, &scan, nullptr),
        db, "prepare");
    Check(sqlite3_step(scan), db, "scan");
    sqlite3_finalize(scan);
    sqlite3_close(db);
    return SecondsSince(start);
}

// kLookups lookups in one read transaction with a small cache: by rowid, or
// through the index on the names.
inline double ColdLookups(const std::string& path, bool encrypted, bool byName) {
    sqlite3* db = Open(path, encrypted);
    SetCache(db, kSmallCachePages);
    const auto start = Clock::now();
    Exec(db, "BEGIN");
    sqlite3_stmt* lookup = nullptr;
    Check(
        sqlite3_prepare_v2(
            db, byName ? "SELECT amount FROM t WHERE name = ?" : "SELECT note FROM t WHERE id = ?",
            -1, &lookup, nullptr),
        db, "prepare");
    Ids ids;
    char name[32];
    for (int i = 0; i < kLookups; ++i) {
        if (byName) {
            NameOf(ids.Next(), name, sizeof name);
            sqlite3_bind_text(lookup, 1, name, -1, SQLITE_STATIC);
        } else {
            sqlite3_bind_int(lookup, 1, ids.Next());
        }
        Check(sqlite3_step(lookup), db, "lookup");
        sqlite3_reset(lookup);
    }
    sqlite3_finalize(lookup);
    return CommitAndClose(db, start);
}

inline double Deletes(const std::string& path, bool encrypted) {
    sqlite3* db = Open(path, encrypted);
    SetCache(db, kSmallCachePages);
    // The small cache spills changed pages to the file before the commit;
    // unsynced, so that the figure is the engine's and the codec's work, not
    // the disk's.
    Exec(db, "PRAGMA synchronous=OFF");
    const auto start = Clock::now();
    Exec(db, "BEGIN");
    Ids ids;
    for (int i = 0; i < kDeletes; ++i) {
        const std::string sql = "DELETE FROM t WHERE id = " + std::to_string(ids.Next());
        sqlite3_stmt* remove = nullptr;
        Check(sqlite3_prepare_v2(db, sql.c_str(), -1, &remove, nullptr), db, "prepare");
        Check(sqlite3_step(remove), db, "delete");
        sqlite3_finalize(remove);
    }
    return CommitAndClose(db, start);
}

inline double SmallTransactions(const std::string& path, bool encrypted) {
    sqlite3* db = Open(path, encrypted);
    Exec(db, "PRAGMA synchronous=NORMAL");
    sqlite3_stmt* update = nullptr;
    Check(sqlite3_prepare_v2(db, "UPDATE t SET amount = amount + 1 WHERE id = ?", -1, &update,
                             nullptr),
          db, "prepare");
    const auto start = Clock::now();
    Ids ids;
    for (int i = 0; i < kSmallTransactions; ++i) {
        sqlite3_bind_int(update, 1, ids.Next());
        Check(sqlite3_step(update), db, "update");
        sqlite3_reset(update);
    }
    const double seconds = SecondsSince(start);
    sqlite3_finalize(update);
    sqlite3_close(db);
    return seconds;
}

// Lookups of rows whose pages are cached, each its own read transaction; the
// first pass (untimed) brings the pages in.
inline double TransactionLookups(const std::string& path, bool encrypted) {
    sqlite3* db = Open(path, encrypted);
    sqlite3_stmt* lookup = nullptr;
    Check(sqlite3_prepare_v2(db, "SELECT note FROM t WHERE id = ?", -1, &lookup, nullptr), db,
          "prepare");
    auto pass = [&](int count) {
        Ids ids;
        for (int i = 0; i < count; ++i) {
            sqlite3_bind_int(lookup, 1, ids.Next(kWarmRows));
            Check(sqlite3_step(lookup), db, "lookup");
            sqlite3_reset(lookup);
        }
    };
    pass(kWarmRows);
    const auto start = Clock::now();
    pass(kTxnLookups);
    const double seconds = SecondsSince(start);
    sqlite3_finalize(lookup);
    sqlite3_close(db);
    return seconds;
}

// The log of every page of the table changed once, written without a
// checkpoint; then the checkpoint, timed, that copies it into the file.
inline double CheckpointLog(const std::string& path, bool encrypted) {
    sqlite3* db = Open(path, encrypted);
    Exec(db, "PRAGMA wal_autocheckpoint=0; UPDATE t SET amount = amount + 1");
    const auto start = Clock::now();
    Exec(db, "PRAGMA wal_checkpoint(TRUNCATE)");
    const double seconds = SecondsSince(start);
    sqlite3_close(db);
    return seconds;
}

// A fresh copy of `built` at `work` for a workload that changes the file.
inline void FreshCopy(const std::string& built, const std::string& work) {
    for (const char* suffix : {"", "-wal", "-shm", "-journal"})
        std::remove((work + suffix).c_str());
    std::filesystem::copy_file(built, work, std::filesystem::copy_options::overwrite_existing);
}

// Runs workload `w` once on `built` (built in WAL mode when `wal`, at
// `pageSize`); workloads that change the file work on `work`, a fresh copy.
// Answers the seconds it took.
inline double RunWorkload(int w, const std::string& built, const std::string& work, bool encrypted,
                          bool wal, int pageSize) {
    switch (w) {
        case Build:
            return BuildTable(built, encrypted, wal, pageSize);
        case Scan:
            return ScanTable(built, encrypted);
        case ColdLookup:
        case ColdIndex:
            return ColdLookups(built, encrypted, w == ColdIndex);
        case TxnLookup:
            return TransactionLookups(built, encrypted);
        default:
            FreshCopy(built, work);
            if (w == Delete) return Deletes(work, encrypted);
            if (w == SmallTxn) return SmallTransactions(work, encrypted);
            return CheckpointLog(work, encrypted);
    }
}

// The command line of one run: WORKLOAD plain|encrypted PAGE_SIZE rollback|wal
// BUILT WORK. Runs it, prints its seconds; answers the exit code.
inline int RunFromCommandLine(int argc, char** argv, bool encryptionAvailable) {
    if (argc != 7) {
        std::fprintf(stderr,
                     "usage: %s WORKLOAD plain|encrypted PAGE_SIZE rollback|wal BUILT WORK\n",
                     argv[0]);
        return 2;
    }
    const bool encrypted = std::strcmp(argv[2], "encrypted") == 0;
    if (encrypted && !encryptionAvailable) return 2;
    for (int w = 0; w < WorkloadCount; ++w) {
        if (std::strcmp(argv[1], kWorkloadNames[w]) == 0) {
            std::printf("%.9f\n",
                        RunWorkload(w, argv[5], argv[6], encrypted,
                                    std::strcmp(argv[4], "wal") == 0, std::atoi(argv[3])));
            return 0;
        }
    }
    std::fprintf(stderr, "%s: unknown workload %s\n", argv[0], argv[1]);
    return 2;
}

}  // namespace codec_bench
