/*
 * Builds SQLite VFS and file method tables whose entries hand each call on to the VFS or file
 * underneath, so that a layer stacked on top writes just the methods it changes. A VFS call finds
 * its target through LowerVfs, a file call through the Real pointer kept in the file object.
 * MakeForwardedVfs fills in the VFS, and StackedIoMethods lays a layer's own file methods over the
 * forwarders, one table per interface version. The forwarders do not check for null: which of them
 * are installed depends on the version and, for optional VFS methods, on what the lower VFS has.
 */
#include "engine/ForwardingVfs.h"

#include <algorithm>

namespace {

// The cast holds only for a file object laid out as a StackedFile, with its Real pointer set
// before a forwarder runs.
sqlite3_file* Real(sqlite3_file* file) {
    return reinterpret_cast<StackedFile*>(file)->Real;
}

// ---- file methods -----------------------------------------------------------

int Close(sqlite3_file* file) {
    // The lower file is closed first, while its methods are still reachable. Clearing pMethods
    // then marks this file as not open to SQLite, even when the lower close reports an error,
    // which is still returned.
    const int rc = Real(file)->pMethods->xClose(Real(file));
    file->pMethods = nullptr;
    return rc;
}
int Read(sqlite3_file* file, void* out, int amount, sqlite3_int64 offset) {
    return Real(file)->pMethods->xRead(Real(file), out, amount, offset);
}
int Write(sqlite3_file* file, const void* data, int amount, sqlite3_int64 offset) {
    return Real(file)->pMethods->xWrite(Real(file), data, amount, offset);
}
int Truncate(sqlite3_file* file, sqlite3_int64 size) {
    return Real(file)->pMethods->xTruncate(Real(file), size);
}
int Sync(sqlite3_file* file, int flags) {
    return Real(file)->pMethods->xSync(Real(file), flags);
}
// The size is the lower file's own, so a layer that stores extra bytes there needs its own
// xFileSize.
int FileSize(sqlite3_file* file, sqlite3_int64* size) {
    return Real(file)->pMethods->xFileSize(Real(file), size);
}
int Lock(sqlite3_file* file, int level) {
    return Real(file)->pMethods->xLock(Real(file), level);
}
int Unlock(sqlite3_file* file, int level) {
    return Real(file)->pMethods->xUnlock(Real(file), level);
}
int CheckReservedLock(sqlite3_file* file, int* out) {
    return Real(file)->pMethods->xCheckReservedLock(Real(file), out);
}
// Every opcode goes down unseen; a layer that must answer one supplies its own xFileControl.
int FileControl(sqlite3_file* file, int op, void* arg) {
    return Real(file)->pMethods->xFileControl(Real(file), op, arg);
}
int SectorSize(sqlite3_file* file) {
    return Real(file)->pMethods->xSectorSize(Real(file));
}
int DeviceCharacteristics(sqlite3_file* file) {
    return Real(file)->pMethods->xDeviceCharacteristics(Real(file));
}
// The shared-memory calls exist from interface version 2 on, so a file may use a table holding
// them only if its lower file has them too.
int ShmMap(sqlite3_file* file, int region, int size, int extend, void volatile** out) {
    return Real(file)->pMethods->xShmMap(Real(file), region, size, extend, out);
}
int ShmLock(sqlite3_file* file, int offset, int n, int flags) {
    return Real(file)->pMethods->xShmLock(Real(file), offset, n, flags);
}
void ShmBarrier(sqlite3_file* file) {
    Real(file)->pMethods->xShmBarrier(Real(file));
}
int ShmUnmap(sqlite3_file* file, int deleteFlag) {
    return Real(file)->pMethods->xShmUnmap(Real(file), deleteFlag);
}
// The caller gets a pointer straight into the lower file's mapping, past any xRead of the layer
// above. A layer that changes bytes on reading must therefore replace this method or choose a
// table below version 3.
int Fetch(sqlite3_file* file, sqlite3_int64 offset, int amount, void** out) {
    return Real(file)->pMethods->xFetch(Real(file), offset, amount, out);
}
int Unfetch(sqlite3_file* file, sqlite3_int64 offset, void* page) {
    return Real(file)->pMethods->xUnfetch(Real(file), offset, page);
}

// ---- vfs methods ------------------------------------------------------------

int Delete(sqlite3_vfs* vfs, const char* name, int syncDir) {
    // The lower VFS is passed as the first argument, not this one, because its methods expect
    // their own object and pAppData.
    return LowerVfs(vfs)->xDelete(LowerVfs(vfs), name, syncDir);
}
int Access(sqlite3_vfs* vfs, const char* name, int flags, int* out) {
    return LowerVfs(vfs)->xAccess(LowerVfs(vfs), name, flags, out);
}
int FullPathname(sqlite3_vfs* vfs, const char* name, int size, char* out) {
    return LowerVfs(vfs)->xFullPathname(LowerVfs(vfs), name, size, out);
}
void* DlOpen(sqlite3_vfs* vfs, const char* name) {
    return LowerVfs(vfs)->xDlOpen(LowerVfs(vfs), name);
}
void DlError(sqlite3_vfs* vfs, int size, char* out) {
    LowerVfs(vfs)->xDlError(LowerVfs(vfs), size, out);
}
// Takes a library handle and a symbol name and returns a pointer to a function, hence the nested
// declarator.
void (*DlSym(sqlite3_vfs* vfs, void* handle, const char* symbol))(void) {
    return LowerVfs(vfs)->xDlSym(LowerVfs(vfs), handle, symbol);
}
void DlClose(sqlite3_vfs* vfs, void* handle) {
    LowerVfs(vfs)->xDlClose(LowerVfs(vfs), handle);
}
int Randomness(sqlite3_vfs* vfs, int size, char* out) {
    return LowerVfs(vfs)->xRandomness(LowerVfs(vfs), size, out);
}
int Sleep(sqlite3_vfs* vfs, int micros) {
    return LowerVfs(vfs)->xSleep(LowerVfs(vfs), micros);
}
int CurrentTime(sqlite3_vfs* vfs, double* out) {
    return LowerVfs(vfs)->xCurrentTime(LowerVfs(vfs), out);
}
int GetLastError(sqlite3_vfs* vfs, int size, char* out) {
    return LowerVfs(vfs)->xGetLastError(LowerVfs(vfs), size, out);
}
int CurrentTimeInt64(sqlite3_vfs* vfs, sqlite3_int64* out) {
    return LowerVfs(vfs)->xCurrentTimeInt64(LowerVfs(vfs), out);
}
int SetSystemCall(sqlite3_vfs* vfs, const char* name, sqlite3_syscall_ptr call) {
    return LowerVfs(vfs)->xSetSystemCall(LowerVfs(vfs), name, call);
}
sqlite3_syscall_ptr GetSystemCall(sqlite3_vfs* vfs, const char* name) {
    return LowerVfs(vfs)->xGetSystemCall(LowerVfs(vfs), name);
}
const char* NextSystemCall(sqlite3_vfs* vfs, const char* name) {
    return LowerVfs(vfs)->xNextSystemCall(LowerVfs(vfs), name);
}

}  // namespace

