#include "CZelUnlockerCtrl/ZelRecords.h"

#include <cstring>
#include <limits>
#include <new>
#include <utility>

// The values kept here, laid out in one allocation: this header, then the bytes
// of the key, the computer and the time, each Sizes[i] long (8 for a number, 0
// for a value the record's field holds).
struct SCompactStoredRow::Block {
    std::uint32_t Sizes[kValues];
    Form Forms[kValues];

    char* Bytes() { return reinterpret_cast<char*>(this + 1); }
    const char* Bytes() const { return reinterpret_cast<const char*>(this + 1); }
    // Sizes of 8, 3 and 0 give the header plus 11 bytes. The copy constructor relies on this
    // matching what was allocated.
    std::size_t Size() const { return sizeof(Block) + Sizes[0] + Sizes[1] + Sizes[2]; }
};

namespace {

using Form = SCompactStoredRow::Form;

// Depends on the declaration order of Form: the forms that need bytes in a block must come at or
// after Integer, and those without bytes before it.
bool IsKeptHere(Form form) {
    return form >= Form::Integer;
}

// Each form takes four bits above the low four, so key, computer and time sit in bits 4-7, 8-11
// and 12-15. A form number above 15 would spill into its neighbour.
constexpr int kFormBits = 4;
constexpr int kFirstFormBit = 4;

}  // namespace

SCompactStoredRow::SCompactStoredRow(const Value& key, const Value& computer, const Value& time) {
    const Value* values[kValues] = {&key, &computer, &time};
    bool keepsBytes = false;
    for (const Value* value : values) keepsBytes = keepsBytes || IsKeptHere(value->Shape);
    // One value that needs bytes is enough to require a block, and the forms of all three then go
    // into it. Without one, the forms are ORed into the word's initial value and nothing is
    // allocated.
    if (!keepsBytes) {
        for (int i = 0; i < kValues; ++i) {
            word_ |= static_cast<std::uintptr_t>(values[i]->Shape)
                     << (kFirstFormBit + i * kFormBits);
        }
        return;
    }
    std::uint32_t sizes[kValues] = {};
    for (int i = 0; i < kValues; ++i) {
        const Form form = values[i]->Shape;
        if (form == Form::Integer || form == Form::Real) sizes[i] = 8;
        if (form == Form::Text || form == Form::Blob) {
            sizes[i] = static_cast<std::uint32_t>(values[i]->Bytes.size());
        }
    }
    auto* block = new (::operator new(sizeof(Block) + sizes[0] + sizes[1] + sizes[2]))
        Block{{sizes[0], sizes[1], sizes[2]}, {key.Shape, computer.Shape, time.Shape}};
    char* bytes = block->Bytes();
    for (int i = 0; i < kValues; ++i) {
        const Value& value = *values[i];
        // Copied with memcpy because the target may be unaligned: after an 8-byte key and a 3-byte
        // computer text, the time starts at offset 11.
        if (value.Shape == Form::Integer) std::memcpy(bytes, &value.Integer, 8);
        if (value.Shape == Form::Real) std::memcpy(bytes, &value.Real, 8);
        // An empty text or blob copies nothing, as its view may have a null pointer. Its form is
        // still recorded, so it stays distinct from Null.
        if (sizes[i] != 0 && !value.Bytes.empty() &&
            (value.Shape == Form::Text || value.Shape == Form::Blob)) {
            std::memcpy(bytes, value.Bytes.data(), sizes[i]);
        }
        bytes += sizes[i];
    }
    word_ = reinterpret_cast<std::uintptr_t>(block);
}

// A block holds sizes and no pointers, so a byte copy is complete. If the allocation throws, the
// destructor does not run for this object, so the address taken from the source is not freed here.
SCompactStoredRow::SCompactStoredRow(const SCompactStoredRow& other) : word_(other.word_) {
    if (!other.HasBlock()) return;
    const std::size_t size = other.BlockOf()->Size();
    void* copy = ::operator new(size);
    std::memcpy(copy, other.BlockOf(), size);
    word_ = reinterpret_cast<std::uintptr_t>(copy);
}

// The source is left with the bare tag, so only the new row frees the block.
SCompactStoredRow::SCompactStoredRow(SCompactStoredRow&& other) noexcept
    : word_(std::exchange(other.word_, kTagged)) {}

