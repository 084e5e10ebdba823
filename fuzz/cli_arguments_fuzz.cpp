// Fuzz target: the command line of zel-unlocker-cli (cli/CliArguments.h).
// The input is the argument words, separated by zero bytes (at most 64
// words). Reading a command line never touches a file and never throws; its
// outcome is one of the four, with a reason for a usage error and a request
// that is complete for a run; a duration is read exactly when it is a whole
// number of at most nine digits followed by s, m, h, d or w.
#include <cmath>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "cli/CliArguments.h"

namespace {

constexpr size_t kMaxWords = 64;

std::vector<std::string> WordsOf(const uint8_t* data, size_t size) {
    std::vector<std::string> words(1);
    for (size_t i = 0; i < size; ++i) {
        if (data[i] != 0) {
            words.back() += static_cast<char>(data[i]);
        } else if (words.size() < kMaxWords) {
            words.emplace_back();
        } else {
            break;
        }
    }
    return words;
}

bool IsDuration(const std::string& word) {
    if (word.size() < 2 || word.size() > 10) return false;
    for (size_t i = 0; i + 1 < word.size(); ++i) {
        if (word[i] < '0' || word[i] > '9') return false;
    }
    return std::string("smhdw").find(word.back()) != std::string::npos;
}

void CheckDuration(const std::string& word) {
    const std::optional<double> days = ParseDuration(word);
    FUZZ_CHECK(days.has_value() == IsDuration(word));
    if (days) FUZZ_CHECK(std::isfinite(*days) && *days >= 0);
}

void CheckRequest(const CliRequest& request) {
    const bool removal =
        request.Command == CliCommand::RemoveLocks || request.Command == CliCommand::RemoveLogins;
    if (!removal) {
        FUZZ_CHECK(request.LockIds.empty() && request.UserNames.isEmpty());
        FUZZ_CHECK(!request.DryRun && !request.OlderThanDays);
        return;
    }
    const size_t keys = request.Command == CliCommand::RemoveLocks
                            ? request.LockIds.size()
                            : static_cast<size_t>(request.UserNames.size());
    // Either by age or by the records named, never both, never neither.
    FUZZ_CHECK((keys > 0) != request.OlderThanDays.has_value());
    if (request.Command == CliCommand::RemoveLocks) FUZZ_CHECK(request.UserNames.isEmpty());
    if (request.Command == CliCommand::RemoveLogins) FUZZ_CHECK(request.LockIds.empty());
    if (request.OlderThanDays) {
        FUZZ_CHECK(std::isfinite(*request.OlderThanDays) && *request.OlderThanDays >= 0);
        FUZZ_CHECK(!request.OlderThanText.isEmpty());
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    InitAnsiCodeSet();
    FUZZ_CHECK(!HelpText().isEmpty());
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::vector<std::string> words = WordsOf(data, size);
    std::vector<const char*> argv{"zel-unlocker-cli"};
    for (const std::string& word : words) argv.push_back(word.c_str());
    argv.push_back(nullptr);

    const CliParseResult result = ParseArguments(static_cast<int>(argv.size() - 1), argv.data());
    switch (result.What) {
        case CliParseResult::Run:
            CheckRequest(result.Request);
            break;
        case CliParseResult::UsageError:
            FUZZ_CHECK(!result.Error.isEmpty());
            break;
        case CliParseResult::Help:
        case CliParseResult::Version:
            break;
        default:
            zelfuzz::CheckFailed("an outcome outside the four", __FILE__, __LINE__);
    }
    for (const std::string& word : words) CheckDuration(word);
    return 0;
}
