#include "engine/DatabasePages.h"

#include <cstdint>
#include <cstring>

#include "engine/Codec.h"
#include "engine/JournalRecords.h"

namespace {

constexpr int kBlock = 16;
constexpr int kHeaderPageSizeOffset = 16;
constexpr int kHeaderPrefix = 32;  // two blocks: the page size field decrypted

// How many of `amount` bytes at `offset` the lower file really holds, in
// *present; answers the lower file's code for its size.
int BytesPresent(sqlite3_file* real, int amount, sqlite3_int64 offset, int* present) {
    sqlite3_int64 size = 0;
    *present = 0;
    const int rc = real->pMethods->xFileSize(real, &size);
    if (rc == SQLITE_OK && size > offset)
        *present = size - offset < amount ? static_cast<int>(size - offset) : amount;
    return rc;
}

// Reads `amount` bytes at `offset` into `out`; *present: how many came from
// the file (the rest is zero-filled). Answers the lower file's code, or the
// code of the size asked for after a short read (an error there is the
// read's: the engine must learn of it).
int ReadRaw(sqlite3_file* real, unsigned char* out, int amount, sqlite3_int64 offset,
            int* present) {
    const int rc = real->pMethods->xRead(real, out, amount, offset);
    *present = rc == SQLITE_OK ? amount : 0;
    if (rc != SQLITE_IOERR_SHORT_READ) return rc;
    const int sized = BytesPresent(real, amount, offset, present);
    return sized == SQLITE_OK ? rc : sized;
}

// Decrypts the first `present` bytes of page `pageNumber` at `page` in place;
// a trailing part of a block cannot be decrypted and becomes zeros.
bool DecryptPresent(Codec& codec, uint32_t pageNumber, unsigned char* page, int present) {
    const int whole = present & ~(kBlock - 1);
    std::memset(page + whole, 0, static_cast<size_t>(present - whole));
    return codec.DecodeRead(pageNumber, page, whole);
}

uint32_t PageNumberAt(sqlite3_int64 pageStart, int pageSize) {
    return static_cast<uint32_t>(pageStart / pageSize + 1);
}

// Bytes [from, to) of the page at `pageStart`, a part of it, into `out`:
// the page's covering prefix is read into the codec's buffer and decrypted
// (a block decrypts from its own and the previous ciphertext only). Answers
// SQLITE_IOERR_SHORT_READ when the file ends before `to` (the rest is zeros).
int ReadPartOfPage(Codec& codec, sqlite3_file* real, int pageSize, sqlite3_int64 pageStart,
                   int from, int to, unsigned char* out) {
    const int covering = (to + kBlock - 1) & ~(kBlock - 1);
    unsigned char* page = codec.Scratch();
    int present = 0;
    const int rc = ReadRaw(real, page, covering, pageStart, &present);
    if (rc != SQLITE_OK && rc != SQLITE_IOERR_SHORT_READ) return rc;
    if (!DecryptPresent(codec, PageNumberAt(pageStart, pageSize), page, present))
        return SQLITE_IOERR_READ;
    std::memcpy(out, page + from, static_cast<size_t>(to - from));
    return present < to ? SQLITE_IOERR_SHORT_READ : SQLITE_OK;
}

// Merges `length` bytes at `from` into the page at `pageStart` and writes the
// page again. The page is read under the read key and written under the
// write key, so only while both are one key.
int MergeIntoPage(Codec& codec, sqlite3_file* real, int pageSize, sqlite3_int64 pageStart, int from,
                  const unsigned char* data, int length) {
    if (codec.State() != CodecState::Encrypted) return SQLITE_IOERR_WRITE;
    const uint32_t pageNumber = PageNumberAt(pageStart, pageSize);
    unsigned char* page = codec.Scratch();
    int present = 0;
    const int rc = ReadRaw(real, page, pageSize, pageStart, &present);
    if (rc != SQLITE_OK && rc != SQLITE_IOERR_SHORT_READ) return rc;
    if (!DecryptPresent(codec, pageNumber, page, present)) return SQLITE_IOERR_WRITE;
    std::memcpy(page + from, data, static_cast<size_t>(length));
    const unsigned char* image = codec.EncodeWrite(page, pageNumber, pageSize, false);
    if (image == nullptr) return SQLITE_IOERR_WRITE;
    return real->pMethods->xWrite(real, image, pageSize, pageStart);
}

}  // namespace

