// The main window's own texts (those it shares with the command line are in
// CZelUnlockerCtrl/UnlockerTexts.h): one definition each.
#pragma once

namespace window_texts {

// The key dialog of an encrypted database: %1 the file's name.
inline constexpr char kKeyPrompt[] =
    "\"%1\" is encrypted. Type its key, or choose the file that holds it with \"Key file\u2026\".";
inline constexpr char kWrongKey[] = "The key does not open this database.";

// What assistive technology reads for a list: after the page's explanation,
// how to remove; for the tick column's header; and for a row's tick cell, %1
// the person's name (or, for a row without one, the computer).
inline constexpr char kListHint[] =
    "Tick the rows to remove, then press Remove selected or Delete.";
inline constexpr char kTickColumn[] = "Remove";
inline constexpr char kBlankCell[] = "(none)";  // a cell whose text is blank
inline constexpr char kTickLock[] = "Remove the lock of %1";
inline constexpr char kTickLockOfComputer[] = "Remove the lock held by %1";
inline constexpr char kTickLogin[] = "Remove the login of %1";
inline constexpr char kTickLoginOfComputer[] = "Remove the login on %1";

// A database that this user can read but not change, said once when it opens.
inline constexpr char kReadOnly[] =
    "The database is read-only for this user: nothing can be removed.";

// The note shown while the window waits: what it waits for, then for how long
// (%1 the whole seconds).
inline constexpr char kWaitLocked[] = "The database is in use by another program.";
inline constexpr char kWaitReading[] = "Reading the database takes long.";
inline constexpr char kWaitRemoving[] = "Removing the rows takes long.";
inline constexpr char kWaitedSeconds[] = "Waiting for %1 s.";

}  // namespace window_texts
