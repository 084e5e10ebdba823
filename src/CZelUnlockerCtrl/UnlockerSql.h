// The statements the controller runs on a product database, exported so that
// a benchmark or a test can run exactly the same texts through another client.
#pragma once

namespace unlocker_sql {

// The joined reads: one result row per record, columns in the order the
// records are filled from; the last column is the row ID of the row that a
// removal deletes, so that it finds the row without a scan.
inline constexpr char kLockQuery[] =
    "SELECT P.FirstName, P.LastName, L.ID, L.ComputerID, L.LockDateTime, L.rowid FROM Locks L "
    "INNER JOIN Persons P ON L.ID = P.ID;";
inline constexpr char kLoginQuery[] =
    "SELECT P.FirstName, P.LastName, LU.UserName, LU.Login, LU.ComputerID, LU.rowid FROM "
    "Persons P, Users U, LoggedUsers LU WHERE P.ID = U.PersonID AND LU.UserName = U.UserName;";

// What an object of the main database is, as pragma table_list says it:
// type ('table', 'view', 'virtual', 'shadow') and wr (1: WITHOUT ROWID).
inline constexpr char kObjectKind[] =
    "SELECT type, wr FROM pragma_table_list(?1) WHERE schema = 'main';";

// Removal by key: every row with that key.
inline constexpr char kLockDelete[] = "DELETE FROM Locks WHERE ID = ?";
inline constexpr char kLoginDelete[] = "DELETE FROM LoggedUsers WHERE UserName = ?";

// The removals of records that were read, by the row ID the read returned:
// one lookup per record. By key, the key must still match (a row ID can be
// taken by a new row); by row (exactly the rows read), every value read: IS,
// not =, so that a NULL computer or time matches itself.
inline constexpr char kLockDeleteByRowID[] = "DELETE FROM Locks WHERE rowid = ?1 AND ID = ?2";
inline constexpr char kLoginDeleteByRowID[] =
    "DELETE FROM LoggedUsers WHERE rowid = ?1 AND UserName = ?2";
inline constexpr char kLockRowDeleteByRowID[] =
    "DELETE FROM Locks WHERE rowid = ?1 AND ID IS ?2 AND ComputerID IS ?3 AND LockDateTime IS ?4";
inline constexpr char kLoginRowDeleteByRowID[] =
    "DELETE FROM LoggedUsers WHERE rowid = ?1 AND UserName IS ?2 AND ComputerID IS ?3 AND "
    "Login IS ?4";

// A removal by key also takes the rows with a chosen key that were added after
// the read: they lie behind the last row read (a new row's ID is above every
// ID in use). The chosen keys go into a table of the connection's own memory.
inline constexpr char kRemovalKeysCreate[] =
    "CREATE TEMP TABLE IF NOT EXISTS zel_removal_keys(Key); DELETE FROM temp.zel_removal_keys;";
inline constexpr char kRemovalKeyInsert[] = "INSERT INTO temp.zel_removal_keys VALUES (?1)";
inline constexpr char kRemovalKeysDrop[] = "DROP TABLE IF EXISTS temp.zel_removal_keys;";
inline constexpr char kLockTailDelete[] =
    "DELETE FROM Locks WHERE rowid > ?1 AND ID IN (SELECT Key FROM temp.zel_removal_keys)";
inline constexpr char kLoginTailDelete[] =
    "DELETE FROM LoggedUsers WHERE rowid > ?1 AND UserName IN "
    "(SELECT Key FROM temp.zel_removal_keys)";

}  // namespace unlocker_sql
