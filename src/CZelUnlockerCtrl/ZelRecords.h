// The records the tool shows and deletes, and the lists that hold them.
// Plain values: copying copies every field (texts are shared by reference count).
// A record keeps its address for as long as it stays in its list, so a view may
// refer to it until the list is next cleared.
#pragma once

#include <cstdint>
#include <list>
#include <string>
#include <string_view>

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

// The stored key, computer and time of the row a record was read from, kept in
// one machine word next to the record's fields: a value that the record's own
// field holds exactly is only tagged (an integer key equal to ID; a time equal
// to the field; a text of ASCII characters without zero bytes equal to the
// decoded field), and only the other values keep their stored bytes, in a block
// this object owns. So it describes the row only together with the record that
// holds it: read it through StoredRowOf and SameStored*, never on its own.
// Copying copies the block; a default one says "not read from a row".
class SCompactStoredRow {
  public:
    enum class Form : std::uint8_t {
        NotRead,       // the record was not made from a row
        Null,          // SQL NULL
        FieldInteger,  // an integer: the field's value (a time's, converted to integer)
        FieldReal,     // a real: the field's value
        FieldText,     // a text: the field's characters, each below 0x80
        Integer,       // an integer kept here
        Real,          // a real kept here
        Text,          // a text kept here as the engine's UTF-8 bytes
        Blob,          // a blob kept here
    };
    // The values in the order Key, ComputerID, Time.
    static constexpr int kValues = 3;
    struct Value {
        Form Shape = Form::NotRead;
        std::int64_t Integer = 0;  // Form::Integer
        double Real = 0.0;         // Form::Real
        std::string_view Bytes;    // Form::Text and Form::Blob; copied
    };

    SCompactStoredRow() = default;
    SCompactStoredRow(const Value& key, const Value& computer, const Value& time);
    SCompactStoredRow(const SCompactStoredRow& other);
    SCompactStoredRow(SCompactStoredRow&& other) noexcept;
    SCompactStoredRow& operator=(const SCompactStoredRow& other);
    SCompactStoredRow& operator=(SCompactStoredRow&& other) noexcept;
    ~SCompactStoredRow();

    // Value `index` (0 key, 1 computer, 2 time); the numbers and bytes only for
    // the forms kept here. The bytes stay valid while this object is unchanged.
    Value operator[](int index) const;

  private:
    struct Block;
    bool HasBlock() const { return (word_ & kTagged) == 0; }
    const Block* BlockOf() const;
    static Form TaggedForm(std::uintptr_t word, int index);

    // Tagged (low bit set): the three forms, four bits each from bit 4, none of
    // them kept here. Otherwise: the address of the owned Block.
    static constexpr std::uintptr_t kTagged = 1;
    std::uintptr_t word_ = kTagged;
};

// One row of Locks with the name of the locked person.
struct SPersonLock {
    std::int64_t ID;             // Locks.ID = Persons.ID; the key of the lock delete
    UnicodeString PersonName;    // first name, one blank, last name
    UnicodeString ComputerID;    // Locks.ComputerID
    TDateTime LockDateTime;      // Locks.LockDateTime
    SCompactStoredRow Stored{};  // the row as read, with the fields above (NotRead: made
                                 // by hand)
    std::int64_t RowID = 0;      // the row's rowid in Locks, when Stored says it was read
};

// One row of LoggedUsers with the name of the user's person.
struct SLoggedUser {
    UnicodeString UserName;      // LoggedUsers.UserName, decoded for showing
    UnicodeString PersonName;    // first name, one blank, last name
    TDateTime Login;             // LoggedUsers.Login
    UnicodeString ComputerID;    // LoggedUsers.ComputerID
    SCompactStoredRow Stored{};  // the row as read, with the fields above; its key is the
                                 // key of the login delete
    std::int64_t RowID = 0;      // the row's rowid in LoggedUsers, when Stored says it was read
};

// True when the record was read from a row of the database (not made by hand),
// so that its RowID and stored values name that row.
bool WasRead(const SPersonLock& lock);
bool WasRead(const SLoggedUser& login);

// The row a record was read from, self-contained (every Type NotRead for a
// record made by hand). Meant for binding and for tests; comparisons of many
// records use SameStored*, which copy nothing.
SStoredRow StoredRowOf(const SPersonLock& lock);
SStoredRow StoredRowOf(const SLoggedUser& login);

// StoredRowOf(a) == StoredRowOf(b), and the same for the keys alone.
bool SameStoredRow(const SPersonLock& a, const SPersonLock& b);
bool SameStoredRow(const SLoggedUser& a, const SLoggedUser& b);
bool SameStoredKey(const SLoggedUser& a, const SLoggedUser& b);

// Doubly linked lists in insertion order; reading appends at the back.
using SPersonLockList = std::list<SPersonLock>;
using SLoggedUserList = std::list<SLoggedUser>;
