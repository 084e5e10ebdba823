// Pins a benchmark to one core, so that ours and the reference, alternated,
// run on the same core and its caches; the programs it starts later inherit
// the pinning.
#pragma once

#if !defined(_WIN32)
#include <sched.h>
#endif

// Pins the calling process to the core it runs on now. Answers that core, or
// -1 when the system refused or has no such call (Windows: the benchmark then
// runs unpinned).
inline int PinToOneCore() {
#if defined(_WIN32)
    return -1;
#else
    const int core = sched_getcpu();
    if (core < 0) return -1;
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(core, &set);
    return sched_setaffinity(0, sizeof set, &set) == 0 ? core : -1;
#endif
}
