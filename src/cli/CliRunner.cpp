#include "cli/CliRunner.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QSet>

#include <cstdio>
#include <memory>
#include <unordered_map>

#include "CZelUnlockerCtrl/KeyFile.h"
#include "cli/CliWaitWatcher.h"
#include "cli/LocaleText.h"
#include "cli/LockCheck.h"
#include "cli/RecordKinds.h"
#include "vcl/Dialogs.h"

namespace {

// The records at hand (a removal's) as a table under `title`, or as JSON.
template <typename Kind>
void PrintRecords(const CliRequest& request, const typename Kind::List& records,
                  const UnicodeString& title) {
    if (request.Json) {
        JsonArrayWriter json(Kind::kColumns, stdout);
        for (const auto& record : records) json.Add(Kind::RowOf(record));
        json.Finish();
        return;
    }
    if (!title.isEmpty()) WriteLine(stdout, title);
    if (records.empty() && !title.isEmpty()) return;
    TableLayout table(Kind::kColumns);
    for (const auto& record : records) table.Measure(Kind::TextRowOf(record));
    WriteLine(stdout, table.Header());
    for (const auto& record : records) WriteLine(stdout, table.Line(Kind::TextRowOf(record)));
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

// A listing keeps no record: JSON goes out as the rows come; the table needs
// its column widths first, so it reads the rows twice, in one read
// transaction, which shows both passes the same rows.
template <typename Kind>
int ListRecords(CZelUnlockerCtrl& ctrl, const CliRequest& request) {
    using Record = typename Kind::Record;
    if (request.Json) {
        JsonArrayWriter json(Kind::kColumns, stdout);
        const bool listed = Kind::Visit(ctrl, [&json](const Record& record) {
            json.Add(Kind::RowOf(record));
            return true;
        });
        if (!listed) return kExitFailure;  // the controller has said why
        json.Finish();
        return kExitSuccess;
    }
    TableLayout table(Kind::kColumns);
    const bool listed = ctrl.ReadConsistently([&] {
        if (!Kind::Visit(ctrl, [&table](const Record& record) {
                table.Measure(Kind::TextRowOf(record));
                return true;
            })) {
            return false;
        }
        WriteLine(stdout, table.Header());
        return Kind::Visit(ctrl, [&table](const Record& record) {
            WriteLine(stdout, table.Line(Kind::TextRowOf(record)));
            return true;
        });
    });
    return listed ? kExitSuccess : kExitFailure;
}

// The records of a list, found again by identity in constant time: for a
// removal by row the row's stored values (SameStoredRow, so that a row made
// again with the same values under a new row ID is found too), for a removal
// by key the key (SameKey). Holds one record of each identity, by address:
// the lists must outlive it unchanged.
template <typename Kind>
class RecordIndex {
  public:
    using Record = typename Kind::Record;
    explicit RecordIndex(bool byRow) : byRow_(byRow) {}
    void Add(const Record& record) {
        if (!Contains(record)) records_.emplace(HashOf(record), &record);
    }
    [[nodiscard]] bool Contains(const Record& record) const {
        const auto [first, last] = records_.equal_range(HashOf(record));
        for (auto it = first; it != last; ++it) {
            if (byRow_ ? SameStoredRow(*it->second, record) : Kind::SameKey(*it->second, record)) {
                return true;
            }
        }
        return false;
    }

  private:
    [[nodiscard]] std::size_t HashOf(const Record& record) const {
        return byRow_ ? StoredRowHash(record) : Kind::KeyHash(record);
    }
    bool byRow_;
    std::unordered_multimap<std::size_t, const Record*> records_;
};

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
    using Key = typename Kind::Key;
    QSet<Key> listedKeys;
    for (const auto& record : listed) listedKeys.insert(Kind::KeyOf(record));
    bool allListed = true;
    for (const auto& key : Kind::Keys(request)) {
        if (!listedKeys.contains(key)) {
            PrintError(Kind::NoSuchKey(key));
            allListed = false;
        }
    }
    if (!allListed) {
        PrintError(QStringLiteral("nothing was removed"));
        return false;
    }
    const auto& keys = Kind::Keys(request);
    const QSet<Key> named(keys.begin(), keys.end());
    for (const auto& record : listed) {
        if (named.contains(Kind::KeyOf(record))) chosen.push_back(record);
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
    RecordIndex<Kind> gone(byRow);
    for (const auto& record : chosen) gone.Add(record);
    RecordIndex<Kind> kept(byRow);
    bool anyKept = false;
    for (const auto& record : after) {
        if (!gone.Contains(record) || kept.Contains(record)) continue;
        PrintError(Kind::StillListed(Kind::KeyOf(record)));
        kept.Add(record);
        anyKept = true;
    }
    chosen.remove_if([&kept](const auto& record) { return kept.Contains(record); });
    return !anyKept;
}

// The specified message of a failed removal, then the reason.
template <typename Kind>
void ReportRemovalFailure(const UnicodeString& reason) {
    ShowMessage(QString::fromLatin1(Kind::kRemoveFailed));
    if (!reason.isEmpty()) PrintError(reason);
}

template <typename Kind>
int RemoveRecords(CZelUnlockerCtrl& ctrl, const CliRequest& request) {
    // A file this user cannot write: no removal can succeed, so none starts.
    UnicodeString readOnly;
    if (!request.DryRun && ctrl.IsReadOnly(readOnly)) {
        ReportRemovalFailure<Kind>(readOnly);
        return kExitFailure;
    }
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
        ReportRemovalFailure<Kind>(ctrl.LastFailureReason());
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

namespace {

// True when the file at `path` can be read and cannot be an encrypted
// database (plain, or no database at all): a key would not be used.
bool CannotBeEncrypted(const UnicodeString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) && !CZelUnlockerCtrl::NeedsKey(path);
}

// After the messages of a failed command, what to do about it: for a lock
// that another program held, or a --timeout that ran out, and for a database
// that its key, or the lack of one, kept closed.
void ExplainFailure(CZelUnlockerCtrl& ctrl, const CliWaitWatcher& watcher,
                    const CliRequest& request, const CSecretBytes* key) {
    const auto lockAdvice = [&request] {
        PrintError(QStringLiteral("another program holds a lock on '%1': run 'zel-unlocker-cli "
                                  "check-locking %1', or find the workstation that holds the "
                                  "file, then try again")
                       .arg(request.Database));
    };
    const auto lockFailure = [&] {
        return watcher.GaveUp() == CliWaitWatcher::TGaveUp::LockWait ||
               (ctrl.LastFailureCode() & 0xff) == SQLITE_BUSY;
    };
    if (watcher.GaveUp() == CliWaitWatcher::TGaveUp::Statement) {
        PrintError(QStringLiteral("gave up after the --timeout of %1: a statement was still "
                                  "running")
                       .arg(request.TimeoutText));
        return;
    }
    if (lockFailure()) {
        lockAdvice();
        return;
    }
    if (ctrl.IsReadable()) return;
    if (lockFailure()) {
        lockAdvice();
    } else if (key != nullptr) {
        const UnicodeString note = KeyLineEndNote(*key);
        PrintError(QStringLiteral("the key in '%1' does not open this database%2")
                       .arg(*request.KeyFile, note.isEmpty() ? QString() : "; " + note));
    } else if (CZelUnlockerCtrl::NeedsKey(request.Database)) {
        PrintError(QStringLiteral("the database is encrypted: give its key with --key-file FILE"));
    }
}

}  // namespace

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
        // A script may pass the key wherever it runs: a plain database opens
        // as without one.
        if (CannotBeEncrypted(request.Database)) {
            PrintError(QStringLiteral("'%1' is not encrypted: the key in '%2' was not used")
                           .arg(request.Database, *request.KeyFile));
            key.reset();
        }
    }
    // Before the controller, which already reads while it opens the file.
    CliWaitWatcher watcher(request.Database, request.Timeout);
    std::unique_ptr<CZelUnlockerCtrl> ctrl;
    try {
        ctrl = std::make_unique<CZelUnlockerCtrl>(request.Database, key ? key->Data() : nullptr,
                                                  key ? key->Length() : 0, &watcher);
    } catch (const EDatabaseOpenFailed& error) {
        ShowMessage(error.Message);
        if (!error.Reason.isEmpty()) PrintError(error.Reason);
        return kExitFailure;
    } catch (const Exception& error) {
        ShowMessage(error.Message);
        return kExitFailure;
    }
    const int status = RunCommand(*ctrl, request);
    if (status != kExitSuccess) ExplainFailure(*ctrl, watcher, request, key.get());
    return status;
}
