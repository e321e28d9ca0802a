// The block cache.
//
// NOTES ON THE DESIGN
//
// Invariants kept between calls (checked by slotSound() in debug builds for the slot each
// call uses):
//   1. inUse_ <= slots_; slots are taken in index order, so slots 0 to inUse_-1 are in use.
//   2. A slot in use holds offset -1 (emptied) or a block offset >= 0, and then exactly the
//      blockSize_ bytes the file holds there (writes go to the file before they return; a
//      slot whose read or write failed is emptied), unless it is held (held_[s], offset not
//      -1): then its bytes are the block's newest, which the file receives before the slot
//      takes another block. heldCount_ counts the held slots.
//   3. No two slots in use hold the same block offset.
//   4. Slots not in use are never read.
//   5. table_ holds exactly the slots in use whose offset is not -1, with that offset, each at
//      the place its offset probes to (linear probing, no tombstones: removal shifts later
//      entries back).
//   6. The list head_..tail_ links exactly the slots in use, in ascending order of lastUse_;
//      lastUse_ values of slots in use are distinct (each lookup uses at most one slot).
//
//   7. saturated_ holds exactly the slots of the list before young_ (all of them when young_
//      is -1), and each has gone 65,535 lookups or more without use.
//
// The age of a slot is lookups_ - lastUse_, held at 65,535, which is what adding 1 to a 16-bit
// counter that stops at its top gives. While the head of the list is below the top age, it is
// the unique oldest slot. Otherwise every slot at the top age ties, and the lowest index among
// them wins: those slots are the front of the list, gathered into saturated_ as they reach the
// top, and a slot leaves it when it is used again.
#include "zt/stream/block_cache.h"

#include <algorithm>
#include <cassert>
#include <cstring>
#include <new>
#include <vector>

namespace {
constexpr std::uint64_t kAgeTop = 0xFFFF;  // the greatest 16-bit age
}  // namespace

ZtCacheManager::ZtCacheManager(ZtFile* file, unsigned blockSize, unsigned slots)
    : file_(file), blockSize_(blockSize), slots_(slots) {
  if (slots_ == 0) return;
  const std::size_t bytes = static_cast<std::size_t>(slots_) * blockSize_;  // never cut to 16 bits
  std::size_t tableSize = 2;
  tableShift_ = 63;
  while (tableSize < 2 * static_cast<std::size_t>(slots_)) {
    tableSize *= 2;
    --tableShift_;
  }
  offsets_.reset(new (std::nothrow) ZtOffset[slots_]);
  buffer_.reset(new (std::nothrow) unsigned char[bytes == 0 ? 1 : bytes]);
  lastUse_.reset(new (std::nothrow) std::uint64_t[slots_]());
  prev_.reset(new (std::nothrow) int[slots_]);
  next_.reset(new (std::nothrow) int[slots_]);
  table_.reset(new (std::nothrow) TableEntry[tableSize]);
  stamps_.reset(new (std::nothrow) std::uint64_t[slots_]());
  held_.reset(new (std::nothrow) bool[slots_]());
  if (!offsets_ || !buffer_ || !lastUse_ || !prev_ || !next_ || !table_ || !stamps_ || !held_) {
    // Too large to hold: the cache passes everything straight to the file.
    offsets_.reset();
    buffer_.reset();
    lastUse_.reset();
    prev_.reset();
    next_.reset();
    table_.reset();
    stamps_.reset();
    held_.reset();
    slots_ = 0;
    return;
  }
  tableMask_ = tableSize - 1;
  for (std::size_t i = 0; i < tableSize; ++i) table_[i] = TableEntry{-1, -1};
}

ZtCacheManager::~ZtCacheManager() {
  writeAllHeld();  // a client that means to drop held blocks calls dropHeld() first
  flush();
}

// Blocks move with the file's positioned calls: one system call each, at the block's offset,
// without going through (or disturbing) the file's buffered window.
bool ZtCacheManager::fileRead(ZtOffset off, void* buf) {
  return file_ != nullptr && file_->ReadAt(static_cast<std::uint64_t>(off), buf, blockSize_) != 0;
}

bool ZtCacheManager::fileWrite(ZtOffset off, const void* buf) {
  return file_ != nullptr && file_->WriteAt(static_cast<std::uint64_t>(off), buf, blockSize_) != 0;
}

// --- the offset table ------------------------------------------------------------------

std::size_t ZtCacheManager::home(ZtOffset off) const {
  return static_cast<std::size_t>((static_cast<std::uint64_t>(static_cast<std::uint32_t>(off)) *
                                   0x9E3779B97F4A7C15ull) >>
                                  tableShift_);
}

int ZtCacheManager::findSlot(ZtOffset off) const {
  for (std::size_t i = home(off);; i = (i + 1) & tableMask_) {
    const TableEntry& e = table_[i];
    if (e.slot == -1) return -1;
    if (e.offset == off) return e.slot;
  }
}

