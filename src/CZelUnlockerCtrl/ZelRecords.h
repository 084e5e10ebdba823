// The records the tool shows and deletes, and the lists that hold them.
// Plain values: copying copies every field (texts are shared by reference count).
// A record keeps its address for as long as it stays in its list, so a view may
// refer to it until the list is next cleared.
#pragma once

#include <cstdint>
#include <list>
#include <string>

#include "vcl/SysUtils.h"

// A column value exactly as the engine returned it. Decoded text is for showing:
// a name stored in another code set than the locale's decodes to a text whose
// encoding matches no stored name, so deletes bind these values instead.
struct SStoredValue {
    enum class Kind { NotRead, Null, Integer, Real, Text, Blob };
    Kind Type = Kind::NotRead;  // NotRead: the record was not made from a row
    std::int64_t Integer = 0;   // Kind::Integer
    double Real = 0.0;          // Kind::Real
    std::string Bytes;          // Kind::Text (the engine's UTF-8 bytes) or Kind::Blob

    friend bool operator==(const SStoredValue&, const SStoredValue&) = default;
};

// The columns that tell one row of Locks or LoggedUsers from another, as read.
struct SStoredRow {
    SStoredValue Key;         // Locks.ID or LoggedUsers.UserName
    SStoredValue ComputerID;  // ComputerID
    SStoredValue Time;        // Locks.LockDateTime or LoggedUsers.Login

    friend bool operator==(const SStoredRow&, const SStoredRow&) = default;
};

// One row of Locks with the name of the locked person.
struct SPersonLock {
    std::int64_t ID;           // Locks.ID = Persons.ID; the key of the lock delete
    UnicodeString PersonName;  // first name, one blank, last name
    UnicodeString ComputerID;  // Locks.ComputerID
    TDateTime LockDateTime;    // Locks.LockDateTime
    SStoredRow Stored{};       // the row as read; Type NotRead for a record made by hand
};

// One row of LoggedUsers with the name of the user's person.
struct SLoggedUser {
    UnicodeString UserName;    // LoggedUsers.UserName, decoded for showing
    UnicodeString PersonName;  // first name, one blank, last name
    TDateTime Login;           // LoggedUsers.Login
    UnicodeString ComputerID;  // LoggedUsers.ComputerID
    SStoredRow Stored{};       // the row as read; Stored.Key is the key of the login delete
};

// Doubly linked lists in insertion order; reading appends at the back.
using SPersonLockList = std::list<SPersonLock>;
using SLoggedUserList = std::list<SLoggedUser>;
