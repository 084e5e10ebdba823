// Indexes a product database of the benchmarks' size has on the columns its
// joins and deletes look up, created after kProductSchema. Without them every
// lookup would scan a table of 100,000 rows, in our engine and in the
// reference alike. Not unique: the product's files may hold a key twice.
#pragma once

inline constexpr char kProductIndexes[] =
    "CREATE INDEX PersonsByID ON Persons (ID);"
    "CREATE INDEX UsersByUserName ON Users (UserName);"
    "CREATE INDEX UsersByPersonID ON Users (PersonID);"
    "CREATE INDEX LocksByID ON Locks (ID);"
    "CREATE INDEX LoggedUsersByUserName ON LoggedUsers (UserName);";
