// ZtCacheManager: a write-through cache of fixed-size blocks of a ZtFile, identified by their
// file offsets. Repeated reads of a cached block do not go to the file; every write goes to
// the file at once, so the cache never holds bytes the file lacks and dropping it loses
// nothing. When every slot is in use, the block used least recently makes room. (A client
// may instead keep a written block back in its slot with hold(), an addition below; such a
// block reaches the file when its slot is reused or the client writes it.)
//
//     ZtCacheManager cache(&file, 486, 8);  // 8 blocks of 486 bytes
//     unsigned char node[486];
//     cache.read(off, node);                // from the file the first time, then from memory
//     cache.write(off, node);               // to the cache and to the file
//
// Ages: each lookup adds 1 to the age of every slot in use and sets the slot it uses to 0;
// ages are 16 bits and stop at 65,535 (a slot unused for longer never looks younger than
// one used since). The victim is the oldest slot, the lowest index on equal ages.
//
// Cost: a lookup is one probe of a hash table from block offsets to slots, whatever the
// number of slots; the ages are kept as the lookup count at each slot's last use, and the
// slots in use are linked in the order of their last use, so the victim is the head of that
// list, or, when slots have reached the top age, the lowest index among them (kept ordered
// as they reach it).
//
// Choices this library makes:
// - a slot whose file read or write failed is emptied (it holds offset -1, which no read or
//   write matches), so no later read answers bytes that never came from the file; a slot
//   that was newly taken for that block goes back to being unused, so the next block takes
//   it again;
// - the buffer is sized in native widths (slots × block size is not cut to 16 bits); if it
//   cannot be allocated, or slots is 0, the cache holds nothing and every read and write goes
//   straight to the file.
#pragma once

#include <cstdint>
#include <memory>
#include <set>

#include "zt/stream/file.h"
#include "zt/zt_export.h"

class ZT_API ZtCacheManager {
 public:
  /// A cache of `slots` blocks of `blockSize` bytes over `file` (not owned; it must outlive
  /// the cache). No slot is in use.
  ZtCacheManager(ZtFile* file, unsigned blockSize, unsigned slots);
  /// Flushes the file.
  ~ZtCacheManager();
  ZtCacheManager(const ZtCacheManager&) = delete;
  ZtCacheManager& operator=(const ZtCacheManager&) = delete;

  /// Copies the block at `off` into `buf` (blockSize bytes). False when no slot can be had or
  /// the file's seek or read fails (`buf` is then unchanged), or `off` is negative.
  bool read(ZtOffset off, void* buf);
  /// Stores the blockSize bytes of `buf` as the block at `off`, in the cache and the file.
  /// False when no slot can be had or the file's seek or write fails, or `off` is negative.
  bool write(ZtOffset off, const void* buf);
  /// Flushes the file's buffer (ZtFile::Flush). A slot written with write() never holds
  /// unwritten bytes, so for such a slot the argument plays no part; a slot that holds a block
  /// kept back with hold() writes it first (false when that write fails; the slot is emptied).
  bool flush();
  bool flush(int slot);
  /// Forgets every slot, held blocks included; nothing is written.
  void invalidate();

  /// Ages every slot in use by 1 and answers the slot holding `off`, or -1.
  int ageAndFindSlot(ZtOffset off);
  /// A slot to (re)use, now counted in use: the next unused one while there is one, else the
  /// least recently used after a successful flush; -1 when that flush fails or there are no
  /// slots.
  int getFreeSlot();
  /// The slot in use with the greatest age (the lowest index on ties); -1 when none is in use.
  int LRU() const;

  unsigned slots() const { return slots_; }
  unsigned slotsInUse() const { return inUse_; }
  unsigned blockSize() const { return blockSize_; }
  /// The offset of the block slot `s` holds; -1 for an emptied slot or one not in use.
  ZtOffset slotOffset(int s) const;

  // Additions for a client that keeps its own decoded form of each cached block beside it
  // (the disk B-tree keeps decoded nodes). They look up, age and replace slots exactly as
  // read() and write() do.

