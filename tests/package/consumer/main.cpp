// zel-consumer DATABASE KEY: opens an encrypted database through the
// installed database layer with KEY and prints how many rows table t holds,
// and the engine's version; exits 1 with the reason when it cannot.
#include <sqlite3.h>

#include <cstdio>
#include <cstring>

#include "Zeldatabase/Zeldatabase.h"
#include "Zeldatabase/ZeldatabaseStatement.h"
#include "engine/EngineKeys.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: zel-consumer DATABASE KEY\n");
        return 2;
    }
    CZelDatabase_SQLite database("consumer");
    database.SetKey(argv[2], static_cast<int>(std::strlen(argv[2])));
    if (!database.Open(argv[1]) || !database.CheckReadable()) {
        std::fprintf(stderr, "zel-consumer: cannot read %s: %s\n", argv[1],
                     database.GetHandle() ? sqlite3_errmsg(database.GetHandle()) : "not open");
        return 1;
    }
    const zeldb::Statement count = zeldb::Prepare(database.GetHandle(), "SELECT count(*) FROM t");
    if (!count || sqlite3_step(count.get()) != SQLITE_ROW) {
        std::fprintf(stderr, "zel-consumer: %s\n", sqlite3_errmsg(database.GetHandle()));
        return 1;
    }
    std::printf("rows: %d\nengine: %s\n", sqlite3_column_int(count.get(), 0), sqlite3_libversion());
    return 0;
}
