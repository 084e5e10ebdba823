// Starts another program for a test or a benchmark, connects its standard
// streams, and collects what it printed and how it ended: the one launcher of
// the tests and benchmarks. Not thread-safe. POSIX (Subprocess.cpp) and Windows
// (SubprocessWindows.cpp, where Kill is TerminateProcess).
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

// Where one of the child's standard streams goes.
enum class ChildStream {
    Inherit,  // the parent's own
    Null,     // /dev/null
    Pipe,     // a pipe whose other end the parent holds
};

struct SubprocessOptions {
    std::vector<std::string> Argv;  // Argv[0] names the program: a path, or with
                                    // SearchPath a name looked up on PATH
    bool SearchPath = false;
    // The child's whole environment; none: the parent's.
    std::optional<std::vector<std::string>> Environment;
    ChildStream In = ChildStream::Inherit;
    ChildStream Out = ChildStream::Inherit;
    ChildStream Err = ChildStream::Inherit;
};

struct SubprocessResult {
    int ExitCode = -1;  // -1 when it did not start or end normally (signal, timeout)
    // The child's peak resident memory in KiB (POSIX; -1: not known), as the
    // system counts it: at least the launcher's own at the start, since the
    // child began in the launcher's address space. An upper bound, then.
    long PeakRssKb = -1;
    std::string Out;  // standard output when piped, bytes as written
    std::string Err;  // standard error when piped, bytes as written
};

class Subprocess {
  public:
    // Starts the program. Started() tells whether it runs: a pipe that cannot
    // be made or a program that cannot be started leave it false.
    explicit Subprocess(const SubprocessOptions& options);
    // Kills a child that still runs and waits for it; closes the pipes.
    ~Subprocess();
    Subprocess(const Subprocess&) = delete;
    Subprocess& operator=(const Subprocess&) = delete;
    Subprocess(Subprocess&& other) noexcept;
    Subprocess& operator=(Subprocess&&) = delete;

    bool Started() const { return pid_ > 0; }
    // The parent's ends of the piped streams; -1 for a stream not piped.
    int In() const { return in_; }
    int Out() const { return out_; }

    // Closes the child's standard input, reads the piped output streams until
    // both end, then waits for the child. With `idleMs` >= 0, a child that
    // prints nothing for that long is killed and answers -1.
    SubprocessResult Finish(int idleMs = -1);
    // Ends the child at once (SIGKILL) and waits for it.
    void Kill();

  private:
    void CloseAll();
    int WaitForExit(long* peakRssKb = nullptr);

    pid_t pid_ = -1;
    void* process_ = nullptr;  // Windows: the process handle
    int in_ = -1;
    int out_ = -1;
    int err_ = -1;
};

// Waits until `fd` (a pipe's reading end) has bytes or has ended: true, or
// false after `timeoutMs`.
bool WaitReadable(int fd, int timeoutMs);

// Runs the program to its end: Subprocess(options).Finish(idleMs).
SubprocessResult RunSubprocess(const SubprocessOptions& options, int idleMs = -1);

// The parent's environment without the variables named in `removed`, followed
// by the entries ("NAME=value") of `added`.
std::vector<std::string> ParentEnvironment(const std::vector<std::string>& removed = {},
                                           const std::vector<std::string>& added = {});
