// bench_codec_peer WORKLOAD BUILT WORK [wal]: runs one of the codec benchmark's
// workloads once on a peer encrypted-SQLite engine at its default settings and
// prints the seconds it took. bench_codec starts it in turn with its own runs,
// so both engines meet the same machine load; the peer is linked into this
// program only, never next to our engine.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "CodecWorkloads.h"

int main(int argc, char** argv) {
    const bool wal = argc == 5 && std::strcmp(argv[4], "wal") == 0;
    if (argc != 4 && !wal) {
        std::fprintf(stderr, "usage: bench_codec_peer WORKLOAD BUILT WORK [wal]\n");
        return 2;
    }
    for (int w = 0; w < (wal ? codec_bench::kWalWorkloads : codec_bench::kWorkloads); ++w) {
        if (std::strcmp(argv[1], codec_bench::kWorkloadNames[w]) == 0) {
            std::printf("%.9f\n", codec_bench::RunWorkload(w, argv[2], argv[3], true, wal));
            return 0;
        }
    }
    std::fprintf(stderr, "bench_codec_peer: unknown workload %s\n", argv[1]);
    return 2;
}
