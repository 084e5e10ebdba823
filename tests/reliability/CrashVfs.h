// Power loss at the VFS seam: a ShimVfs that remembers, per file, what each
// write or truncation not yet made durable by a sync overwrote, and at a
// simulated power cut decides the fate of those unsynced changes the way a
// disk with a volatile cache may: all lost, all kept, or torn sector by sector
// (each 512-byte sector new, old or garbage). From the cut on the machine is
// "off": no write, sync, truncation, delete or open reaches the disk any more.
//
// The changes reach the real file at once (so reads see them) and a power cut
// restores the remembered bytes through the raw descriptors, below any codec:
// the layers under this shim must write each call to the same byte range of
// the file. A sync makes the file's changes so far durable; it is not passed to
// the disk, as nothing here really loses power. Deleting a file is durable at
// once (the engine syncs the folder where it matters).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "reliability/ShimVfs.h"

enum class PowerCut { LoseUnsynced, KeepUnsynced, TearUnsynced };
const char* PowerCutName(PowerCut cut);

class CrashVfs : public ShimVfs {
  public:
    CrashVfs();

    // Counts writes and syncs from zero, with no power cut ahead.
    void Count();
    // Counts from zero and cuts the power at the `nth` write or sync: a write
    // lands and then the power goes; a sync never completes. `seed` chooses
    // the torn sectors.
    void Arm(int nth, PowerCut cut, std::uint32_t seed);
    // Writes and syncs seen since Count() or Arm() (the cut one included).
    int Events() const { return events_; }
    bool PowerFailed() const { return dead_; }
    // Power back: everything passes through again and nothing is pending. Call
    // only after every connection opened before the cut is closed.
    void PowerOn();

  protected:
    int Write(File& file, const void* buffer, int amount, sqlite3_int64 offset) override;
    int Truncate(File& file, sqlite3_int64 size) override;
    int Sync(File& file, int flags) override;
    int BeforeOpen(const char* path, int flags) override;
    int Delete(const char* path, int syncDir) override;

  private:
    // What one unsynced change overwrote: the bytes of [offset, end) that
    // existed before it, and the file's size before it.
    struct Pending {
        std::string Path;
        sqlite3_int64 Offset;
        sqlite3_int64 End;
        sqlite3_int64 OldSize;
        std::string OldBytes;  // [offset, min(end, old_size))
        bool Truncation;
    };
    void Remember(const std::string& path, sqlite3_int64 offset, sqlite3_int64 end,
                  bool truncation);
    // True when this write or sync is the one the power fails at.
    bool CutsPower();
    void CutPower();
    void LoseWhole(const Pending& change);
    void Restore(const Pending& change, sqlite3_int64 from, sqlite3_int64 to, bool garbage);
    void Forget(const std::string& path);

    std::vector<Pending> pending_;
    int events_ = 0;
    int cutAt_ = 0;  // 0: no cut armed
    PowerCut cut_ = PowerCut::LoseUnsynced;
    std::uint32_t seed_ = 0;
    bool dead_ = false;
};
