#include "reliability/ShimVfs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <new>

namespace {

constexpr char kJournalSuffix[] = "-journal";

bool EndsWith(const std::string& text, const std::string& suffix) {
    return text.size() >= suffix.size() &&
           text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

}  // namespace

// The engine's entry points for the calls the harnesses watch; the rest are
// forwarded (codec/ForwardingVfs.h).
struct ShimVfsCalls {
    static ShimVfs::File& Of(sqlite3_file* file) { return *reinterpret_cast<ShimVfs::File*>(file); }
    static sqlite3_file* Real(sqlite3_file* file) { return Of(file).real; }
    static ShimVfs& Shim(sqlite3_vfs* vfs) { return *static_cast<ShimVfs*>(vfs->pAppData); }

    static int Close(sqlite3_file* file) {
        sqlite3_file* real = Real(file);
        const int rc = real->pMethods != nullptr ? real->pMethods->xClose(real) : SQLITE_OK;
        Of(file).~File();
        file->pMethods = nullptr;
        return rc;
    }
    static int Read(sqlite3_file* file, void* buffer, int amount, sqlite3_int64 offset) {
        return Of(file).shim->Read(Of(file), buffer, amount, offset);
    }
    static int Write(sqlite3_file* file, const void* buffer, int amount, sqlite3_int64 offset) {
        return Of(file).shim->Write(Of(file), buffer, amount, offset);
    }
    static int Truncate(sqlite3_file* file, sqlite3_int64 size) {
        return Of(file).shim->Truncate(Of(file), size);
    }
    static int Sync(sqlite3_file* file, int flags) { return Of(file).shim->Sync(Of(file), flags); }
    static int Lock(sqlite3_file* file, int level) { return Of(file).shim->Lock(Of(file), level); }

    // No mapping, ever: every page the engine reads passes through xRead.
    static int Fetch(sqlite3_file*, sqlite3_int64, int, void** out) {
        *out = nullptr;
        return SQLITE_OK;
    }
    static int Unfetch(sqlite3_file*, sqlite3_int64, void*) { return SQLITE_OK; }

    // The wrapped file's methods but for the hooks; one table per version, so
    // that the shim offers exactly what the wrapped file offers.
    static const sqlite3_io_methods* MethodsOfVersion(int version) {
        static const auto kTables = [] {
            std::array<sqlite3_io_methods, 3> tables{};
            for (int v = 1; v <= 3; ++v) {
                sqlite3_io_methods& methods = tables[v - 1];
                methods = ForwardedIoMethods(v);
                methods.xClose = Close;
                methods.xRead = Read;
                methods.xWrite = Write;
                methods.xTruncate = Truncate;
                methods.xSync = Sync;
                methods.xLock = Lock;
                if (v >= 3) {
                    methods.xFetch = Fetch;
                    methods.xUnfetch = Unfetch;
                }
            }
            return tables;
        }();
        return &kTables[std::clamp(version, 1, 3) - 1];
    }

