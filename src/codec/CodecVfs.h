// The codec's place in the engine: a VFS shim, registered as the default VFS
// when the engine initialises, that wraps the platform VFS and transforms
// whole pages of every database file that has a codec.
//
// - Database file: reads are decrypted (readKey), writes encrypted (writeKey).
//   Partial reads within the first 512 bytes (the header read at open, the
//   16-byte change-counter read) are answered by decrypting page 1's covering
//   prefix. Partial writes are refused; mmap is refused (xFetch answers no
//   mapping) so every read passes here.
// - Rollback journal: page images are encrypted with readKey on the way in
//   and decrypted on the way back; the stored checksum is converted so that
//   it covers the encrypted image, which keeps a hot journal valid whatever
//   key later replays it.
// - A write-ahead log is refused (SQLITE_NOTADB) for a database with a codec.
// - Other files (temporary, super-journal) pass through untouched; the engine
//   keeps temporary data in memory.
//
// Ownership: the database file object owns its codec; it is destroyed when
// the engine closes the file (the B-tree closed: connection closed or database
// detached) or when another codec replaces it. Threading: the engine calls a
// file only under its connection's mutex, which serialises all codec use.
#pragma once

#include <sqlite3.h>

#include <memory>

class Codec;

// The name the shim registers under.
inline constexpr char kCodecVfsName[] = "zel-codec";

// True when `file` is a database file opened through the shim, which can
// carry a codec.
bool IsCodecCapableFile(sqlite3_file* file);
// The codec of such a file, or null.
Codec* FileCodec(sqlite3_file* file);
// Gives `file` the codec (null: none); a codec installed before is destroyed.
void InstallCodec(sqlite3_file* file, std::unique_ptr<Codec> codec);
// The connection that opened the database file, as the engine told it
// (SQLITE_FCNTL_PDB), or null.
sqlite3* FileConnection(sqlite3_file* file);
