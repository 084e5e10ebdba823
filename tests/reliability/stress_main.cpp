// zel-stress: several processes on one product database for a bounded time.
//
// Workstations (worker processes) log users in and out, lock and release
// persons and refresh the times of their own locks and logins, one statement
// per change through CZelDatabase_SQLite, as the product does; now and then
// one leaves a lock or a login behind as a crashed workstation would (its
// computer "STALE-<n>"). Meanwhile the controller, in a process of its own,
// loads the locks and logins and removes the stale ones in batches, in a loop.
//
// Afterwards the counts must reconcile exactly: each workstation finds its own
// rows as it left them, every stale row made was either removed by a batch the
// controller saw succeed or is still there, and the integrity check passes.
// Prints operations per second, busy waits and the longest wait of each role.
//
//   zel-stress [--seconds S] [--workers N]     (defaults: 3 s, 3 workstations)
// Exit code 0 when everything reconciles, 1 otherwise, 2 for bad options.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <exception>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "CZelUnlockerCtrl/CZelUnlockerCtrl.h"
#include "reliability/ShimVfs.h"
#include "support/ProductDb.h"
#include "support/Subprocess.h"
#include "support/TempDir.h"
#include "vcl/Dialogs.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kLiveSlots = 20;     // persons and users each workstation works with
constexpr int kStaleBase = 50000;  // IDs of left-behind locks start here (per workstation)
constexpr int kIdsPerWorkstation = 100000;

// Counts the locks the engine could not get at once (each one is a busy wait:
// the busy handler sleeps and the engine asks again) and times the longest
// stretch from the first refusal to the lock being granted.
class WaitMeter : public ShimVfs {
  public:
    WaitMeter() : ShimVfs("zel-wait-meter") {}
    long Busy = 0;
    double LongestMs = 0;

  protected:
    int Lock(File& file, int level) override {
        const int rc = ShimVfs::Lock(file, level);
        if (rc == SQLITE_BUSY) {
            ++Busy;
            if (!waiting_) waitingSince_ = Clock::now();
            waiting_ = true;
        } else if (waiting_) {
            const std::chrono::duration<double, std::milli> waited = Clock::now() - waitingSince_;
            LongestMs = std::max(LongestMs, waited.count());
            waiting_ = false;
        }
        return rc;
    }

  private:
    bool waiting_ = false;
    Clock::time_point waitingSince_;
};

struct Options {
    double Seconds = 3;
    int Workers = 3;
    std::string Role;  // "", "worker" or "controller"
    int Index = 0;
    int StalePool = 0;
    std::string Database;
};

// The options; false (after a message) for anything it does not know.
bool Parse(int argc, char** argv, Options& o) {
    for (int i = 1; i < argc; i += 2) {
        const std::string name = argv[i];
        if (i + 1 >= argc) {
            std::fprintf(stderr, "zel-stress: %s needs a value\n", name.c_str());
            return false;
        }
        const std::string value = argv[i + 1];
        try {
            if (name == "--seconds") {
                o.Seconds = std::stod(value);
            } else if (name == "--workers") {
                o.Workers = std::max(1, std::stoi(value));
            } else if (name == "--role") {
                o.Role = value;
            } else if (name == "--index") {
                o.Index = std::stoi(value);
            } else if (name == "--stale-pool") {
                o.StalePool = std::stoi(value);
            } else if (name == "--database") {
                o.Database = value;
            } else {
                std::fprintf(stderr, "usage: zel-stress [--seconds S] [--workers N]\n");
                return false;
            }
        } catch (const std::exception&) {
            std::fprintf(stderr, "zel-stress: %s: not a number: %s\n", name.c_str(), value.c_str());
            return false;
        }
    }
    return true;
}

// ---- a workstation -----------------------------------------------------------

// The statements of one kind of row. Parameters: ?1 the key, ?2 the time, ?3
// the computer.
struct RowKind {
    bool IntegerKey;  // locks are keyed by the person's ID, logins by user name
    const char* Insert;
    const char* Remove;
    const char* Refresh;
    const char* OwnRows;  // key and time of the computer's rows
};
constexpr RowKind kLockRows = {
    true,
    "INSERT INTO Locks (ID, LockDateTime, ComputerID) VALUES (?1, ?2, ?3)",
    "DELETE FROM Locks WHERE ID = ?1",
    "UPDATE Locks SET LockDateTime = ?2 WHERE ID = ?1",
    "SELECT ID, LockDateTime FROM Locks WHERE ComputerID = ?3",
};
constexpr RowKind kLoginRows = {
    false,
    "INSERT INTO LoggedUsers (UserName, Login, ComputerID) VALUES (?1, ?2, ?3)",
    "DELETE FROM LoggedUsers WHERE UserName = ?1",
    "UPDATE LoggedUsers SET Login = ?2 WHERE UserName = ?1",
    "SELECT UserName, Login FROM LoggedUsers WHERE ComputerID = ?3",
};
constexpr const RowKind* kRowKinds[] = {&kLockRows, &kLoginRows};

