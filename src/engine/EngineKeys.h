// The engine's key calls (sqlite3_key, sqlite3_key_v2, sqlite3_rekey,
// sqlite3_rekey_v2, sqlite3_activate_see) and their contract are declared in
// the engine's own sqlite3.h (from sqlite3-keys.h.part). This header declares
// nothing of its own: it stays for programs that include it.
#pragma once

#include <sqlite3.h>