int HeaderPageSize(const unsigned char* header) {
    // The magic first: a header decrypted under another key is noise, and its
    // page size must not be taken (2^-128 that noise passes).
    static constexpr char kMagic[16] = "SQLite format 3";
    if (std::memcmp(header, kMagic, sizeof kMagic) != 0) return 0;
    const int value = (header[kHeaderPageSizeOffset] << 8) | header[kHeaderPageSizeOffset + 1];
    const int pageSize = value == 1 ? 65536 : value;
    return IsPageSize(pageSize) ? pageSize : 0;
}

int StoredPageSize(Codec& codec, sqlite3_file* real, int* failure) {
    unsigned char prefix[kHeaderPrefix];
    int present = 0;
    const int rc = ReadRaw(real, prefix, kHeaderPrefix, 0, &present);
    *failure = rc == SQLITE_IOERR_SHORT_READ ? SQLITE_OK : rc;
    if (rc != SQLITE_OK) return 0;
    if (codec.ReadsEncrypted() && !codec.DecodeRead(1, prefix, kHeaderPrefix)) return 0;
    return HeaderPageSize(prefix);
}

int ReadPages(Codec& codec, sqlite3_file* real, int pageSize, unsigned char* out, int amount,
              sqlite3_int64 offset) {
    // A part of one page (the engine's look at the change counter when a read
    // transaction starts): one read of the covering prefix, nothing more.
    const sqlite3_int64 firstPage = offset - offset % pageSize;
    if (offset + amount <= firstPage + pageSize && (offset != firstPage || amount != pageSize)) {
        const int rc =
            ReadPartOfPage(codec, real, pageSize, firstPage, static_cast<int>(offset - firstPage),
                           static_cast<int>(offset - firstPage) + amount, out);
        if (rc != SQLITE_OK && rc != SQLITE_IOERR_SHORT_READ)
            std::memset(out, 0, static_cast<size_t>(amount));
        return rc;
    }
    // One read for the whole call, then each whole page decrypted in place:
    // the engine's read of one page is exactly this, without a copy.
    if (offset == firstPage) codec.PrefetchRead(PageNumberAt(firstPage, pageSize));
    int present = 0;
    const int rc = ReadRaw(real, out, amount, offset, &present);
    if (rc != SQLITE_OK && rc != SQLITE_IOERR_SHORT_READ) return rc;
    const sqlite3_int64 end = offset + amount;
    for (sqlite3_int64 pageStart = offset - offset % pageSize; pageStart < end;
         pageStart += pageSize) {
        const sqlite3_int64 from = pageStart > offset ? pageStart : offset;
        const sqlite3_int64 to = pageStart + pageSize < end ? pageStart + pageSize : end;
        unsigned char* at = out + (from - offset);
        if (from == pageStart && to == pageStart + pageSize) {
            const sqlite3_int64 inFile = present - (from - offset);
            const int pagePresent = inFile <= 0         ? 0
                                    : inFile < pageSize ? static_cast<int>(inFile)
                                                        : pageSize;
            const uint32_t pageNumber = PageNumberAt(pageStart, pageSize);
            const bool decrypted = pagePresent == pageSize
                                       ? codec.DecodePage(pageNumber, at, pageSize)
                                       : DecryptPresent(codec, pageNumber, at, pagePresent);
            if (!decrypted) return SQLITE_IOERR_READ;
        } else {
            const int partRc =
                ReadPartOfPage(codec, real, pageSize, pageStart, static_cast<int>(from - pageStart),
                               static_cast<int>(to - pageStart), at);
            if (partRc != SQLITE_OK && partRc != SQLITE_IOERR_SHORT_READ) {
                std::memset(out, 0, static_cast<size_t>(amount));
                return partRc;
            }
        }
    }
    return rc;
}

int WritePages(Codec& codec, sqlite3_file* real, int pageSize, const unsigned char* data,
               int amount, sqlite3_int64 offset) {
    const sqlite3_int64 end = offset + amount;
    int rc = SQLITE_OK;
    for (sqlite3_int64 pageStart = offset - offset % pageSize; pageStart < end && rc == SQLITE_OK;
         pageStart += pageSize) {
        const sqlite3_int64 from = pageStart > offset ? pageStart : offset;
        const sqlite3_int64 to = pageStart + pageSize < end ? pageStart + pageSize : end;
        const unsigned char* part = data + (from - offset);
        if (from == pageStart && to == pageStart + pageSize) {
            const unsigned char* image =
                codec.EncodeWrite(part, PageNumberAt(pageStart, pageSize), pageSize, false);
            rc = image != nullptr ? real->pMethods->xWrite(real, image, pageSize, pageStart)
                                  : SQLITE_IOERR_WRITE;
        } else {
            rc = MergeIntoPage(codec, real, pageSize, pageStart, static_cast<int>(from - pageStart),
                               part, static_cast<int>(to - from));
        }
    }
    return rc;
}