class Workstation {
  public:
    Workstation(const Options& o, sqlite3* db)
        : o_(o),
          db_(db),
          computer_("WS-" + std::to_string(o.Index)),
          random_(static_cast<unsigned>(o.Index * 7919 + getpid())) {}

    // One change of the workstation's own rows, or a row left behind.
    void Step() {
        const int kind = static_cast<int>(random_() % 2);
        const std::string key = LiveKey(kind, static_cast<int>(random_() % kLiveSlots));
        const auto action = random_() % 10;
        if (action == 9) return LeaveBehind(kind);
        const auto row = own_[kind].find(key);
        if (row == own_[kind].end()) {
            const double time = NextTime();
            if (Run(kind, kRowKinds[kind]->Insert, key, time, computer_) == 1)
                own_[kind][key] = time;
        } else if (action < 5) {
            Expect(Run(kind, kRowKinds[kind]->Remove, key, 0, ""));
            own_[kind].erase(row);
        } else {
            const double time = NextTime();
            if (Expect(Run(kind, kRowKinds[kind]->Refresh, key, time, ""))) row->second = time;
        }
    }

    // How many of its own rows the file does not hold as the workstation left them.
    int Mismatches() {
        int mismatches = 0;
        for (int kind = 0; kind < 2; ++kind) {
            const std::map<std::string, double> found = OwnRows(kind);
            for (const auto& [key, time] : own_[kind]) {
                const auto row = found.find(key);
                mismatches += row == found.end() || row->second != time;
            }
            for (const auto& [key, time] : found) mismatches += own_[kind].count(key) == 0;
        }
        return mismatches;
    }

    long Statements = 0, Failures = 0;
    long LeftBehind[2] = {};  // locks, logins

  private:
    std::string LiveKey(int kind, int slot) const {
        return kind == 0 ? std::to_string(o_.Index * kIdsPerWorkstation + 1 + slot)
                         : "w" + std::to_string(o_.Index) + "u" + std::to_string(slot);
    }
    std::string StaleKey(int kind, long n) const {
        return kind == 0 ? std::to_string(o_.Index * kIdsPerWorkstation + kStaleBase + n)
                         : "w" + std::to_string(o_.Index) + "s" + std::to_string(n);
    }
    double NextTime() { return 45000.0 + static_cast<double>(++sequence_) / 1024.0; }

    void Bind(sqlite3_stmt* statement, int kind, const std::string& key, double time,
              const std::string& computer) {
        // Parameters a statement lacks answer SQLITE_RANGE, which changes nothing.
        if (kRowKinds[kind]->IntegerKey) {
            sqlite3_bind_int(statement, 1, std::stoi(key));
        } else {
            sqlite3_bind_text(statement, 1, key.c_str(), -1, SQLITE_TRANSIENT);
        }
        sqlite3_bind_double(statement, 2, time);
        sqlite3_bind_text(statement, 3, computer.c_str(), -1, SQLITE_TRANSIENT);
    }

    // Runs one change as its own transaction: the rows it changed, or -1.
    int Run(int kind, const char* sql, const std::string& key, double time,
            const std::string& computer) {
        sqlite3_stmt* statement = nullptr;
        int changed = -1;
        if (sqlite3_prepare_v2(db_, sql, -1, &statement, nullptr) == SQLITE_OK) {
            Bind(statement, kind, key, time, computer);
            if (sqlite3_step(statement) == SQLITE_DONE) changed = sqlite3_changes(db_);
        }
        if (changed < 0) {
            std::fprintf(stderr, "workstation %d: %s: %s\n", o_.Index, sql, sqlite3_errmsg(db_));
            ++Failures;
        }
        sqlite3_finalize(statement);
        ++Statements;
        return changed;
    }
    // Only this workstation changes its own rows: each change finds its row.
    bool Expect(int changed) {
        if (changed >= 0 && changed != 1) ++Failures;
        return changed == 1;
    }

    // A lock or a login left behind, as by a workstation that crashed.
    void LeaveBehind(int kind) {
        if (LeftBehind[kind] >= o_.StalePool) return;
        const std::string computer = "STALE-" + std::to_string(o_.Index);
        if (Run(kind, kRowKinds[kind]->Insert, StaleKey(kind, LeftBehind[kind]), NextTime(),
                computer) == 1) {
            ++LeftBehind[kind];
        }
    }