// Leaves xOpen null and registers nothing: the caller must set xOpen before SQLite opens files
// through this VFS.
void MakeForwardedVfs(StackedVfs& stacked, const char* name, sqlite3_vfs* lower,
                      std::size_t ownFileSize, void* owner) {
    stacked.Lower = lower;
    stacked.Owner = owner;
    sqlite3_vfs& vfs = stacked.Vfs;
    vfs = sqlite3_vfs{};
    // The VFS points back into its own holder, so `stacked` must not move or be destroyed while
    // the VFS is in use.
    vfs.pAppData = &stacked;
    // Never claims more than the lower VFS offers or than is filled in below: a lower version of 1
    // stays 1, and 4 becomes 3.
    vfs.iVersion = std::min(lower->iVersion, 3);
    // SQLite allocates this many bytes per file, enough for the layer's file object with the lower
    // one behind it. With an offset of 64 and a lower size of 120, that is 184.
    vfs.szOsFile = LowerFileOffset(ownFileSize) + lower->szOsFile;
    vfs.mxPathname = lower->mxPathname;
    // Only the pointer is kept, so the name must live as long as the VFS.
    vfs.zName = name;
    vfs.xDelete = Delete;
    vfs.xAccess = Access;
    vfs.xFullPathname = FullPathname;
    // A null here tells callers that the lower VFS lacks the method; a forwarder in its place
    // would call through a null pointer.
    vfs.xDlOpen = lower->xDlOpen ? DlOpen : nullptr;
    vfs.xDlError = lower->xDlError ? DlError : nullptr;
    vfs.xDlSym = lower->xDlSym ? DlSym : nullptr;
    vfs.xDlClose = lower->xDlClose ? DlClose : nullptr;
    vfs.xRandomness = Randomness;
    vfs.xSleep = Sleep;
    vfs.xCurrentTime = CurrentTime;
    vfs.xGetLastError = GetLastError;
    // With a null xCurrentTimeInt64, SQLite falls back to xCurrentTime.
    if (vfs.iVersion >= 2)
        vfs.xCurrentTimeInt64 = lower->xCurrentTimeInt64 ? CurrentTimeInt64 : nullptr;
    if (vfs.iVersion >= 3) {
        vfs.xSetSystemCall = lower->xSetSystemCall ? SetSystemCall : nullptr;
        vfs.xGetSystemCall = lower->xGetSystemCall ? GetSystemCall : nullptr;
        vfs.xNextSystemCall = lower->xNextSystemCall ? NextSystemCall : nullptr;
    }
}

