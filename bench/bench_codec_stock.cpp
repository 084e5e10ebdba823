// bench_codec_stock WORKLOAD plain PAGE_SIZE rollback|wal BUILT WORK: runs one
// of the codec benchmark's workloads once on the system's stock SQLite library
// (plain databases only) and prints the seconds it took. bench_codec starts it
// in turn with its own runs, so both engines meet the same machine load; the
// stock library is linked into this program only, never next to our engine.
#include "CodecWorkloads.h"

int main(int argc, char** argv) {
    return codec_bench::RunFromCommandLine(argc, argv, false);
}
