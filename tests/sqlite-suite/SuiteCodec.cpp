// The encrypted run of SQLite's own test suite: every database file the
// suite opens through the codec's VFS gets a codec under one fixed key, as if
// the database had been keyed right after opening (the codec VFS's test hook,
// SetCodecOnOpen, set before the testfixture's main runs). Linked only into
// the suite's encrypted testfixture, never into the product.
//
// A test file that asks for plain databases (the suite's do_not_use_codec)
// gets them: scripts/sqlite-suite sets ZEL_SUITE_PLAIN to 1 in the
// environment while it asks. A database that cannot be keyed otherwise stops
// the run: left plain, it would pass as encrypted without being so.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "engine/Codec.h"
#include "engine/CodecVfs.h"

namespace {
constexpr char kSuiteKey[] = "sqlite-suite test key";

bool PlainRequested() {
    const char* value = std::getenv("ZEL_SUITE_PLAIN");
    return value != nullptr && std::strcmp(value, "0") != 0 && value[0] != '\0';
}

[[noreturn]] void CannotKey(const char* why) {
    std::fprintf(stderr, "suite codec: cannot key a database: %s\n", why);
    std::fflush(stderr);
    std::abort();
}

std::unique_ptr<Codec> SuiteCodec() {
    if (PlainRequested()) return nullptr;
    std::unique_ptr<Codec> codec(new (std::nothrow) Codec);
    if (codec == nullptr) CannotKey("out of memory");
    // A file just opened: nothing read, no transaction, not shared.
    const ZelEngineFacts fresh{};
    const char* why = nullptr;
    if (codec->Keyed(kSuiteKey, sizeof kSuiteKey - 1, fresh, &why) != SQLITE_OK) CannotKey(why);
    return codec;
}

// Set while the program starts, before any database can be opened.
const bool kSuiteCodecSet = (SetCodecOnOpen(SuiteCodec), true);
}  // namespace
