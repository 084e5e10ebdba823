#include "cli/CliArguments.h"

#include "cli/CliPlatform.h"

#include "CZelUnlockerCtrl/CommonOptions.h"

#include <charconv>
#include <string>
#include <string_view>

namespace {

// The whole word must be one decimal number that fits 64 bits: "12x" stops at the x and is
// refused, as are a leading space or plus sign and an overflowing number. A minus sign is
// accepted.
std::optional<std::int64_t> ParseLockId(std::string_view text) {
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

// Names match exactly, in lower case and without abbreviations.
std::optional<CliCommand> CommandNamed(std::string_view name) {
    if (name == "locks") return CliCommand::Locks;
    if (name == "logins") return CliCommand::Logins;
    if (name == "remove-locks") return CliCommand::RemoveLocks;
    if (name == "remove-logins") return CliCommand::RemoveLogins;
    if (name == "check-locking") return CliCommand::CheckLocking;
    return std::nullopt;
}

// Removals are the commands that accept records to remove, --older-than and --dry-run.
bool IsRemoval(CliCommand command) {
    return command == CliCommand::RemoveLocks || command == CliCommand::RemoveLogins;
}

// Command-line words are read as text the way stored names are (the locale's
// code set); file names the way Qt and the engine hand them to the system.
UnicodeString WordText(const std::string& word) {
    return ArgumentText(word);
}

// File names the way Qt and the engine hand them to the system.
UnicodeString FileNameText(const std::string& word) {
    return ArgumentFileName(word);
}

CliParseResult Usage(const UnicodeString& error) {
    CliParseResult result;
    result.What = CliParseResult::UsageError;
    result.Error = error;
    return result;
}

}  // namespace

// The result is in days: "90m" gives 90 / 1440 = 0.0625, "12h" gives 0.5 and "2w" gives 14. Zero
// counts such as "0d" are accepted.
std::optional<double> ParseDuration(const std::string& text) {
    // At most nine digits: 999999999 weeks is far beyond any stored time, and
    // no number can overflow on the way.
    if (text.size() < 2 || text.size() > 10) return std::nullopt;
    const std::string_view digits(text.data(), text.size() - 1);
    for (char c : digits) {
        if (c < '0' || c > '9') return std::nullopt;
    }
    // Cannot throw: the text is one to nine plain digits by now, with no sign, point or exponent.
    const double count = std::stod(std::string(digits));
    // The unit is the last character, required and in lower case; "90" fails here because its last
    // digit is no unit.
    switch (text.back()) {
        case 's':
            return count / 86400.0;
        case 'm':
            return count / 1440.0;
        case 'h':
            return count / 24.0;
        case 'd':
            return count;
        case 'w':
            return count * 7.0;
        default:
            return std::nullopt;
    }
}

std::optional<std::chrono::milliseconds> ParseTimeout(const std::string& text) {
    if (text == "0") return std::chrono::milliseconds(0);
    const std::optional<double> days = ParseDuration(text);
    if (!days) return std::nullopt;
    // At most 999999999 weeks, about 6e17 ms: within the 64-bit count.
    return std::chrono::milliseconds(static_cast<std::int64_t>(*days * 86400000.0 + 0.5));
}

CliParseResult ParseArguments(int argc, const char* const* argv) {
    bool help = false;
    bool version = false;
    bool optionsEnded = false;
    std::optional<UnicodeString> firstError;
    std::optional<std::string> olderThan;
    std::optional<std::string> timeout;
    CliRequest request;
    std::vector<std::string> positional;

    for (int i = 1; i < argc; ++i) {
        // The options the window reads too, then the companion's own.
        const TCommonWord common = ScanCommonWord(argc, argv, i, optionsEnded);
        const std::string& word = common.Value;
        if (common.What == TCommonWord::Operand) {
            positional.push_back(word);
        } else if (common.What == TCommonWord::EndOfOptions) {
            optionsEnded = true;
        } else if (common.What == TCommonWord::Help) {
            help = true;
        } else if (common.What == TCommonWord::Version) {
            version = true;
        } else if (common.What == TCommonWord::KeyFile) {
            request.KeyFile = FileNameText(word);
        } else if (common.What == TCommonWord::KeyFileMissing) {
            if (!firstError) firstError = KeyFileMissingText();
        } else if (word == "--json") {
            request.Json = true;
        } else if (word == "--dry-run") {
            request.DryRun = true;
        } else if (word == "--older-than") {
            if (i + 1 < argc) {
                olderThan = argv[++i];
            } else if (!firstError) {
                firstError =
                    QStringLiteral("--older-than needs a DURATION, such as 90m, 12h or 3d");
            }
        } else if (word.starts_with("--older-than=")) {
            olderThan = word.substr(std::string_view("--older-than=").size());
        } else if (word == "--timeout") {
            if (i + 1 < argc) {
                timeout = argv[++i];
            } else if (!firstError) {
                firstError = QStringLiteral("--timeout needs a DURATION, such as 30s or 2m, or 0");
            }
        } else if (word.starts_with("--timeout=")) {
            timeout = word.substr(std::string_view("--timeout=").size());
        } else if (!firstError) {
            firstError = QStringLiteral(
                             "unknown option '%1' (put \"--\" before a name that begins with '-')")
                             .arg(WordText(word));
        }
    }

    if (help) {
        CliParseResult result;
        result.What = CliParseResult::Help;
        return result;
    }
    if (version) {
        CliParseResult result;
        result.What = CliParseResult::Version;
        return result;
    }
    if (firstError) return Usage(*firstError);
    if (positional.empty()) return Usage(QStringLiteral("no command given"));
    const std::optional<CliCommand> command = CommandNamed(positional[0]);
    if (!command) return Usage(QStringLiteral("unknown command '%1'").arg(WordText(positional[0])));
    request.Command = *command;
    if (positional.size() < 2) return Usage(QStringLiteral("DATABASE is missing"));
    request.Database = FileNameText(positional[1]);
    const std::vector<std::string> keys(positional.begin() + 2, positional.end());

    if (timeout) {
        if (request.Command == CliCommand::CheckLocking) {
            return Usage(QStringLiteral("--timeout applies to the listings and removals only"));
        }
        request.TimeoutText = WordText(*timeout);
        request.Timeout = ParseTimeout(*timeout);
        if (!request.Timeout) {
            return Usage(QStringLiteral("invalid DURATION '%1' for --timeout: 0, or a whole number "
                                        "followed by s, m, h, d or w, such as 30s or 2m")
                             .arg(request.TimeoutText));
        }
    }

    if (!IsRemoval(request.Command)) {
        if (!keys.empty()) {
            return Usage(
                QStringLiteral("unexpected argument '%1' after DATABASE").arg(WordText(keys[0])));
        }
        if (olderThan || request.DryRun) {
            return Usage(QStringLiteral(
                "--older-than and --dry-run apply to remove-locks and remove-logins only"));
        }
        if (request.Json && request.Command == CliCommand::CheckLocking) {
            return Usage(QStringLiteral("--json applies to the listings and removals only"));
        }
    } else if (olderThan) {
        if (!keys.empty()) {
            return Usage(
                QStringLiteral("give either --older-than or the records to remove, not both"));
        }
        request.OlderThanText = WordText(*olderThan);
        request.OlderThanDays = ParseDuration(*olderThan);
        if (!request.OlderThanDays) {
            return Usage(
                QStringLiteral("invalid DURATION '%1': a whole number followed by s, m, h, d or w, "
                               "such as 90m, 12h or 3d")
                    .arg(request.OlderThanText));
        }
    } else if (keys.empty()) {
        return Usage(request.Command == CliCommand::RemoveLocks
                         ? QStringLiteral("name at least one lock ID, or give --older-than")
                         : QStringLiteral("name at least one user, or give --older-than"));
    }

    for (const std::string& key : keys) {
        if (request.Command == CliCommand::RemoveLogins) {
            request.UserNames << WordText(key);
            continue;
        }
        const std::optional<std::int64_t> id = ParseLockId(key);
        if (!id)
            return Usage(QStringLiteral("'%1' is no lock ID (a whole number)").arg(WordText(key)));
        request.LockIds.push_back(*id);
    }

    CliParseResult result;
    result.What = CliParseResult::Run;
    result.Request = std::move(request);
    return result;
}
