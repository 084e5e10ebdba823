#include "vcl/SecureMemory.h"

#include <mutex>

#if defined(_WIN32)
#include <windows.h>
#else
#include <sys/mman.h>
#include <unistd.h>
#if defined(__linux__)
#include <sys/prctl.h>
#endif
#endif

namespace {

// Whole pages, so that locking and the dump exclusion cover the secret alone.
std::size_t PageRounded(std::size_t size) {
#if defined(_WIN32)
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    const std::size_t page = info.dwPageSize;
#else
    const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
#endif
    const std::size_t wanted = size == 0 ? 1 : size;
    return (wanted + page - 1) / page * page;
}

// The held secrets and, once a program asked, the dump state they switch.
std::mutex HeldMutex;
int Held = 0;
bool GuardDumps = false;
#if defined(__linux__)
int DumpableBefore = 1;  // the state to come back to with the last secret
#endif

void SecretTaken() {
    const std::lock_guard<std::mutex> lock(HeldMutex);
    if (Held++ == 0 && GuardDumps) {
#if defined(__linux__)
        DumpableBefore = prctl(PR_GET_DUMPABLE, 0, 0, 0, 0);
        prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
#endif
    }
}

void SecretReleased() {
    const std::lock_guard<std::mutex> lock(HeldMutex);
    if (--Held == 0 && GuardDumps) {
#if defined(__linux__)
        if (DumpableBefore > 0) prctl(PR_SET_DUMPABLE, DumpableBefore, 0, 0, 0);
#endif
    }
}

}  // namespace

void* AllocateSecret(std::size_t size) {
    const std::size_t length = PageRounded(size);
#if defined(_WIN32)
    void* data = VirtualAlloc(nullptr, length, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
    if (data == nullptr) return nullptr;
    VirtualLock(data, length);  // may fail past the working set's minimum: still usable
#else
    void* data = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (data == MAP_FAILED) return nullptr;
    mlock(data, length);  // may fail past RLIMIT_MEMLOCK: still usable, out of dumps
#if defined(MADV_DONTDUMP)
    madvise(data, length, MADV_DONTDUMP);
#endif
#endif
    SecretTaken();
    return data;
}

void ReleaseSecret(void* data, std::size_t size) {
    if (data == nullptr) return;
    const std::size_t length = PageRounded(size);
    SecureWipe(data, length);
#if defined(_WIN32)
    VirtualUnlock(data, length);
    VirtualFree(data, 0, MEM_RELEASE);
#else
    munlock(data, length);
    munmap(data, length);
#endif
    SecretReleased();
}

int HeldSecrets() {
    const std::lock_guard<std::mutex> lock(HeldMutex);
    return Held;
}

void KeepCoreDumpsFreeOfSecrets() {
    const std::lock_guard<std::mutex> lock(HeldMutex);
    if (GuardDumps) return;
    GuardDumps = true;
#if defined(__linux__)
    if (Held > 0) {
        DumpableBefore = prctl(PR_GET_DUMPABLE, 0, 0, 0, 0);
        prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
    }
#endif
}
