// How zel-unlocker-cli waits for other programs. A cron job must end, and a
// user at a terminal must learn why nothing happens: after about a second of
// waiting for a lock that another program holds, one line on standard error
// says so (once per wait), and the whole command is bounded: by --timeout,
// which ends lock waits and long statements alike once the command has run
// that long, or else by one wait of the database layer (kBusyRetries ms) for
// all its lock waits together.
#pragma once

#include <chrono>
#include <optional>

#include "Zeldatabase/Zeldatabase.h"

class CliWaitWatcher : public CaZelWaitWatcher {
  public:
    // The command's time runs from here. `database` is the path as given, for
    // the waiting line. `timeout`: the bound of the whole command; 0 gives up
    // every lock wait at once (statements then run as long as the controller's
    // bound lets them); none: the lock waits add up to at most one wait of the
    // layer, and statements are not timed.
    CliWaitWatcher(const UnicodeString& database, std::optional<std::chrono::milliseconds> timeout);

    bool Waiting(TWait wait, std::chrono::milliseconds waited) override;

    // What the watcher ended, if anything: the last wait it gave up.
    enum class TGaveUp { Nothing, LockWait, Statement };
    [[nodiscard]] TGaveUp GaveUp() const { return gaveUp_; }

    // After about this long a lock wait is announced.
    static constexpr std::chrono::milliseconds kAnnounceAfter{1000};

  private:
    using TClock = std::chrono::steady_clock;
    [[nodiscard]] std::chrono::milliseconds Elapsed() const;
    // The time left of the command's lock-wait budget when the current wait
    // began (for the waiting line).
    [[nodiscard]] std::chrono::milliseconds LeftAtWaitStart() const;
    [[nodiscard]] bool LockWaitOver() const;

    UnicodeString database_;
    std::optional<std::chrono::milliseconds> timeout_;
    TClock::time_point start_;
    std::chrono::milliseconds elapsedAtWaitStart_{0};  // command time when this wait began
    std::chrono::milliseconds lockedBefore_{0};        // the lock waits before this one
    std::chrono::milliseconds lockedNow_{0};           // this one so far
    bool announced_ = false;                           // this wait's line is out
    TGaveUp gaveUp_ = TGaveUp::Nothing;
};
