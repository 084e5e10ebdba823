/*
 * Each write or truncation first goes through Remember, which saves the old bytes and size in
 * pending_, and then reaches the real file. A sync or delete drops that path's entries. Writes and
 * syncs advance one event counter, and when it reaches the armed number CutPower walks pending_
 * backwards and keeps, undoes or tears each change. After that dead_ makes the overridden calls
 * fail until PowerOn. Arm resets neither dead_ nor pending_, so unsynced changes made before it
 * are still at stake in the cut.
 */
#include "reliability/CrashVfs.h"

#include <sys/stat.h>
#include <unistd.h>

#include <random>

namespace {

constexpr sqlite3_int64 kSector = 512;

sqlite3_int64 SizeOf(int fd) {
    struct stat info {};
    return fd >= 0 && fstat(fd, &info) == 0 ? info.st_size : 0;
}

// Loops because pwrite may write fewer bytes than asked; an error ends the loop silently.
void WriteAt(int fd, const char* bytes, sqlite3_int64 length, sqlite3_int64 offset) {
    while (length > 0) {
        const ssize_t n = pwrite(fd, bytes, static_cast<std::size_t>(length), offset);
        if (n <= 0) return;
        bytes += n;
        length -= n;
        offset += n;
    }
}

}  // namespace

const char* PowerCutName(PowerCut cut) {
    switch (cut) {
        case PowerCut::LoseUnsynced:
            return "unsynced writes lost";
        case PowerCut::KeepUnsynced:
            return "unsynced writes kept";
        case PowerCut::TearUnsynced:
            return "unsynced writes torn";
    }
    return "?";
}

CrashVfs::CrashVfs() : ShimVfs("zel-crash") {}

void CrashVfs::Count() {
    Arm(0, PowerCut::LoseUnsynced, 0);
}

void CrashVfs::Arm(int nth, PowerCut cut, std::uint32_t seed) {
    events_ = 0;
    ResetCommits();
    cutAt_ = nth;
    cut_ = cut;
    seed_ = seed;
}

void CrashVfs::PowerOn() {
    dead_ = false;
    cutAt_ = 0;
    pending_.clear();
}

// The count is raised before the comparison, so the first event is 1 and a cutAt_ of 0 never
// matches.
bool CrashVfs::CutsPower() {
    return ++events_ == cutAt_;
}

void CrashVfs::Remember(const std::string& path, sqlite3_int64 offset, sqlite3_int64 end,
                        bool truncation) {
    const int fd = RawFd(path);
    Pending change{path, offset, end, SizeOf(fd), std::string(), truncation};
    // Only bytes that existed can be saved: a write of [4000, 5000) to a file of 4096 bytes keeps
    // 96, and a pure append keeps none.
    const sqlite3_int64 keptEnd = std::min(end, change.OldSize);
    if (keptEnd > offset) {
        change.OldBytes.resize(static_cast<std::size_t>(keptEnd - offset));
        if (pread(fd, change.OldBytes.data(), change.OldBytes.size(), offset) !=
            static_cast<ssize_t>(change.OldBytes.size())) {
            change.OldBytes.clear();
        }
    }
    pending_.push_back(std::move(change));
}

int CrashVfs::Write(File& file, const void* buffer, int amount, sqlite3_int64 offset) {
    if (dead_) return SQLITE_IOERR_WRITE;
    // Must come before the write, which destroys the old bytes. The write at which the power fails
    // is thus pending too and shares the fate of the others.
    Remember(file.Path, offset, offset + amount, false);
    const int rc = ShimVfs::Write(file, buffer, amount, offset);
    if (!CutsPower()) return rc;
    CutPower();
    return SQLITE_IOERR_WRITE;
}

int CrashVfs::Truncate(File& file, sqlite3_int64 size) {
    if (dead_) return SQLITE_IOERR_TRUNCATE;
    // The change spans the new size to the current one, the tail about to be cut off. Truncations
    // are not counted as events, so no cut falls on one.
    Remember(file.Path, size, SizeOf(RawFd(file.Path)), true);
    return ShimVfs::Truncate(file, size);
}

