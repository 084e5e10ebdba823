// Encrypted against plain databases, side by side in one run, on a database of
// 200,000 rows with 4096-byte pages:
//   build   all rows inserted in one transaction
//   scan    a full scan from a fresh connection with a 100-page cache
//   lookup  20,000 point lookups inside one read transaction
//   delete  10,000 deletes, each through a fresh prepare, in one transaction
// Each workload runs five times per variant, the variants taking turns; the best
// time counts.
//
// Then the re-key of the encrypted file to another key (sqlite3_rekey: every
// page read, journalled and written once, with the engine's syncs) against two
// references taking turns with it: copying the file (cp, no sync) and VACUUM
// INTO of the same encrypted file (every page read and written once, synced).
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "codec/EngineKeys.h"

namespace {

constexpr int kRows = 200000;
constexpr int kLookups = 20000;
constexpr int kDeletes = 10000;
constexpr int kRounds = 5;
constexpr char kKey[] = "benchmark pass phrase";

using Clock = std::chrono::steady_clock;

double SecondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

void Check(int rc, sqlite3* db, const char* what) {
    if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW) {
        std::fprintf(stderr, "%s failed: %s\n", what, sqlite3_errmsg(db));
        std::exit(1);
    }
}

sqlite3* Open(const std::string& path, bool encrypted) {
    sqlite3* db = nullptr;
    Check(sqlite3_open(path.c_str(), &db), db, "open");
    if (encrypted) Check(sqlite3_key(db, kKey, sizeof kKey - 1), db, "key");
    return db;
}

void Exec(sqlite3* db, const char* sql) {
    Check(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), db, sql);
}

// Commits the transaction of a timed workload and closes the connection;
// answers the seconds since `start`, the commit included.
double CommitAndClose(sqlite3* db, Clock::time_point start) {
    Exec(db, "COMMIT");
    const double seconds = SecondsSince(start);
    sqlite3_close(db);
    return seconds;
}

// Deterministic pseudo-random row ids.
struct Ids {
    unsigned state = 12345;
    int Next() {
        state = state * 1103515245u + 12345u;
        return static_cast<int>((state >> 8) % kRows) + 1;
    }
};

double Build(const std::string& path, bool encrypted) {
    std::remove(path.c_str());
    sqlite3* db = Open(path, encrypted);
    const auto start = Clock::now();
    Exec(db,
         "PRAGMA page_size=4096; CREATE TABLE t(id INTEGER PRIMARY KEY, name TEXT, amount REAL, "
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

double Scan(const std::string& path, bool encrypted) {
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

double Lookups(const std::string& path, bool encrypted) {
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

double Deletes(const std::string& path, bool encrypted) {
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

double CopyFile(const std::string& from, const std::string& to) {
    std::remove(to.c_str());
    const auto start = Clock::now();
    std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing);
    return SecondsSince(start);
}

double VacuumInto(const std::string& from, const std::string& to) {
    std::remove(to.c_str());
    sqlite3* db = Open(from, true);
    const auto start = Clock::now();
    Exec(db, ("VACUUM INTO '" + to + "'").c_str());
    const double seconds = SecondsSince(start);
    sqlite3_close(db);
    return seconds;
}

double Rekey(const std::string& from, const std::string& work) {
    std::filesystem::copy_file(from, work, std::filesystem::copy_options::overwrite_existing);
    sqlite3* db = Open(work, true);
    const auto start = Clock::now();
    static constexpr char kNewKey[] = "another pass phrase";
    Check(sqlite3_rekey(db, kNewKey, sizeof kNewKey - 1), db, "rekey");
    const double seconds = SecondsSince(start);
    sqlite3_close(db);
    return seconds;
}

// The re-key and its two references, taking turns; the best times, in
// seconds: {re-key, cp, VACUUM INTO}.
void RekeyWorkloads(const std::string& encrypted, const std::string& work, double best[3]) {
    std::fill(best, best + 3, 1e300);
    for (int round = 0; round < kRounds; ++round) {
        best[0] = std::min(best[0], Rekey(encrypted, work));
        best[1] = std::min(best[1], CopyFile(encrypted, work));
        best[2] = std::min(best[2], VacuumInto(encrypted, work));
    }
    std::remove(work.c_str());
}

}  // namespace

int main() {
    char folder[] = "/tmp/zel-bench-XXXXXX";
    if (mkdtemp(folder) == nullptr) return 1;
    const std::string built[2] = {std::string(folder) + "/plain.s3db",
                                  std::string(folder) + "/encrypted.s3db"};
    const std::string work[2] = {std::string(folder) + "/plain-work.s3db",
                                 std::string(folder) + "/encrypted-work.s3db"};
    const char* names[4] = {"build", "scan", "lookup", "delete"};
    const double targets[4] = {1.15, 1.15, 1.3, 1.3};

    // Each workload alternates between the variants, so that a change in the
    // machine's load meets both alike; the best time of each counts. Deletes
    // run on a fresh copy of the built file every time.
    double best[2][4];
    std::fill(&best[0][0], &best[0][0] + 8, 1e300);
    for (int w = 0; w < 4; ++w) {
        for (int round = 0; round < kRounds; ++round) {
            for (int variant = 0; variant < 2; ++variant) {
                const bool encrypted = variant == 1;
                double seconds = 0;
                switch (w) {
                    case 0:
                        seconds = Build(built[variant], encrypted);
                        break;
                    case 1:
                        seconds = Scan(built[variant], encrypted);
                        break;
                    case 2:
                        seconds = Lookups(built[variant], encrypted);
                        break;
                    default:
                        std::filesystem::copy_file(
                            built[variant], work[variant],
                            std::filesystem::copy_options::overwrite_existing);
                        seconds = Deletes(work[variant], encrypted);
                }
                best[variant][w] = std::min(best[variant][w], seconds);
            }
        }
    }
    for (int w = 0; w < 4; ++w) {
        std::printf("%s: plain %.1f ms, encrypted %.1f ms\n", names[w], best[0][w] * 1000,
                    best[1][w] * 1000);
    }
    double rekey[3];
    RekeyWorkloads(built[1], work[1], rekey);
    std::printf("rekey of %.1f MB: %.1f ms, cp %.1f ms, VACUUM INTO %.1f ms\n",
                static_cast<double>(std::filesystem::file_size(built[1])) / (1 << 20),
                rekey[0] * 1000, rekey[1] * 1000, rekey[2] * 1000);
    for (int w = 0; w < 4; ++w) {
        std::printf("ratio: codec_%s_vs_plain = %.2f (target <= %.2f)\n", names[w],
                    best[1][w] / best[0][w], targets[w]);
    }
    // A re-key writes every page twice (journal, then file) where VACUUM INTO
    // writes it once, and encrypts it twice (journal image under the old key,
    // page under the new one): about twice the reference's work. cp moves the
    // bytes inside the kernel without any cipher, page cache or sync.
    std::printf("ratio: codec_rekey_vs_vacuum_into = %.2f (target <= %.2f)\n", rekey[0] / rekey[2],
                2.0);
    std::printf("ratio: codec_rekey_vs_cp = %.2f (target <= %.2f)\n", rekey[0] / rekey[1], 50.0);
    std::filesystem::remove_all(folder);
    return 0;
}
