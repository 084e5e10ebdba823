/*
** zel-c-consumer DATABASE KEY: a C program on the engine alone, with nothing
** but the engine's <sqlite3.h> (built with -Werror, so every call below must
** be declared there). Opens the encrypted DATABASE with KEY (sqlite3_key) and
** prints how many rows its table t holds; then, in a new database beside it,
** uses the calls for a named database (sqlite3_key_v2, sqlite3_rekey_v2) and
** sqlite3_rekey, and checks that only the last key opens it. Exits 1 with the
** reason when something fails.
*/
#include <sqlite3.h>
#include <stdio.h>
#include <string.h>

static int Fail(sqlite3* db, const char* step) {
    fprintf(stderr, "zel-c-consumer: %s: %s\n", step,
            db != NULL ? sqlite3_errmsg(db) : "no connection");
    sqlite3_close(db);
    return 1;
}

/* The count of rows in table t of `path` opened under `key`, or -1. */
static int CountRows(const char* path, const char* key) {
    sqlite3* db = NULL;
    sqlite3_stmt* count = NULL;
    int rows = -1;
    if (sqlite3_open_v2(path, &db, SQLITE_OPEN_READONLY, NULL) == SQLITE_OK &&
        sqlite3_key(db, key, (int)strlen(key)) == SQLITE_OK &&
        sqlite3_prepare_v2(db, "SELECT count(*) FROM t", -1, &count, NULL) == SQLITE_OK &&
        sqlite3_step(count) == SQLITE_ROW) {
        rows = sqlite3_column_int(count, 0);
    }
    sqlite3_finalize(count);
    sqlite3_close(db);
    return rows;
}

int main(int argc, char** argv) {
    char copy[4096];
    sqlite3* db = NULL;
    int rows;
    if (argc != 3) {
        fprintf(stderr, "usage: zel-c-consumer DATABASE KEY\n");
        return 2;
    }
    sqlite3_activate_see("accepted and ignored");
    rows = CountRows(argv[1], argv[2]);
    if (rows < 0) return Fail(NULL, "the database does not open under the key");
    printf("rows: %d\n", rows);

    snprintf(copy, sizeof copy, "%s-c-consumer", argv[1]);
    remove(copy);
    if (sqlite3_open(copy, &db) != SQLITE_OK) return Fail(db, "open");
    if (sqlite3_key_v2(db, "main", "first", 5) != SQLITE_OK) return Fail(db, "sqlite3_key_v2");
    if (sqlite3_exec(db, "CREATE TABLE t(x); INSERT INTO t VALUES (1), (2);", NULL, NULL, NULL) !=
        SQLITE_OK)
        return Fail(db, "create");
    if (sqlite3_rekey_v2(db, "main", "second", 6) != SQLITE_OK) return Fail(db, "sqlite3_rekey_v2");
    if (sqlite3_rekey(db, "third", 5) != SQLITE_OK) return Fail(db, "sqlite3_rekey");
    sqlite3_close(db);
    if (CountRows(copy, "third") != 2 || CountRows(copy, "first") >= 0 ||
        CountRows(copy, "second") >= 0) {
        fprintf(stderr, "zel-c-consumer: the keys do not stand as given\n");
        return 1;
    }
    remove(copy);
    printf("key calls: ok\n");
    return 0;
}
