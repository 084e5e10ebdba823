/*
** The names of the key pragmas, in one place: the engine answers them
** (KeyPragmas.cpp), and zel-sqlite3 keeps the statements that name them out
** of its history and looks at the keys they give (src/shell). C and C++.
*/
#pragma once

#define ZEL_PRAGMA_KEY "key"           /* sqlite3_key with the text's bytes */
#define ZEL_PRAGMA_HEXKEY "hexkey"     /* sqlite3_key, the key in hexadecimal */
#define ZEL_PRAGMA_REKEY "rekey"       /* sqlite3_rekey with the text's bytes */
#define ZEL_PRAGMA_HEXREKEY "hexrekey" /* sqlite3_rekey, the key in hexadecimal */
