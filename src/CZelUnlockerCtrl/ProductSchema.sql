-- The product database's tables as far as ZEL Tarvo Unlocker relies on them:
-- the one definition that the tests, benchmarks, fuzz seeds, the demo
-- database and the end-to-end run create (the C++ programs get it embedded as
-- kProductSchema, "CZelUnlockerCtrl/ProductSchema.h").
--
-- No key on Locks, LoggedUsers or Users: the product's files hold locks whose
-- ID is NULL or held twice, logins whose user name is NULL, and user names
-- held by several users, and the tool reads and removes them as they are.
-- Persons.ID is a plain column as well: the tool only joins on it.
-- Groups is named only by the database layer's change counting.
CREATE TABLE Persons (ID INTEGER, FirstName TEXT, LastName TEXT);
CREATE TABLE Users (UserName TEXT, PersonID INTEGER);
CREATE TABLE Locks (ID INTEGER, ComputerID TEXT, LockDateTime REAL);
CREATE TABLE LoggedUsers (UserName TEXT, Login REAL, ComputerID TEXT);
CREATE TABLE Groups (ID INTEGER PRIMARY KEY, Name TEXT);
