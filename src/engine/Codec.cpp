/*
 * Holds a database's keys, moves them through key changes, and encrypts or decrypts pages to
 * match. Pages come in under readKey_ and go out under writeKey_, and state_ decides for each
 * direction whether its key applies at all. Keyed and KeyedLike set both keys at once, while the
 * Begin methods let the two directions differ until Commit adopts the new form or Abandon returns
 * to the old one. The page methods look at state_ on each call, so a transition takes effect with
 * the next page. Page images kept in known_ let EncodeWrite answer without running the cipher
 * again.
 */
#include "engine/Codec.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <new>

#include "cipher/AesNi.h"
#include "cipher/KeyPrimitives.h"
#include "vcl/SecureMemory.h"

namespace {

// Shared by all codecs in the process. While it holds anything but TransformPage, the page-key
// cache and the kept images are bypassed.
std::atomic<PageTransform> PageTransformInUse{TransformPage};

constexpr char kInTransaction[] = "cannot change the key inside a transaction";
constexpr char kStatementsRunning[] = "cannot change the key - SQL statements in progress";
constexpr char kShared[] = "cannot change the key of a database that other connections share";
constexpr char kWal[] = "cannot change the key of a database in WAL mode";
constexpr char kJournalOff[] = "cannot change the key while journal_mode is OFF";
constexpr char kJournalMemory[] = "cannot change the key while journal_mode is MEMORY";
constexpr char kAlreadyRead[] =
    "cannot change the key of a database already read: reopen it, or use rekey";
constexpr char kNoDigest[] = "cannot derive the key: the digest failed";
constexpr char kWrongState[] = "cannot change the key while it is being changed";

// Writes *why on a refusal only, so a caller reads the message after SQLITE_ERROR and not after
// SQLITE_OK.
int Refuse(const char** why, const char* message) {
    *why = message;
    return SQLITE_ERROR;
}

}  // namespace

// Null puts TransformPage back. The transform replaced is returned so that the caller can restore
// it.
PageTransform ReplacePageTransform(PageTransform transform) {
    return PageTransformInUse.exchange(transform != nullptr ? transform : TransformPage);
}

void* Codec::operator new(std::size_t size) {
    void* data = AllocateSecret(size);
    if (data == nullptr) throw std::bad_alloc();
    return data;
}

// A null result makes the nothrow new expression yield null without running the constructor.
void* Codec::operator new(std::size_t size, const std::nothrow_t&) noexcept {
    return AllocateSecret(size);
}

void Codec::operator delete(void* data, std::size_t size) noexcept {
    ReleaseSecret(data, size);
}

// Wipes the key material and the last page image while the object still exists, before operator
// delete releases its memory.
Codec::~Codec() {
    SecureWipe(readKey_, sizeof readKey_);
    SecureWipe(writeKey_, sizeof writeKey_);
    SecureWipe(pageBuffer_, sizeof pageBuffer_);
}

// ---- transitions -----------------------------------------------------------

const char* Codec::KeyedRefusal(const ZelEngineFacts& facts) {
    // A statement reading this database holds a transaction on it; others
    // (an ATTACH giving the key, say) do not matter here.
    if (facts.InTransaction) return kInTransaction;
    if (facts.SharedWithOthers) return kShared;
    return nullptr;
}

// The Begin methods ask this before they touch a key or the state, so a refusal leaves the codec
// as it was.
const char* Codec::RekeyRefusal(const ZelEngineFacts& facts) {
    // A running statement holds a transaction open too: named first.
    if (facts.StatementsRunning) return kStatementsRunning;
    if (facts.InTransaction) return kInTransaction;
    if (facts.SharedWithOthers) return kShared;
    if (facts.JournalMode == ZEL_JOURNAL_WAL) return kWal;
    // A key change rewrites the database in place. Without a journal on disk, a crash midway could
    // leave pages under both keys and nothing to restore them from.
    if (facts.JournalMode == ZEL_JOURNAL_OFF) return kJournalOff;
    if (facts.JournalMode == ZEL_JOURNAL_MEMORY) return kJournalMemory;
    return nullptr;
}

