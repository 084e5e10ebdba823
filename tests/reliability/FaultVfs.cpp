#include "reliability/FaultVfs.h"

#include <cstring>

const char* IoCallName(IoCall call) {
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
    Count();
    fault_ = fault;
    armed_ = true;
}

void FaultVfs::Disarm() {
    armed_ = false;
}

bool FaultVfs::Fails(IoCall call) {
    const int n = ++calls_[static_cast<int>(call)];
    const bool fails =
        armed_ && call == fault_.call && (n == fault_.nth || (fault_.persistent && n > fault_.nth));
    if (fails) ++failed_;
    return fails;
}

int FaultVfs::Read(File& file, void* buffer, int amount, sqlite3_int64 offset) {
    if (!Fails(IoCall::kRead)) return ShimVfs::Read(file, buffer, amount, offset);
    if (fault_.short_read) {
        const int half = amount / 2;
        ShimVfs::Read(file, buffer, half, offset);
        std::memset(static_cast<char*>(buffer) + half, 0, static_cast<std::size_t>(amount - half));
    }
    return fault_.code;
}

int FaultVfs::Write(File& file, const void* buffer, int amount, sqlite3_int64 offset) {
    return Fails(IoCall::kWrite) ? fault_.code : ShimVfs::Write(file, buffer, amount, offset);
}

int FaultVfs::Truncate(File& file, sqlite3_int64 size) {
    return Fails(IoCall::kTruncate) ? fault_.code : ShimVfs::Truncate(file, size);
}

int FaultVfs::Sync(File&, int) {
    return Fails(IoCall::kSync) ? fault_.code : SQLITE_OK;
}

int FaultVfs::Lock(File& file, int level) {
    return Fails(IoCall::kLock) ? fault_.code : ShimVfs::Lock(file, level);
}

int FaultVfs::Sleep(int microseconds) {
    ++sleeps_;
    return instant_sleep ? microseconds : ShimVfs::Sleep(microseconds);
}
