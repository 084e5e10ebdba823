// Memory for secrets (pass phrases, derived keys, page keys): the one wiping
// primitive and the one allocator of the whole tree. Needs nothing but the C++
// library and the operating system, so that every library links it, the
// engine's cipher included.
//
// Memory from AllocateSecret is locked in RAM, so it is never written to swap
// (mlock; VirtualLock on Windows), and left out of core dumps (Linux:
// madvise(MADV_DONTDUMP), which the kernel's dumps and gcore both honour).
// Locking is as far as the system allows: past RLIMIT_MEMLOCK (8 MiB for a
// user on Debian) the memory is still given, unlocked but out of core dumps.
// Thread-safe.
#pragma once

#include <cstddef>

// Overwrites `size` bytes at `data` with zeros in a way the compiler may not
// drop although the memory is released next. Null or 0: nothing. Inline, as
// the page transform wipes a few small buffers per page.
inline void SecureWipe(void* data, std::size_t size) {
    if (data == nullptr || size == 0) return;  // nothing held (memset must not see null)
    __builtin_memset(data, 0, size);
    // Claims to read all memory through `data`, so the stores stay.
    __asm__ __volatile__("" : : "r"(data) : "memory");
}

// `size` zero bytes (at least 1) of whole pages of their own, locked and out of
// core dumps; null when the system has no memory left.
void* AllocateSecret(std::size_t size);

// Wipes and gives back memory from AllocateSecret(size). Null: nothing.
void ReleaseSecret(void* data, std::size_t size);

// How many allocations from AllocateSecret are held now in this copy of the
// library (the engine's shared library holds a copy of its own).
int HeldSecrets();

// Called once by a program that takes keys, before it takes one: from then
// on, while this copy of the library holds a secret, the process makes no
// core dump and other processes of its user cannot read its memory or attach
// a debugger to it (Linux: prctl(PR_SET_DUMPABLE, 0); dumping comes back when
// the last secret is released). Nothing on Windows, where no dump is written
// without a debugger or the error reporting the user configures.
void KeepCoreDumpsFreeOfSecrets();