// The checks run in order: state, same key, engine activity, pages already read. Giving the same
// key again therefore succeeds even inside a transaction. The key comparison is limited to
// Encrypted because readKey_ holds no key in force while Plain.
int Codec::KeyedDerived(const unsigned char derived[kDerivedKeyBytes], const ZelEngineFacts& facts,
                        const char** why) {
    if (state_ != CodecState::Plain && state_ != CodecState::Encrypted)
        return Refuse(why, kWrongState);
    // The same key again changes nothing, whatever the engine is doing.
    if (state_ == CodecState::Encrypted && std::memcmp(readKey_, derived, kDerivedKeyBytes) == 0)
        return SQLITE_OK;
    if (const char* refusal = KeyedRefusal(facts)) return Refuse(why, refusal);
    // Pages read and accepted under the key in force (or plain) may be cached
    // and would be written back under the new one.
    if (facts.ReadUnderKey) return Refuse(why, kAlreadyRead);
    // Both keys become equal here. PageKeysFor and ReusesImages rely on that equality in the
    // Encrypted state.
    std::memcpy(readKey_, derived, kDerivedKeyBytes);
    std::memcpy(writeKey_, derived, kDerivedKeyBytes);
    // The cached page keys belong to the previous readKey_, so they go with it.
    pageKeys_.Wipe();
    state_ = CodecState::Encrypted;
    return SQLITE_OK;
}

// The derived key lives in a local buffer that is wiped on every path, including a refusal.
int Codec::Keyed(const void* passphrase, int32_t length, const ZelEngineFacts& facts,
                 const char** why) {
    unsigned char derived[kDerivedKeyBytes];
    const bool made = DeriveKey(passphrase, length, derived);
    const int rc = made ? KeyedDerived(derived, facts, why) : Refuse(why, kNoDigest);
    SecureWipe(derived, sizeof derived);
    return rc;
}

// Takes the key `other` reads under, so no pass phrase is needed. The state of `other` is not
// looked at: its readKey_ has to be in force already, which it is not during BeingEncrypted.
int Codec::KeyedLike(const Codec& other, const ZelEngineFacts& facts, const char** why) {
    return KeyedDerived(other.readKey_, facts, why);
}

int Codec::BeginEncrypt(const void* passphrase, int32_t length, const ZelEngineFacts& facts,
                        const char** why) {
    if (state_ != CodecState::Plain) return Refuse(why, kWrongState);
    if (const char* refusal = RekeyRefusal(facts)) return Refuse(why, refusal);
    // Deriving straight into writeKey_ is possible because neither key is in use while Plain; a
    // failed digest leaves the state unchanged.
    if (!DeriveKey(passphrase, length, writeKey_)) return Refuse(why, kNoDigest);
    state_ = CodecState::BeingEncrypted;
    return SQLITE_OK;
}

int Codec::BeginDecrypt(const ZelEngineFacts& facts, const char** why) {
    if (state_ != CodecState::Encrypted) return Refuse(why, kWrongState);
    if (const char* refusal = RekeyRefusal(facts)) return Refuse(why, refusal);
    // Only the state changes. WritesEncrypted turns false, so database pages go out plain, while
    // readKey_ still serves reads and journal images.
    state_ = CodecState::BeingDecrypted;
    return SQLITE_OK;
}

int Codec::BeginRekey(const void* passphrase, int32_t length, const ZelEngineFacts& facts,
                      const char** why) {
    if (state_ != CodecState::Encrypted) return Refuse(why, kWrongState);
    if (const char* refusal = RekeyRefusal(facts)) return Refuse(why, refusal);
    // Unlike in BeginEncrypt, writeKey_ is in use here. The new key is made aside and copied only
    // on success, so that a failed digest leaves the old one intact.
    unsigned char derived[kDerivedKeyBytes];
    const bool made = DeriveKey(passphrase, length, derived);
    if (made) std::memcpy(writeKey_, derived, kDerivedKeyBytes);
    SecureWipe(derived, sizeof derived);
    if (!made) return Refuse(why, kNoDigest);
    state_ = CodecState::BeingRekeyed;
    return SQLITE_OK;
}

// Ends a key change once its pages have been written. In Plain or Encrypted it only empties the
// page-key cache.
void Codec::Commit() {
    pageKeys_.Wipe();
    switch (state_) {
        case CodecState::BeingEncrypted:
        case CodecState::BeingRekeyed:
            // From here pages are read under the new key too, and the two keys are equal again.
            std::memcpy(readKey_, writeKey_, sizeof readKey_);
            state_ = CodecState::Encrypted;
            break;
        case CodecState::BeingDecrypted:
            SecureWipe(readKey_, sizeof readKey_);
            SecureWipe(writeKey_, sizeof writeKey_);
            state_ = CodecState::Plain;
            break;
        default:
            break;
    }
}

