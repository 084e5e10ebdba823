// The records the tool shows and deletes, and the lists that hold them.
// Plain values: copying copies every field (texts are shared by reference count).
// A record keeps its address for as long as it stays in its list, so a view may
// refer to it until the list is next cleared.
#pragma once

#include <cstdint>
#include <list>

#include "vcl/SysUtils.h"

// One row of Locks with the name of the locked person.
struct SPersonLock {
    std::int32_t ID;           // Locks.ID = Persons.ID; the key of the lock delete
    UnicodeString PersonName;  // first name, one blank, last name
    UnicodeString ComputerID;  // Locks.ComputerID
    TDateTime LockDateTime;    // Locks.LockDateTime
};

// One row of LoggedUsers with the name of the user's person.
struct SLoggedUser {
    UnicodeString UserName;    // LoggedUsers.UserName; the key of the login delete
    UnicodeString PersonName;  // first name, one blank, last name
    TDateTime Login;           // LoggedUsers.Login
    UnicodeString ComputerID;  // LoggedUsers.ComputerID
};

// Doubly linked lists in insertion order; reading appends at the back.
using SPersonLockList = std::list<SPersonLock>;
using SLoggedUserList = std::list<SLoggedUser>;
