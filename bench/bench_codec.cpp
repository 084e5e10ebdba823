// Encrypted against plain databases on our engine, and plain databases on our
// engine against the system's stock SQLite library, on the workloads of
// CodecWorkloads.h: 4 KiB pages in the rollback-journal mode and in WAL mode,
// and 1 KiB pages in the rollback-journal mode.
//
// Every run of a workload is a process of its own (this program with --run,
// or bench_codec_stock), so that no variant inherits another's heap or page
// cache; the variants take turns round by round, so that a change in the
// machine's load meets them alike, and all of them run on the one core this
// program is pinned to when the machine has more. Each figure is the median
// of the rounds (ZEL_BENCH_ROUNDS, at least 5), printed with its range.
//
// Then the workloads that decrypt most with the cipher limited to narrower
// registers, and the re-key of the encrypted file to another key (sqlite3_rekey: every
// page read, journalled and written once, with the engine's syncs) against two
// references taking turns with it: copying the file (cp, no sync) and VACUUM
// INTO of the same encrypted file (every page read and written once, synced).
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "CodecWorkloads.h"
#include "CorePinning.h"
#include "engine/EngineKeys.h"
#include "support/Subprocess.h"

namespace {

using namespace codec_bench;

constexpr int kMinRounds = 5;

int Rounds() {
    const char* asked = std::getenv("ZEL_BENCH_ROUNDS");
    return std::max(kMinRounds, asked != nullptr ? std::atoi(asked) : 0);
}

enum Variant { Plain, Encrypted, Stock, VariantCount };
constexpr const char* kVariantNames[VariantCount] = {"plain", "encrypted", "stock"};

struct Sample {
    std::vector<double> Seconds;
    double Median() const {
        std::vector<double> s = Seconds;
        std::sort(s.begin(), s.end());
        const std::size_t n = s.size();
        return n == 0 ? 0 : n % 2 == 1 ? s[n / 2] : (s[n / 2 - 1] + s[n / 2]) / 2;
    }
    double Least() const { return *std::min_element(Seconds.begin(), Seconds.end()); }
    double Most() const { return *std::max_element(Seconds.begin(), Seconds.end()); }
};

// One journal mode at one page size, the workloads measured there and the
// target of each (encrypted / plain); those with a stock figure too.
struct Setting {
    const char* Prefix;  // of the ratio names
    int PageSize;
    bool Wal;
    std::vector<std::pair<Workload, double>> Targets;
    std::vector<Workload> WithStock;
};

// The targets at 4 KiB, the same in both journal modes (WAL adds the
// checkpoint).
std::vector<std::pair<Workload, double>> Targets4KiB(bool wal) {
    std::vector<std::pair<Workload, double>> targets = {
        {Build, 1.05},  {Scan, 1.08},     {ColdLookup, 1.15}, {ColdIndex, 1.15},
        {Delete, 1.15}, {SmallTxn, 1.05}, {TxnLookup, 1.05}};
    if (wal) targets.emplace_back(Checkpoint, 1.20);
    return targets;
}

const std::vector<Setting>& Settings() {
    static const std::vector<Setting> kSettings = {
        {"", 4096, false, Targets4KiB(false), {Build, Scan, ColdLookup, Delete}},
        {"wal_", 4096, true, Targets4KiB(true), {}},
        {"1k_", 1024, false, {{Build, 1.05}, {Scan, 1.25}, {ColdLookup, 1.25}, {Delete, 1.25}}, {}},
    };
    return kSettings;
}

// One run of workload `w` in a process of its own, with the cipher's
// registers limited to `width` bits when not 0; answers its seconds, or exits
// the benchmark when it failed (a benchmark that stopped working must be
// noticed).
double RunOnce(Variant v, Workload w, const Setting& s, const std::string& folder, int width = 0) {
    const std::string name =
        std::string(kVariantNames[v]) + "-" + std::to_string(s.PageSize) + (s.Wal ? "-wal" : "");
    SubprocessOptions run;
    if (v == Stock) {
        run.Argv = {ZEL_BENCH_STOCK};
    } else if (width != 0) {
        run.Argv = {ZEL_BENCH_NARROW, std::to_string(width)};
    } else {
        run.Argv = {"/proc/self/exe", "--run"};
    }
    for (const std::string& arg :
         {std::string(kWorkloadNames[w]), std::string(v == Encrypted ? "encrypted" : "plain"),
          std::to_string(s.PageSize), std::string(s.Wal ? "wal" : "rollback"),
          folder + "/" + name + ".s3db", folder + "/" + name + "-work.s3db"})
        run.Argv.push_back(arg);
    run.Out = ChildStream::Pipe;
    const SubprocessResult result = RunSubprocess(run);
    double seconds = -1;
    if (result.ExitCode != 0 || std::sscanf(result.Out.c_str(), "%lf", &seconds) != 1) {
        std::fprintf(stderr, "bench_codec: %s %s failed\n", kVariantNames[v], kWorkloadNames[w]);
        std::exit(1);
    }
    return seconds;
}

bool HasStock(const Setting& s, Workload w) {
    return std::find(s.WithStock.begin(), s.WithStock.end(), w) != s.WithStock.end();
}

void PrintSample(const char* label, const Sample& sample) {
    std::printf(" | %s %.1f ms (%.1f-%.1f)", label, sample.Median() * 1000, sample.Least() * 1000,
                sample.Most() * 1000);
}

// The ratio of two medians, and the range of the round-by-round ratios.
void PrintRatio(const std::string& name, const Sample& ours, const Sample& reference,
                double target) {
    double least = 1e300, most = 0;
    for (std::size_t i = 0; i < ours.Seconds.size() && i < reference.Seconds.size(); ++i) {
        const double r = ours.Seconds[i] / reference.Seconds[i];
        least = std::min(least, r);
        most = std::max(most, r);
    }
    std::printf("ratio: %s = %.3f (target <= %.2f)\n", name.c_str(),
                ours.Median() / reference.Median(), target);
    std::printf("range: %s round by round %.3f-%.3f\n", name.c_str(), least, most);
}

// ZEL_BENCH_ONLY (workload names separated by commas) limits the run to
// those workloads, the files they need being built first.
bool Chosen(Workload w) {
    const char* only = std::getenv("ZEL_BENCH_ONLY");
    if (only == nullptr || w == Build) return true;
    const std::string list = std::string(",") + only + ",";
    return list.find(std::string(",") + kWorkloadNames[w] + ",") != std::string::npos;
}

void RunSetting(const Setting& s, const std::string& folder, int rounds) {
    for (const auto& [w, target] : s.Targets) {
        if (!Chosen(w)) continue;
        Sample samples[VariantCount];
        for (int round = 0; round < rounds; ++round) {
            for (int v = 0; v < VariantCount; ++v) {
                if (v == Stock && !HasStock(s, w)) continue;
                samples[v].Seconds.push_back(RunOnce(static_cast<Variant>(v), w, s, folder));
            }
        }
        std::printf("%s%s", s.Prefix, kWorkloadNames[w]);
        for (int v = 0; v < VariantCount; ++v)
            if (!samples[v].Seconds.empty()) PrintSample(kVariantNames[v], samples[v]);
        std::printf("\n");
        if (w == TxnLookup) {
            std::printf("%sper read transaction: plain %.2f us, encrypted %.2f us\n", s.Prefix,
                        samples[Plain].Median() / kTxnLookups * 1e6,
                        samples[Encrypted].Median() / kTxnLookups * 1e6);
        }
        PrintRatio(std::string("codec_") + s.Prefix + kWorkloadNames[w] + "_vs_plain",
                   samples[Encrypted], samples[Plain], target);
        if (HasStock(s, w)) {
            const char* what = w == ColdLookup ? "lookup" : kWorkloadNames[w];
            PrintRatio(std::string("plain_") + what + "_vs_stock", samples[Plain], samples[Stock],
                       1.03);
        }
        std::fflush(stdout);
    }
}

// The workloads that decrypt most, with the cipher limited to 256- and
// 128-bit registers (a processor without the wider AES instructions), on the
// files the settings above built.
void RunWidths(const std::string& folder, int rounds) {
    for (const int width : {256, 128}) {
        for (const Setting& s : Settings()) {
            if (s.Wal) continue;
            for (const auto& [w, target] : s.Targets) {
                if ((w != Scan && w != ColdLookup) || !Chosen(w)) continue;
                Sample plain, encrypted;
                for (int round = 0; round < rounds; ++round) {
                    plain.Seconds.push_back(RunOnce(Plain, w, s, folder, width));
                    encrypted.Seconds.push_back(RunOnce(Encrypted, w, s, folder, width));
                }
                const std::string name =
                    std::string(s.Prefix) + kWorkloadNames[w] + "_aes" + std::to_string(width);
                std::printf("%s", name.c_str());
                PrintSample("plain", plain);
                PrintSample("encrypted", encrypted);
                std::printf("\n");
                PrintRatio("codec_" + name + "_vs_plain", encrypted, plain, target);
                std::fflush(stdout);
            }
        }
    }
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
    FreshCopy(from, work);
    sqlite3* db = Open(work, true);
    const auto start = Clock::now();
    static constexpr char kNewKey[] = "another pass phrase";
    Check(sqlite3_rekey(db, kNewKey, sizeof kNewKey - 1), db, "rekey");
    const double seconds = SecondsSince(start);
    sqlite3_close(db);
    return seconds;
}

void RunRekey(const std::string& folder, int rounds) {
    const std::string encrypted = folder + "/encrypted-4096.s3db";
    const std::string work = folder + "/rekey-work.s3db";
    Sample rekey, cp, vacuum;
    for (int round = 0; round < rounds; ++round) {
        rekey.Seconds.push_back(Rekey(encrypted, work));
        cp.Seconds.push_back(CopyFile(encrypted, work));
        vacuum.Seconds.push_back(VacuumInto(encrypted, work));
    }
    std::printf("rekey of %.1f MB:",
                static_cast<double>(std::filesystem::file_size(encrypted)) / (1 << 20));
    PrintSample("rekey", rekey);
    PrintSample("cp", cp);
    PrintSample("VACUUM INTO", vacuum);
    std::printf("\n");
    // A re-key writes every page twice (journal, then file) where VACUUM INTO
    // writes it once, and encrypts it twice (journal image under the old key,
    // page under the new one): about twice the reference's work. cp moves the
    // bytes inside the kernel without any cipher, page cache or sync.
    PrintRatio("codec_rekey_vs_vacuum_into", rekey, vacuum, 2.0);
    PrintRatio("codec_rekey_vs_cp", rekey, cp, 50.0);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::string(argv[1]) == "--run")
        return RunFromCommandLine(argc - 1, argv + 1, true);
    cpu_set_t allowed;
    const bool several =
        sched_getaffinity(0, sizeof allowed, &allowed) == 0 && CPU_COUNT(&allowed) > 1;
    const int core = several ? PinToOneCore() : -1;
    const int rounds = Rounds();
    std::printf("codec benchmark: %d rows, medians of %d rounds, %s\n", kRows, rounds,
                core >= 0 ? ("pinned to core " + std::to_string(core)).c_str() : "unpinned");
    std::printf("stock library: %s\n", ZEL_BENCH_STOCK);
    char folderName[] = "/tmp/zel-bench-XXXXXX";
    if (mkdtemp(folderName) == nullptr) return 1;
    const std::string folder = folderName;
    for (const Setting& s : Settings()) RunSetting(s, folder, rounds);
    RunWidths(folder, rounds);
    if (std::getenv("ZEL_BENCH_ONLY") == nullptr) RunRekey(folder, rounds);
    std::filesystem::remove_all(folder);
    return 0;
}
