// Texts that the window and the command line show alike: one definition each,
// so the two programs cannot drift apart.
#pragma once

namespace unlocker_texts {

// The application's title (the window's caption comes from its form resource).
inline constexpr char kApplicationTitle[] = "ZEL Tarvo Unlocker";

// How a lock's or a login's time is shown (FormatDateTime pattern).
inline constexpr char kDateTimePattern[] = "dd.mm.yyyy hh:mm:ss";

// What is shown when a removal of ticked or named records fails.
inline constexpr char kRemoveLocksFailed[] = "Failed to remove locks.";
inline constexpr char kRemoveLoginsFailed[] = "Failed to remove login data.";

}  // namespace unlocker_texts
