#include "cli/CliRunner.h"

#include <QDateTime>
#include <QFileInfo>

#include <algorithm>
#include <cstdio>
#include <memory>

#include "CZelUnlockerCtrl/KeyFile.h"
#include "cli/LocaleText.h"
#include "cli/LockCheck.h"
#include "cli/RecordKinds.h"
#include "vcl/Dialogs.h"

namespace {

template <typename Kind>
void PrintRecords(const CliRequest& request, const typename Kind::List& records,
                  const UnicodeString& title) {
    std::vector<RecordRow> rows;
    rows.reserve(records.size());
    for (const auto& record : records) rows.push_back(Kind::RowOf(record));
    if (request.Json) {
        const std::string json = JsonArray(Kind::kColumns, rows);
        std::fwrite(json.data(), 1, json.size(), stdout);
        return;
    }
    if (!title.isEmpty()) WriteLine(stdout, title);
    if (rows.empty() && !title.isEmpty()) return;
    for (const UnicodeString& line : TableLines(Kind::kColumns, rows)) WriteLine(stdout, line);
}

template <typename Kind>
UnicodeString RemovalTitle(const CliRequest& request, std::size_t count) {
    if (count == 0) {
        return QStringLiteral("No %1 is older than %2; nothing was removed.")
            .arg(Kind::kOne, request.OlderThanText);
    }
    const QString noun = QString::fromLatin1(count == 1 ? Kind::kOne : Kind::kMany);
    if (request.DryRun) {
        return QStringLiteral("Would remove %1 %2 (dry run, nothing was changed):")
            .arg(count)
            .arg(noun);
    }
    return QStringLiteral("Removed %1 %2:").arg(count).arg(noun);
}

template <typename Kind>
int ListRecords(CZelUnlockerCtrl& ctrl, const CliRequest& request) {
    typename Kind::List records;
    if (!Kind::Load(ctrl, records)) return kExitFailure;  // the controller has said why
    PrintRecords<Kind>(request, records, UnicodeString());
    return kExitSuccess;
}

// The records a removal takes. By age: exactly the listed records older than
// the duration, each deleted as the very row it was read from, so a newer row
// that shares its key stays. By key: every listed record with a key the request
// names, each of which must be listed (else the missing ones are reported and
// the answer is false); every row with such a key goes.
template <typename Kind>
bool SelectRecords(const CliRequest& request, const typename Kind::List& listed,
                   typename Kind::List& chosen) {
    if (request.OlderThanDays) {
        const double cutoff = LocalNow().Val - *request.OlderThanDays;
        for (const auto& record : listed) {
            if (Kind::TimeOf(record).Val < cutoff) chosen.push_back(record);
        }
        return true;
    }
    bool allListed = true;
    for (const auto& key : Kind::Keys(request)) {
        const bool listedKey = std::any_of(listed.begin(), listed.end(), [&](const auto& record) {
            return Kind::KeyOf(record) == key;
        });
        if (!listedKey) {
            PrintError(Kind::NoSuchKey(key));
            allListed = false;
        }
    }
    if (!allListed) {
        PrintError(QStringLiteral("nothing was removed"));
        return false;
    }
    const auto& keys = Kind::Keys(request);
    for (const auto& record : listed) {
        if (std::find(keys.begin(), keys.end(), Kind::KeyOf(record)) != keys.end()) {
            chosen.push_back(record);
        }
    }
    return true;
}

// Reads the list again, as the window does after a removal. A removed record
// that is listed again (the same row, or for a removal by key a row with the
// same key) was made again meanwhile, by another workstation or a trigger.
// Those records are taken out of `chosen` and reported; the answer is false
// when there was one, or when the list cannot be read (the controller has then
// said why).
template <typename Kind>
bool ConfirmRemoved(CZelUnlockerCtrl& ctrl, bool byRow, typename Kind::List& chosen) {
    typename Kind::List after;
    if (!Kind::Load(ctrl, after)) return false;
    auto same = [byRow](const auto& a, const auto& b) {
        return byRow ? SameStoredRow(a, b) : Kind::SameKey(a, b);
    };
    typename Kind::List kept;
    for (const auto& record : after) {
        const bool wasChosen = std::any_of(chosen.begin(), chosen.end(),
                                           [&](const auto& gone) { return same(gone, record); });
        const bool reported =
            std::any_of(kept.begin(), kept.end(), [&](const auto& k) { return same(k, record); });
        if (wasChosen && !reported) {
            PrintError(Kind::StillListed(Kind::KeyOf(record)));
            kept.push_back(record);
        }
    }
    chosen.remove_if([&](const auto& record) {
        return std::any_of(kept.begin(), kept.end(),
                           [&](const auto& k) { return same(k, record); });
    });
    return kept.empty();
}

template <typename Kind>
int RemoveRecords(CZelUnlockerCtrl& ctrl, const CliRequest& request) {
    typename Kind::List listed;
    if (!Kind::Load(ctrl, listed)) return kExitFailure;
    typename Kind::List chosen;
    if (!SelectRecords<Kind>(request, listed, chosen)) return kExitFailure;
    if (request.DryRun || chosen.empty()) {
        PrintRecords<Kind>(request, chosen, RemovalTitle<Kind>(request, chosen.size()));
        return kExitSuccess;
    }
    const bool byRow = request.OlderThanDays.has_value();
    const bool removed = byRow ? Kind::RemoveRows(ctrl, chosen) : Kind::RemoveByKey(ctrl, chosen);
    if (!removed) {
        ShowMessage(QString::fromLatin1(Kind::kRemoveFailed));
        return kExitFailure;
    }
    const bool confirmed = ConfirmRemoved<Kind>(ctrl, byRow, chosen);
    if (!chosen.empty() || request.Json) {
        PrintRecords<Kind>(request, chosen, RemovalTitle<Kind>(request, chosen.size()));
    }
    return confirmed ? kExitSuccess : kExitFailure;
}

int RunCommand(CZelUnlockerCtrl& ctrl, const CliRequest& request) {
    switch (request.Command) {
        case CliCommand::Locks:
            return ListRecords<LockKind>(ctrl, request);
        case CliCommand::Logins:
            return ListRecords<LoginKind>(ctrl, request);
        case CliCommand::RemoveLocks:
            return RemoveRecords<LockKind>(ctrl, request);
        case CliCommand::RemoveLogins:
            return RemoveRecords<LoginKind>(ctrl, request);
        case CliCommand::CheckLocking:
            break;  // answered without a controller
    }
    return kExitFailure;
}

}  // namespace