    std::map<std::string, double> OwnRows(int kind) {
        std::map<std::string, double> found;
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(db_, kRowKinds[kind]->OwnRows, -1, &statement, nullptr) !=
            SQLITE_OK) {
            return found;
        }
        Bind(statement, kind, "0", 0, computer_);
        while (sqlite3_step(statement) == SQLITE_ROW) {
            const auto* key = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
            // A key found twice is a row too many.
            if (!found.emplace(key, sqlite3_column_double(statement, 1)).second) {
                found.emplace(std::string(key) + " (again)", 0);
            }
        }
        sqlite3_finalize(statement);
        return found;
    }

    const Options& o_;
    sqlite3* db_;
    const std::string computer_;
    std::mt19937 random_;
    long sequence_ = 0;
    std::map<std::string, double> own_[2];  // key -> the time it wrote last; locks, logins
};

int RunWorkstation(const Options& o) {
    WaitMeter meter;
    long statements = 0, failures = 0, staleLocks = 0, staleLogins = 0, mismatches = 0;
    {
        CZelDatabase_SQLite db("ZelDB30");
        if (!db.Open(QString::fromStdString(o.Database))) return 1;
        Workstation station(o, db.GetHandle());
        const auto end = Clock::now() + std::chrono::duration<double>(o.Seconds);
        while (Clock::now() < end) station.Step();
        mismatches = station.Mismatches();
        statements = station.Statements;
        failures = station.Failures;
        staleLocks = station.LeftBehind[0];
        staleLogins = station.LeftBehind[1];
    }
    std::printf("%ld %ld %ld %ld %ld %ld %.3f\n", statements, failures, mismatches, staleLocks,
                staleLogins, meter.Busy, meter.LongestMs);
    return 0;
}

// ---- the controller ------------------------------------------------------------

bool Stale(const UnicodeString& computer) {
    return computer.startsWith(QStringLiteral("STALE-"));
}

int RunController(const Options& o) {
    TMessageRecorder messages;
    WaitMeter meter;
    long loads = 0, batches = 0, failed = 0, removedLocks = 0, removedLogins = 0;
    {
        CZelUnlockerCtrl ctrl(QString::fromStdString(o.Database));
        const auto end = Clock::now() + std::chrono::duration<double>(o.Seconds);
        while (Clock::now() < end) {
            SPersonLockList locks, staleLocks;
            loads += ctrl.LoadPersonLocks(locks);
            for (const SPersonLock& lock : locks) {
                if (Stale(lock.ComputerID)) staleLocks.push_back(lock);
            }
            SLoggedUserList logins, staleLogins;
            loads += ctrl.LoadLoggedUsers(logins);
            for (const SLoggedUser& login : logins) {
                if (Stale(login.ComputerID)) staleLogins.push_back(login);
            }
            ++batches;
            if (ctrl.RemoveLocks(staleLocks))
                removedLocks += static_cast<long>(staleLocks.size());
            else
                ++failed;
            ++batches;
            if (ctrl.RemoveLoggedUsers(staleLogins))
                removedLogins += static_cast<long>(staleLogins.size());
            else
                ++failed;
        }
    }
    std::printf("%ld %ld %ld %ld %ld %ld %.3f %lld\n", loads, batches, failed, removedLocks,
                removedLogins, meter.Busy, meter.LongestMs,
                static_cast<long long>(messages.Messages().size()));
    return 0;
}

// ---- the parent ----------------------------------------------------------------

Subprocess Spawn(const Options& o, const std::string& role, int index) {
    SubprocessOptions options;
    options.Argv = {"/proc/self/exe",
                    "--role",
                    role,
                    "--index",
                    std::to_string(index),
                    "--seconds",
                    std::to_string(o.Seconds),
                    "--stale-pool",
                    std::to_string(o.StalePool),
                    "--database",
                    o.Database};
    options.Out = ChildStream::Pipe;
    return Subprocess(options);
}

// The child's one result line, once it has ended; "" when it failed.
std::string Collect(Subprocess& child) {
    SubprocessResult result = child.Finish();
    return result.ExitCode == 0 ? result.Out : "";
}

