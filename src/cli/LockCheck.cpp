#include "cli/LockCheck.h"

#include <QFileInfo>

#include <poll.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

#include "cli/CliArguments.h"
#include "cli/CliRunner.h"
#include "cli/LocaleText.h"

namespace {

constexpr int kAnswerSeconds = 30;
constexpr char kSeeManual[] = "see SHARED DATABASES in zel-unlocker-cli(1)";

// What the second process found, sent back as one line: "blocked", "taken",
// or "failed <engine message>".
constexpr char kBlocked[] = "blocked";
constexpr char kTaken[] = "taken";
constexpr char kFailed[] = "failed ";

struct Connection {
    sqlite3* Db = nullptr;
    Connection() = default;
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    ~Connection() { sqlite3_close(Db); }
};

// Opens the file for reading and writing, never creating it. The path is
// absolute, so it is never taken for a URI.
int OpenFile(const std::string& path, const char* vfs, Connection& connection) {
    return sqlite3_open_v2(path.c_str(), &connection.Db, SQLITE_OPEN_READWRITE, vfs);
}

sqlite3_file* MainFile(sqlite3* db) {
    sqlite3_file* file = nullptr;
    if (sqlite3_file_control(db, "main", SQLITE_FCNTL_FILE_POINTER, &file) != SQLITE_OK) {
        return nullptr;
    }
    return file != nullptr && file->pMethods != nullptr ? file : nullptr;
}

// The engine's write lock: SHARED, then RESERVED, as a writer takes them.
// On failure nothing stays locked.
int TakeWriteLock(sqlite3_file* file) {
    int rc = file->pMethods->xLock(file, SQLITE_LOCK_SHARED);
    if (rc == SQLITE_OK) rc = file->pMethods->xLock(file, SQLITE_LOCK_RESERVED);
    if (rc != SQLITE_OK) file->pMethods->xUnlock(file, SQLITE_LOCK_NONE);
    return rc;
}

void WriteAll(int fd, const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        done += static_cast<std::size_t>(n);
    }
}

// The second process: waits for the go byte, tries the write lock on a
// connection of its own and reports. Never returns.
[[noreturn]] void RunSecondProcess(const std::string& path, int go, int answer) {
    char byte = 0;
    ssize_t n;
    do {
        n = read(go, &byte, 1);
    } while (n < 0 && errno == EINTR);
    if (n != 1) _exit(1);  // the first process gave up
    std::string result;
    {
        Connection connection;
        int rc = OpenFile(path, nullptr, connection);
        sqlite3_file* file = rc == SQLITE_OK ? MainFile(connection.Db) : nullptr;
        if (file == nullptr) {
            result = kFailed + std::string(sqlite3_errmsg(connection.Db));
        } else {
            rc = TakeWriteLock(file);
            if (rc == SQLITE_BUSY) {
                result = kBlocked;
            } else if (rc == SQLITE_OK) {
                file->pMethods->xUnlock(file, SQLITE_LOCK_NONE);
                result = kTaken;
            } else {
                result = kFailed + std::string(sqlite3_errstr(rc));
            }
        }
    }
    WriteAll(answer, result + "\n");
    _exit(0);
}

// The forked second process and its two pipes; the destructor ends what is
// still open and reaps the process.
class SecondProcess {
  public:
    SecondProcess() = default;
    SecondProcess(const SecondProcess&) = delete;
    SecondProcess& operator=(const SecondProcess&) = delete;
    ~SecondProcess() {
        CloseFd(go_);
        CloseFd(answer_);
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }

    // Forks; answers false (errno set) when it cannot.
    bool Start(const std::string& path) {
        int go[2];
        int answer[2];
        if (pipe(go) != 0) return false;
        if (pipe(answer) != 0) {
            close(go[0]);
            close(go[1]);
            return false;
        }
        std::fflush(nullptr);  // nothing buffered is written twice
        pid_ = fork();
        if (pid_ == 0) {
            close(go[1]);
            close(answer[0]);
            RunSecondProcess(path, go[0], answer[1]);
        }
        close(go[0]);
        close(answer[1]);
        go_ = go[1];
        answer_ = answer[0];
        if (pid_ < 0) {
            const int error = errno;
            CloseFd(go_);
            CloseFd(answer_);
            errno = error;
            return false;
        }
        return true;
    }

    // Lets the second process try the lock and waits for its answer line;
    // empty when none came within kAnswerSeconds.
    std::string Ask() {
        WriteAll(go_, "g");
        std::string line;
        pollfd watch{answer_, POLLIN, 0};
        while (line.find('\n') == std::string::npos) {
            const int ready = poll(&watch, 1, kAnswerSeconds * 1000);
            if (ready < 0 && errno == EINTR) continue;
            if (ready <= 0) return std::string();
            char buffer[256];
            const ssize_t n = read(answer_, buffer, sizeof buffer);
            if (n <= 0) return std::string();
            line.append(buffer, static_cast<std::size_t>(n));
        }
        return line.substr(0, line.find('\n'));
    }

