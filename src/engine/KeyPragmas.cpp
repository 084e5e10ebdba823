// The key pragmas, answered at the engine's pragma hook while the pragma is
// prepared (zelEngineKeyPragma, before the pragma reaches any file): key='…'
// and hexkey='…' act as sqlite3_key, rekey='…' and hexrekey='…' as
// sqlite3_rekey, on the main database only (with another schema named, temp
// included, they fail); activate_extensions='see-…' acts as
// sqlite3_activate_see. codec_version answers the codec's name and version
// ("zel-codec 1.2.3"), so that a program can tell that it runs on this engine
// (PRAGMA compile_options shows ZEL_CODEC too). Without a value the key
// pragmas are left to the engine, which
// knows no such pragma (a statement that does nothing: no key is ever shown).
// Under EXPLAIN they are refused, since they act while prepared. A key never
// appears in a message, and the pragma's copy of it is wiped once used.
#include <cstring>

#include "cipher/KeyPrimitives.h"
#include "engine/CodecVfs.h"
#include "engine/EngineGlue.h"
#include "engine/KeyPragmaNames.h"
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
    // Reads two digits for each byte of `out`, so the caller must size `out` to half the text's
    // length.
    for (std::size_t i = 0; i < out.Size() * 2; ++i) {
        const int value = HexValue(hex[i]);
        if (value < 0) return false;
        // The high digit comes first: "a5" makes 0x0a, then 0xa5.
        out.Data()[i / 2] = static_cast<unsigned char>(out.Data()[i / 2] << 4 | value);
    }
    return true;
}

int Fail(char** message, int rc, const char* text) {
    *message = sqlite3_mprintf("%s", text);
    return rc;
}

bool Named(const char* name, const char* wanted) {
    return sqlite3_stricmp(name, wanted) == 0;
}

// sqlite3_key or sqlite3_rekey, as the pragma asks.
using KeyCall = int (*)(sqlite3*, const void*, int);

int CallWithKey(sqlite3* db, char** message, KeyCall call, const void* key, int length) {
    const int rc = call(db, key, length);
    return rc == SQLITE_OK ? SQLITE_OK : Fail(message, rc, sqlite3_errmsg(db));
}

// key='…' and rekey='…' take the text's bytes; hexkey and hexrekey decode
// them first. The pragma's copy of the key is wiped in every case.
int AnswerWithKey(sqlite3* db, char* value, char** message, const char* name, KeyCall call,
                  bool hex) {
    const std::size_t length = std::strlen(value);
    if (!hex) {
        const int rc = CallWithKey(db, message, call, value, static_cast<int>(length));
        SecureWipe(value, length);
        return rc;
    }
    SecretBytes key(length / 2);
    const bool valid = length % 2 == 0 && DecodeHex(value, key);
    SecureWipe(value, length);
    if (!valid) {
        *message = sqlite3_mprintf("%s needs an even number of hexadecimal digits", name);
        return SQLITE_ERROR;
    }
    return CallWithKey(db, message, call, key.Data(), key.Length());
}

}  // namespace

extern "C" int zelCodecKeyPragma(sqlite3* db, int index, int explain, const char* name, char* value,
                                 char** message) {
    if (name != nullptr && Named(name, "codec_version")) {
        *message = sqlite3_mprintf("%s %s", kCodecVfsName, ZEL_CODEC_VERSION);
        return *message != nullptr ? SQLITE_OK : SQLITE_NOMEM;
    }
    if (name == nullptr || value == nullptr) return SQLITE_NOTFOUND;
    struct KeyPragma {
        const char* Name;
        KeyCall Call;
        bool Hex;
    };
    static constexpr KeyPragma kKeyPragmas[] = {
        {ZEL_PRAGMA_KEY, sqlite3_key, false},
        {ZEL_PRAGMA_HEXKEY, sqlite3_key, true},
        {ZEL_PRAGMA_REKEY, sqlite3_rekey, false},
        {ZEL_PRAGMA_HEXREKEY, sqlite3_rekey, true},
    };
    for (const KeyPragma& pragma : kKeyPragmas) {
        if (!Named(name, pragma.Name)) continue;
        if (explain || index != 0) {
            SecureWipe(value, std::strlen(value));
            return Fail(message, SQLITE_ERROR,
                        explain ? "cannot EXPLAIN a key pragma: it acts while it is prepared"
                                : "the key pragmas act on the main database only");
        }
        return AnswerWithKey(db, value, message, pragma.Name, pragma.Call, pragma.Hex);
    }
    if (Named(name, "activate_extensions")) {
        if (sqlite3_strnicmp(value, "see-", 4) == 0) sqlite3_activate_see(value + 4);
        return SQLITE_OK;
    }
    return SQLITE_NOTFOUND;
}
