#include "engine/KeyPragmas.h"

#include <cstring>

#include "cipher/KeyPrimitives.h"
#include "engine/EngineKeys.h"
#include "vcl/SecretBytes.h"

namespace {

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The bytes `hex` spells into `out` (sized for them); false unless `hex` is
// hexadecimal digits only.
bool DecodeHex(const char* hex, SecretBytes& out) {
    for (std::size_t i = 0; i < out.Size() * 2; ++i) {
        const int value = HexValue(hex[i]);
        if (value < 0) return false;
        out.Data()[i / 2] = static_cast<unsigned char>(out.Data()[i / 2] << 4 | value);
    }
    return true;
}

int Fail(char** args, int rc, const char* message) {
    args[0] = sqlite3_mprintf("%s", message);
    return rc;
}

bool Named(const char* name, const char* wanted) {
    return sqlite3_stricmp(name, wanted) == 0;
}

// sqlite3_key or sqlite3_rekey, as the pragma asks.
using KeyCall = int (*)(sqlite3*, const void*, int);

int CallWithKey(sqlite3* db, char** args, KeyCall call, const void* key, int length) {
    const int rc = call(db, key, length);
    return rc == SQLITE_OK ? SQLITE_OK : Fail(args, rc, sqlite3_errmsg(db));
}

// key='…' and rekey='…' take the text's bytes; hexkey and hexrekey decode
// them first. The pragma's copy of the key is wiped in every case.
int AnswerWithKey(sqlite3* db, char** args, const char* name, KeyCall call, bool hex) {
    char* value = args[2];
    const std::size_t length = std::strlen(value);
    if (!hex) {
        const int rc = CallWithKey(db, args, call, value, static_cast<int>(length));
        SecureWipe(value, length);
        return rc;
    }
    SecretBytes key(length / 2);
    const bool valid = length % 2 == 0 && DecodeHex(value, key);
    SecureWipe(value, length);
    if (!valid) {
        args[0] = sqlite3_mprintf("%s needs an even number of hexadecimal digits", name);
        return SQLITE_ERROR;
    }
    return CallWithKey(db, args, call, key.Data(), key.Length());
}

}  // namespace

int AnswerKeyPragma(sqlite3* db, bool mainDatabase, char** args) {
    const char* name = args[1];
    char* value = args[2];
    if (name == nullptr || value == nullptr) return SQLITE_NOTFOUND;
    struct KeyPragma {
        const char* Name;
        KeyCall Call;
        bool Hex;
    };
    static constexpr KeyPragma kKeyPragmas[] = {
        {"key", sqlite3_key, false},
        {"hexkey", sqlite3_key, true},
        {"rekey", sqlite3_rekey, false},
        {"hexrekey", sqlite3_rekey, true},
    };
    for (const KeyPragma& pragma : kKeyPragmas) {
        if (!Named(name, pragma.Name)) continue;
        if (db == nullptr || !mainDatabase) {
            SecureWipe(value, std::strlen(value));
            return db == nullptr
                       ? Fail(args, SQLITE_MISUSE, "no connection for the key")
                       : Fail(args, SQLITE_ERROR, "the key pragmas act on the main database only");
        }
        return AnswerWithKey(db, args, pragma.Name, pragma.Call, pragma.Hex);
    }
    if (Named(name, "activate_extensions")) {
        if (sqlite3_strnicmp(value, "see-", 4) == 0) sqlite3_activate_see(value + 4);
        return SQLITE_OK;
    }
    return SQLITE_NOTFOUND;
}
