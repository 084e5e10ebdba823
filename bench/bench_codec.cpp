// Encrypted against plain databases, side by side in one run, on the workloads
// of CodecWorkloads.h, in the rollback-journal mode and then in WAL mode (with
// a checkpoint of a large log); when the peer engine's program was built, the
// same workloads on it too (encrypted, at its default settings, WAL in WAL).
// Each workload runs five times per variant, the variants taking turns; the
// best time counts.
//
// Then the re-key of the encrypted file to another key (sqlite3_rekey: every
// page read, journalled and written once, with the engine's syncs) against two
// references taking turns with it: copying the file (cp, no sync) and VACUUM
// INTO of the same encrypted file (every page read and written once, synced).
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>

#include "CodecWorkloads.h"
#include "engine/EngineKeys.h"
#include "support/Subprocess.h"

namespace {

using namespace codec_bench;

constexpr int kRounds = 5;

// One run of workload `w` on the peer engine (bench_codec_peer, its own
// process); answers its seconds, or a negative value when it could not run.
double PeerWorkload(int w, const std::string& built, const std::string& work, bool wal) {
#ifdef ZEL_BENCH_PEER
    SubprocessOptions peer;
    peer.Argv = {ZEL_BENCH_PEER, kWorkloadNames[w], built, work};
    if (wal) peer.Argv.push_back("wal");
    peer.Out = ChildStream::Pipe;
    const SubprocessResult result = RunSubprocess(peer);
    double seconds = -1;
    if (result.ExitCode != 0 || std::sscanf(result.Out.c_str(), "%lf", &seconds) != 1) return -1;
    return seconds;
#else
    (void)w, (void)built, (void)work, (void)wal;
    return -1;
#endif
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
    std::remove(work.c_str());  // MinGW's copy_file refuses to overwrite a file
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

// Variants: plain and encrypted on our engine, then the peer engine.
constexpr int kVariants = 3;
constexpr const char* kVariantNames[kVariants] = {"plain", "encrypted", "peer"};

// The workloads of one journal mode (`wal`: WAL mode, with the checkpoint),
// each alternating between the variants, so that a change in the machine's
// load meets them alike; the best time of each, in seconds, in best[v][w].
// Answers whether the peer ran.
bool RunWorkloads(const std::string& folder, bool wal, double best[kVariants][kWalWorkloads]) {
    std::string built[kVariants], work[kVariants];
    for (int v = 0; v < kVariants; ++v) {
        const std::string name = std::string(kVariantNames[v]) + (wal ? "-wal" : "");
        built[v] = folder + "/" + name + ".s3db";
        work[v] = folder + "/" + name + "-work.s3db";
    }
    std::fill(&best[0][0], &best[0][0] + kVariants * kWalWorkloads, 1e300);
    bool peerRan = true;
    for (int w = 0; w < (wal ? kWalWorkloads : kWorkloads); ++w) {
        for (int round = 0; round < kRounds; ++round) {
            for (int v = 0; v < kVariants; ++v) {
                double seconds = 0;
                if (v < 2) {
                    seconds = RunWorkload(w, built[v], work[v], v == 1, wal);
                } else if (peerRan) {
                    seconds = PeerWorkload(w, built[v], work[v], wal);
                    if (seconds < 0) peerRan = false;
                }
                best[v][w] = std::min(best[v][w], seconds);
            }
        }
    }
    return peerRan;
}

void PrintTimes(const char* mode, int workloads, const double best[kVariants][kWalWorkloads],
                bool peerRan) {
    for (int w = 0; w < workloads; ++w) {
        std::printf("%s%s: plain %.1f ms, encrypted %.1f ms", mode, kWorkloadNames[w],
                    best[0][w] * 1000, best[1][w] * 1000);
        if (peerRan) std::printf(", peer %.1f ms", best[2][w] * 1000);
        std::printf("\n");
    }
}

// The ratio lines of one journal mode: ours encrypted against plain, and the
// peer's figures against ours (encrypted both: higher is better for us).
void PrintRatios(const char* mode, int workloads, const double best[kVariants][kWalWorkloads],
                 bool peerRan) {
    const double targets[kWalWorkloads] = {1.10, 1.10, 1.2, 1.2, 1.2};
    for (int w = 0; w < workloads; ++w) {
        std::printf("ratio: codec_%s%s_vs_plain = %.2f (target <= %.2f)\n", mode, kWorkloadNames[w],
                    best[1][w] / best[0][w], targets[w]);
    }
    for (int w = 0; peerRan && w < workloads; ++w) {
        std::printf("ratio: peer_%s%s_vs_ours = %.2f (target >= 1.00)\n", mode, kWorkloadNames[w],
                    best[2][w] / best[1][w]);
    }
}

}  // namespace

int main() {
#if defined(_WIN32)
    // The user's temporary folder; one run at a time.
    const std::string folder =
        (std::filesystem::temp_directory_path() / "zel-bench-codec").generic_string();
    std::error_code made;
    std::filesystem::remove_all(folder, made);
    if (!std::filesystem::create_directory(folder, made)) return 1;
#else
    char folderName[] = "/tmp/zel-bench-XXXXXX";
    if (mkdtemp(folderName) == nullptr) return 1;
    const std::string folder = folderName;
#endif
    double best[kVariants][kWalWorkloads];
    const bool peerRan = RunWorkloads(folder, false, best);
    PrintTimes("", kWorkloads, best, peerRan);
    if (!peerRan) std::printf("peer engine: not built or did not run; no peer figures\n");
    const std::string encrypted = std::string(folder) + "/encrypted.s3db";
    const std::string work = std::string(folder) + "/encrypted-work.s3db";
    double rekey[3];
    RekeyWorkloads(encrypted, work, rekey);
    std::printf("rekey of %.1f MB: %.1f ms, cp %.1f ms, VACUUM INTO %.1f ms\n",
                static_cast<double>(std::filesystem::file_size(encrypted)) / (1 << 20),
                rekey[0] * 1000, rekey[1] * 1000, rekey[2] * 1000);
    double walBest[kVariants][kWalWorkloads];
    const bool peerRanWal = RunWorkloads(folder, true, walBest);
    PrintTimes("wal_", kWalWorkloads, walBest, peerRanWal);

    PrintRatios("", kWorkloads, best, peerRan);
    // A re-key writes every page twice (journal, then file) where VACUUM INTO
    // writes it once, and encrypts it twice (journal image under the old key,
    // page under the new one): about twice the reference's work. cp moves the
    // bytes inside the kernel without any cipher, page cache or sync.
    std::printf("ratio: codec_rekey_vs_vacuum_into = %.2f (target <= %.2f)\n", rekey[0] / rekey[2],
                2.0);
    std::printf("ratio: codec_rekey_vs_cp = %.2f (target <= %.2f)\n", rekey[0] / rekey[1], 50.0);
    PrintRatios("wal_", kWalWorkloads, walBest, peerRanWal);
    std::filesystem::remove_all(folder);
    return 0;
}