void PrintError(const UnicodeString& text) {
    WriteLine(stderr, QStringLiteral("zel-unlocker-cli: ") + text);
    std::fflush(stderr);
}

TDateTime LocalNow() {
    const QDateTime now = QDateTime::currentDateTime();
    return static_cast<double>(QDate(1899, 12, 30).daysTo(now.date())) +
           now.time().msecsSinceStartOfDay() / 86400000.0;
}

int RunRequest(const CliRequest& request) {
    if (!FileExists(request.Database)) {
        PrintError(
            QFileInfo(request.Database).isDir()
                ? QStringLiteral("'%1' is a folder, not a database file").arg(request.Database)
                : QStringLiteral("no database file at '%1' (none was created)")
                      .arg(request.Database));
        return kExitFailure;
    }
    // A question about the file system, not the records: no controller.
    if (request.Command == CliCommand::CheckLocking) return CheckLocking(request.Database);
    std::unique_ptr<CSecretBytes> key;
    if (request.KeyFile) {
        UnicodeString error;
        UnicodeString warning;
        key = ReadKeyFile(*request.KeyFile, error, warning);
        if (!key) {
            PrintError(error);
            return kExitFailure;
        }
        if (!warning.isEmpty()) PrintError(QStringLiteral("warning: %1").arg(warning));
    }
    std::unique_ptr<CZelUnlockerCtrl> ctrl;
    try {
        ctrl =
            key ? std::make_unique<CZelUnlockerCtrl>(request.Database, key->Data(), key->Length())
                : std::make_unique<CZelUnlockerCtrl>(request.Database);
    } catch (const Exception& error) {
        ShowMessage(error.Message);
        return kExitFailure;
    }
    const int status = RunCommand(*ctrl, request);
    // After the controller's message, what to do about a database that its
    // key, or the lack of one, kept closed.
    if (status != kExitSuccess && !ctrl->IsReadable()) {
        if (request.KeyFile) {
            const UnicodeString note = KeyLineEndNote(*key);
            PrintError(QStringLiteral("the key in '%1' does not open this database%2")
                           .arg(*request.KeyFile, note.isEmpty() ? QString() : "; " + note));
        } else if (CZelUnlockerCtrl::NeedsKey(request.Database)) {
            PrintError(
                QStringLiteral("the database is encrypted: give its key with --key-file FILE"));
        }
    }
    return status;
}
