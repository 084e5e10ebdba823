#include "support/Subprocess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <utility>

extern char** environ;

namespace {

// Pointers to the texts, ending in null, as the exec functions take them.
std::vector<char*> Words(std::vector<std::string>& texts) {
    // The pointers lead into `texts`, which must outlive them and stay unchanged.
    std::vector<char*> words;
    words.reserve(texts.size() + 1);
    for (std::string& text : texts) words.push_back(text.data());
    words.push_back(nullptr);
    return words;
}

void CloseFd(int& fd) {
    if (fd >= 0) close(fd);
    fd = -1;
}

// Connects stream `target` of the child as `how` says. For a pipe, `parentEnd`
// gets the parent's end and `childEnd` the end the child gets (closed by the
// caller after the start). Both ends are close-on-exec, so no other child
// started later holds them open. False when no pipe could be made.
bool Connect(posix_spawn_file_actions_t& actions, ChildStream how, int target, int& parentEnd,
             int& childEnd) {
    switch (how) {
        case ChildStream::Inherit:
            return true;
        case ChildStream::Null:
            posix_spawn_file_actions_addopen(&actions, target, "/dev/null",
                                             target == 0 ? O_RDONLY : O_WRONLY, 0);
            return true;
        case ChildStream::Pipe: {
            int ends[2];
            if (pipe2(ends, O_CLOEXEC) != 0) return false;
            const bool childReads = target == 0;
            parentEnd = childReads ? ends[1] : ends[0];
            childEnd = childReads ? ends[0] : ends[1];
            // The copy made by dup2 lacks close-on-exec, so the child keeps `target` while the
            // original ends vanish at exec.
            posix_spawn_file_actions_adddup2(&actions, childEnd, target);
            return true;
        }
    }
    return false;
}

}  // namespace

Subprocess::Subprocess(const SubprocessOptions& options) {
    if (options.Argv.empty()) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    std::array<int, 3> childEnds = {-1, -1, -1};
    const bool connected = Connect(actions, options.In, 0, in_, childEnds[0]) &&
                           Connect(actions, options.Out, 1, out_, childEnds[1]) &&
                           Connect(actions, options.Err, 2, err_, childEnds[2]);
    if (connected) {
        std::vector<std::string> argv = options.Argv;
        std::vector<char*> argWords = Words(argv);
        std::vector<std::string> environment;
        std::vector<char*> environmentWords;
        char** envp = environ;
        if (options.Environment) {
            environment = *options.Environment;
            environmentWords = Words(environment);
            envp = environmentWords.data();
        }
        pid_t pid = -1;
        const int rc =
            options.SearchPath
                ? posix_spawnp(&pid, argWords[0], &actions, nullptr, argWords.data(), envp)
                : posix_spawn(&pid, argWords[0], &actions, nullptr, argWords.data(), envp);
        if (rc == 0) pid_ = pid;
    }
    posix_spawn_file_actions_destroy(&actions);
    // The parent must drop the child's ends: while it held the writing end of an output pipe,
    // reading that pipe would never come to an end.
    for (int& end : childEnds) CloseFd(end);
    if (!Started()) CloseAll();
}

// The source is left with -1 everywhere, so its destructor neither kills the child nor closes the
// pipes.
Subprocess::Subprocess(Subprocess&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      process_(std::exchange(other.process_, nullptr)),
      in_(std::exchange(other.in_, -1)),
      out_(std::exchange(other.out_, -1)),
      err_(std::exchange(other.err_, -1)) {}

Subprocess::~Subprocess() {
    CloseAll();
    if (Started()) Kill();
}

void Subprocess::CloseAll() {
    CloseFd(in_);
    CloseFd(out_);
    CloseFd(err_);
}

void Subprocess::Kill() {
    if (!Started()) return;
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    // The system may reuse the id once the child is reaped; clearing it keeps a later Kill away
    // from a stranger.
    pid_ = -1;
}

int Subprocess::WaitForExit(long* peakRssKb) {
    if (!Started()) return -1;
    int status = 0;
    rusage usage{};
    const pid_t waited = wait4(pid_, &status, 0, &usage);
    pid_ = -1;
    if (peakRssKb != nullptr && waited > 0) *peakRssKb = usage.ru_maxrss;  // KiB on Linux
    return waited > 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

SubprocessResult Subprocess::Finish(int idleMs) {
    SubprocessResult result;
    CloseFd(in_);
    pollfd streams[2] = {{out_, POLLIN, 0}, {err_, POLLIN, 0}};
    std::string* sinks[2] = {&result.Out, &result.Err};
    int open = (out_ >= 0 ? 1 : 0) + (err_ >= 0 ? 1 : 0);
    bool timedOut = false;
    while (open > 0) {
        if (poll(streams, 2, idleMs) <= 0) {
            timedOut = true;
            break;
        }
        for (int i = 0; i < 2; ++i) {
            if (streams[i].fd < 0 || streams[i].revents == 0) continue;
            char chunk[4096];
            const ssize_t n = read(streams[i].fd, chunk, sizeof chunk);
            if (n > 0) {
                sinks[i]->append(chunk, static_cast<std::size_t>(n));
            } else {
                streams[i].fd = -1;  // poll ignores negative descriptors
                --open;
            }
        }
    }
    CloseAll();
    if (timedOut) {
        Kill();
        return result;
    }
    result.ExitCode = WaitForExit(&result.PeakRssKb);
    return result;
}

bool WaitReadable(int fd, int timeoutMs) {
    // An ended pipe reports a hangup although only POLLIN is asked for, so it counts as readable
    // and the next read returns 0.
    pollfd p{fd, POLLIN, 0};
    return poll(&p, 1, timeoutMs) > 0;
}

SubprocessResult RunSubprocess(const SubprocessOptions& options, int idleMs) {
    Subprocess child(options);
    return child.Finish(idleMs);
}

std::vector<std::string> ParentEnvironment(const std::vector<std::string>& removed,
                                           const std::vector<std::string>& added) {
    std::vector<std::string> environment;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string text(*entry);
        bool drop = false;
        // The "=" protects longer names: removing PATH drops PATH=/bin but keeps PATHS=/x.
        for (const std::string& name : removed) drop = drop || text.rfind(name + "=", 0) == 0;
        if (!drop) environment.push_back(text);
    }
    // Nothing is replaced here: to change a variable, name it in `removed` too, or it appears
    // twice.
    environment.insert(environment.end(), added.begin(), added.end());
    return environment;
}
