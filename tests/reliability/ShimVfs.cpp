/*
 * Slips a layer between the engine and the platform's disk calls, so that a subclass can watch,
 * alter or refuse them. Constructing a ShimVfs registers two VFSes, the shim's own and a codec VFS
 * over it as the default. The engine then enters through the static functions of ShimVfsCalls,
 * which find the shim from the file or VFS they are given and call its virtual hooks. Open builds
 * the per-file record the other file calls rely on, and Close destroys it. Open and Delete also
 * maintain the map of raw descriptors that RawBytes reads from.
 */
#include "reliability/ShimVfs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <new>

namespace {

constexpr char kJournalSuffix[] = "-journal";

bool EndsWith(const std::string& text, const std::string& suffix) {
    // The size test must come first: with a shorter text the unsigned subtraction would wrap and
    // compare() would throw.
    return text.size() >= suffix.size() &&
           text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

}  // namespace

// The engine's entry points for the calls the harnesses watch; the rest are
// forwarded (engine/ForwardingVfs.h).
struct ShimVfsCalls {
    // Holds because Open constructs the File at the very address the engine passes in.
    static ShimVfs::File& Of(sqlite3_file* file) { return *reinterpret_cast<ShimVfs::File*>(file); }
    static sqlite3_file* Real(sqlite3_file* file) { return Of(file).Real; }
    static ShimVfs& Shim(sqlite3_vfs* vfs) { return *static_cast<ShimVfs*>(StackedOf(vfs).Owner); }

    static int Close(sqlite3_file* file) {
        sqlite3_file* real = Real(file);
        const int rc = real->pMethods != nullptr ? real->pMethods->xClose(real) : SQLITE_OK;
        // The engine owns the memory, so only the destructor runs here; it releases Path. The
        // wrapped file must be closed before this, while the record is still whole.
        Of(file).~File();
        file->pMethods = nullptr;
        return rc;
    }
    static int Read(sqlite3_file* file, void* buffer, int amount, sqlite3_int64 offset) {
        // File methods receive no VFS argument, so the shim is reached through the pointer Open
        // stored in the file. The call is virtual, which is how a subclass gets to see it.
        return Of(file).Shim->Read(Of(file), buffer, amount, offset);
    }
    static int Write(sqlite3_file* file, const void* buffer, int amount, sqlite3_int64 offset) {
        return Of(file).Shim->Write(Of(file), buffer, amount, offset);
    }
    static int Truncate(sqlite3_file* file, sqlite3_int64 size) {
        return Of(file).Shim->Truncate(Of(file), size);
    }
    static int Sync(sqlite3_file* file, int flags) { return Of(file).Shim->Sync(Of(file), flags); }
    static int Lock(sqlite3_file* file, int level) { return Of(file).Shim->Lock(Of(file), level); }

    // No mapping, ever: every page the engine reads passes through xRead.
    static int Fetch(sqlite3_file*, sqlite3_int64, int, void** out) {
        *out = nullptr;
        return SQLITE_OK;
    }
    static int Unfetch(sqlite3_file*, sqlite3_int64, void*) { return SQLITE_OK; }

    // The wrapped file's methods but for the hooks; one table per version, so
    // that the shim offers exactly what the wrapped file offers.
    static const sqlite3_io_methods* MethodsOfVersion(int version) {
        static const IoMethodTables kTables = [] {
            sqlite3_io_methods own{};
            own.xClose = Close;
            own.xRead = Read;
            own.xWrite = Write;
            own.xTruncate = Truncate;
            own.xSync = Sync;
            own.xLock = Lock;
            own.xFetch = Fetch;
            own.xUnfetch = Unfetch;
            return StackedIoMethods(own);
        }();
        return TableOfVersion(kTables, version);
    }

