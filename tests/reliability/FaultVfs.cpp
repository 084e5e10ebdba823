/*
 * Counts the calls of each kind and makes the armed one fail with the fault's code instead of
 * passing it to ShimVfs. Each overridden I/O call asks Fails first, which both counts and decides,
 * so it must run once per call. Counting goes on when nothing is armed.
 */
#include "reliability/FaultVfs.h"

#include <cstring>

const char* IoCallName(IoCall call) {
    // Indexed by the enum's value, so the order must match IoCall.
    static constexpr const char* kNames[kIoCallKinds] = {"read", "write", "sync", "lock",
                                                         "truncate"};
    return kNames[static_cast<int>(call)];
}

FaultVfs::FaultVfs() : ShimVfs("zel-fault") {}

void FaultVfs::Count() {
    calls_ = {};
    failed_ = 0;
    sleeps_ = 0;
    armed_ = false;
}

void FaultVfs::Arm(const Fault& fault) {
    // Count clears armed_, so it has to run before the flag is set.
    Count();
    fault_ = fault;
    armed_ = true;
}

void FaultVfs::Disarm() {
    armed_ = false;
}

bool FaultVfs::Fails(IoCall call) {
    const int n = ++calls_[static_cast<int>(call)];
    // With Nth 3, only the third call fails, or the third and all later ones if Persistent.
    const bool fails =
        armed_ && call == fault_.Call && (n == fault_.Nth || (fault_.Persistent && n > fault_.Nth));
    if (fails) ++failed_;
    return fails;
}

int FaultVfs::Read(File& file, void* buffer, int amount, sqlite3_int64 offset) {
    if (!Fails(IoCall::Read)) return ShimVfs::Read(file, buffer, amount, offset);
    if (fault_.ShortRead) {
        // For 4096 bytes, 2048 are read and 2048 zeroed.
        const int half = amount / 2;
        ShimVfs::Read(file, buffer, half, offset);
        std::memset(static_cast<char*>(buffer) + half, 0, static_cast<std::size_t>(amount - half));
    }
    return fault_.Code;
}

int FaultVfs::Write(File& file, const void* buffer, int amount, sqlite3_int64 offset) {
    return Fails(IoCall::Write) ? fault_.Code : ShimVfs::Write(file, buffer, amount, offset);
}

int FaultVfs::Truncate(File& file, sqlite3_int64 size) {
    return Fails(IoCall::Truncate) ? fault_.Code : ShimVfs::Truncate(file, size);
}

int FaultVfs::Sync(File&, int) {
    return Fails(IoCall::Sync) ? fault_.Code : SQLITE_OK;
}

int FaultVfs::Lock(File& file, int level) {
    return Fails(IoCall::Lock) ? fault_.Code : ShimVfs::Lock(file, level);
}

int FaultVfs::Sleep(int microseconds) {
    ++sleeps_;
    return InstantSleep ? microseconds : ShimVfs::Sleep(microseconds);
}