// Undoes a Begin method. It has to run before a rollback writes old pages back, since until then
// EncodeWrite would still give them the new form.
void Codec::Abandon() {
    pageKeys_.Wipe();
    switch (state_) {
        case CodecState::BeingEncrypted:
            SecureWipe(writeKey_, sizeof writeKey_);
            state_ = CodecState::Plain;
            break;
        case CodecState::BeingDecrypted:
        case CodecState::BeingRekeyed:
            // After BeginRekey this discards the new key; after BeginDecrypt the two keys are
            // still equal and the copy changes nothing.
            std::memcpy(writeKey_, readKey_, sizeof writeKey_);
            state_ = CodecState::Encrypted;
            break;
        default:
            break;
    }
}

// ---- page transforms -------------------------------------------------------

bool Codec::ReadsEncrypted() const {
    // BeingEncrypted is left out: readKey_ is not set until Commit, and the old pages are plain.
    return state_ == CodecState::Encrypted || state_ == CodecState::BeingDecrypted ||
           state_ == CodecState::BeingRekeyed;
}

bool Codec::WritesEncrypted() const {
    // BeingDecrypted is left out, which is what makes its pages go out plain.
    return state_ == CodecState::Encrypted || state_ == CodecState::BeingEncrypted ||
           state_ == CodecState::BeingRekeyed;
}

// Compares the pointer, not the bytes, so callers must pass the member readKey_ or writeKey_
// itself. During BeingRekeyed readKey_ gets the cache and writeKey_ gets null.
PageKeyCache* Codec::PageKeysFor(const unsigned char* key) {
    // The read key's pages, and the write key's while it is the read key: a
    // re-key's writes under the new key would take the slots of the pages
    // still read under the old one. A test's replacement transform sees
    // every page.
    const bool cached = key == readKey_ ? ReadsEncrypted() : state_ == CodecState::Encrypted;
    return cached && PageTransformInUse.load(std::memory_order_relaxed) == TransformPage
               ? &pageKeys_
               : nullptr;
}

bool Codec::Transform(uint32_t pageNumber, bool encrypt, const unsigned char* key,
                      const unsigned char* input, int length, unsigned char* output) {
    // Only whole 16-byte blocks are transformed; a length that is not one
    // never reaches here from a page.
    PageKeyCache* pageKeys = PageKeysFor(key);
    const int bits = pageKeys != nullptr ? TransformPageCached(*pageKeys, cipher_, pageNumber,
                                                               encrypt, key, input, length, output)
                                         : PageTransformInUse.load()(cipher_, pageNumber, encrypt,
                                                                     key, input, length, output);
    // Success means that all whole blocks were processed, counted in bits: a 4096-byte page has
    // 256 blocks of 16 bytes, so 32768 is expected. Any other count is a failure.
    return bits == (length / Rijndael::kBlockBytes) * Rijndael::kBlockBytes * 8;
}

void Codec::PrefetchRead(uint32_t pageNumber) {
    // Uses the same test as DecodeRead, so nothing is prefetched for pages that would not go
    // through the cache.
    if (PageKeyCache* pageKeys = PageKeysFor(readKey_)) pageKeys->Prefetch(pageNumber);
}

bool Codec::DecodeRead(uint32_t pageNumber, unsigned char* data, int length) {
    if (!ReadsEncrypted() || length <= 0) return true;
    if (Transform(pageNumber, false, readKey_, data, length, data)) return true;
    // The transform works in place, so a failure may leave the page half decrypted; zeros keep
    // such bytes from being taken for content.
    std::memset(data, 0, static_cast<size_t>(length));
    return false;
}

// Decrypts a page that has already gone out through EncodeWrite. During a key change such a page
// is in the new form, which DecodeRead would treat as the old one.
bool Codec::DecodeWritten(uint32_t pageNumber, unsigned char* data, int length) {
    if (!WritesEncrypted() || length <= 0) return true;
    if (Transform(pageNumber, false, writeKey_, data, length, data)) return true;
    std::memset(data, 0, static_cast<size_t>(length));
    return false;
}