  /// read() without the copy: the slot now holding the block at `off` (read from the file on
  /// a miss), or -1 when read() would fail or the cache has no slots.
  int readSlot(ZtOffset off);
  /// The slot that the last successful read() or write() used; -1 when it used none.
  int lastSlot() const { return lastSlot_; }
  /// A number that changes whenever slot `s` takes other bytes: the same number means the
  /// same bytes as when the client last looked.
  std::uint64_t slotStamp(int s) const { return stamps_[static_cast<std::size_t>(s)]; }
  /// The blockSize bytes slot `s` holds.
  const unsigned char* slotData(int s) const { return buffer_.get() + static_cast<std::size_t>(s) * blockSize_; }

  // Additions for a client that groups many changes and writes each changed block once: a
  // block can be kept back in its slot and written later. A held slot that is chosen for
  // another block writes its bytes first (flush(slot)); the destructor writes every held
  // block. Nothing else about slot choice or ages changes.

  /// write() without the file write: the slot holds `buf` as the block at `off` and the file
  /// receives it later (writeHeld, writeAllHeld, reuse of the slot). Lookup, ages and slot
  /// choice as write(). False when no slot can be had or `off` is negative; with no slots the
  /// bytes are written at once, as write() does.
  bool hold(ZtOffset off, const void* buf);
  /// Writes the block at `off` if it is held; true when it is not held or was written. On a
  /// failed write the slot is emptied.
  bool writeHeld(ZtOffset off);
  /// Writes every held block, in order of offset; false at the first failed write (that slot
  /// is emptied, later ones stay held).
  bool writeAllHeld();
  /// Forgets the held blocks: their slots are emptied and nothing is written.
  void dropHeld();
  /// How many blocks are held.
  unsigned heldCount() const { return heldCount_; }

 private:
  unsigned char* slot(int s) { return buffer_.get() + static_cast<std::size_t>(s) * blockSize_; }
  bool fileRead(ZtOffset off, void* buf);
  bool fileWrite(ZtOffset off, const void* buf);
  void emptySlot(int s);
  bool writeSlot(int s);
  void unhold(int s);
  void setOffset(int s, ZtOffset off);
  void use(int s);
  int place(ZtOffset off, const void* buf);
  void unlink(int s);
  void append(int s);
  std::size_t home(ZtOffset off) const;
  int findSlot(ZtOffset off) const;
  void mapInsert(int s);
  void mapErase(int s);

  ZtFile* file_;
  unsigned blockSize_;
  unsigned slots_;
  unsigned inUse_ = 0;
  std::unique_ptr<ZtOffset[]> offsets_;
  std::unique_ptr<unsigned char[]> buffer_;
  // Ages: a slot's age is the lookups since its last use, cut to 16 bits.
  std::uint64_t lookups_ = 0;
  std::unique_ptr<std::uint64_t[]> lastUse_;
  // The slots in use, least recently used first.
  std::unique_ptr<int[]> prev_;
  std::unique_ptr<int[]> next_;
  int head_ = -1;
  int tail_ = -1;
  // The slots at the top age, by index: the front of the list up to young_, the first slot not
  // yet gathered (-1: every slot in use has been).
  mutable std::set<int> saturated_;
  mutable int young_ = -1;
  // Open-addressing table of the slots holding a block (offset != -1), keyed by offset.
  struct TableEntry {
    ZtOffset offset;  // the block's offset, kept here so a probe reads no other table
    int slot;         // -1: an empty place
  };
  std::unique_ptr<TableEntry[]> table_;
  std::size_t tableMask_ = 0;
  unsigned tableShift_ = 32;
  // For clients that keep decoded copies.
  std::unique_ptr<std::uint64_t[]> stamps_;
  std::uint64_t stampCount_ = 0;
  int lastSlot_ = -1;
  // Slots holding a block the file has not received yet (hold()).
  std::unique_ptr<bool[]> held_;
  unsigned heldCount_ = 0;
};
