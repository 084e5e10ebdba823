#include "engine/LogPages.h"

#include <cstdint>

#include "engine/DatabasePages.h"

namespace {

constexpr char kOtherPageSize[] =
    "cannot use the database's log (-wal): its page size differs from the database's; "
    "the log is left as it is";
constexpr char kNotThisDatabase[] =
    "cannot use the database's log (-wal): its pages are not this database's under this key; "
    "the log is left as it is";

// The header's fixed payload fractions (bytes 21 to 23): the same in every
// database file the engine writes.
constexpr unsigned char kFractions[3] = {64, 32, 32};

unsigned Get2(const unsigned char* p) {
    return (unsigned{p[0]} << 8) | p[1];
}

uint32_t Get4(const unsigned char* p) {
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

// A B-tree page header at the start of `page`: its type, a cell pointer
// array that fits before the cell content, the content start, the first
// freeblock and the fragmented bytes within the page.
bool IsBtreePage(const unsigned char* page, int pageSize) {
    const unsigned type = page[0];
    if (type != 2 && type != 5 && type != 10 && type != 13) return false;
    const unsigned headerSize = (type == 2 || type == 5) ? 12 : 8;
    const unsigned size = static_cast<unsigned>(pageSize);
    const unsigned freeblock = Get2(page + 1);
    const unsigned cells = Get2(page + 3);
    const unsigned contentStart = Get2(page + 5) == 0 ? 65536 : Get2(page + 5);
    const unsigned pointersEnd = headerSize + 2 * cells;
    if (pointersEnd > contentStart || contentStart > size) return false;
    if (freeblock != 0 && (freeblock < contentStart || freeblock + 4 > size)) return false;
    if (page[7] > 60) return false;
    if (type == 2 || type == 5) {
        // The right-most child of an interior page is another page.
        const uint32_t child = Get4(page + 8);
        if (child < 2) return false;
    }
    return true;
}

}  // namespace

extern "C" const char* zelLogRefusalText(int rc) {
    switch (rc) {
        case ZEL_LOG_OTHER_PAGE_SIZE:
            return kOtherPageSize;
        case ZEL_LOG_NOT_THIS_DATABASE:
            return kNotThisDatabase;
        default:
            return nullptr;
    }
}

extern "C" int zelLogHeaderPageSize(const unsigned char* page) {
    for (int i = 0; i < 3; ++i)
        if (page[21 + i] != kFractions[i]) return 0;
    return HeaderPageSize(page);
}

extern "C" int zelLogIsOtherPage(const unsigned char* page, int pageSize, unsigned int pageCount) {
    if (IsBtreePage(page, pageSize)) return 1;
    return Get4(page) <= pageCount ? 1 : 0;
}
