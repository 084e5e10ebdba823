#include "cli/LockCheck.h"

#include <QFileInfo>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

#include "cli/CliArguments.h"
#include "cli/CliPlatform.h"
#include "cli/CliRunner.h"
#include "cli/LocaleText.h"
#include "cli/LockProbe.h"

namespace {

constexpr int kAnswerSeconds = 30;
#if defined(_WIN32)
constexpr char kSeeManual[] = "see check-locking in zel-unlocker-cli /?";
#else
constexpr char kSeeManual[] = "see SHARED DATABASES in zel-unlocker-cli(1)";
#endif

int Fail(const UnicodeString& text) {
    PrintError(text);
    return kExitFailure;
}

UnicodeString EngineText(const char* text) {
    return AnsiToUnicode(text);
}

// Where the file cannot be opened the text stays empty, and LocalOnlyLocking then finds no mount
// and gives no reason.
std::string ReadMountInfo() {
    std::ifstream file("/proc/self/mountinfo");
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

// A mount point as mountinfo writes it, with \ooo escapes for space, tab,
// newline and backslash.
std::string Unescape(const std::string& field) {
    std::string out;
    for (std::size_t i = 0; i < field.size(); ++i) {
        // The first digit stops at 3 because \377 is 255, the largest byte. For \040 the sum is 0
        // * 64 + 4 * 8 + 0 = 32, a space.
        if (field[i] == '\\' && i + 3 < field.size() && field[i + 1] >= '0' &&
            field[i + 1] <= '3') {
            out += static_cast<char>((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 +
                                     (field[i + 3] - '0'));
            i += 3;
        } else {
            out += field[i];
        }
    }
    return out;
}

// Compares whole items, so "lock" is not found in "nolock,rw".
bool HasOption(const std::string& options, const std::string& option) {
    std::stringstream list(options);
    std::string item;
    while (std::getline(list, item, ',')) {
        if (item == option) return true;
    }
    return false;
}

// The prefix must end at a path component: /mnt/data2/x.db starts with /mnt/data but is not below
// it. The root is handled apart because its slash is itself the last character of the prefix.
bool IsBelow(const std::string& path, const std::string& mountPoint) {
    if (mountPoint == "/") return true;
    return path.compare(0, mountPoint.size(), mountPoint) == 0 &&
           (path.size() == mountPoint.size() || path[mountPoint.size()] == '/');
}

}  // namespace

// Without SQLITE_OPEN_CREATE a missing file is an error and is not made. A null vfs means the
// default one. Db is normally set even when the open fails, which lets callers ask sqlite3_errmsg
// for the reason.
int OpenLockFile(const std::string& path, const char* vfs, LockConnection& connection) {
    return sqlite3_open_v2(path.c_str(), &connection.Db, SQLITE_OPEN_READWRITE, vfs);
}

// Callers lock through pMethods, which is null for a file that is not open, so such a file is
// answered as null.
sqlite3_file* MainLockFile(sqlite3* db) {
    sqlite3_file* file = nullptr;
    if (sqlite3_file_control(db, "main", SQLITE_FCNTL_FILE_POINTER, &file) != SQLITE_OK) {
        return nullptr;
    }
    return file != nullptr && file->pMethods != nullptr ? file : nullptr;
}

// SQLite requires SHARED before RESERVED. RESERVED has one holder at a time, while readers may go
// on. When it is refused SHARED is already held, so everything is dropped before the error is
// returned.
int TakeWriteLock(sqlite3_file* file) {
    int rc = file->pMethods->xLock(file, SQLITE_LOCK_SHARED);
    if (rc == SQLITE_OK) rc = file->pMethods->xLock(file, SQLITE_LOCK_RESERVED);
    if (rc != SQLITE_OK) file->pMethods->xUnlock(file, SQLITE_LOCK_NONE);
    return rc;
}

// Only SQLITE_BUSY counts as blocked. Other errors mean that the attempt itself failed, and their
// reason follows the kProbeFailed prefix, which CheckLocking strips.
std::string ProbeWriteLock(const std::string& path) {
    LockConnection connection;
    int rc = OpenLockFile(path, nullptr, connection);
    sqlite3_file* file = rc == SQLITE_OK ? MainLockFile(connection.Db) : nullptr;
    if (file == nullptr) return kProbeFailed + std::string(sqlite3_errmsg(connection.Db));
    rc = TakeWriteLock(file);
    if (rc == SQLITE_BUSY) return kProbeBlocked;
    if (rc != SQLITE_OK) return kProbeFailed + std::string(sqlite3_errstr(rc));
    file->pMethods->xUnlock(file, SQLITE_LOCK_NONE);
    return kProbeTaken;
}

std::optional<UnicodeString> LocalOnlyLocking(const std::string& mountinfo,
                                              const std::string& path) {
    std::stringstream lines(mountinfo);
    std::string line;
    std::size_t bestLength = 0;
    std::string type;
    std::string options;
    bool found = false;
    while (std::getline(lines, line)) {
        // id parent major:minor root mount-point options [optional...] - type source super-options
        std::stringstream fields(line);
        std::vector<std::string> field;
        for (std::string word; fields >> word;) field.push_back(word);
        // Six fixed fields come first, then any number of optional ones. In "36 35 98:0 / /mnt rw
        // shared:1 - nfs4 srv:/d rw" the dash is at index 7, the type at 8 and the super options
        // at 10.
        std::size_t dash = 6;
        while (dash < field.size() && field[dash] != "-") ++dash;
        if (dash + 3 >= field.size()) continue;
        const std::string mountPoint = Unescape(field[4]);
        // The last of several mounts on one point is the one in force.
        if (!IsBelow(path, mountPoint) || (found && mountPoint.size() < bestLength)) continue;
        // The longest mount point wins: for /srv/db/x.db, /srv/db (7 characters) beats / (1)
        // whichever comes first.
        found = true;
        bestLength = mountPoint.size();
        type = field[dash + 1];
        options = field[5] + "," + field[dash + 3];
    }
    if (!found) return std::nullopt;
    const UnicodeString fs = QString::fromStdString(type);
    if ((type == "cifs" || type == "smb3") && HasOption(options, "nobrl")) {
        return QStringLiteral(
                   "it lies on a %1 share mounted with nobrl, which keeps byte-range "
                   "locks on this computer; mount the share without nobrl")
            .arg(fs);
    }
    if (type == "nfs" || type == "nfs4") {
        for (const char* local : {"nolock", "local_lock=all", "local_lock=posix"}) {
            if (HasOption(options, local)) {
                return QStringLiteral(
                           "it lies on an %1 share mounted with %2, which keeps locks on "
                           "this computer; mount it with a lock manager (NFSv4, or "
                           "NFSv3 with rpc.statd running) and without %2")
                    .arg(fs, QString::fromLatin1(local));
            }
        }
    }
    return std::nullopt;
}

// holderVfs applies to this process's connection only; the second process is started with the path
// alone.
int CheckLocking(const UnicodeString& database, const char* holderVfs) {
    const QFileInfo info(database);
    const std::string path = EngineFileName(info.absoluteFilePath());
    const UnicodeString shown = database;

    LockProbe second;
    if (!second.Start(path)) {
        return Fail(QStringLiteral("cannot start %1: %2")
                        .arg(QLatin1String(LockProbe::kWho), EngineText(std::strerror(errno))));
    }

    LockConnection connection;
    if (OpenLockFile(path, holderVfs, connection) != SQLITE_OK) {
        return Fail(QStringLiteral("cannot open '%1': %2")
                        .arg(shown, EngineText(sqlite3_errmsg(connection.Db))));
    }
    sqlite3_file* file = MainLockFile(connection.Db);
    if (file == nullptr) {
        return Fail(QStringLiteral("cannot open '%1': the engine gave no file").arg(shown));
    }
    // SQLite falls back to read-only when the system refuses write access, so a successful open
    // does not prove that the file can be written.
    if (sqlite3_db_readonly(connection.Db, "main") == 1) {
        return Fail(QStringLiteral("cannot check locking on '%1': the file is read-only for this "
                                   "user, and a write lock needs write access")
                        .arg(shown));
    }
    const int rc = TakeWriteLock(file);
    if (rc == SQLITE_BUSY) {
        return Fail(QStringLiteral("cannot check locking on '%1': another process is writing to "
                                   "the database; try again")
                        .arg(shown));
    }
    if (rc != SQLITE_OK) {
        return Fail(QStringLiteral("locking does not work on '%1': no lock can be taken (%2); %3")
                        .arg(shown, EngineText(sqlite3_errstr(rc)), QLatin1String(kSeeManual)));
    }
    // The lock must stay held until the answer is in. Released earlier, it could be taken by the
    // second process, and working locking would be reported as broken.
    const std::string answer = second.Ask(kAnswerSeconds);
    file->pMethods->xUnlock(file, SQLITE_LOCK_NONE);

    if (answer.empty()) {
        return Fail(QStringLiteral("cannot check locking on '%1': the second process did not "
                                   "answer within %2 s")
                        .arg(shown)
                        .arg(kAnswerSeconds));
    }
    if (answer == kProbeTaken) {
        return Fail(QStringLiteral("locking does not work on '%1': %2 took the "
                                   "write lock while this one held it, so workstations sharing "
                                   "the database can overwrite each other's changes and corrupt "
                                   "it; %3")
                        .arg(shown, QLatin1String(LockProbe::kWho), QLatin1String(kSeeManual)));
    }
    // What remains is a failed attempt or an unknown answer. The known prefix is removed; other
    // text is shown whole.
    if (answer != kProbeBlocked) {
        const std::string reason =
            answer.rfind(kProbeFailed, 0) == 0 ? answer.substr(std::strlen(kProbeFailed)) : answer;
        return Fail(QStringLiteral("cannot check locking on '%1': the second process could not "
                                   "try the lock: %2")
                        .arg(shown, EngineText(reason.c_str())));
    }
    // Symbolic links are resolved first, since the mount that matters is the one the file really
    // lies on.
    const std::string resolved = EngineFileName(info.canonicalFilePath());
    if (const std::optional<UnicodeString> reason = LocalOnlyLocking(ReadMountInfo(), resolved)) {
        return Fail(QStringLiteral("locking works only on this computer for '%1': %2; other "
                                   "computers do not see its locks and can corrupt the database; "
                                   "%3")
                        .arg(shown, *reason, QLatin1String(kSeeManual)));
    }
    WriteLine(stdout, QStringLiteral("Locking works on '%1': %2 saw the write lock "
                                     "and could not take it.")
                          .arg(shown, QLatin1String(LockProbe::kWho)));
    return kExitSuccess;
}