SCompactStoredRow& SCompactStoredRow::operator=(const SCompactStoredRow& other) {
    // The copy is made before anything changes, so a failed allocation leaves this row as it was;
    // the swap then hands the old block to the temporary, which frees it.
    if (this != &other) *this = SCompactStoredRow(other);
    return *this;
}

SCompactStoredRow& SCompactStoredRow::operator=(SCompactStoredRow&& other) noexcept {
    // The old block passes to the source and is freed when that is destroyed or gives it up.
    std::swap(word_, other.word_);
    return *this;
}

SCompactStoredRow::~SCompactStoredRow() {
    if (HasBlock()) ::operator delete(reinterpret_cast<void*>(word_));
}

const SCompactStoredRow::Block* SCompactStoredRow::BlockOf() const {
    return reinterpret_cast<const Block*>(word_);
}

SCompactStoredRow::Form SCompactStoredRow::TaggedForm(std::uintptr_t word, int index) {
    const std::uintptr_t mask = (std::uintptr_t{1} << kFormBits) - 1;
    return static_cast<Form>((word >> (kFirstFormBit + index * kFormBits)) & mask);
}

// The index must be 0 for the key, 1 for the computer or 2 for the time. Text and blob bytes are
// views into the block, valid only while this row lives and is not assigned to.
SCompactStoredRow::Value SCompactStoredRow::operator[](int index) const {
    Value value;
    if (!HasBlock()) {
        value.Shape = TaggedForm(word_, index);
        return value;
    }
    const Block* block = BlockOf();
    value.Shape = block->Forms[index];
    const char* bytes = block->Bytes();
    for (int i = 0; i < index; ++i) bytes += block->Sizes[i];
    if (value.Shape == Form::Integer) std::memcpy(&value.Integer, bytes, 8);
    if (value.Shape == Form::Real) std::memcpy(&value.Real, bytes, 8);
    if (value.Shape == Form::Text || value.Shape == Form::Blob) {
        value.Bytes = std::string_view(bytes, block->Sizes[index]);
    }
    return value;
}

