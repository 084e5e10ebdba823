// The statements the controller runs on a product database, exported so that
// a benchmark or a test can run exactly the same texts through another client.
#pragma once

namespace unlocker_sql {

// The joined reads: one result row per record, columns in the order the
// records are filled from.
inline constexpr char kLockQuery[] =
    "SELECT P.FirstName, P.LastName, L.ID, L.ComputerID, L.LockDateTime FROM Locks L "
    "INNER JOIN Persons P ON L.ID = P.ID;";
inline constexpr char kLoginQuery[] =
    "SELECT P.FirstName, P.LastName, LU.UserName, LU.Login, LU.ComputerID FROM Persons P, "
    "Users U, LoggedUsers LU WHERE P.ID = U.PersonID AND LU.UserName = U.UserName;";

// Removal by key: every row with that key.
inline constexpr char kLockDelete[] = "DELETE FROM Locks WHERE ID = ?";
inline constexpr char kLoginDelete[] = "DELETE FROM LoggedUsers WHERE UserName = ?";

// Removal of exactly the rows read. IS, not =: a NULL computer or time matches
// itself.
inline constexpr char kLockRowDelete[] =
    "DELETE FROM Locks WHERE ID IS ? AND ComputerID IS ? AND LockDateTime IS ?";
inline constexpr char kLoginRowDelete[] =
    "DELETE FROM LoggedUsers WHERE UserName IS ? AND ComputerID IS ? AND Login IS ?";

}  // namespace unlocker_sql
