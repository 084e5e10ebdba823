/*
 * Three thin entry points funnel into one helper, which builds the command line and environment,
 * starts the child, feeds it any input and then collects its output, exit code, time and memory.
 * Failing to start throws, while a child that starts and then fails is reported in the result.
 * Windows line ends are folded to plain newlines in the captured text, but its code page is left
 * alone, so expected non-ASCII text has to pass through the last function.
 */
#include "CliProcess.h"

#include <chrono>
#include <stdexcept>

#if defined(_WIN32)
#include <io.h>
#else
#include <unistd.h>
#endif

#if defined(_WIN32)
#include <windows.h>
#endif

#include "support/Subprocess.h"

namespace {

// Runs the program, after `prefix` when not empty (see RunCliThrough);
// `input`, when given, is written to its standard input.
CliResult Run(const std::vector<std::string>& prefix, const std::vector<std::string>& args,
              const std::string& locale, const std::string& locpath, const std::string* input) {
    SubprocessOptions options;
    options.Argv = prefix;
    // Only a prefix is looked up on PATH: {"setpriv", "--"} with {"locks", "a.db"} runs setpriv,
    // --, the program, locks, a.db.
    options.SearchPath = !prefix.empty();
    options.Argv.push_back(ZEL_UNLOCKER_CLI);
    options.Argv.insert(options.Argv.end(), args.begin(), args.end());
    std::vector<std::string> added = {"LC_ALL=" + locale};
    if (!locpath.empty()) added.push_back("LOCPATH=" + locpath);
    options.Environment = ParentEnvironment({"LC_ALL", "LOCPATH"}, added);
    // The pointer decides, not the length: an empty input still gets a pipe.
    options.In = input != nullptr ? ChildStream::Pipe : ChildStream::Null;
    options.Out = ChildStream::Pipe;
    options.Err = ChildStream::Pipe;
    const auto start = std::chrono::steady_clock::now();
    Subprocess child(options);
    if (!child.Started()) throw std::runtime_error(std::string("cannot start ") + ZEL_UNLOCKER_CLI);
    if (input != nullptr) {
        std::size_t written = 0;
        while (written < input->size()) {
            // A pipe may take only part of the data, so each round goes on from the bytes already
            // written.
            const auto n = write(child.In(), input->data() + written, input->size() - written);
            if (n <= 0) break;
            written += static_cast<std::size_t>(n);
        }
    }
    SubprocessResult finished = child.Finish(60000);
    CliResult result;
    result.Seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    result.PeakRssKb = finished.PeakRssKb;
    result.ExitCode = finished.ExitCode;
    result.Out = std::move(finished.Out);
    result.Err = std::move(finished.Err);
#if defined(_WIN32)
    // Text goes out with Windows' line ends; the cases compare lines.
    for (std::string* text : {&result.Out, &result.Err}) {
        std::string lines;
        for (std::size_t i = 0; i < text->size(); ++i) {
            // Only a CR directly before an LF goes: "a\r\r\nb" becomes "a\r\nb", and a lone or
            // final CR stays.
            if ((*text)[i] == '\r' && i + 1 < text->size() && (*text)[i + 1] == '\n') continue;
            lines += (*text)[i];
        }
        *text = std::move(lines);
    }
#endif
    return result;
}

}  // namespace

CliResult RunCli(const std::vector<std::string>& args, const std::string& locale,
                 const std::string& locpath) {
    return Run({}, args, locale, locpath, nullptr);
}

CliResult RunCliWithInput(const std::vector<std::string>& args, const std::string& input) {
    return Run({}, args, "C.UTF-8", "", &input);
}

CliResult RunCliThrough(const std::vector<std::string>& prefix,
                        const std::vector<std::string>& args) {
    return Run(prefix, args, "C.UTF-8", "", nullptr);
}

std::string AsWritten(const std::string& utf8) {
#if defined(_WIN32)
    // The first call only measures. The length is passed explicitly, so no terminating zero is
    // counted or ends up in the result.
    const int wideLength =
        MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(wideLength), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(),
                        wideLength);
    // Without this flag Windows may substitute a similar-looking character instead of the default
    // one.
    const int length = WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide.data(), wideLength,
                                           nullptr, 0, nullptr, nullptr);
    std::string bytes(static_cast<std::size_t>(length), '\0');
    WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide.data(), wideLength, bytes.data(), length,
                        nullptr, nullptr);
    return bytes;
#else
    return utf8;
#endif
}