void ZtCacheManager::mapInsert(int s) {
  std::size_t i = home(offsets_[s]);
  while (table_[i].slot != -1) i = (i + 1) & tableMask_;
  table_[i] = TableEntry{offsets_[s], s};
}

// Removes slot s (still holding its offset) from the table, moving later entries of its
// probe run back so that no lookup meets a gap before its entry.
void ZtCacheManager::mapErase(int s) {
  std::size_t hole = home(offsets_[s]);
  while (table_[hole].slot != s) hole = (hole + 1) & tableMask_;
  for (std::size_t j = (hole + 1) & tableMask_; table_[j].slot != -1; j = (j + 1) & tableMask_) {
    const std::size_t want = home(table_[j].offset);
    // Entry j may move to the hole when its home does not lie cyclically in (hole, j].
    const bool homeInside = hole <= j ? (want > hole && want <= j) : (want > hole || want <= j);
    if (!homeInside) {
      table_[hole] = table_[j];
      hole = j;
    }
  }
  table_[hole] = TableEntry{-1, -1};
}

void ZtCacheManager::setOffset(int s, ZtOffset off) {
  if (offsets_[s] != -1) mapErase(s);
  offsets_[s] = off;
  if (off != -1) mapInsert(s);
  stamps_[s] = ++stampCount_;
}

// --- ages ------------------------------------------------------------------------------

void ZtCacheManager::unlink(int s) {
  const int p = prev_[s], n = next_[s];
  if (young_ == s) young_ = n;
  else if (!saturated_.empty()) saturated_.erase(s);  // gathered, perhaps
  (p == -1 ? head_ : next_[p]) = n;
  (n == -1 ? tail_ : prev_[n]) = p;
}

void ZtCacheManager::append(int s) {
  prev_[s] = tail_;
  next_[s] = -1;
  (tail_ == -1 ? head_ : next_[tail_]) = s;
  tail_ = s;
  if (young_ == -1) young_ = s;  // every slot before it has been gathered
}

// The slot is used by the current lookup: its age becomes 0.
void ZtCacheManager::use(int s) {
  lastUse_[s] = lookups_;
  if (tail_ != s) {
    unlink(s);
    append(s);
  } else if (!saturated_.empty() && saturated_.erase(s) != 0) {
    young_ = s;  // every slot was gathered; the tail is young again
  }
}

void ZtCacheManager::emptySlot(int s) {
  unhold(s);
  setOffset(s, -1);
  if (static_cast<unsigned>(s) + 1 == inUse_) {  // the newest slot simply goes unused again
    --inUse_;
    unlink(s);
  }
}

#ifndef NDEBUG
namespace {
bool slotSound(const ZtOffset* offsets, unsigned inUse, unsigned slots, int s) {
  if (inUse > slots || s < 0 || static_cast<unsigned>(s) >= inUse) return false;
  return offsets[s] >= -1;
}
}  // namespace
#endif

int ZtCacheManager::readSlot(ZtOffset off) {
  if (off < 0 || slots_ == 0 || blockSize_ > static_cast<unsigned>(INT32_MAX)) return -1;
  int s = ageAndFindSlot(off);
  if (s == -1) {
    s = getFreeSlot();
    if (s == -1) return -1;
    setOffset(s, off);
    if (!fileRead(off, buffer_.get() + static_cast<std::size_t>(s) * blockSize_)) {
      emptySlot(s);
      return -1;
    }
  }
  use(s);
  lastSlot_ = s;
  assert(slotSound(offsets_.get(), inUse_, slots_, s));
  return s;
}

bool ZtCacheManager::read(ZtOffset off, void* buf) {
  if (off < 0 || blockSize_ > static_cast<unsigned>(INT32_MAX)) return false;
  if (slots_ == 0) {
    // Read through a scratch block so that a failed read leaves `buf` unchanged.
    std::unique_ptr<unsigned char[]> scratch(new (std::nothrow) unsigned char[blockSize_ == 0 ? 1 : blockSize_]);
    if (!scratch || !fileRead(off, scratch.get())) return false;
    std::memcpy(buf, scratch.get(), blockSize_);
    lastSlot_ = -1;
    return true;
  }
  const int s = readSlot(off);
  if (s == -1) return false;
  std::memcpy(buf, slot(s), blockSize_);
  return true;
}

// The slot of the block at `off` (found and aged, or taken), made the newest and given the
// bytes at buf; -1 when no slot can be had.
int ZtCacheManager::place(ZtOffset off, const void* buf) {
  int s = ageAndFindSlot(off);
  if (s == -1) {
    s = getFreeSlot();
    if (s == -1) return -1;
    setOffset(s, off);
  }
  use(s);
  std::memcpy(slot(s), buf, blockSize_);
  stamps_[s] = ++stampCount_;
  return s;
}