    static int Open(sqlite3_vfs* vfs, const char* name, sqlite3_file* file, int flags,
                    int* out_flags) {
        ShimVfs& shim = Shim(vfs);
        file->pMethods = nullptr;
        if (const int refused = shim.BeforeOpen(name, flags)) return refused;
        auto* shim_file = new (file) ShimVfs::File{};
        shim_file->shim = &shim;
        shim_file->real = reinterpret_cast<sqlite3_file*>(reinterpret_cast<char*>(file) +
                                                          LowerFileOffset(sizeof(ShimVfs::File)));
        shim_file->path = name != nullptr ? name : "";
        const int rc = shim.wrapped_->xOpen(shim.wrapped_, name, shim_file->real, flags, out_flags);
        if (rc != SQLITE_OK) {
            // The engine calls no xClose for a failed open: close the wrapped half here.
            if (shim_file->real->pMethods != nullptr) {
                shim_file->real->pMethods->xClose(shim_file->real);
            }
            shim_file->~File();
            file->pMethods = nullptr;
            return rc;
        }
        file->pMethods = MethodsOfVersion(shim_file->real->pMethods->iVersion);
        if (!shim_file->path.empty()) shim.KeepRawFd(shim_file->path);
        return rc;
    }
    static int Delete(sqlite3_vfs* vfs, const char* name, int sync_dir) {
        return Shim(vfs).Delete(name, sync_dir);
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

ShimVfs::ShimVfs(const char* name)
    : wrapped_(PlatformVfs()),
      previous_(sqlite3_vfs_find(nullptr)),
      name_(name),
      codec_name_(name_ + "-codec") {
    vfs_ = ForwardedVfs(name_.c_str(), wrapped_, sizeof(File));
    vfs_.vfs.pAppData = this;
    vfs_.vfs.xOpen = ShimVfsCalls::Open;
    vfs_.vfs.xDelete = ShimVfsCalls::Delete;
    vfs_.vfs.xSleep = ShimVfsCalls::Sleep;
    sqlite3_vfs_register(&vfs_.vfs, 0);
    codec_ = std::make_unique<CodecVfs>(codec_name_.c_str(), &vfs_.vfs);
    sqlite3_vfs_register(codec_->Vfs(), 1);
}

ShimVfs::~ShimVfs() {
    sqlite3_vfs_unregister(codec_->Vfs());
    sqlite3_vfs_unregister(&vfs_.vfs);
    sqlite3_vfs_register(previous_, 1);
    ReleaseRawFiles();
}

int ShimVfs::Read(File& file, void* buffer, int amount, sqlite3_int64 offset) {
    return file.real->pMethods->xRead(file.real, buffer, amount, offset);
}
int ShimVfs::Write(File& file, const void* buffer, int amount, sqlite3_int64 offset) {
    return file.real->pMethods->xWrite(file.real, buffer, amount, offset);
}
int ShimVfs::Truncate(File& file, sqlite3_int64 size) {
    return file.real->pMethods->xTruncate(file.real, size);
}
int ShimVfs::Sync(File& file, int flags) {
    return file.real->pMethods->xSync(file.real, flags);
}
int ShimVfs::Lock(File& file, int level) {
    return file.real->pMethods->xLock(file.real, level);
}
int ShimVfs::Sleep(int microseconds) {
    return wrapped_->xSleep(wrapped_, microseconds);
}
int ShimVfs::BeforeOpen(const char*, int) {
    return SQLITE_OK;
}

int ShimVfs::Delete(const char* path, int sync_dir) {
    const int rc = wrapped_->xDelete(wrapped_, path, sync_dir);
    if (rc != SQLITE_OK) return rc;
    const std::string name(path);
    if (const auto it = raw_fds_.find(name); it != raw_fds_.end()) {
        ::close(it->second);
        raw_fds_.erase(it);
    }
    if (EndsWith(name, kJournalSuffix)) {
        ++commits_;
        if (on_commit) on_commit(name.substr(0, name.size() - (sizeof kJournalSuffix - 1)));
    }
    return rc;
}

int ShimVfs::RawFd(const std::string& path) const {
    const auto it = raw_fds_.find(path);
    return it == raw_fds_.end() ? -1 : it->second;
}

// A descriptor of a file deleted and made again behind the shim's back (a test
// putting a fresh copy in place) no longer reaches the file: open it anew.
void ShimVfs::KeepRawFd(const std::string& path) {
    struct stat on_disk {};
    if (stat(path.c_str(), &on_disk) != 0) return;
    if (const auto it = raw_fds_.find(path); it != raw_fds_.end()) {
        struct stat kept {};
        if (fstat(it->second, &kept) == 0 && kept.st_ino == on_disk.st_ino &&
            kept.st_dev == on_disk.st_dev) {
            return;
        }
        ::close(it->second);
        raw_fds_.erase(it);
    }
    const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd >= 0) raw_fds_[path] = fd;
}

std::string ShimVfs::RawBytes(const std::string& path) {
    const int fd = RawFd(path);
    struct stat info {};
    if (fd < 0 || fstat(fd, &info) != 0) return "";
    std::string bytes(static_cast<std::size_t>(info.st_size), '\0');
    std::size_t done = 0;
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
    for (const auto& [path, fd] : raw_fds_) ::close(fd);
    raw_fds_.clear();
}
