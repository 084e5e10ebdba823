// Rollback journals made by hand, for tests and fuzz seeds that show what the
// engine does with a journal someone else left beside a database.
#pragma once

#include <cstdint>
#include <string>

// A rollback journal announcing no page records, with the database's size in
// pages before the transaction and its page size; when `superJournal` is not
// empty, followed by the record naming the super-journal of a commit that
// spanned several databases, as the engine leaves it after a crash in such a
// commit. When the journal is rolled back, the engine sizes the file to
// `pages` and then removes the super-journal unless a live journal still
// names it.
inline std::string CraftedJournal(uint32_t pages, uint32_t pageSize,
                                  const std::string& superJournal = std::string()) {
    auto putBigEndian = [](std::string& out, uint32_t value) {
        for (int i = 3; i >= 0; --i) out += static_cast<char>(value >> (8 * i));
    };
    const std::string magic("\xd9\xd5\x05\xf9\x20\xa1\x63\xd7", 8);
    std::string journal = magic;
    // records, checksum nonce, pages before the transaction, sector size, page size
    for (uint32_t value : {0u, 0u, pages, 512u, pageSize}) putBigEndian(journal, value);
    journal.resize(512, '\0');
    if (superJournal.empty()) return journal;
    putBigEndian(journal, 0x40000000u / pageSize + 1);  // the lock page marks the record
    journal += superJournal;
    uint32_t sum = 0;
    for (unsigned char c : superJournal) sum += c;
    putBigEndian(journal, static_cast<uint32_t>(superJournal.size()));
    putBigEndian(journal, sum);
    return journal + magic;
}