    static int Open(sqlite3_vfs* vfs, const char* name, sqlite3_file* file, int flags,
                    int* outFlags) {
        ShimVfs& shim = Shim(vfs);
        file->pMethods = nullptr;
        // With pMethods already null, a refused open leaves nothing to close: the engine calls
        // xClose only when pMethods is set.
        if (const int refused = shim.BeforeOpen(name, flags)) return refused;
        auto* shimFile = new (file) ShimVfs::File{};
        shimFile->Shim = &shim;
        // The wrapped file lives in the same engine-allocated block, behind the shim's part. That
        // is why the constructor gives sizeof(File) to MakeForwardedVfs.
        shimFile->Real = reinterpret_cast<sqlite3_file*>(reinterpret_cast<char*>(file) +
                                                         LowerFileOffset(sizeof(ShimVfs::File)));
        shimFile->Path = name != nullptr ? name : "";
        const int rc = shim.wrapped_->xOpen(shim.wrapped_, name, shimFile->Real, flags, outFlags);
        if (rc != SQLITE_OK) {
            // The engine calls no xClose for a failed open: close the wrapped half here.
            if (shimFile->Real->pMethods != nullptr) {
                shimFile->Real->pMethods->xClose(shimFile->Real);
            }
            shimFile->~File();
            file->pMethods = nullptr;
            return rc;
        }
        file->pMethods = MethodsOfVersion(shimFile->Real->pMethods->iVersion);
        // Comes after the wrapped open, which may just have created the file; KeepRawFd never
        // creates one.
        if (!shimFile->Path.empty()) shim.KeepRawFd(shimFile->Path);
        return rc;
    }
    static int Delete(sqlite3_vfs* vfs, const char* name, int syncDir) {
        return Shim(vfs).Delete(name, syncDir);
    }
    static int Sleep(sqlite3_vfs* vfs, int microseconds) { return Shim(vfs).Sleep(microseconds); }
};

namespace {

// The platform VFS below the default: the engine's codec VFS wraps it.
sqlite3_vfs* PlatformVfs() {
    sqlite3_vfs* current = sqlite3_vfs_find(nullptr);
    while (IsCodecVfs(current)) current = LowerVfs(current);
    return current;
}

}  // namespace

// Both lookups of the default run before anything is registered, so they see the VFS in force
// before this shim. name_ must be declared before codecName_, which is built from it.
ShimVfs::ShimVfs(const char* name)
    : wrapped_(PlatformVfs()),
      previous_(sqlite3_vfs_find(nullptr)),
      name_(name),
      codecName_(name_ + "-codec") {
    MakeForwardedVfs(vfs_, name_.c_str(), wrapped_, sizeof(File), this);
    vfs_.Vfs.xOpen = ShimVfsCalls::Open;
    vfs_.Vfs.xDelete = ShimVfsCalls::Delete;
    vfs_.Vfs.xSleep = ShimVfsCalls::Sleep;
    // Registered without becoming the default; only the codec VFS over it does, so connections
    // that name no VFS pass through the codec first.
    sqlite3_vfs_register(&vfs_.Vfs, 0);
    codec_ = std::make_unique<CodecVfs>(codecName_.c_str(), &vfs_.Vfs);
    sqlite3_vfs_register(codec_->Vfs(), 1);
}

ShimVfs::~ShimVfs() {
    sqlite3_vfs_unregister(codec_->Vfs());
    sqlite3_vfs_unregister(&vfs_.Vfs);
    // Registering a VFS that is already registered is allowed and merely makes it the default
    // again.
    sqlite3_vfs_register(previous_, 1);
    ReleaseRawFiles();
}

// The default hooks are the only way down to the wrapped file: an override that returns without
// calling its base version leaves the disk untouched.
int ShimVfs::Read(File& file, void* buffer, int amount, sqlite3_int64 offset) {
    return file.Real->pMethods->xRead(file.Real, buffer, amount, offset);
}
int ShimVfs::Write(File& file, const void* buffer, int amount, sqlite3_int64 offset) {
    return file.Real->pMethods->xWrite(file.Real, buffer, amount, offset);
}
int ShimVfs::Truncate(File& file, sqlite3_int64 size) {
    return file.Real->pMethods->xTruncate(file.Real, size);
}
int ShimVfs::Sync(File& file, int flags) {
    return file.Real->pMethods->xSync(file.Real, flags);
}
int ShimVfs::Lock(File& file, int level) {
    return file.Real->pMethods->xLock(file.Real, level);
}
int ShimVfs::Sleep(int microseconds) {
    return wrapped_->xSleep(wrapped_, microseconds);
}
int ShimVfs::BeforeOpen(const char*, int) {
    return SQLITE_OK;
}

int ShimVfs::Delete(const char* path, int syncDir) {
    const int rc = wrapped_->xDelete(wrapped_, path, syncDir);
    // A failed delete, a missing file included, keeps the descriptor and counts no commit.
    if (rc != SQLITE_OK) return rc;
    const std::string name(path);
    // A file made later under the same name is a different one, which the old descriptor would not
    // reach.
    if (const auto it = rawFds_.find(name); it != rawFds_.end()) {
        ::close(it->second);
        rawFds_.erase(it);
    }
    if (EndsWith(name, kJournalSuffix)) {
        ++commits_;
        // sizeof counts the terminating zero, hence the 1: "/tmp/a.db-journal" has 17 characters,
        // the suffix 8, and the first 9 give "/tmp/a.db".
        if (OnCommit) OnCommit(name.substr(0, name.size() - (sizeof kJournalSuffix - 1)));
    }
    return rc;
}

int ShimVfs::RawFd(const std::string& path) const {
    const auto it = rawFds_.find(path);
    return it == rawFds_.end() ? -1 : it->second;
}

// A descriptor of a file deleted and made again behind the shim's back (a test
// putting a fresh copy in place) no longer reaches the file: open it anew.
void ShimVfs::KeepRawFd(const std::string& path) {
    struct stat onDisk {};
    if (stat(path.c_str(), &onDisk) != 0) return;
    if (const auto it = rawFds_.find(path); it != rawFds_.end()) {
        struct stat kept {};
        // Device and inode together identify a file. When they match, the descriptor must stay
        // open, since closing it would drop the locks the process holds on that file.
        if (fstat(it->second, &kept) == 0 && kept.st_ino == onDisk.st_ino &&
            kept.st_dev == onDisk.st_dev) {
            return;
        }
        ::close(it->second);
        rawFds_.erase(it);
    }
    const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    // A failed open is not reported: RawFd then answers -1 and RawBytes an empty string.
    if (fd >= 0) rawFds_[path] = fd;
}

std::string ShimVfs::RawBytes(const std::string& path) {
    const int fd = RawFd(path);
    struct stat info {};
    if (fd < 0 || fstat(fd, &info) != 0) return "";
    std::string bytes(static_cast<std::size_t>(info.st_size), '\0');
    std::size_t done = 0;
    // pread may deliver fewer bytes than asked, so the loop continues from where it stopped. At
    // end of file or on an error it ends, and the string is cut to the bytes really read.
    while (done < bytes.size()) {
        const ssize_t n =
            pread(fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(done));
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
    }
    bytes.resize(done);
    return bytes;
}

void ShimVfs::ReleaseRawFiles() {
    for (const auto& [path, fd] : rawFds_) ::close(fd);
    rawFds_.clear();
}
