// The key of an encrypted database, read from a file or the standard input:
// the programs never take a key on their command lines, where other users and
// shell histories could read it.
#pragma once

#include <memory>

#include "Zeldatabase/Zeldatabase.h"

// A key file holds the key alone; anything longer is no key file.
constexpr int kMaxKeyFileBytes = 65536;

// The name that stands for the standard input as a key file.
inline constexpr char kStandardInputKeyFile[] = "-";

// The whole content of the file at `path`, byte for byte (a line end at its
// end is part of the key), as CaZelDatabase::SetKey takes keys; for `path`
// "-" the standard input up to its end. Null, with the reason in `error`,
// when the file cannot be read, is empty, is longer than kMaxKeyFileBytes, or
// is not a regular file (a FIFO, a device, a folder: refused at once, never
// waited on). When a key is answered, `warning` is empty or says that other
// users can read the file (its group or everyone): the key is used all the
// same. The bytes read are wiped from every buffer but the answer's.
std::unique_ptr<CSecretBytes> ReadKeyFile(const UnicodeString& path, UnicodeString& error,
                                          UnicodeString& warning);

// For a key that did not open a database: a note that its last byte is a
// line end and is part of the key, as for a key file written with echo; empty
// for a key that ends otherwise.
UnicodeString KeyLineEndNote(const CSecretBytes& key);
