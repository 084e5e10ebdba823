// Texts that the window and the command line show alike: one definition each,
// so the two programs cannot drift apart.
#pragma once

namespace unlocker_texts {

// The application's title (the window's caption comes from its form resource).
inline constexpr char kApplicationTitle[] = "ZEL Tarvo Unlocker";

// How a lock's or a login's time is shown (FormatDateTime pattern).
inline constexpr char kDateTimePattern[] = "dd.mm.yyyy hh:mm:ss";

// What a database that cannot be opened is reported as: this, then its path.
inline constexpr char kOpenFailed[] = "Failed to open database: ";

// What is shown when a removal of ticked or named records fails.
inline constexpr char kRemoveLocksFailed[] = "Failed to remove locks.";
inline constexpr char kRemoveLoginsFailed[] = "Failed to remove login data.";

// An object the tool reads or deletes from that is not one of the product's
// tables ("'Persons' is a view in this database, ..."): %1 its name, %2 what
// it is.
inline constexpr char kNotAnOrdinaryTable[] =
    "'%1' is a %2 in this database, not a table: the tool reads and deletes only in the "
    "product's tables";

// Why a statement was ended that ran far longer than a product database needs.
inline constexpr char kStatementBoundReached[] =
    "the statement ran far longer than the product's data can need and was stopped";

}  // namespace unlocker_texts
