// Subprocess on Windows: CreateProcessW with anonymous pipes, the parent's
// ends as C runtime descriptors (so callers read and write them as on POSIX);
// Kill is TerminateProcess, an end as abrupt as SIGKILL (no handler runs, open
// files are left as they are).
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <array>
#include <utility>

#include "support/Subprocess.h"

namespace {

// Starts a child process with its standard streams inherited, tied to NUL or piped, and collects
// its output and exit code. The constructor builds the child's handles, command line and
// environment, starts it, then drops its own copies of the child's ends. Finish closes the child's
// input, drains both outputs by polling and ends in WaitForExit or, when nothing arrives for too
// long, Kill. These two release the process handle and reset the members, so the exit code can be
// fetched once. Text is UTF-8 outside and UTF-16 towards the system.
std::wstring Wide(const std::string& utf8) {
    if (utf8.empty()) return std::wstring();
    const int n =
        MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(), n);
    return wide;
}

std::string Narrow(const wchar_t* wide) {
    // With length -1 the count includes the terminator: "ab" gives 3, an empty string 1 and a
    // failed conversion 0, so both of the latter return early.
    const int n = WideCharToMultiByte(CP_UTF8, 0, wide, -1, nullptr, 0, nullptr, nullptr);
    if (n <= 1) return std::string();
    std::string utf8(static_cast<std::size_t>(n - 1), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide, -1, utf8.data(), n, nullptr, nullptr);
    return utf8;
}

// One argument as the C runtime's command-line parser reads it back.
void AppendQuoted(std::wstring& line, const std::wstring& word) {
    if (!line.empty()) line += L' ';
    // An empty word must be quoted too, as "" is the only way to keep it as an argument.
    if (!word.empty() && word.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
        line += word;
        return;
    }
    line += L'"';
    for (std::size_t i = 0;; ++i) {
        // Backslashes are special to the parser only in front of a quote, so each run is counted
        // before it is written. For example x\"y becomes "x\\\"y", while a\b c keeps its single
        // backslash.
        std::size_t backslashes = 0;
        while (i < word.size() && word[i] == L'\\') {
            ++i;
            ++backslashes;
        }
        if (i == word.size()) {
            line.append(backslashes * 2, L'\\');
            break;
        }
        if (word[i] == L'"') {
            line.append(backslashes * 2 + 1, L'\\');
        } else {
            line.append(backslashes, L'\\');
        }
        line += word[i];
    }
    line += L'"';
}

// Resetting to -1 makes a second call harmless, which lets Finish close the input first and
// CloseAll run again later.
void CloseFd(int& fd) {
    if (fd >= 0) _close(fd);
    fd = -1;
}

// The child's handle for stream `how`; for a pipe, `parentEnd` gets the
// parent's end as a descriptor. The child's handle is inheritable, the
// parent's end is not. Null handle: inherit the parent's own.
bool Connect(ChildStream how, bool childReads, HANDLE& childHandle, int& parentEnd) {
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    switch (how) {
        case ChildStream::Inherit:
            return true;
        case ChildStream::Null:
            childHandle = CreateFileW(L"NUL", childReads ? GENERIC_READ : GENERIC_WRITE,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING,
                                      0, nullptr);
            return childHandle != INVALID_HANDLE_VALUE;
        case ChildStream::Pipe: {
            HANDLE readEnd = nullptr;
            HANDLE writeEnd = nullptr;
            if (!CreatePipe(&readEnd, &writeEnd, &inherit, 0)) return false;
            HANDLE parent = childReads ? writeEnd : readEnd;
            childHandle = childReads ? readEnd : writeEnd;
            // CreatePipe made both ends inheritable. If the child inherited the parent's end as
            // well, it would hold its own input open for writing and never read an end of file.
            SetHandleInformation(parent, HANDLE_FLAG_INHERIT, 0);
            // The descriptor takes over the handle, so _close releases both. Binary mode keeps
            // line ends and Ctrl-Z bytes as they are.
            parentEnd = _open_osfhandle(reinterpret_cast<intptr_t>(parent),
                                        (childReads ? _O_WRONLY : _O_RDONLY) | _O_BINARY);
            return parentEnd >= 0;
        }
    }
    return false;
}

// Bytes waiting in the pipe behind `fd`: >0, 0 (none yet), -1 (ended).
long Available(int fd) {
    DWORD bytes = 0;
    const auto handle = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
    // The peek doesn't block, and it fails once the child's end is closed and the pipe is empty;
    // any other failure counts as ended too.
    if (!PeekNamedPipe(handle, nullptr, 0, nullptr, &bytes, nullptr)) return -1;
    return static_cast<long>(bytes);
}

}  // namespace

