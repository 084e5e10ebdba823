// Large tables: the product schema without indexes, N locks each with its
// person, in the rollback journal (DELETE) and in WAL mode, each plain and
// encrypted.
//   remove_<N>_<variant>: the controller loading the locks and removing every
//     loaded record, against one DELETE ... WHERE rowid IN (...) of the same
//     rows on the engine, in one transaction (each on a fresh copy).
//   cli_locks[_json]_1M_<variant>: `zel-unlocker-cli locks` (--json) on 1M
//     locks against a shell running the same join on a copy of the file (the
//     stock sqlite3 for a plain file, zel-sqlite3 for an encrypted one), and
//     the CLI's peak resident memory against 64 MB.
//
//   bench_large_tables [SIZE...] [SHELL]   SIZE: 10k, 100k or 1M (default:
//   all three; the CLI runs with 1M); SHELL: the stock shell, /usr/bin/sqlite3
//   by default.
#include <fcntl.h>
#include <spawn.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "BenchDatabases.h"
#include "CZelUnlockerCtrl/CZelUnlockerCtrl.h"
#include "CZelUnlockerCtrl/UnlockerSql.h"
#include "CorePinning.h"
#include "vcl/Dialogs.h"

extern char** environ;

namespace {

constexpr char kKey[] = "large tables pass phrase";
// A round of ours that takes longer than this is the last one: the ratio then
// comes from that round alone.
constexpr double kSlowRoundSeconds = 20;
// Ours is stopped here (its statements interrupted, its transaction rolled
// back), so that a removal that scans the table for each record cannot hold
// the run for hours: the ratio of such a round is a lower bound.
constexpr double kRoundLimitSeconds = 60;
constexpr int kCliRounds = 3;
constexpr double kCliMemoryMb = 64;

struct Variant {
    const char* Name;
    bool Wal;
    bool Encrypted;
};
constexpr Variant kVariants[] = {{"rollback_plain", false, false},
                                 {"rollback_encrypted", false, true},
                                 {"wal_plain", true, false},
                                 {"wal_encrypted", true, true}};

struct Size {
    const char* Name;
    int Rows;
    int Rounds;
};
constexpr Size kSizes[] = {{"10k", 10000, 5}, {"100k", 100000, 5}, {"1M", 1000000, 3}};
constexpr int kCliRows = 1000000;

using Clock = std::chrono::steady_clock;

double SecondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

[[noreturn]] void Fail(const std::string& what) {
    std::fprintf(stderr, "bench_large_tables: %s\n", what.c_str());
    std::exit(1);
}

// The connection most recently opened in this process: the engine calls this
// auto extension for every connection it opens, so the controller's shows here
// although the controller does not hand it out.
std::atomic<sqlite3*> LatestConnection{nullptr};

int CaptureConnection(sqlite3* db, char** /*error*/, const sqlite3_api_routines* /*api*/) {
    LatestConnection = db;
    return SQLITE_OK;
}

// Interrupts the statements of the connection it watches once `seconds` have
// passed, and again every 100 ms until stopped (an interrupt between two
// statements is forgotten by the next one). Stop before the connection closes.
class RoundLimit {
  public:
    explicit RoundLimit(double seconds) : thread_([this, seconds] { Run(seconds); }) {}
    ~RoundLimit() {
        Stop();
        thread_.join();
    }
    RoundLimit(const RoundLimit&) = delete;
    RoundLimit& operator=(const RoundLimit&) = delete;

    void Watch(sqlite3* db) {
        const std::lock_guard<std::mutex> lock(mutex_);
        db_ = db;
    }
    void Stop() {
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            stopped_ = true;
        }
        wake_.notify_all();
    }
    bool Fired() const { return fired_; }

