// The encrypted run of SQLite's own test suite: every database file the
// suite opens through the codec's VFS gets a codec under one fixed key, as if
// the database had been keyed right after opening. Compiled only into the
// suite's encrypted testfixture (ZEL_SUITE_ENCRYPTION), never into the product.
#include <memory>
#include <new>

#include "codec/Codec.h"

namespace {
constexpr char kSuiteKey[] = "sqlite-suite test key";
}

std::unique_ptr<Codec> SuiteCodec() {
    std::unique_ptr<Codec> codec(new (std::nothrow) Codec);
    if (codec == nullptr) return nullptr;
    codec->isEncrypted = true;
    codec->hasReadKey = true;
    codec->hasWriteKey = true;
    codec->SetReadKey(kSuiteKey, sizeof kSuiteKey - 1);
    codec->CopyReadKeyToWriteKey();
    return codec;
}
