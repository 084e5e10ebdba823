// check-locking: whether SQLite's locking works for a database file, which on
// a file share is only as good as the share's byte-range locks.
//
// One process (this one) takes the engine's write lock (RESERVED) on the
// file through the engine's own locking calls, without reading or changing
// the database, so an encrypted file or one in use can be checked too. A
// second party (LockProbe.h: a process forked before this one opens anything,
// or on Windows, where locks belong to a file handle, a second connection)
// opens the file afresh and tries to take the same lock: it must be refused.
// Then the file's mount is looked at: a CIFS/SMB share mounted with nobrl, or
// an NFS share without a lock manager, keeps locks on this computer only,
// which a second process here cannot notice.
#pragma once

#include <optional>
#include <string>

#include "vcl/SysUtils.h"

// Runs the check on `database` (an existing file) and reports on standard
// output (works) or standard error (does not, or could not be checked).
// Answers kExitSuccess when locking works, else kExitFailure. The write lock is
// held for a moment only; writers on other workstations wait meanwhile.
//
// `holderVfs` names the engine VFS through which this process takes its
// lock; null is the engine's default, which the program always uses. Tests
// pass "unix-none" (locking switched off underneath) to see the failure
// reported. Call from a single-threaded process: it forks.
int CheckLocking(const UnicodeString& database, const char* holderVfs = nullptr);

// Why locks on the file at `path` (absolute, symbolic links resolved) stay on
// this computer, read from `mountinfo` (the text of /proc/self/mountinfo):
// such as "it lies on a cifs share mounted with nobrl". Nothing when the mount
// passes locks on, or is not found.
std::optional<UnicodeString> LocalOnlyLocking(const std::string& mountinfo,
                                              const std::string& path);
