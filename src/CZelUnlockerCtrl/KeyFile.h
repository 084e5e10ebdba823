// The key of an encrypted database, read from a file: the programs never
// take a key on their command lines, where other users and shell histories
// could read it.
#pragma once

#include <memory>

#include "Zeldatabase/Zeldatabase.h"

// A key file holds the key alone; anything longer is no key file.
constexpr int kMaxKeyFileBytes = 65536;

// The whole content of the file at `path`, byte for byte (a line end at its
// end is part of the key), as CaZelDatabase::SetKey takes keys. Also a pipe,
// such as a shell's process substitution. Null, with the reason in `error`,
// when the file cannot be read, is empty or is longer than kMaxKeyFileBytes.
// The bytes read are wiped from every buffer but the answer's.
std::unique_ptr<CSecretBytes> ReadKeyFile(const UnicodeString& path, UnicodeString& error);
