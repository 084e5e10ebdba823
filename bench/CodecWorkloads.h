// The codec benchmark's four workloads on a database of 200,000 rows with
// 4096-byte pages, written once against SQLite's C API so that the same code
// runs on our engine (bench_codec) and on a peer engine in its own process
// (bench_codec_peer), each linking its own sqlite3.h:
//   build   all rows inserted in one transaction
//   scan    a full scan from a fresh connection with a 100-page cache
//   lookup  20,000 point lookups inside one read transaction
//   delete  10,000 deletes, each through a fresh prepare, in one transaction,
//           on a fresh copy of the built file
// each in the rollback-journal mode or in WAL mode (the file built in WAL
// mode keeps it), and, in WAL mode only:
//   checkpoint  a checkpoint of a log of some 22 MB (every page of the table
//               changed once, on a fresh copy of the built file)
#pragma once

#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

// Both engines export the key call under this name; their headers declare it
// only under different conditions.
extern "C" int sqlite3_key(sqlite3* db, const void* key, int length);

namespace codec_bench {

constexpr int kWorkloads = 4;
constexpr int kWalWorkloads = 5;  // the four, and the checkpoint
constexpr const char* kWorkloadNames[kWalWorkloads] = {"build", "scan", "lookup", "delete",
                                                       "checkpoint"};

constexpr int kRows = 200000;
constexpr int kLookups = 20000;
constexpr int kDeletes = 10000;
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

inline sqlite3* Open(const std::string& path, bool encrypted) {
    sqlite3* db = nullptr;
    Check(sqlite3_open(path.c_str(), &db), db, "open");
    if (encrypted) Check(sqlite3_key(db, kKey, sizeof kKey - 1), db, "key");
#ifdef ZEL_BENCH_PEER_ENGINE
    // The peer's page size belongs to its codec settings and must be given on
    // every open; everything else stays at the peer's defaults.
    if (encrypted) Exec(db, "PRAGMA cipher_page_size=4096");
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

// Deterministic pseudo-random row ids.
struct Ids {
    unsigned State = 12345;
    int Next() {
        State = State * 1103515245u + 12345u;
        return static_cast<int>((State >> 8) % kRows) + 1;
    }
};

inline double Build(const std::string& path, bool encrypted, bool wal) {
    std::remove(path.c_str());
    sqlite3* db = Open(path, encrypted);
    const auto start = Clock::now();
    Exec(db, "PRAGMA page_size=4096");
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
        std::snprintf(name, sizeof name, "person %d", i);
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
    return CommitAndClose(db, start);
}

inline double Scan(const std::string& path, bool encrypted) {
    const auto start = Clock::now();
    sqlite3* db = Open(path, encrypted);
    Exec(db, "PRAGMA cache_size=100");
    sqlite3_stmt* scan = nullptr;
    Check(
        sqlite3_prepare_v2(db, "SELECT sum(length(note)) + sum(amount) FROM t", -1, &scan, nullptr),
        db, "prepare");
    Check(sqlite3_step(scan), db, "scan");
    sqlite3_finalize(scan);
    sqlite3_close(db);
    return SecondsSince(start);
}

inline double Lookups(const std::string& path, bool encrypted) {
    sqlite3* db = Open(path, encrypted);
    const auto start = Clock::now();
    Exec(db, "BEGIN");
    sqlite3_stmt* lookup = nullptr;
    Check(sqlite3_prepare_v2(db, "SELECT note FROM t WHERE id = ?", -1, &lookup, nullptr), db,
          "prepare");
    Ids ids;
    for (int i = 0; i < kLookups; ++i) {
        sqlite3_bind_int(lookup, 1, ids.Next());
        Check(sqlite3_step(lookup), db, "lookup");
        sqlite3_reset(lookup);
    }
    sqlite3_finalize(lookup);
    return CommitAndClose(db, start);
}

inline double Deletes(const std::string& path, bool encrypted) {
    sqlite3* db = Open(path, encrypted);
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

// The log of every page of the table changed once, written without a
// checkpoint; then the checkpoint, timed, that copies it into the file.
inline double Checkpoint(const std::string& path, bool encrypted) {
    sqlite3* db = Open(path, encrypted);
    Exec(db, "PRAGMA wal_autocheckpoint=0; UPDATE t SET amount = amount + 1");
    const auto start = Clock::now();
    Exec(db, "PRAGMA wal_checkpoint(TRUNCATE)");
    const double seconds = SecondsSince(start);
    sqlite3_close(db);
    return seconds;
}

// Runs workload `w` (an index of kWorkloadNames) once on `built`, built in WAL
// mode when `wal`; the delete and checkpoint workloads work on `work`, a
// fresh copy of it. Answers the seconds it took.
inline double RunWorkload(int w, const std::string& built, const std::string& work, bool encrypted,
                          bool wal) {
    switch (w) {
        case 0:
            return Build(built, encrypted, wal);
        case 1:
            return Scan(built, encrypted);
        case 2:
            return Lookups(built, encrypted);
        default:
            // Removed first: MinGW's copy_file refuses to overwrite an existing file.
            std::remove(work.c_str());
            std::filesystem::copy_file(built, work,
                                       std::filesystem::copy_options::overwrite_existing);
            return w == 3 ? Deletes(work, encrypted) : Checkpoint(work, encrypted);
    }
}

}  // namespace codec_bench
