// bench_codec_narrow BITS WORKLOAD plain|encrypted PAGE_SIZE rollback|wal BUILT
// WORK: runs one of the codec benchmark's workloads once with the cipher's
// registers limited to BITS (256 or 128: LimitAesNiWidth, standing in for a
// processor without the wider AES instructions) and prints the seconds it
// took. Linked with the engine's static library, where the limit is
// reachable; bench_codec starts it for the plain runs it compares with too.
#include <cstdlib>

#include "CodecWorkloads.h"
#include "cipher/AesNi.h"

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    LimitAesNiWidth(std::atoi(argv[1]));
    argv[1] = argv[0];
    return codec_bench::RunFromCommandLine(argc - 1, argv + 1, true);
}
