// POSIX: advisory locks belong to the process (and the engine shares one
// lock per file among the connections of a process), so the probe is a
// second process, forked before this one opens anything so it shares no
// engine state with it, and asked through two pipes.
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "cli/LockProbe.h"

const char* const LockProbe::kWho = "a second process";

namespace {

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
    WriteAll(answer, ProbeWriteLock(path) + "\n");
    _exit(0);
}

void CloseFd(int& fd) {
    if (fd >= 0) close(fd);
    fd = -1;
}

}  // namespace

// The forked process and its two pipes; SIGPIPE ignored meanwhile, so that a
// second process that died does not end this one when it is told to go.
struct LockProbe::State {
    pid_t Pid = -1;
    int Go = -1;
    int Answer = -1;
    struct sigaction SavedPipe {};

    State() {
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        sigaction(SIGPIPE, &ignore, &SavedPipe);
    }
    ~State() {
        CloseFd(Go);
        CloseFd(Answer);
        if (Pid > 0) {
            kill(Pid, SIGKILL);
            waitpid(Pid, nullptr, 0);
        }
        sigaction(SIGPIPE, &SavedPipe, nullptr);
    }
    State(const State&) = delete;
    State& operator=(const State&) = delete;
};

LockProbe::LockProbe() : state_(std::make_unique<State>()) {}
LockProbe::~LockProbe() = default;

bool LockProbe::Start(const std::string& path) {
    int go[2];
    int answer[2];
    if (pipe(go) != 0) return false;
    if (pipe(answer) != 0) {
        close(go[0]);
        close(go[1]);
        return false;
    }
    std::fflush(nullptr);  // nothing buffered is written twice
    state_->Pid = fork();
    if (state_->Pid == 0) {
        close(go[1]);
        close(answer[0]);
        RunSecondProcess(path, go[0], answer[1]);
    }
    close(go[0]);
    close(answer[1]);
    state_->Go = go[1];
    state_->Answer = answer[0];
    if (state_->Pid < 0) {
        const int error = errno;
        CloseFd(state_->Go);
        CloseFd(state_->Answer);
        errno = error;
        return false;
    }
    return true;
}

std::string LockProbe::Ask(int seconds) {
    WriteAll(state_->Go, "g");
    std::string line;
    pollfd watch{state_->Answer, POLLIN, 0};
    while (line.find('\n') == std::string::npos) {
        const int ready = poll(&watch, 1, seconds * 1000);
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return std::string();
        char buffer[256];
        const ssize_t n = read(state_->Answer, buffer, sizeof buffer);
        if (n <= 0) return std::string();
        line.append(buffer, static_cast<std::size_t>(n));
    }
    return line.substr(0, line.find('\n'));
}
