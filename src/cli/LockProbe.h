// The other party of check-locking: someone who opens the database afresh
// and tries to take the write lock while this process holds it. Where locks
// belong to a process (POSIX advisory locks), that is a second process,
// forked before anything is opened (LockProbePosix.cpp); where they belong to
// a file handle (Windows), a second connection with a handle of its own in
// this process (LockProbeWindows.cpp).
#pragma once

#include <sqlite3.h>

#include <memory>
#include <string>

// The probe's answers.
inline constexpr char kProbeBlocked[] = "blocked";
inline constexpr char kProbeTaken[] = "taken";
inline constexpr char kProbeFailed[] = "failed ";  // followed by the engine's message

// One engine connection, closed with the object.
struct LockConnection {
    sqlite3* Db = nullptr;
    LockConnection() = default;
    LockConnection(const LockConnection&) = delete;
    LockConnection& operator=(const LockConnection&) = delete;
    ~LockConnection() { sqlite3_close(Db); }
};

// Opens the file for reading and writing, never creating it (`path` in the
// engine's file-name form, absolute, so never taken for a URI).
int OpenLockFile(const std::string& path, const char* vfs, LockConnection& connection);
// The main database's file object, or null.
sqlite3_file* MainLockFile(sqlite3* db);
// The engine's write lock: SHARED, then RESERVED, as a writer takes them. On
// failure nothing stays locked.
int TakeWriteLock(sqlite3_file* file);
// Opens `path` on a connection of its own, tries the write lock and answers
// kProbeBlocked, kProbeTaken or kProbeFailed + the reason.
std::string ProbeWriteLock(const std::string& path);

class LockProbe {
  public:
    // Who the probe is, for the report: "a second process" or "a second
    // connection".
    static const char* const kWho;

    LockProbe();
    ~LockProbe();  // ends what still runs
    LockProbe(const LockProbe&) = delete;
    LockProbe& operator=(const LockProbe&) = delete;

    // Prepares the probe before this process opens the file; false (errno
    // set) when it cannot.
    bool Start(const std::string& path);
    // Lets the probe try the lock and answers what it found; empty when no
    // answer came within `seconds`.
    std::string Ask(int seconds);

  private:
    struct State;
    std::unique_ptr<State> state_;
};