// Decrypts in place and keeps both forms, so that EncodeWrite can return the image if the same
// content is written again. Without an entry the page is decrypted all the same.
bool Codec::DecodeToStore(uint32_t pageNumber, unsigned char* data, int length) {
    const int entry =
        ReusesImages() && length <= kMaxPageSize ? known_.Claim(writeKey_, pageNumber, length) : -1;
    // The encrypted form must be copied first, because decryption overwrites data.
    if (entry >= 0) std::memcpy(known_.Image(entry), data, static_cast<size_t>(length));
    if (!DecodeWritten(pageNumber, data, length)) {
        // The entry has an image but no matching plain page, so it must not be found later.
        if (entry >= 0) known_.Drop(entry);
        return false;
    }
    if (entry >= 0) std::memcpy(known_.Plain(entry), data, static_cast<size_t>(length));
    return true;
}

// Requires Encrypted because only there are both keys equal: an image that was read is then also
// what a write or a journal entry would contain.
bool Codec::ReusesImages() const {
    return state_ == CodecState::Encrypted &&
           PageTransformInUse.load(std::memory_order_relaxed) == TransformPage;
}

// Keeps the page as DecodeToStore does, but only when keepReadPages_ is set. An unchanged page
// that is journalled later can then be answered from its image.
bool Codec::DecodePage(uint32_t pageNumber, unsigned char* data, int length) {
    const int entry = keepReadPages_ && ReusesImages() && length <= kMaxPageSize
                          ? known_.Claim(readKey_, pageNumber, length)
                          : -1;
    if (entry < 0) return DecodeRead(pageNumber, data, length);
    std::memcpy(known_.Image(entry), data, static_cast<size_t>(length));
    if (!DecodeRead(pageNumber, data, length)) {
        known_.Drop(entry);
        return false;
    }
    std::memcpy(known_.Plain(entry), data, static_cast<size_t>(length));
    return true;
}

// Purely preparation for EncodeWrite: whenever this returns early or fails, the pages are
// encrypted one at a time there.
void Codec::EncodeAhead(const unsigned char* const* pages, const uint32_t* pageNumbers, int count,
                        int length) {
    // Without the AES instructions pages are encrypted one by one anyway.
    if (!AesNiAvailable() || !ReusesImages() || count <= 0 || length <= 0 || length > kMaxPageSize)
        return;
    // Encrypted ahead already, exactly as it is now. A page merely held (a
    // kept image of the page as read, before the change now being written)
    // does not count: the batch is encrypted afresh.
    if (known_.Find(writeKey_, pageNumbers[0], pages[0], length) != nullptr) return;
    constexpr int kMost = kAesNiChains;
    // Pages beyond the limit are left to EncodeWrite.
    count = std::min({count, kMost, KnownImages::Capacity(length)});
    int entries[kMost];
    const unsigned char* plain[kMost];
    unsigned char* images[kMost];
    for (int i = 0; i < count; ++i) {
        entries[i] = known_.Claim(writeKey_, pageNumbers[i], length);
        if (entries[i] < 0) {
            // The entries claimed so far have a plain page but no finished image; left in place,
            // EncodeWrite could hand out that image.
            for (int j = 0; j < i; ++j) known_.Drop(entries[j]);
            return;
        }
        std::memcpy(known_.Plain(entries[i]), pages[i], static_cast<size_t>(length));
        plain[i] = known_.Plain(entries[i]);
        images[i] = known_.Image(entries[i]);
    }
    // One failure discards the whole batch, including images that may have been completed.
    if (!EncryptPages(cipher_, writeKey_, count, pageNumbers, plain, length, images,
                      PageKeysFor(writeKey_)))
        for (int i = 0; i < count; ++i) known_.Drop(entries[i]);
}

// Returns the page itself when it goes out plain, an encrypted image, or null when nothing may be
// written. The journal takes the old form and the database the new one: during BeingEncrypted a
// journal page stays plain while a database page is encrypted. The result may point into
// pageBuffer_, which the next encryption overwrites, so it must be used before then.
const unsigned char* Codec::EncodeWrite(const unsigned char* page, uint32_t pageNumber, int length,
                                        bool toJournal) {
    if (!(toJournal ? ReadsEncrypted() : WritesEncrypted())) return page;
    if (length <= 0 || length > kMaxPageSize) return nullptr;
    if (ReusesImages()) {
        // Searching under writeKey_ also serves the journal, since ReusesImages has established
        // that both keys are equal.
        if (const unsigned char* known = known_.Find(writeKey_, pageNumber, page, length))
            return known;
    }
    // Encryption reads the page once into the buffer; the cached page stays
    // plain. A failed cipher leaves the buffer unusable: nothing is written.
    if (Transform(pageNumber, true, toJournal ? readKey_ : writeKey_, page, length, pageBuffer_))
        return pageBuffer_;
    return nullptr;
}