int CrashVfs::Sync(File& file, int) {
    if (dead_) return SQLITE_IOERR_FSYNC;
    // The cut comes before Forget, so the changes this sync would have made durable are still
    // pending and can be lost.
    if (CutsPower()) {
        CutPower();
        return SQLITE_IOERR_FSYNC;
    }
    Forget(file.Path);
    return SQLITE_OK;
}

int CrashVfs::BeforeOpen(const char*, int) {
    return dead_ ? SQLITE_CANTOPEN : SQLITE_OK;
}

int CrashVfs::Delete(const char* path, int syncDir) {
    if (dead_) return SQLITE_IOERR_DELETE;
    // Without this, a later cut could put the deleted file's old bytes into a new file of the same
    // path.
    Forget(path);
    return ShimVfs::Delete(path, syncDir);
}

void CrashVfs::Forget(const std::string& path) {
    std::erase_if(pending_, [&](const Pending& change) { return change.Path == path; });
}

// Undoes the unsynced changes newest first, so that each restores the bytes and
// the size the file had just before it.
void CrashVfs::CutPower() {
    // Seeded afresh at each cut, so the same seed and the same pending changes give the same torn
    // sectors.
    std::mt19937 random(seed_);
    for (auto change = pending_.rbegin(); change != pending_.rend(); ++change) {
        const int fd = RawFd(change->Path);
        if (fd < 0) continue;
        switch (cut_) {
            case PowerCut::KeepUnsynced:
                break;
            case PowerCut::LoseUnsynced:
                LoseWhole(*change);
                break;
            case PowerCut::TearUnsynced:
                // A truncation is one change of the file's size: kept or lost whole.
                if (change->Truncation) {
                    if (random() % 2 == 0) LoseWhole(*change);
                    break;
                }
                // Starts at the sector boundary at or below the offset and clips each piece to the
                // change: a write of [100, 1100) is torn as [100, 512), [512, 1024) and [1024,
                // 1100).
                for (sqlite3_int64 sector = change->Offset / kSector * kSector;
                     sector < change->End; sector += kSector) {
                    const sqlite3_int64 from = std::max(sector, change->Offset);
                    const sqlite3_int64 to = std::min(sector + kSector, change->End);
                    const auto fate = random() % 3;  // 0: the new bytes stay
                    if (fate != 0) Restore(*change, from, to, fate == 2);
                }
                break;
        }
    }
    pending_.clear();
    dead_ = true;
}

// The file as it was before `change`: its old size, then its old bytes.
void CrashVfs::LoseWhole(const Pending& change) {
    // Resizing first cuts off an append, or grows a truncated file back so that its lost tail can
    // be written again.
    if (ftruncate(RawFd(change.Path), change.OldSize) != 0) return;
    const sqlite3_int64 oldEnd = std::min(change.End, change.OldSize);
    if (oldEnd > change.Offset) Restore(change, change.Offset, oldEnd, false);
}

// Puts back the bytes of [from, to) that `change` overwrote (zeros past the old
// end of the file), or garbage in their place.
void CrashVfs::Restore(const Pending& change, sqlite3_int64 from, sqlite3_int64 to, bool garbage) {
    std::string bytes(static_cast<std::size_t>(to - from), '\0');
    if (garbage) {
        // Mixing in the offset gives each piece its own garbage, still repeatable for a given
        // seed.
        std::mt19937 random(seed_ ^ static_cast<std::uint32_t>(from));
        for (char& byte : bytes) byte = static_cast<char>(random());
    } else {
        const sqlite3_int64 oldEnd =
            change.Offset + static_cast<sqlite3_int64>(change.OldBytes.size());
        // Old bytes fill the piece only up to where they end; the rest stays zero.
        if (from < oldEnd) {
            bytes.replace(0, static_cast<std::size_t>(std::min(to, oldEnd) - from), change.OldBytes,
                          static_cast<std::size_t>(from - change.Offset),
                          static_cast<std::size_t>(std::min(to, oldEnd) - from));
        }
    }
    WriteAt(RawFd(change.Path), bytes.data(), to - from, from);
}
