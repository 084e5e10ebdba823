// Loads and a batch removal through the controller, each against the stock
// sqlite3 shell doing the same work on a copy of the same product database.
//
//   bench_controller [SHELL]   (default /usr/bin/sqlite3)
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "BenchDatabases.h"
#include "CZelUnlockerCtrl/CZelUnlockerCtrl.h"
#include "CZelUnlockerCtrl/UnlockerSql.h"
#include "support/Subprocess.h"
#include "vcl/Dialogs.h"

namespace {

// Builds one master database with 100,000 rows per table, then times two loads on it and a removal
// of 10,000 locks on a copy of it. Each measurement goes through Medians, which takes turns
// between a lambda driving the controller and a shell process running the matching SQL, and Report
// prints both times with their ratio. The load lambdas leave their row count in a variable of main
// that is tested after the timing. The master must keep its rows throughout, since each removal
// run starts from a new copy of it.
constexpr int kRows = 100000;
constexpr int kRemoved = 10000;
// Odd, so that the sorted times have a true middle element: of nine, index 9 / 2 = 4 is the fifth.
constexpr int kRepeats = 9;

using unlocker_sql::kLockQuery;
using unlocker_sql::kLoginQuery;

using Clock = std::chrono::steady_clock;

double Seconds(const std::function<void()>& work) {
    const auto start = Clock::now();
    work();
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Medians of kRepeats runs of `ours` and `reference`, alternated so that a
// change in the machine's load falls on both alike; `prepare` runs untimed
// before each.
std::pair<double, double> Medians(const std::function<void()>& prepare,
                                  const std::function<void()>& ours,
                                  const std::function<void()>& reference) {
    std::vector<double> a, b;
    for (int i = 0; i < kRepeats; ++i) {
        prepare();
        a.push_back(Seconds(ours));
        // Prepared again for the reference: after our removal the copy has already lost the chosen
        // rows, and the shell would find nothing to delete.
        prepare();
        b.push_back(Seconds(reference));
    }
    std::sort(a.begin(), a.end());
    std::sort(b.begin(), b.end());
    return {a[a.size() / 2], b[b.size() / 2]};
}

// The time of a reference run includes starting the shell process and opening the database. A
// nonzero exit code ends the whole benchmark, because the time of a failed command would make the
// ratio meaningless.
void RunShell(const std::string& shell, const std::string& db, const std::string& sql) {
    SubprocessOptions options;
    options.Argv = {shell, db, sql};
    options.Out = ChildStream::Null;
    if (RunSubprocess(options).ExitCode != 0) {
        std::fprintf(stderr, "the shell failed on %s\n", db.c_str());
        std::exit(1);
    }
}

// Takes seconds and prints milliseconds; 0.030 against 0.020 gives 30.00 ms, 20.00 ms and a ratio
// of 1.50.
void Report(const char* name, double ours, double reference, double target) {
    std::printf("  %-22s ours %8.2f ms   shell %8.2f ms\n", name, ours * 1e3, reference * 1e3);
    std::printf("ratio: %s = %.2f (target <= %.1f)\n", name, ours / reference, target);
}

}  // namespace

int main(int argc, char** argv) {
    const std::string shell = argc > 1 ? argv[1] : "/usr/bin/sqlite3";
    InitAnsiCodeSet();
    const auto dir =
        std::filesystem::temp_directory_path() / ("zel-bench-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    const std::string master = (dir / "master.s3db").string();
    const std::string copy = (dir / "copy.s3db").string();
    BenchDatabase spec;
    spec.Rows = kRows;
    spec.Logins = true;
    spec.Indexes = true;
    if (const std::string error = MakeBenchDatabase(master, spec); !error.empty()) {
        std::fprintf(stderr, "cannot create the benchmark database: %s\n", error.c_str());
        return 1;
    }
    const QString masterPath = QString::fromStdString(master);
    const QString copyPath = QString::fromStdString(copy);
    auto nothing = [] {};
    auto freshCopy = [&] {
        std::filesystem::copy_file(master, copy, std::filesystem::copy_options::overwrite_existing);
    };
    std::printf("product database: %d persons, %d locks, %d logins; median of %d runs\n", kRows,
                kRows, kRows, kRepeats);

    std::size_t rows = 0;
    const auto [load_locks, shell_locks] = Medians(
        nothing,
        [&] {
            CZelUnlockerCtrl ctrl(masterPath);
            SPersonLockList list;
            (void)ctrl.LoadPersonLocks(list);  // a failed load shows as a wrong count below
            rows = list.size();
        },
        [&] { RunShell(shell, master, kLockQuery); });
    if (rows != kRows) std::fprintf(stderr, "unexpected lock count %zu\n", rows);
    Report("LoadPersonLocks", load_locks, shell_locks, 1.5);

    const auto [load_logins, shell_logins] = Medians(
        nothing,
        [&] {
            CZelUnlockerCtrl ctrl(masterPath);
            SLoggedUserList list;
            (void)ctrl.LoadLoggedUsers(list);  // a failed load shows as a wrong count below
            rows = list.size();
        },
        [&] { RunShell(shell, master, kLoginQuery); });
    if (rows != kRows) std::fprintf(stderr, "unexpected login count %zu\n", rows);
    Report("LoadLoggedUsers", load_logins, shell_logins, 1.5);

    SPersonLockList chosen;
    std::string inList;
    for (int id = 1; id <= kRows && static_cast<int>(chosen.size()) < kRemoved;
         id += kRows / kRemoved) {
        chosen.push_back(SPersonLock{id, QString(), QString(), 0.0});
        if (!inList.empty()) inList += ',';
        inList += std::to_string(id);
    }
    const auto [remove, shell_remove] = Medians(
        freshCopy,
        [&] {
            CZelUnlockerCtrl ctrl(copyPath);
            if (!ctrl.RemoveLocks(chosen)) std::fprintf(stderr, "RemoveLocks failed\n");
        },
        [&] { RunShell(shell, copy, "DELETE FROM Locks WHERE ID IN (" + inList + ");"); });
    Report("RemoveLocks_10000", remove, shell_remove, 3.0);

    std::filesystem::remove_all(dir);
    return 0;
}