int RunParent(Options o) {
    TempDir dir;
    o.Database = dir.File("product.s3db");
    // Enough left-behind rows for about ten times the rate seen here; a
    // workstation whose pool runs out just stops leaving rows behind.
    o.StalePool = 100 + static_cast<int>(o.Seconds * 30);
    // Persons and users for every workstation's live slots and left-behind rows.
    std::string rows =
        "WITH RECURSIVE w(k) AS (SELECT 0 UNION ALL SELECT k + 1 FROM w WHERE k < " +
        std::to_string(o.Workers - 1) +
        "), s(j) AS (SELECT 0 UNION ALL SELECT j + 1 FROM s WHERE j < " +
        std::to_string(std::max(kLiveSlots, o.StalePool) - 1) +
        ") "
        "INSERT INTO Persons SELECT k * 100000 + 1 + j, 'Live', 'W' || k FROM w, s WHERE j < " +
        std::to_string(kLiveSlots) +
        " UNION ALL SELECT k * 100000 + 50000 + j, 'Stale', 'W' || k FROM w, s;"
        "INSERT INTO Users SELECT 'w' || (ID / 100000) || 'u' || (ID % 100000 - 1), ID FROM "
        "Persons WHERE FirstName = 'Live';"
        "INSERT INTO Users SELECT 'w' || (ID / 100000) || 's' || (ID % 100000 - 50000), ID FROM "
        "Persons WHERE FirstName = 'Stale';";
    MakeProductDb(o.Database, rows);

    const auto start = Clock::now();
    std::vector<Subprocess> workers;
    for (int k = 0; k < o.Workers; ++k) workers.push_back(Spawn(o, "worker", k));
    Subprocess controller = Spawn(o, "controller", 0);
    long statements = 0, failures = 0, mismatches = 0, staleLocks = 0, staleLogins = 0, busy = 0;
    double longest = 0;
    bool ok = true;
    for (Subprocess& child : workers) {
        long s, f, m, sl, sg, b;
        double w;
        const std::string line = Collect(child);
        if (std::sscanf(line.c_str(), "%ld %ld %ld %ld %ld %ld %lf", &s, &f, &m, &sl, &sg, &b,
                        &w) != 7) {
            std::printf("a workstation process failed\n");
            ok = false;
            continue;
        }
        statements += s;
        failures += f;
        mismatches += m;
        staleLocks += sl;
        staleLogins += sg;
        busy += b;
        longest = std::max(longest, w);
    }
    long loads = 0, batches = 0, failed = 0, removedLocks = 0, removedLogins = 0, cbusy = 0;
    long long messages = 0;
    double clongest = 0;
    if (std::sscanf(Collect(controller).c_str(), "%ld %ld %ld %ld %ld %ld %lf %lld", &loads,
                    &batches, &failed, &removedLocks, &removedLogins, &cbusy, &clongest,
                    &messages) != 8) {
        std::printf("the controller process failed\n");
        ok = false;
    }
    const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();

    const long long leftLocks =
        QueryInt(o.Database, "SELECT count(*) FROM Locks WHERE ComputerID LIKE 'STALE-%'");
    const long long leftLogins =
        QueryInt(o.Database, "SELECT count(*) FROM LoggedUsers WHERE ComputerID LIKE 'STALE-%'");
    const std::string integrity = QueryText(o.Database, "PRAGMA integrity_check");

    std::printf("stress: %d workstations and the controller on one database, %.1f s\n", o.Workers,
                elapsed);
    std::printf(
        "  workstations: %ld statements (%.0f/s), %ld failed, busy waits %ld, longest wait %.1f "
        "ms\n",
        statements, statements / elapsed, failures, busy, longest);
    std::printf(
        "  controller: %ld loads, %ld removal batches (%.0f operations/s), %ld failed, "
        "%ld locks and %ld logins removed, busy waits %ld, longest wait %.1f ms, %lld messages\n",
        loads, batches, (loads + batches) / elapsed, failed, removedLocks, removedLogins, cbusy,
        clongest, messages);
    std::printf("  all: %.0f operations/s, busy waits %ld, longest wait %.1f ms\n",
                (statements + loads + batches) / elapsed, busy + cbusy,
                std::max(longest, clongest));
    std::printf(
        "  left-behind locks: %ld made = %ld removed + %lld left; logins: %ld made = %ld removed + "
        "%lld left\n",
        staleLocks, removedLocks, leftLocks, staleLogins, removedLogins, leftLogins);
    std::printf("  workstations' own rows not as they left them: %ld; integrity: %s\n", mismatches,
                integrity.c_str());

    ok = ok && failures == 0 && mismatches == 0 && messages == 0 &&
         staleLocks == removedLocks + leftLocks && staleLogins == removedLogins + leftLogins &&
         integrity == "ok" && batches > 0 && statements > 0;
    std::printf("%s\n", ok ? "reconciled" : "NOT RECONCILED");
    return ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    if (!Parse(argc, argv, o)) return 2;
    if (o.Role == "worker") return RunWorkstation(o);
    if (o.Role == "controller") return RunController(o);
    return RunParent(o);
}