namespace {

// The record's field that a tagged value stands for: exactly one is set.
struct Field {
    const std::int64_t* Integer = nullptr;
    const double* Real = nullptr;
    const UnicodeString* Text = nullptr;
};

// One stored value with its field resolved. A text taken from the field is its
// UTF-8 form, which is its bytes as read (the field holds only ASCII then).
struct Resolved {
    SStoredValue::Kind Type = SStoredValue::Kind::NotRead;
    std::int64_t Integer = 0;
    double Real = 0.0;
    std::string_view Bytes;
    const UnicodeString* FieldText = nullptr;  // the text, when it is the field's
};

// A time held as a real that was read as an integer (the load keeps this form
// only when the conversion is exact; a field changed since saturates).
std::int64_t IntegerOfReal(double real) {
    constexpr double kLimit = 9223372036854775808.0;  // 2^63
    if (real != real) return 0;
    // The two tests differ because -2^63 fits the integer type and 2^63 does not; casting a value
    // out of range would be undefined.
    if (real < -kLimit) return std::numeric_limits<std::int64_t>::min();
    if (real >= kLimit) return std::numeric_limits<std::int64_t>::max();
    return static_cast<std::int64_t>(real);
}

Resolved Resolve(const SCompactStoredRow::Value& value, const Field& field) {
    using Kind = SStoredValue::Kind;
    Resolved resolved;
    switch (value.Shape) {
        case Form::NotRead:
            break;
        case Form::Null:
            resolved.Type = Kind::Null;
            break;
        case Form::FieldInteger:
            resolved.Type = Kind::Integer;
            if (field.Integer != nullptr) resolved.Integer = *field.Integer;
            // An integer time is rebuilt from its double. One such as 2^53 + 1, which a double
            // rounds to 2^53, was kept in the block at load and takes the Integer case instead.
            if (field.Real != nullptr) resolved.Integer = IntegerOfReal(*field.Real);
            break;
        case Form::FieldReal:
            resolved.Type = Kind::Real;
            if (field.Real != nullptr) resolved.Real = *field.Real;
            if (field.Integer != nullptr) resolved.Real = static_cast<double>(*field.Integer);
            break;
        case Form::FieldText:
            resolved.Type = Kind::Text;
            resolved.FieldText = field.Text;
            break;
        case Form::Integer:
            resolved.Type = Kind::Integer;
            resolved.Integer = value.Integer;
            break;
        case Form::Real:
            resolved.Type = Kind::Real;
            resolved.Real = value.Real;
            break;
        case Form::Text:
        case Form::Blob:
            resolved.Type = value.Shape == Form::Text ? Kind::Text : Kind::Blob;
            resolved.Bytes = value.Bytes;
            break;
    }
    return resolved;
}

std::string BytesOf(const Resolved& value) {
    if (value.FieldText == nullptr) return std::string(value.Bytes);
    return value.FieldText->toStdString();  // UTF-8
}

// Types must agree first, so a text and a blob of the same bytes differ. Two nulls are equal, as
// under IS in the row deletes, and so are two values that were not read.
bool SameValue(const Resolved& a, const Resolved& b) {
    using Kind = SStoredValue::Kind;
    if (a.Type != b.Type) return false;
    switch (a.Type) {
        case Kind::Integer:
            return a.Integer == b.Integer;
        case Kind::Real:
            return a.Real == b.Real;
        case Kind::Text:
        case Kind::Blob:
            if (a.FieldText != nullptr && b.FieldText != nullptr) {
                return *a.FieldText == *b.FieldText;
            }
            if (a.FieldText == nullptr && b.FieldText == nullptr) return a.Bytes == b.Bytes;
            // One text is in a field and the other in a block, so both are brought to UTF-8; only
            // this mixed case builds strings.
            return BytesOf(a) == BytesOf(b);
        case Kind::NotRead:
        case Kind::Null:
            break;
    }
    return true;
}

// NotRead is passed on as a type, which BindStored refuses, so a row delete fails for a record
// that was not read.
SStoredValue ToStoredValue(const Resolved& value) {
    SStoredValue stored;
    stored.Type = value.Type;
    stored.Integer = value.Integer;
    stored.Real = value.Real;
    stored.Bytes = BytesOf(value);
    return stored;
}

// The fields of a record that its stored key, computer and time stand for.
struct RowFields {
    Field Fields[SCompactStoredRow::kValues];
};

// The order is key, computer, time, as in the constructor and in the parameters of the row
// deletes, not the column order of the queries.
RowFields FieldsOf(const SPersonLock& lock) {
    return {{{&lock.ID, nullptr, nullptr},
             {nullptr, nullptr, &lock.ComputerID},
             {nullptr, &lock.LockDateTime.Val, nullptr}}};
}

RowFields FieldsOf(const SLoggedUser& login) {
    return {{{nullptr, nullptr, &login.UserName},
             {nullptr, nullptr, &login.ComputerID},
             {nullptr, &login.Login.Val, nullptr}}};
}

template <typename Record>
Resolved ResolvedOf(const Record& record, int index) {
    // The temporaries die here, but the result points into the record's fields and block, so it
    // must be used while the record is alive and unchanged.
    return Resolve(record.Stored[index], FieldsOf(record).Fields[index]);
}

template <typename Record>
SStoredRow RowOf(const Record& record) {
    return {ToStoredValue(ResolvedOf(record, 0)), ToStoredValue(ResolvedOf(record, 1)),
            ToStoredValue(ResolvedOf(record, 2))};
}

template <typename Record>
bool SameRow(const Record& a, const Record& b) {
    for (int i = 0; i < SCompactStoredRow::kValues; ++i) {
        if (!SameValue(ResolvedOf(a, i), ResolvedOf(b, i))) return false;
    }
    return true;
}

}  // namespace

SStoredRow StoredRowOf(const SPersonLock& lock) {
    return RowOf(lock);
}
SStoredRow StoredRowOf(const SLoggedUser& login) {
    return RowOf(login);
}

bool SameStoredRow(const SPersonLock& a, const SPersonLock& b) {
    return SameRow(a, b);
}
bool SameStoredRow(const SLoggedUser& a, const SLoggedUser& b) {
    return SameRow(a, b);
}
// Compares the user name alone: logins of one user at two computers match here but not in
// SameStoredRow.
bool SameStoredKey(const SLoggedUser& a, const SLoggedUser& b) {
    return SameValue(ResolvedOf(a, 0), ResolvedOf(b, 0));
}

bool WasRead(const SPersonLock& lock) {
    return lock.Stored[0].Shape != Form::NotRead;
}
bool WasRead(const SLoggedUser& login) {
    return login.Stored[0].Shape != Form::NotRead;
}