  private:
    void Run(double seconds) {
        std::unique_lock<std::mutex> lock(mutex_);
        if (wake_.wait_for(lock, std::chrono::duration<double>(seconds),
                           [this] { return stopped_; })) {
            return;
        }
        fired_ = true;
        while (!stopped_) {
            if (db_ != nullptr) sqlite3_interrupt(db_);
            wake_.wait_for(lock, std::chrono::milliseconds(100), [this] { return stopped_; });
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    sqlite3* db_ = nullptr;
    bool stopped_ = false;
    std::atomic<bool> fired_{false};
    std::thread thread_;
};

sqlite3* OpenEngine(const std::string& path, bool encrypted) {
    sqlite3* db = nullptr;
    if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) Fail("cannot open " + path);
    if (encrypted &&
        sqlite3_exec(db, KeyPragma(kKey).c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) {
        Fail("PRAGMA key failed on " + path);
    }
    return db;
}

void Exec(sqlite3* db, const std::string& sql, const char* what) {
    if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) {
        Fail(std::string(what) + ": " + sqlite3_errmsg(db));
    }
}

// The first column of `sql`'s first row, as text.
std::string QueryText(const std::string& path, bool encrypted, const char* sql) {
    sqlite3* db = OpenEngine(path, encrypted);
    sqlite3_stmt* statement = nullptr;
    std::string text;
    if (sqlite3_prepare_v2(db, sql, -1, &statement, nullptr) != SQLITE_OK ||
        sqlite3_step(statement) != SQLITE_ROW) {
        Fail(std::string(sql) + ": " + sqlite3_errmsg(db));
    }
    if (const auto* value = sqlite3_column_text(statement, 0)) {
        text = reinterpret_cast<const char*>(value);
    }
    sqlite3_finalize(statement);
    sqlite3_close(db);
    return text;
}

long long CountLocks(const std::string& path, bool encrypted) {
    return std::stoll(QueryText(path, encrypted, "SELECT count(*) FROM Locks"));
}

// Our removal: the controller opened on `path` and every lock loaded
// (untimed: the load is measured against the shell's reads elsewhere), then
// every loaded record removed in one transaction (timed). Answers the
// seconds; `capped` when RoundLimit stopped it.
double OurRemoval(const std::string& path, bool encrypted, int rows, bool& capped) {
    const QString qpath = QString::fromStdString(path);
    const TMessageRecorder messages;
    RoundLimit limit(kRoundLimitSeconds);
    bool removed = false;
    std::size_t loaded = 0;
    double seconds = 0;
    try {
        LatestConnection = nullptr;
        CZelUnlockerCtrl ctrl(qpath, encrypted ? kKey : nullptr,
                              encrypted ? static_cast<int>(sizeof kKey - 1) : 0);
        limit.Watch(LatestConnection);
        SPersonLockList list;
        removed = ctrl.LoadPersonLocks(list);
        loaded = list.size();
        const auto start = Clock::now();
        removed = removed && ctrl.RemoveLocks(list);
        seconds = SecondsSince(start);
        limit.Stop();  // before the connection closes
    } catch (const Exception& error) {
        Fail(error.Message.toStdString());
    }
    capped = limit.Fired();
    if (capped) return seconds;
    if (!removed || loaded != static_cast<std::size_t>(rows)) {
        for (const auto& message : messages.Messages()) {
            std::fprintf(stderr, "%s\n", message.toLocal8Bit().constData());
        }
        Fail("the controller loaded " + std::to_string(loaded) + " of " + std::to_string(rows) +
             " locks" + (removed ? "" : " and failed to remove them"));
    }
    if (CountLocks(path, encrypted) != 0) Fail("locks left after the controller's removal");
    return seconds;
}

// The reference: one DELETE of the rows by rowid, in one transaction, straight
// on the engine.
double ReferenceRemoval(const std::string& path, bool encrypted, const std::string& remove) {
    const auto start = Clock::now();
    sqlite3* db = OpenEngine(path, encrypted);
    Exec(db, "BEGIN", "BEGIN");
    Exec(db, remove, "the reference delete");
    Exec(db, "COMMIT", "COMMIT");
    sqlite3_close(db);
    const double seconds = SecondsSince(start);
    if (CountLocks(path, encrypted) != 0) Fail("locks left after the reference delete");
    return seconds;
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

void PrintRatio(const std::string& name, double value, double target) {
    std::printf("ratio: %s = %.2f (target <= %g)\n", name.c_str(), value, target);
    std::fflush(stdout);
}

void RemovalBenchmark(const Size& size, const Variant& variant, const std::string& master,
                      const std::string& copy, const std::string& remove) {
    std::vector<double> ours, reference;
    bool slow = false;
    bool capped = false;
    for (int round = 0; round < size.Rounds && !slow; ++round) {
        if (!CopyBenchDatabase(master, copy)) Fail("cannot copy the database");
        ours.push_back(OurRemoval(copy, variant.Encrypted, size.Rows, capped));
        slow = capped || ours.back() > kSlowRoundSeconds;
        if (!CopyBenchDatabase(master, copy)) Fail("cannot copy the database");
        reference.push_back(ReferenceRemoval(copy, variant.Encrypted, remove));
    }
    const std::string name = std::string("remove_") + size.Name + "_" + variant.Name;
    const double a = Median(ours);
    const double b = Median(reference);
    std::printf(
        "info: %s: controller load and removal %.3f s, one DELETE by rowid %.3f s"
        " (medians of %zu rounds)\n",
        name.c_str(), a, b, ours.size());
    if (capped) {
        std::printf(
            "info: %s: the controller was stopped after %.0f s: one round, the ratio"
            " is a lower bound\n",
            name.c_str(), kRoundLimitSeconds);
    } else if (slow) {
        std::printf(
            "info: %s: the controller's round took over %.0f s: the ratio is from"
            " that one round\n",
            name.c_str(), kSlowRoundSeconds);
    }
    PrintRatio(name, a / b, 3);
}

// A finished child: its time from start to end, its peak resident memory and
// its exit status (-1: it did not start or did not end normally).
struct ChildRun {
    double Seconds = 0;
    double PeakMb = 0;
    int ExitCode = -1;
};

// Starts the benchmarked programs from a process forked while this one was
// still small. A child's peak resident memory (wait4's ru_maxrss) is never
// below the memory of the process it was started from, so children started
// from this process after it held a million records would all show that.
class Launcher {
  public:
    // Forks the launcher; call first, before the benchmark grows. False when
    // it cannot be started.
    bool Start() {
        int requests[2];
        int replies[2];
        if (pipe(requests) != 0 || pipe(replies) != 0) return false;
        pid_ = fork();
        if (pid_ < 0) return false;
        if (pid_ == 0) {
            close(requests[1]);
            close(replies[0]);
            Serve(requests[0], replies[1]);
            _exit(0);
        }
        close(requests[0]);
        close(replies[1]);
        requests_ = requests[1];
        replies_ = replies[0];
        return true;
    }
    ~Launcher() {
        if (pid_ <= 0) return;
        close(requests_);  // the launcher ends at the end of its requests
        close(replies_);
        waitpid(pid_, nullptr, 0);
    }

    // Runs `argv` with standard input from the file `input` and standard output
    // to /dev/null, and waits for it.
    ChildRun Run(const std::vector<std::string>& argv, const std::string& input) {
        std::string request = Field(input);
        for (const auto& arg : argv) request += Field(arg);
        const std::string framed = Field(request);
        ChildRun run;
        if (!WriteAll(requests_, framed.data(), framed.size()) ||
            !ReadAll(replies_, &run, sizeof run)) {
            Fail("the launcher stopped");
        }
        return run;
    }

  private:
    static std::string Field(const std::string& text) {
        const auto length = static_cast<std::uint32_t>(text.size());
        return std::string(reinterpret_cast<const char*>(&length), sizeof length) + text;
    }
    static bool ReadAll(int fd, void* data, std::size_t size) {
        auto* bytes = static_cast<char*>(data);
        while (size > 0) {
            const ssize_t n = read(fd, bytes, size);
            if (n <= 0) return false;
            bytes += n;
            size -= static_cast<std::size_t>(n);
        }
        return true;
    }
    static bool WriteAll(int fd, const void* data, std::size_t size) {
        const auto* bytes = static_cast<const char*>(data);
        while (size > 0) {
            const ssize_t n = write(fd, bytes, size);
            if (n <= 0) return false;
            bytes += n;
            size -= static_cast<std::size_t>(n);
        }
        return true;
    }
    static bool ReadField(int fd, std::string& text) {
        std::uint32_t length = 0;
        if (!ReadAll(fd, &length, sizeof length)) return false;
        text.resize(length);
        return ReadAll(fd, text.data(), length);
    }

    // The launcher: one run per request, until the requests end.
    static void Serve(int requests, int replies) {
        std::string request;
        while (ReadField(requests, request)) {
            std::vector<std::string> fields;
            for (std::size_t at = 0; at + sizeof(std::uint32_t) <= request.size();) {
                std::uint32_t length = 0;
                std::memcpy(&length, request.data() + at, sizeof length);
                at += sizeof length;
                fields.push_back(request.substr(at, length));
                at += length;
            }
            const ChildRun run = Spawn(fields);
            if (!WriteAll(replies, &run, sizeof run)) return;
        }
    }

    // fields[0]: the standard input's file; then the command line.
    static ChildRun Spawn(const std::vector<std::string>& fields) {
        ChildRun run;
        if (fields.size() < 2) return run;
        std::vector<char*> args;
        for (std::size_t i = 1; i < fields.size(); ++i) {
            args.push_back(const_cast<char*>(fields[i].c_str()));
        }
        args.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, fields[0].c_str(), O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        const auto start = Clock::now();
        pid_t pid = -1;
        const int spawned = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        if (spawned != 0) return run;
        int status = 0;
        rusage usage{};
        if (wait4(pid, &status, 0, &usage) != pid) return run;
        run.Seconds = SecondsSince(start);
        run.PeakMb = static_cast<double>(usage.ru_maxrss) / 1024.0;  // kilobytes on Linux
        run.ExitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        return run;
    }

    pid_t pid_ = -1;
    int requests_ = -1;
    int replies_ = -1;
};

Launcher Programs;

// Runs `argv` (see Launcher::Run); fails the benchmark unless it exits 0.
ChildRun RunChild(const std::vector<std::string>& argv, const std::string& input) {
    const ChildRun run = Programs.Run(argv, input);
    if (run.ExitCode != 0) Fail(argv[0] + " failed");
    return run;
}

void WritePrivateFile(const std::string& path, const std::string& content) {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0 ||
        write(fd, content.data(), content.size()) != static_cast<ssize_t>(content.size())) {
        Fail("cannot write " + path);
    }
    close(fd);
}

struct Files {
    std::string KeyFile;      // the key alone, mode 0600
    std::string KeyScript;    // PRAGMA key and the join, mode 0600: the shell's input
    std::string QueryScript;  // the join alone
};

void CliBenchmark(const Variant& variant, bool json, const std::string& master,
                  const std::string& dir, const std::string& stockShell, const Files& files) {
    const std::string ourCopy = dir + "/cli-ours.s3db";
    const std::string shellCopy = dir + "/cli-shell.s3db";
    if (!CopyBenchDatabase(master, ourCopy) || !CopyBenchDatabase(master, shellCopy)) {
        Fail("cannot copy the database");
    }
    std::vector<std::string> ours = {ZEL_BENCH_CLI, "locks"};
    if (json) ours.emplace_back("--json");
    if (variant.Encrypted) {
        ours.emplace_back("--key-file");
        ours.push_back(files.KeyFile);
    }
    ours.push_back(ourCopy);
    // The key on the shell's standard input, never on its command line.
    std::vector<std::string> shell = {variant.Encrypted ? ZEL_BENCH_ZEL_SHELL : stockShell};
    if (json) shell.emplace_back("-json");
    shell.push_back(shellCopy);
    const std::string& input = variant.Encrypted ? files.KeyScript : files.QueryScript;

    std::vector<double> a, b;
    double ourPeak = 0;
    double shellPeak = 0;
    for (int round = 0; round < kCliRounds; ++round) {
        const ChildRun cli = RunChild(ours, "/dev/null");
        const ChildRun reference = RunChild(shell, input);
        a.push_back(cli.Seconds);
        b.push_back(reference.Seconds);
        ourPeak = std::max(ourPeak, cli.PeakMb);
        shellPeak = std::max(shellPeak, reference.PeakMb);
    }
    RemoveBenchDatabase(ourCopy);
    RemoveBenchDatabase(shellCopy);
    const std::string name =
        std::string("cli_locks") + (json ? "_json" : "") + "_1M_" + variant.Name;
    std::printf(
        "info: %s: zel-unlocker-cli %.3f s, peak %.1f MB; %s %.3f s, peak %.1f MB"
        " (medians of %d rounds, highest peaks)\n",
        name.c_str(), Median(a), ourPeak, shell[0].c_str(), Median(b), shellPeak, kCliRounds);
    PrintRatio(name, Median(a) / Median(b), 3);
    PrintRatio(name + "_peak_memory_vs_64MB", ourPeak / kCliMemoryMb, 1);
}

}  // namespace