  private:
    static void CloseFd(int& fd) {
        if (fd >= 0) close(fd);
        fd = -1;
    }

    pid_t pid_ = -1;
    int go_ = -1;
    int answer_ = -1;
};

// SIGPIPE ignored while the check runs: a second process that died must not
// end this one when it is told to go.
class IgnoreBrokenPipe {
  public:
    IgnoreBrokenPipe() {
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        sigaction(SIGPIPE, &ignore, &saved_);
    }
    ~IgnoreBrokenPipe() { sigaction(SIGPIPE, &saved_, nullptr); }
    IgnoreBrokenPipe(const IgnoreBrokenPipe&) = delete;
    IgnoreBrokenPipe& operator=(const IgnoreBrokenPipe&) = delete;

  private:
    struct sigaction saved_ {};
};

int Fail(const UnicodeString& text) {
    PrintError(text);
    return kExitFailure;
}

UnicodeString EngineText(const char* text) {
    return AnsiToUnicode(text);
}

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

bool HasOption(const std::string& options, const std::string& option) {
    std::stringstream list(options);
    std::string item;
    while (std::getline(list, item, ',')) {
        if (item == option) return true;
    }
    return false;
}

bool IsBelow(const std::string& path, const std::string& mountPoint) {
    if (mountPoint == "/") return true;
    return path.compare(0, mountPoint.size(), mountPoint) == 0 &&
           (path.size() == mountPoint.size() || path[mountPoint.size()] == '/');
}

}  // namespace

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
        std::size_t dash = 6;
        while (dash < field.size() && field[dash] != "-") ++dash;
        if (dash + 3 >= field.size()) continue;
        const std::string mountPoint = Unescape(field[4]);
        // The last of several mounts on one point is the one in force.
        if (!IsBelow(path, mountPoint) || (found && mountPoint.size() < bestLength)) continue;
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

int CheckLocking(const UnicodeString& database, const char* holderVfs) {
    const QFileInfo info(database);
    const std::string path = QFile::encodeName(info.absoluteFilePath()).toStdString();
    const UnicodeString shown = database;

    const IgnoreBrokenPipe ignoreBrokenPipe;
    SecondProcess second;
    if (!second.Start(path)) {
        return Fail(QStringLiteral("cannot start a second process: %1")
                        .arg(EngineText(std::strerror(errno))));
    }

    Connection connection;
    if (OpenFile(path, holderVfs, connection) != SQLITE_OK) {
        return Fail(QStringLiteral("cannot open '%1': %2")
                        .arg(shown, EngineText(sqlite3_errmsg(connection.Db))));
    }
    sqlite3_file* file = MainFile(connection.Db);
    if (file == nullptr) {
        return Fail(QStringLiteral("cannot open '%1': the engine gave no file").arg(shown));
    }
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
    const std::string answer = second.Ask();
    file->pMethods->xUnlock(file, SQLITE_LOCK_NONE);

    if (answer.empty()) {
        return Fail(QStringLiteral("cannot check locking on '%1': the second process did not "
                                   "answer within %2 s")
                        .arg(shown)
                        .arg(kAnswerSeconds));
    }
    if (answer == kTaken) {
        return Fail(QStringLiteral("locking does not work on '%1': a second process took the "
                                   "write lock while this one held it, so workstations sharing "
                                   "the database can overwrite each other's changes and corrupt "
                                   "it; %2")
                        .arg(shown, QLatin1String(kSeeManual)));
    }
    if (answer != kBlocked) {
        const std::string reason =
            answer.rfind(kFailed, 0) == 0 ? answer.substr(std::strlen(kFailed)) : answer;
        return Fail(QStringLiteral("cannot check locking on '%1': the second process could not "
                                   "try the lock: %2")
                        .arg(shown, EngineText(reason.c_str())));
    }
    const std::string resolved = QFile::encodeName(info.canonicalFilePath()).toStdString();
    if (const std::optional<UnicodeString> reason = LocalOnlyLocking(ReadMountInfo(), resolved)) {
        return Fail(QStringLiteral("locking works only on this computer for '%1': %2; other "
                                   "computers do not see its locks and can corrupt the database; "
                                   "%3")
                        .arg(shown, *reason, QLatin1String(kSeeManual)));
    }
    WriteLine(stdout, QStringLiteral("Locking works on '%1': a second process saw the write lock "
                                     "and could not take it.")
                          .arg(shown));
    return kExitSuccess;
}
