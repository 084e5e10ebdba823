// Fault injection at the VFS seam: a ShimVfs that counts the engine's reads,
// writes, syncs, locks and truncations and fails the n-th one of a kind, once
// (transient) or from then on (persistent), with the result a failing disk
// gives: an I/O error, "disk full", or a short read.
//
// The engine's syncs are counted and faulted but not passed to the disk: no
// test here powers the machine off (that is CrashVfs's business), and one real
// fsync per call would make the exhaustive runs slow.
#pragma once

#include <array>

#include "reliability/ShimVfs.h"

enum class IoCall { Read, Write, Sync, Lock, Truncate };
constexpr int kIoCallKinds = 5;
const char* IoCallName(IoCall call);

struct Fault {
    IoCall Call;      // which kind of call fails
    int Nth;          // 1-based, counted from Arm()
    bool Persistent;  // every later call of the kind fails too
    int Code;         // the result the failing call answers
    bool ShortRead;   // a read delivers only the first half of the bytes
};

// A short read is a read that fails part-way: half the bytes arrive, the rest
// is zero-filled and the answer is `code`, an I/O error. It is never answered
// with SQLITE_IOERR_SHORT_READ: that tells the engine the file ends there, and
// the engine rightly takes the zero-filled rest of the page as stored. A disk
// failing part-way through a read reaches the engine as an I/O error.

class FaultVfs : public ShimVfs {
  public:
    FaultVfs();

    // Starts counting from zero; with a fault, fails the call it names.
    void Count();
    void Arm(const Fault& fault);
    // Stops failing (the counts go on).
    void Disarm();

    int Calls(IoCall call) const { return calls_[static_cast<int>(call)]; }
    // How many sleeps the engine asked for since Count() or Arm().
    int Sleeps() const { return sleeps_; }

    // With true, the engine's sleeps return at once: a lock held for good makes
    // the busy handler give up after its 120001 waits in milliseconds instead of
    // two minutes.
    bool InstantSleep = false;
    // How many calls were failed since Count() or Arm().
    int Failed() const { return failed_; }

  protected:
    int Read(File& file, void* buffer, int amount, sqlite3_int64 offset) override;
    int Write(File& file, const void* buffer, int amount, sqlite3_int64 offset) override;
    int Truncate(File& file, sqlite3_int64 size) override;
    int Sync(File& file, int flags) override;
    int Lock(File& file, int level) override;
    int Sleep(int microseconds) override;

  private:
    // Counts the call; true when it is to fail.
    bool Fails(IoCall call);

    std::array<int, kIoCallKinds> calls_{};
    bool armed_ = false;
    Fault fault_{};
    int failed_ = 0;
    int sleeps_ = 0;
};
