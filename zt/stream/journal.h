// The rollback journal of a file changed in place. While a change of a journaled ZtFile is
// open, "<name>-journal" holds the file's length at the start of the change and the original
// bytes of every region the change overwrote, each saved (and synced, when asked) before the
// region is touched. With sync, records may be appended ahead of the writes they guard (for
// blocks a structure keeps back); the journal is then synced once, before the first of those
// writes, for all of them. Putting the saved bytes back in reverse order and cutting the file to its
// first length undoes the change; a record that does not check out ends the journal (it was
// being written when the process stopped, so its region was not yet touched).
//
// Layout, little-endian:
//   header  "ZTJRNL01" (8 bytes), original length (u64), seal (u32), CRC-32 of the 20
//           bytes before it (u32)                                              24 bytes
//   record  offset (u64), length (u32), CRC-32 of seal, offset, length and data (u32),
//           then the `length` original bytes                              16 + length bytes
//
// ZtFile uses this module; zt::journalPresent and zt::recoverJournal serve tools and tests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

#include "zt/platform/file_io.h"
#include "zt/zt_export.h"

namespace zt {

/// Whether a journal beside the file `name` holds a change to undo (one was cut short, or is
/// under way); an empty journal does not count.
ZT_API bool journalPresent(const char* name) noexcept;

/// What opening found in a journal.
enum class JournalRecovery : unsigned char {
  none,        // no journal, or one whose header never got written whole: nothing to undo
  rolledBack,  // the saved bytes and the length were put back and the journal removed
  failed,      // the restore failed or the journal is damaged beyond a torn end: kept
};

/// Rolls back the journal of the file `name`, open as `fd` for reading and writing; `sync`
/// syncs the file and the directory before the journal is removed.
ZT_API JournalRecovery recoverJournal(const char* name, int fd, bool sync) noexcept;

namespace detail {

/// recoverJournal with the journal's own path `journalPath` (allocates nothing but a buffer
/// for the records' bytes).
ZT_API JournalRecovery rollBackJournal(const char* journalPath, int fd, bool sync) noexcept;

/// CRC-32 (the reflected 0xEDB88320 polynomial) of `size` bytes, continuing from `crc`.
ZT_API std::uint32_t crc32(const void* p, std::size_t size, std::uint32_t crc = 0) noexcept;

/// The journal of a file's changes. Its file is made when a change first saves something and
/// is kept open, empty, between changes (an empty journal undoes nothing); discard() removes it.
struct FileJournal {
  const char* path = nullptr;                  // "<name>-journal", owned by the file
  platform::FileDescriptor fd;                 // invalid until the file is made
  std::uint64_t originalLength = 0;            // the file's length when the change began
  std::uint32_t seal = 0;                      // ties records to this journal's header
  std::uint64_t end = 0;                       // where the next record goes
  std::map<std::uint64_t, std::uint64_t> saved;  // regions saved: start -> end, disjoint
  bool sync = false;                           // sync the journal before the file is touched
  bool started = false;                        // this change's header is written
  bool noMemory = false;                       // the last save() failed for lack of memory
  // With sync: regions whose records were appended since the journal was last synced, and
  // whether the header was. A write of the file waits for a sync only when it touches one
  // of them (or the header is not yet on the device), so records saved ahead of writes held
  // back share one sync.
  std::map<std::uint64_t, std::uint64_t> unsynced;  // start -> end, disjoint
  bool headerUnsynced = false;

  /// Starts a change of a file `length` bytes long.
  void start(std::uint64_t length, bool syncFirst) noexcept;
  /// Closes and removes the journal file (an empty one, or one that rollBackJournal is to
  /// read from its path); true when it is gone.
  bool discard() noexcept;

  /// Saves the original bytes of [offset, offset + size) of the file `fileFd` that lie below
  /// the original length and were not saved yet; the journal file is made on first use.
  /// False when the journal could not be written (errno tells why; `noMemory` is set when a
  /// record's buffer could not be had); nothing was saved then that the file depends on.
  /// With sync the records are not synced here: durableFor() does that before the write.
  bool save(int fileFd, std::uint64_t offset, std::size_t size) noexcept;
  /// With sync: makes sure the journal holds on the device the header and every record that
  /// saved a part of [offset, offset + size) before that region of the file is written,
  /// syncing it once for every record appended so far when that is not yet so. False when
  /// the sync failed.
  bool durableFor(std::uint64_t offset, std::size_t size) noexcept;
  /// How finish() ended.
  enum class Finish : unsigned char {
    done,       // the change stands (durably, with sync) and the journal undoes nothing
    intact,     // the journal could not be emptied: it still undoes the change
    unsettled,  // emptied, but neither that nor the journal's removal could be synced: the
                // change is in the file, and a power loss may yet bring the journal back
  };
  /// Ends the change for good: empties the journal (synced when `sync`) and keeps it open
  /// for the next change. When that sync fails the journal is removed instead and its
  /// directory synced (closed then; the next change makes it again).
  Finish finish() noexcept;

 private:
  bool writeHeader() noexcept;
  bool append(int fileFd, std::uint64_t offset, std::uint64_t size) noexcept;
};

}  // namespace detail
}  // namespace zt
