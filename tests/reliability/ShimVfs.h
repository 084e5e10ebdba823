// A VFS for tests that stands where a disk stands: over the platform VFS and
// below a codec VFS of its own, which it registers as the new default, so that
// every connection opened without naming a VFS, as the controller and
// CZelDatabase_SQLite do with sqlite3_open16, goes through both. Faults and
// power cuts made here hit the bytes the disk would hold (ciphertext for an
// encrypted database), as in the field.
//
// Subclasses see the calls they care about through the virtual hooks; every
// other call is forwarded unchanged. The shim never maps files (xFetch answers
// "no mapping"), so every page the engine reads passes through Read().
//
// Beside the engine's handles the shim keeps one raw descriptor per file it saw
// opened, for reading and restoring the bytes exactly as the disk holds them
// (below any codec). Closing a descriptor of the database file would drop the
// process's POSIX locks on it, so they are closed only by ReleaseRawFiles(),
// which the caller invokes while no connection is open, and when a file is
// deleted (journals carry no locks).
//
// Destroying the shim unregisters it and its codec VFS and makes the VFS that
// was the default before it the default again; shims must be destroyed in the
// reverse order of their making, after every connection opened through them is
// closed. One thread.
#pragma once

#include <sqlite3.h>

#include <functional>
#include <map>
#include <memory>
#include <string>

#include "engine/CodecVfs.h"

class ShimVfs {
  public:
    explicit ShimVfs(const char* name);
    virtual ~ShimVfs();
    ShimVfs(const ShimVfs&) = delete;
    ShimVfs& operator=(const ShimVfs&) = delete;

    // Called after each successful delete of "<database>-journal": in the
    // engine's default journal mode that delete is the commit point of a
    // transaction on <database>. Empty: nothing is called.
    std::function<void(const std::string& database)> OnCommit;
    // Journal deletes (commit points) since the last ResetCommits().
    int Commits() const { return commits_; }
    void ResetCommits() { commits_ = 0; }

    // The whole file at `path` as the disk holds it ("" when never opened here).
    std::string RawBytes(const std::string& path);
    // Closes the raw descriptors; call only while no connection is open.
    void ReleaseRawFiles();

    // One open file: the engine's handle and the wrapped file behind it
    // (StackedFile::real), then the shim's own part.
    struct File : StackedFile {
        ShimVfs* Shim;     // the shim that opened it
        std::string Path;  // full path; "" for a file without a name
    };

  protected:
    // The hooks. The defaults forward to the wrapped file or VFS.
    virtual int Read(File& file, void* buffer, int amount, sqlite3_int64 offset);
    virtual int Write(File& file, const void* buffer, int amount, sqlite3_int64 offset);
    virtual int Truncate(File& file, sqlite3_int64 size);
    virtual int Sync(File& file, int flags);
    virtual int Lock(File& file, int level);
    // The engine's sleep (sqlite3_sleep, the busy handler's wait), in
    // microseconds; answers the time slept.
    virtual int Sleep(int microseconds);
    // Answers non-zero to refuse the open with that code, before the wrapped VFS
    // is asked.
    virtual int BeforeOpen(const char* path, int flags);
    virtual int Delete(const char* path, int syncDir);

    // The raw descriptor of `path` (-1 when none is open).
    int RawFd(const std::string& path) const;

  private:
    friend struct ShimVfsCalls;  // the engine's entry points, in ShimVfs.cpp
    void KeepRawFd(const std::string& path);

    StackedVfs vfs_{};
    sqlite3_vfs* wrapped_ = nullptr;   // the platform VFS
    sqlite3_vfs* previous_ = nullptr;  // the default VFS before this shim
    std::string name_;
    std::string codecName_;
    std::unique_ptr<CodecVfs> codec_;  // over this shim, the default while it lives
    std::map<std::string, int> rawFds_;
    int commits_ = 0;
};
