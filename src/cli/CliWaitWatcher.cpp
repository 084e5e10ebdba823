#include "cli/CliWaitWatcher.h"

#include "cli/CliRunner.h"

using std::chrono::milliseconds;

namespace {

// The whole lock-wait budget of a command without --timeout.
constexpr milliseconds kLockBudget{CZelDatabase_SQLite::kBusyRetries};

}  // namespace

CliWaitWatcher::CliWaitWatcher(const UnicodeString& database,
                               std::optional<std::chrono::milliseconds> timeout)
    : database_(database), timeout_(timeout), start_(TClock::now()) {}

milliseconds CliWaitWatcher::Elapsed() const {
    return std::chrono::duration_cast<milliseconds>(TClock::now() - start_);
}

milliseconds CliWaitWatcher::LeftAtWaitStart() const {
    const milliseconds left =
        timeout_ ? *timeout_ - elapsedAtWaitStart_ : kLockBudget - lockedBefore_;
    return left > milliseconds(0) ? left : milliseconds(0);
}

bool CliWaitWatcher::LockWaitOver() const {
    if (timeout_) return Elapsed() >= *timeout_;
    return lockedBefore_ + lockedNow_ >= kLockBudget;
}

bool CliWaitWatcher::Waiting(TWait wait, milliseconds waited) {
    if (wait == TWait::Running) {
        // Without --timeout, and with 0 (which is about locks), a statement
        // runs within the controller's own bound.
        if (!timeout_ || *timeout_ == milliseconds(0) || Elapsed() < *timeout_) return true;
        gaveUp_ = TGaveUp::Statement;
        return false;
    }
    // A wait's first retry reports 0 ms, and every later one at least the
    // 1 ms its predecessor slept: 0 marks a new wait.
    if (waited == milliseconds(0) || waited < lockedNow_) {
        lockedBefore_ += lockedNow_;
        elapsedAtWaitStart_ = Elapsed();
        announced_ = false;
    }
    lockedNow_ = waited;
    if (LockWaitOver()) {
        gaveUp_ = TGaveUp::LockWait;
        return false;
    }
    if (!announced_ && waited >= kAnnounceAfter) {
        announced_ = true;
        const auto seconds = (LeftAtWaitStart().count() + 500) / 1000;
        PrintError(QStringLiteral("waiting for '%1': another program holds a lock on it (giving up "
                                  "after %2 s)")
                       .arg(database_)
                       .arg(seconds));
    }
    return true;
}