bool ZtCacheManager::write(ZtOffset off, const void* buf) {
  if (off < 0 || blockSize_ > static_cast<unsigned>(INT32_MAX)) return false;
  if (slots_ == 0) {
    lastSlot_ = -1;
    return fileWrite(off, buf);
  }
  const int s = place(off, buf);
  if (s == -1) return false;
  if (!fileWrite(off, slot(s))) {
    emptySlot(s);  // the file may not hold these bytes
    return false;
  }
  lastSlot_ = s;
  assert(slotSound(offsets_.get(), inUse_, slots_, s));
  return true;
}

bool ZtCacheManager::flush() { return file_ != nullptr && file_->Flush() != 0; }

// A slot that holds bytes the file lacks (hold()) writes them before the file's buffer is
// flushed; a slot that holds none only flushes the buffer.
bool ZtCacheManager::flush(int s) {
  if (s >= 0 && static_cast<unsigned>(s) < inUse_ && held_[s] && !writeSlot(s)) return false;
  return flush();
}

// --- held blocks -----------------------------------------------------------------------

void ZtCacheManager::unhold(int s) {
  if (!held_[s]) return;
  held_[s] = false;
  --heldCount_;
}

bool ZtCacheManager::writeSlot(int s) {
  if (!fileWrite(offsets_[s], slot(s))) {
    emptySlot(s);  // the file may not hold these bytes, and the slot no longer does
    return false;
  }
  unhold(s);
  return true;
}

bool ZtCacheManager::hold(ZtOffset off, const void* buf) {
  if (off < 0 || blockSize_ > static_cast<unsigned>(INT32_MAX)) return false;
  if (slots_ == 0) return write(off, buf);
  const int s = place(off, buf);
  if (s == -1) return false;
  if (!held_[s]) {
    held_[s] = true;
    ++heldCount_;
  }
  lastSlot_ = s;
  assert(slotSound(offsets_.get(), inUse_, slots_, s));
  return true;
}

bool ZtCacheManager::writeHeld(ZtOffset off) {
  if (heldCount_ == 0 || off < 0) return true;
  const int s = findSlot(off);
  return s == -1 || !held_[s] || writeSlot(s);
}

bool ZtCacheManager::writeAllHeld() {
  if (heldCount_ == 0) return true;
  // In order of offset: the file takes them front to back.
  std::vector<int> order;
  order.reserve(heldCount_);
  for (unsigned s = 0; s < inUse_; ++s)
    if (held_[s]) order.push_back(static_cast<int>(s));
  std::sort(order.begin(), order.end(), [this](int a, int b) { return offsets_[a] < offsets_[b]; });
  for (const int s : order)
    if (!writeSlot(s)) return false;
  return true;
}

void ZtCacheManager::dropHeld() {
  for (unsigned s = 0; heldCount_ > 0 && s < inUse_; ++s)
    if (held_[s]) emptySlot(static_cast<int>(s));
}

void ZtCacheManager::invalidate() {
  if (slots_ == 0) return;
  for (unsigned s = 0; s < inUse_; ++s) {
    held_[s] = false;
    if (offsets_[s] != -1) setOffset(static_cast<int>(s), -1);
  }
  heldCount_ = 0;
  inUse_ = 0;
  head_ = tail_ = -1;
  young_ = -1;
  saturated_.clear();
}

int ZtCacheManager::ageAndFindSlot(ZtOffset off) {
  if (slots_ == 0) return -1;
  ++lookups_;  // every slot in use is now one lookup older
  if (off == -1) return -1;
  return findSlot(off);
}

int ZtCacheManager::getFreeSlot() {
  if (slots_ == 0) return -1;
  if (inUse_ < slots_) {
    const int s = static_cast<int>(inUse_++);
    offsets_[s] = -1;
    lastUse_[s] = lookups_;
    append(s);
    return s;
  }
  const int s = LRU();
  if (s == -1 || !flush(s)) return -1;
  return s;
}

int ZtCacheManager::LRU() const {
  if (head_ == -1) return -1;
  // The slots unused for 65,535 lookups or more (their ages stand at the top) are the front of
  // the list; they are gathered by index as the front grows, resuming where the last call
  // stopped. Among them the lowest index wins; without any, the head is the unique oldest.
  while (young_ != -1 && lookups_ - lastUse_[young_] >= kAgeTop) {
    saturated_.insert(young_);
    young_ = next_[young_];
  }
  return saturated_.empty() ? head_ : *saturated_.begin();
}

ZtOffset ZtCacheManager::slotOffset(int s) const {
  if (s < 0 || static_cast<unsigned>(s) >= inUse_) return -1;
  return offsets_[s];
}