sqlite3_io_methods ForwardedIoMethods(int version) {
    // A version of 0 becomes 1, and 5 becomes 3.
    version = std::clamp(version, 1, 3);
    // The values are positional and must follow the member order of sqlite3_io_methods.
    return {version,
            Close,
            Read,
            Write,
            Truncate,
            Sync,
            FileSize,
            Lock,
            Unlock,
            CheckReservedLock,
            FileControl,
            SectorSize,
            DeviceCharacteristics,
            version >= 2 ? ShmMap : nullptr,
            version >= 2 ? ShmLock : nullptr,
            version >= 2 ? ShmBarrier : nullptr,
            version >= 2 ? ShmUnmap : nullptr,
            version >= 3 ? Fetch : nullptr,
            version >= 3 ? Unfetch : nullptr};
}

// Entry 0 serves version 1, entry 2 version 3. An open file's pMethods points at its table, so the
// caller must keep the returned tables in place while files use them.
IoMethodTables StackedIoMethods(const sqlite3_io_methods& own) {
    IoMethodTables tables{};
    for (int version = 1; version <= 3; ++version) {
        sqlite3_io_methods& methods = tables[static_cast<std::size_t>(version) - 1];
        methods = ForwardedIoMethods(version);
        // A null in `own` means "not overridden" and leaves the forwarder standing.
        const auto take = [](auto& entry, auto ownEntry) {
            if (ownEntry != nullptr) entry = ownEntry;
        };
        take(methods.xClose, own.xClose);
        take(methods.xRead, own.xRead);
        take(methods.xWrite, own.xWrite);
        take(methods.xTruncate, own.xTruncate);
        take(methods.xSync, own.xSync);
        take(methods.xFileSize, own.xFileSize);
        take(methods.xLock, own.xLock);
        take(methods.xUnlock, own.xUnlock);
        take(methods.xCheckReservedLock, own.xCheckReservedLock);
        take(methods.xFileControl, own.xFileControl);
        take(methods.xSectorSize, own.xSectorSize);
        take(methods.xDeviceCharacteristics, own.xDeviceCharacteristics);
        // Without this test, a layer's own shared-memory methods would land in the version 1
        // table, whose slots for them stay null.
        if (version >= 2) {
            take(methods.xShmMap, own.xShmMap);
            take(methods.xShmLock, own.xShmLock);
            take(methods.xShmBarrier, own.xShmBarrier);
            take(methods.xShmUnmap, own.xShmUnmap);
        }
        if (version >= 3) {
            take(methods.xFetch, own.xFetch);
            take(methods.xUnfetch, own.xUnfetch);
        }
    }
    return tables;
}
