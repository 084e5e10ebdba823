// The codec's place in the engine: a VFS that wraps a lower VFS and transforms
// whole pages of every database file that has a codec. The engine's own
// instance, "zel-codec", wraps the platform VFS and becomes the default VFS
// while the engine initialises, before any database can be opened. Tests may
// stack one over a VFS of their own (a failing or crashing disk), so that
// faults hit the ciphertext, as on a real disk.
//
// - Database file: reads are decrypted (read key), writes encrypted (write
//   key), by the database's page size (from page 1's header) over the pages
//   each call covers, whatever its size and offset (a VFS above may read in
//   its own units). A part of a page is read by decrypting the covering page;
//   a write of a part is merged into the covering page (refused while the key
//   changes). Without a valid header a call is taken as one page, or as a
//   part of page 1 within its first 512 bytes; other writes are refused.
//   mmap is refused (xFetch answers no mapping) so every read passes here.
// - Rollback journal: page images are encrypted with the read key of its
//   database's codec on the way in and decrypted on the way back; the stored
//   checksum is converted so that it covers the encrypted image, which keeps
//   a hot journal valid whatever key later replays it (JournalRecords.h tells
//   the parts apart). The engine tells a journal it opens which database file
//   it belongs to (ZEL_FCNTL_JOURNAL_OF, with the database file as the engine
//   holds it); the journal asks that file for the codec VFS's file below it
//   (ZEL_FCNTL_CODEC_FILE). Both pass every VFS stacked above that passes
//   file controls down, as a VFS shim is to do.
// - A failed cipher fails the call (SQLITE_IOERR_READ, SQLITE_IOERR_WRITE);
//   nothing is written then.
// - Write-ahead log: the engine's log encrypts its frames itself, under the
//   codec of its database file, which it finds the same way, from that file
//   (ZEL_FCNTL_CODEC_FILE), so that its checksums cover the stored images
//   (EngineGlue.h). The log and its index pass through this VFS untouched.
// - A database file is told apart by what it answers (ZEL_FCNTL_CODEC_FILE),
//   not by its method table, which a wrapper may have swapped. An encrypted
//   database that the engine's file controls do not reach (a VFS above that
//   passes none down) would get its journal and log without a codec: it is
//   only read (no lock for writing: SQLITE_IOERR_LOCK; its index cannot be
//   mapped: SQLITE_IOERR_SHMMAP).
// - Other files (temporary, super-journal: a list of journal names, no page)
//   pass through untouched; the engine keeps temporary data in memory.
//
// Ownership: the database file object owns its codec; it is destroyed when
// the engine closes the file (the B-tree closed: connection closed or database
// detached) or when another codec replaces it. Threading: the engine calls a
// file only under its B-tree's mutex, which serialises all codec use.
#pragma once

#include <sqlite3.h>

#include <memory>

#include "engine/ForwardingVfs.h"

class Codec;

// The name the engine's instance registers under.
inline constexpr char kCodecVfsName[] = "zel-codec";

// A codec VFS over a lower VFS. Registers nothing itself: hand Vfs() to
// sqlite3_vfs_register. The object, `name` and `lower` must outlive every
// connection opened through it and its registration.
class CodecVfs {
  public:
    CodecVfs(const char* name, sqlite3_vfs* lower);
    CodecVfs(const CodecVfs&) = delete;
    CodecVfs& operator=(const CodecVfs&) = delete;

    sqlite3_vfs* Vfs() { return &vfs_.Vfs; }

  private:
    StackedVfs vfs_;
};

// True when `vfs` is a codec VFS: the files it opens can be encrypted.
bool IsCodecVfs(const sqlite3_vfs* vfs);
// True when `file` (as the engine, or a VFS above, holds it) is a database
// file opened through a codec VFS.
bool IsCodecCapableFile(sqlite3_file* file);
// The codec of such a file, or null.
Codec* FileCodec(sqlite3_file* file);
// Gives `file` the codec (null: none); a codec installed before is destroyed.
void InstallCodec(sqlite3_file* file, std::unique_ptr<Codec> codec);

// For test programs only (SQLite's own suite run encrypted): every database
// file opened through a codec VFS from now on gets the codec `maker` makes
// (null: none), as if a key had been given at once. Call before any database
// is opened; the product never calls it.
using OpenedCodecMaker = std::unique_ptr<Codec> (*)();
void SetCodecOnOpen(OpenedCodecMaker maker);