Subprocess::Subprocess(const SubprocessOptions& options) {
    if (options.Argv.empty()) return;
    std::array<HANDLE, 3> childHandles = {nullptr, nullptr, nullptr};
    const bool connected = Connect(options.In, true, childHandles[0], in_) &&
                           Connect(options.Out, false, childHandles[1], out_) &&
                           Connect(options.Err, false, childHandles[2], err_);
    if (connected) {
        std::wstring commandLine;
        for (const std::string& word : options.Argv) AppendQuoted(commandLine, Wide(word));
        std::wstring environment;
        // Each entry ends in a null and one more closes the block: A=1 and B=2 become
        // A=1\0B=2\0\0. Without the option a null pointer is passed and the child gets the
        // parent's environment.
        if (options.Environment) {
            for (const std::string& entry : *options.Environment) {
                environment += Wide(entry);
                environment += L'\0';
            }
            environment += L'\0';
        }
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdInput = childHandles[0] ? childHandles[0] : GetStdHandle(STD_INPUT_HANDLE);
        startup.hStdOutput = childHandles[1] ? childHandles[1] : GetStdHandle(STD_OUTPUT_HANDLE);
        startup.hStdError = childHandles[2] ? childHandles[2] : GetStdHandle(STD_ERROR_HANDLE);
        PROCESS_INFORMATION started{};
        const std::wstring program = Wide(options.Argv[0]);
        // A few tries: under Wine on a busy machine a start has failed now
        // and then (tests that start and kill hundreds of peers).
        for (int attempt = 0; attempt < 3 && !Started(); ++attempt) {
            if (attempt > 0) Sleep(200);
            // A null program name makes the system take the first word of the command line and
            // search for it. CreateProcessW may write to the command line, hence the mutable
            // buffer. Handle inheritance must be on for the standard handles to reach the child.
            if (CreateProcessW(options.SearchPath ? nullptr : program.c_str(), commandLine.data(),
                               nullptr, nullptr, TRUE, CREATE_UNICODE_ENVIRONMENT,
                               options.Environment ? environment.data() : nullptr, nullptr,
                               &startup, &started)) {
                CloseHandle(started.hThread);
                process_ = started.hProcess;
                pid_ = static_cast<pid_t>(started.dwProcessId);
            }
        }
    }
    // The parent's copies have to go even after a successful start: while it held a write end, the
    // output pipe would never report its end and Finish would keep polling.
    for (HANDLE handle : childHandles) {
        if (handle != nullptr && handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
    }
    if (!Started()) CloseAll();
}

// The source is left with -1 and null, so its destructor neither closes the descriptors nor kills
// the child that now belongs to the new object.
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
    TerminateProcess(process_, 1);
    // TerminateProcess only requests the end; after this wait the process is really gone.
    WaitForSingleObject(process_, INFINITE);
    CloseHandle(process_);
    process_ = nullptr;
    pid_ = -1;
}

int Subprocess::WaitForExit(long*) {
    if (!Started()) return -1;
    WaitForSingleObject(process_, INFINITE);
    DWORD code = 0;
    const bool known = GetExitCodeProcess(process_, &code) != 0;
    CloseHandle(process_);
    process_ = nullptr;
    pid_ = -1;
    // Codes above INT_MAX turn negative: an access violation, 0xC0000005, is returned as
    // -1073741819.
    return known ? static_cast<int>(code) : -1;
}

// Both outputs are served in turn, so a child blocked on a full error pipe can't stall the reading
// of the other. idleMs limits the silence between pieces of output, not the total run time, and a
// negative value means no limit. It covers the reading alone: with no output piped, the loop is
// skipped and WaitForExit waits as long as the child runs.
SubprocessResult Subprocess::Finish(int idleMs) {
    SubprocessResult result;
    CloseFd(in_);
    int streams[2] = {out_, err_};
    std::string* sinks[2] = {&result.Out, &result.Err};
    DWORD idleSince = GetTickCount();
    bool timedOut = false;
    while (streams[0] >= 0 || streams[1] >= 0) {
        bool progressed = false;
        for (int i = 0; i < 2; ++i) {
            if (streams[i] < 0) continue;
            const long available = Available(streams[i]);
            if (available == 0) continue;
            progressed = true;
            char chunk[4096];
            // Bytes are known to be waiting, so _read returns at once with what is there, up to
            // 4096.
            const int n = available < 0 ? 0 : _read(streams[i], chunk, sizeof chunk);
            if (n > 0) {
                sinks[i]->append(chunk, static_cast<std::size_t>(n));
            } else {
                streams[i] = -1;
            }
        }
        if (progressed) {
            idleSince = GetTickCount();
        } else if (idleMs >= 0 && GetTickCount() - idleSince > static_cast<DWORD>(idleMs)) {
            timedOut = true;
            break;
        } else {
            Sleep(1);
        }
    }
    CloseAll();
    // Output read before the timeout is kept, and ExitCode stays as SubprocessResult initialises
    // it.
    if (timedOut) {
        Kill();
        return result;
    }
    result.ExitCode = WaitForExit();
    return result;
}

bool WaitReadable(int fd, int timeoutMs) {
    const DWORD start = GetTickCount();
    for (;;) {
        // An ended pipe counts as readable, so the caller's next read returns at once instead of
        // waiting for data that can't come.
        if (Available(fd) != 0) return true;
        if (GetTickCount() - start > static_cast<DWORD>(timeoutMs)) return false;
        Sleep(1);
    }
}

SubprocessResult RunSubprocess(const SubprocessOptions& options, int idleMs) {
    Subprocess child(options);
    return child.Finish(idleMs);
}

std::vector<std::string> ParentEnvironment(const std::vector<std::string>& removed,
                                           const std::vector<std::string>& added) {
    std::vector<std::string> environment;
    wchar_t* block = GetEnvironmentStringsW();
    // The block is a row of null-terminated entries closed by an empty one, so each step skips the
    // text and its terminator.
    for (const wchar_t* entry = block; entry != nullptr && *entry != L'\0';
         entry += wcslen(entry) + 1) {
        const std::string text = Narrow(entry);
        if (text.empty() || text[0] == '=') continue;  // the per-drive folders
        bool drop = false;
        // The "=" keeps longer names apart: removing PATH leaves PATHEXT=... in place.
        for (const std::string& name : removed) drop = drop || text.rfind(name + "=", 0) == 0;
        if (!drop) environment.push_back(text);
    }
    if (block != nullptr) FreeEnvironmentStringsW(block);
    // Added entries aren't compared with those kept; to replace a variable, name it in `removed`
    // as well.
    environment.insert(environment.end(), added.begin(), added.end());
    return environment;
}
