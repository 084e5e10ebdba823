// The pass-through part of a VFS stacked over another: every call forwarded,
// unchanged, to the VFS or file below. A stacked VFS (the codec VFS, the test
// disks) starts from these tables and replaces only the entries it handles.
//
// Layout contract, which the forwarding entries rely on:
// - the stacked VFS's sqlite3_vfs is the `Vfs` of a StackedVfs whose pAppData
//   points at that StackedVfs: the engine's own VFS shims copy a VFS's struct,
//   replace some entries and call the others with their copy, which keeps
//   pAppData, so the VFS below is found from any copy; the stacked VFS keeps
//   its own state in `Owner`;
// - each file it opens begins with a StackedFile: the engine's sqlite3_file,
//   then the lower VFS's file object, stored in the same allocation at
//   LowerFileOffset() bytes (MakeForwardedVfs sizes szOsFile for that).
// The stacked VFS writes its own xOpen: it places the lower file, opens it,
// and gives it the table of StackedIoMethods() of the lower file's version.
#pragma once

#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <cstddef>

struct StackedVfs {
    StackedVfs() = default;
    // pAppData points at the object itself: it stays where it was made.
    StackedVfs(const StackedVfs&) = delete;
    StackedVfs& operator=(const StackedVfs&) = delete;

    sqlite3_vfs Vfs{};             // the engine's object; pAppData: this StackedVfs
    sqlite3_vfs* Lower = nullptr;  // the VFS below
    void* Owner = nullptr;         // the stacked VFS's own state
};

struct StackedFile {
    sqlite3_file Base;   // pMethods: the stacked VFS's methods; must stay first
    sqlite3_file* Real;  // the lower VFS's file, in the same allocation
};

// The offset of the lower file in a file object whose own part is `ownSize`
// bytes, aligned as the engine aligns its allocations.
constexpr int LowerFileOffset(std::size_t ownSize) {
    return static_cast<int>((ownSize + 15) & ~std::size_t{15});
}

// The StackedVfs behind `vfs`, a stacked VFS or a copy of one.
inline StackedVfs& StackedOf(sqlite3_vfs* vfs) {
    return *static_cast<StackedVfs*>(vfs->pAppData);
}

// The VFS below a stacked VFS made by MakeForwardedVfs, or a copy of one.
inline sqlite3_vfs* LowerVfs(sqlite3_vfs* vfs) {
    return StackedOf(vfs).Lower;
}

// Makes `stacked` a VFS named `name` over `lower` that forwards every call
// except xOpen (left null for the caller), offering the version and the
// optional calls `lower` offers (up to version 3). Files have `ownFileSize`
// bytes before the lower file. `name` must outlive the VFS.
void MakeForwardedVfs(StackedVfs& stacked, const char* name, sqlite3_vfs* lower,
                      std::size_t ownFileSize, void* owner = nullptr);

// The file methods of `version` (clamped to 1..3) forwarding every call to
// StackedFile::real. xClose closes the lower file only; a stacked file with
// state of its own supplies an xClose that also destroys it.
sqlite3_io_methods ForwardedIoMethods(int version);

// One method table per version 1..3 (index version - 1).
using IoMethodTables = std::array<sqlite3_io_methods, 3>;

// ForwardedIoMethods() of each version with the non-null entries of `own` in
// their place, each only in the versions that have that call: a stacked file
// then offers exactly the calls its lower file offers, handling some itself.
IoMethodTables StackedIoMethods(const sqlite3_io_methods& own);

// The table of `tables` for `version`, clamped to 1..3.
inline const sqlite3_io_methods* TableOfVersion(const IoMethodTables& tables, int version) {
    return &tables[static_cast<std::size_t>(std::clamp(version, 1, 3)) - 1];
}
