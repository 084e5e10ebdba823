// The encrypted run of SQLite's own test suite: every database file the
// suite opens through the codec's VFS gets a codec under one fixed key, as if
// the database had been keyed right after opening. Compiled only into the
// suite's encrypted testfixture (ZEL_SUITE_ENCRYPTION), never into the product.
#include <memory>
#include <new>

#include "engine/Codec.h"

namespace {
constexpr char kSuiteKey[] = "sqlite-suite test key";
}

std::unique_ptr<Codec> SuiteCodec() {
    std::unique_ptr<Codec> codec(new (std::nothrow) Codec);
    if (codec == nullptr) return nullptr;
    // A file just opened: nothing read, no transaction, not shared.
    const ZelEngineFacts fresh{};
    const char* why = nullptr;
    if (codec->Keyed(kSuiteKey, sizeof kSuiteKey - 1, fresh, &why) != SQLITE_OK) return nullptr;
    return codec;
}
