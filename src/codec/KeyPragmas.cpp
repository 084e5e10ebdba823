#include "codec/KeyPragmas.h"

#include <cstring>
#include <vector>

#include "codec/EngineKeys.h"
#include "codec/KeyPrimitives.h"

namespace {

// Key bytes decoded from a pragma, wiped when released.
class DecodedKey {
  public:
    ~DecodedKey() { WipeSecret(bytes_.data(), bytes_.size()); }
    // False unless `hex` is an even number of hexadecimal digits.
    bool FromHex(const char* hex) {
        const std::size_t digits = std::strlen(hex);
        if (digits % 2 != 0) return false;
        // Sized once before decoding, so the vector never regrows and leaves key bytes behind in
        // freed memory. The new bytes start at zero, which the shifting below relies on.
        bytes_.resize(digits / 2);
        for (std::size_t i = 0; i < digits; ++i) {
            const int value = HexValue(hex[i]);
            if (value < 0) return false;
            // The first digit of a pair lands in the low half and the second pushes it up: "a7"
            // gives 10, then 10 << 4 | 7 = 167.
            bytes_[i / 2] = static_cast<unsigned char>(bytes_[i / 2] << 4 | value);
        }
        return true;
    }
    const unsigned char* Data() const { return bytes_.data(); }
    int Length() const { return static_cast<int>(bytes_.size()); }

  private:
    static int HexValue(char c) {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    }
    std::vector<unsigned char> bytes_;
};

int Fail(char** args, int rc, const char* message) {
    // The engine releases args[0] with sqlite3_free, so the message must be a copy made by
    // sqlite3_mprintf.
    args[0] = sqlite3_mprintf("%s", message);
    return rc;
}

bool Named(const char* name, const char* wanted) {
    return sqlite3_stricmp(name, wanted) == 0;
}

int SetKey(sqlite3* db, char** args, const void* key, int length) {
    if (db == nullptr) return Fail(args, SQLITE_MISUSE, "no connection for the key");
    const int rc = sqlite3_key(db, key, length);
    return rc == SQLITE_OK ? SQLITE_OK : Fail(args, rc, sqlite3_errmsg(db));
}

}  // namespace

int AnswerKeyPragma(sqlite3* db, char** args) {
    const char* name = args[1];
    char* value = args[2];
    if (name == nullptr || value == nullptr) return SQLITE_NOTFOUND;
    if (Named(name, "key")) {
        const int rc = SetKey(db, args, value, static_cast<int>(std::strlen(value)));
        // Wiped only after the call, since SetKey reads the key straight from value.
        WipeSecret(value, std::strlen(value));
        return rc;
    }
    if (Named(name, "hexkey")) {
        DecodedKey key;
        const bool valid = key.FromHex(value);
        WipeSecret(value, std::strlen(value));
        if (!valid)
            return Fail(args, SQLITE_ERROR, "hexkey needs an even number of hexadecimal digits");
        return SetKey(db, args, key.Data(), key.Length());
    }
    if (Named(name, "rekey") || Named(name, "hexrekey")) {
        WipeSecret(value, std::strlen(value));
        return Fail(args, SQLITE_ERROR, "changing the key is not available in this engine");
    }
    if (Named(name, "activate_extensions")) {
        if (sqlite3_strnicmp(value, "see-", 4) == 0) sqlite3_activate_see(value + 4);
        return SQLITE_OK;
    }
    return SQLITE_NOTFOUND;
}
