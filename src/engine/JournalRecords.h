// Where a call on a rollback journal falls: the engine moves a journal as
//   - a header at offset 0 (magic, record count, nonce, initial page count,
//     sector size, page size: the last two at offsets 20 and 24), written in
//     one call and read back field by field;
//   - records of three calls each: the 4-byte page number, the page image
//     right after it (page size bytes), the 4-byte checksum right after that;
//   - at a commit of several databases, a super-journal name record: the lock
//     page's number, the name (any length), its length, checksum and magic.
// Only page images are encrypted, and only checksums after an image are
// converted; everything else is the engine's plain framing.
//
// The classifier is pure (no I/O, no engine): the codec VFS feeds it each
// call of a journal file, in either direction, and acts on the answer.
#pragma once

#include <cstdint>

enum class JournalPart {
    Other,       // framing: header, name record, anything unrecognised
    PageNumber,  // a 4-byte field that may be a record's page number
    Image,       // a record's page image
    Checksum,    // the checksum of the image just before it
};

enum class JournalDirection { Read, Write };

struct JournalCall {
    JournalPart Part = JournalPart::Other;
    uint32_t PageNumber = 0;  // kImage: the page the image is of
};

class JournalClassifier {
  public:
    // `lockPage(pageSize)`: the engine's lock page for that page size, whose
    // number marks the super-journal name record.
    using LockPageOf = unsigned (*)(int pageSize);
    explicit JournalClassifier(LockPageOf lockPage) : lockPage_(lockPage) {}

    // Classifies a call of `amount` bytes at `offset`. `bytes` are the bytes
    // written, or the bytes read (after the read); `complete` is false for a
    // read that failed or came back short, whose bytes are not the file's.
    // Reading and writing are tracked apart; the page size learned from the
    // header serves both.
    JournalCall Classify(JournalDirection direction, int64_t offset, int amount,
                         const unsigned char* bytes, bool complete);

    // The page size the journal's header gives; 0 while none was seen.
    int PageSize() const { return pageSize_; }

  private:
    struct Track {
        int64_t NumberOffset = -1;    // where the last 4-byte field was
        uint32_t PageNumber = 0;      // its value
        int64_t ChecksumOffset = -1;  // where the checksum of the last image lies
    };
    bool IsImage(const Track& track, int64_t offset, int amount) const;

    LockPageOf lockPage_;
    int pageSize_ = 0;
    Track tracks_[2];
};

// True for the page sizes the engine uses: a power of two, 512 to 65536.
bool IsPageSize(int amount);