int main(int argc, char** argv) {
    std::string stockShell = "/usr/bin/sqlite3";
    std::vector<Size> sizes;
    for (int i = 1; i < argc; ++i) {
        const auto chosen = std::find_if(std::begin(kSizes), std::end(kSizes), [&](const Size& s) {
            return argv[i] == std::string(s.Name);
        });
        if (chosen != std::end(kSizes)) {
            sizes.push_back(*chosen);
        } else {
            stockShell = argv[i];
        }
    }
    if (sizes.empty()) sizes.assign(std::begin(kSizes), std::end(kSizes));
    const int core = PinToOneCore();
    if (!Programs.Start()) Fail("cannot start the launcher of the programs");
    InitAnsiCodeSet();
    // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast): the engine's entry type
    sqlite3_auto_extension(reinterpret_cast<void (*)()>(&CaptureConnection));

    const std::string dir =
        (std::filesystem::temp_directory_path() / ("zel-bench-large-" + std::to_string(getpid())))
            .string();
    std::filesystem::create_directories(dir);
    Files files{dir + "/key", dir + "/key-and-join.sql", dir + "/join.sql"};
    WritePrivateFile(files.KeyFile, kKey);
    WritePrivateFile(files.KeyScript, KeyPragma(kKey) + "\n" + unlocker_sql::kLockQuery + "\n");
    WritePrivateFile(files.QueryScript, std::string(unlocker_sql::kLockQuery) + "\n");
    std::printf(
        "info: pinned to core %d; a controller round over %.0f s is the last, one over"
        " %.0f s is stopped\n",
        core, kSlowRoundSeconds, kRoundLimitSeconds);
    std::fflush(stdout);

    for (const Size& size : sizes) {
        std::vector<std::string> masters;
        std::string remove;
        for (const Variant& variant : kVariants) {
            const std::string master = dir + "/" + size.Name + "-" + variant.Name + ".s3db";
            const auto start = Clock::now();
            BenchDatabase spec;
            spec.Rows = size.Rows;
            spec.Wal = variant.Wal;
            if (variant.Encrypted) spec.Key = kKey;
            const std::string error = MakeBenchDatabase(master, spec);
            if (!error.empty()) Fail("cannot make " + master + ": " + error);
            if (CZelUnlockerCtrl::NeedsKey(QString::fromStdString(master)) != variant.Encrypted) {
                Fail(master + (variant.Encrypted ? " is not encrypted" : " is not plain"));
            }
            std::printf("info: made %s in %.1f s\n", master.c_str(), SecondsSince(start));
            masters.push_back(master);
            // Every variant holds the same rows under the same rowids.
            if (remove.empty()) {
                remove =
                    "DELETE FROM Locks WHERE rowid IN (" +
                    QueryText(master, variant.Encrypted, "SELECT group_concat(rowid) FROM Locks") +
                    ")";
            }
        }
        const std::string copy = dir + "/remove.s3db";
        for (std::size_t v = 0; v < masters.size(); ++v) {
            RemovalBenchmark(size, kVariants[v], masters[v], copy, remove);
        }
        RemoveBenchDatabase(copy);
        if (size.Rows == kCliRows) {
            for (std::size_t v = 0; v < masters.size(); ++v) {
                for (const bool json : {false, true}) {
                    CliBenchmark(kVariants[v], json, masters[v], dir, stockShell, files);
                }
            }
        }
        for (const auto& master : masters) RemoveBenchDatabase(master);
    }
    std::filesystem::remove_all(dir);
    return 0;
}
