#include "zt/vmem/page_heap.h"

#include <algorithm>
#include <cassert>
#include <climits>
#include <cstring>
#include <limits>
#include <new>

#include "zt/frame/collectable.h"
#include "zt/frame/error.h"
#include "zt/platform/file_io.h"

// Invariants of a ZtBufferedPageHeap, kept by every operation:
//   1. either all tables exist and buffers_[0 ... nBuffers-1] are pageSize-byte blocks, or
//      the tables are all null and nBuffers is 0;
//   2. no two buffers hold the same non-zero handle, and the index finds each one's buffer;
//   3. an unused buffer (handle 0) has no locks and is clean; unused_ counts them and none
//      lies below unusedFrom_;
//   4. the recency list holds exactly the buffers with a page, in non-decreasing stamp order.
//
// Invariants of a ZtDiskPageHeap, kept by every operation:
//   4. every handle state is 0, 1 or 2, and pageOf_ means something only in state 2;
//   5. the set bits of pages_ are exactly the disk pages of the handles in state 2, and no two
//      such handles share a page;
//   6. every handle held in a buffer is in use (state 1 or 2): a free handle never comes in,
//      and freeing a handle drops its buffer.
//
// A page's bytes are therefore in exactly one authoritative place: its buffer while it holds
// one, else its disk page (state 2), else nowhere yet (state 1: it reads as zeros).

namespace {

// Memory for a table or a buffer could not be had; the caller goes on with what it has.
void reportNoMemory() { ZtThrow(ZtErrObject(MAIN_NOMEM, sevFatal, ZT_ID_DISK_PAGE_HEAP)); }

template <class T>
T* newTable(unsigned n, T fill) noexcept {
  T* p = new (std::nothrow) T[n == 0 ? 1 : n];
  if (p != nullptr) std::fill(p, p + (n == 0 ? 1 : n), fill);
  return p;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// ZtBufferedPageHeap
//
// How the buffers are found and aged in constant time:
//  - ages: clock_ counts lock() calls; a buffer's stamp is the clock when it was last locked
//    (or taken for a page), so its age is clock_ - stamp, saturating as a 32-bit count would;
//  - the buffer of a handle: an open-addressing index from handle to buffer;
//  - the victim: the buffers holding a page form a list in the order of their stamps, oldest
//    first, so the unlocked buffer locked longest ago is the first unlocked one on the list.
//    Stamps of buffers holding a page are distinct (each lock() has its own clock value), so
//    ages tie only once they saturate; those come first on the list and the highest index
//    among them wins, as the rule says. While some buffer is unused the victim is found by
//    the plain scan (only a derived heap's own call can ask for one then);
//  - an open run of touches (see TouchRun) counts its touches in the caller's record; every
//    call that ages, locks, unlocks, marks, drops or looks for a victim first adds them to
//    clock_ and to the run buffer's stamp (endOpenRun), and slotAge() counts them itself, so
//    every age seen and every victim chosen is the one each touch made as a lock would.

ZtBufferedPageHeap::ZtBufferedPageHeap(unsigned pageBytes, unsigned bufferCount)
    : ZtVirtualPageHeap(pageBytes), nBuffers(bufferCount) {
  if (!makeTables(bufferCount)) {
    freeTables();
    nBuffers = 0;
    reportNoMemory();
    return;
  }
  for (unsigned i = 0; i < bufferCount; ++i) {
    buffers_[i] = new (std::nothrow) unsigned char[pageBytes == 0 ? 1 : pageBytes]();
    if (buffers_[i] == nullptr) {
      nBuffers = i;
      reportNoMemory();
      break;
    }
  }
  unused_ = nBuffers;
  assert(buffersConsistent());
}

bool ZtBufferedPageHeap::makeTables(unsigned count) noexcept {
  if (count > (1u << 30)) return false;  // the index would not fit its 32-bit size
  indexSize_ = 2;
  while (indexSize_ < 2 * count) indexSize_ *= 2;
  buffers_ = newTable<void*>(count, nullptr);
  handles_ = newTable(count, 0u);
  lockCounts_ = newTable(count, 0u);
  stamps_ = newTable<std::uint64_t>(count, 0);
  dirty_ = newTable<unsigned char>(count, 0);
  prev_ = newTable(count, kNone);
  next_ = newTable(count, kNone);
  index_ = newTable(indexSize_, kNone);
  return buffers_ != nullptr && handles_ != nullptr && lockCounts_ != nullptr &&
         stamps_ != nullptr && dirty_ != nullptr && prev_ != nullptr && next_ != nullptr &&
         index_ != nullptr;
}

ZtBufferedPageHeap::~ZtBufferedPageHeap() {
  if (buffers_ != nullptr) {
    for (unsigned i = 0; i < nBuffers; ++i) delete[] static_cast<unsigned char*>(buffers_[i]);
  }
  freeTables();
}

void ZtBufferedPageHeap::freeTables() noexcept {
  delete[] buffers_;
  delete[] handles_;
  delete[] lockCounts_;
  delete[] stamps_;
  delete[] dirty_;
  delete[] prev_;
  delete[] next_;
  delete[] index_;
  buffers_ = nullptr;
  handles_ = nullptr;
  lockCounts_ = nullptr;
  stamps_ = nullptr;
  dirty_ = nullptr;
  prev_ = nullptr;
  next_ = nullptr;
  index_ = nullptr;
  indexSize_ = 0;
}

void ZtBufferedPageHeap::indexInsert(unsigned slot) noexcept {
  index_[indexCell(handles_[slot])] = slot;
}

void ZtBufferedPageHeap::indexErase(unsigned slot) noexcept {
  // Removal from a linearly probed table: the cells after the hole that would no longer be
  // reached from their home cell move back into it.
  const unsigned mask = indexSize_ - 1;
  unsigned hole = indexCell(handles_[slot]);
  index_[hole] = kNone;
  for (unsigned c = (hole + 1) & mask; index_[c] != kNone; c = (c + 1) & mask) {
    const unsigned home = (handles_[index_[c]] * 0x9E3779B1u) & mask;
    // The entry at c stays when its home lies cyclically in (hole, c].
    const bool stays = hole <= c ? (hole < home && home <= c) : (hole < home || home <= c);
    if (stays) continue;
    index_[hole] = index_[c];
    index_[c] = kNone;
    hole = c;
  }
}

void ZtBufferedPageHeap::dropPage(unsigned slot) noexcept {
  indexErase(slot);
  listUnlink(slot);
  handles_[slot] = 0;
  lockCounts_[slot] = 0;
  dirty_[slot] = 0;
  ++unused_;
  if (slot < unusedFrom_) unusedFrom_ = slot;
}

int ZtBufferedPageHeap::findUnusedSlot() const noexcept {
  if (unused_ == 0) return -1;
  for (unsigned i = unusedFrom_; i < nBuffers; ++i) {
    if (handles_[i] == 0) return static_cast<int>(i);
  }
  return -1;
}

int ZtBufferedPageHeap::lruScan() const noexcept {
  int victim = -1;
  unsigned oldest = 0;
  for (unsigned i = 0; i < nBuffers; ++i) {
    // ">=": on equal ages the later buffer is taken.
    if (lockCounts_[i] == 0 && (victim < 0 || slotAge(static_cast<int>(i)) >= oldest)) {
      victim = static_cast<int>(i);
      oldest = slotAge(victim);
    }
  }
  return victim;
}

int ZtBufferedPageHeap::swapOutLRUSlot() {
  endOpenRun();
  int victim = -1;
  if (unused_ != 0) {
    victim = lruScan();
  } else {
    // The first unlocked buffer on the list is of the greatest age; among the buffers that
    // follow it with the same age (saturated ages) the highest index wins.
    unsigned age = 0;
    for (unsigned s = oldest_; s != kNone; s = next_[s]) {
      const unsigned a = slotAge(static_cast<int>(s));
      if (victim >= 0 && a != age) break;
      if (lockCounts_[s] != 0) continue;
      if (victim < 0 || static_cast<int>(s) > victim) victim = static_cast<int>(s);
      age = a;
    }
  }
  if (victim < 0) return -1;
  if (dirty_[victim] != 0) {
    // A page whose write-back failed stays in its buffer, still dirty: dropping it would lose
    // the only copy of its bytes.
    if (!swapOut(handles_[victim], buffers_[victim])) return -1;
    dirty_[victim] = 0;
  }
  return victim;
}

int ZtBufferedPageHeap::swapPageIn(unsigned h) {
  endOpenRun();
  int slot = findUnusedSlot();
  if (slot < 0) slot = swapOutLRUSlot();
  if (slot < 0) return -1;
  const auto s = static_cast<unsigned>(slot);
  if (handles_[s] != 0) dropPage(s);  // the old page is on its backing store now
  stamps_[s] = clock_;                // age 0
  // A failed read may have overwritten part of the buffer; it stays unused.
  if (!swapIn(h, buffers_[s])) return -1;
  handles_[s] = h;
  --unused_;
  unusedFrom_ = s + 1;  // s was the lowest unused buffer, or the only one
  indexInsert(s);
  listAppend(s);
  return slot;
}

void* ZtBufferedPageHeap::lock(unsigned h) {
  endOpenRun();
  if (h == 0) return nullptr;
  int slot = ageAndFindHandle(h);
  if (slot < 0) slot = swapPageIn(h);
  if (slot < 0) return nullptr;
  const auto s = static_cast<unsigned>(slot);
  ++lockCounts_[s];
  stamps_[s] = clock_;
  if (s != newest_) {
    listMoveToNewest(s);
  }
  assert(buffersConsistent());
  return buffers_[s];
}

void ZtBufferedPageHeap::unlock(unsigned h) {
  endOpenRun();
  const int slot = findHandle(h);
  if (slot >= 0 && lockCounts_[slot] > 0) --lockCounts_[slot];
}

void ZtBufferedPageHeap::dirty(unsigned h) {
  endOpenRun();
  const int slot = findHandle(h);
  if (slot >= 0) dirty_[slot] = 1;
}

void ZtBufferedPageHeap::deallocate(unsigned h) {
  endOpenRun();
  const int slot = findHandle(h);
  if (slot < 0) return;
  dropPage(static_cast<unsigned>(slot));
  assert(buffersConsistent());
}

bool ZtBufferedPageHeap::buffersConsistent() const noexcept {
  if (buffers_ == nullptr) {
    return nBuffers == 0 && handles_ == nullptr && lockCounts_ == nullptr && stamps_ == nullptr &&
           dirty_ == nullptr && index_ == nullptr;
  }
  unsigned unused = 0, listed = 0;
  for (unsigned i = 0; i < nBuffers; ++i) {
    if (buffers_[i] == nullptr) return false;
    if (handles_[i] == 0) {
      if (lockCounts_[i] != 0 || dirty_[i] != 0) return false;
      if (i < unusedFrom_) return false;
      ++unused;
      continue;
    }
    if (findHandle(handles_[i]) != static_cast<int>(i)) return false;  // index agrees
  }
  if (unused != unused_) return false;
  // The list holds every buffer with a page, in increasing stamp order.
  for (unsigned s = oldest_, before = kNone; s != kNone; before = s, s = next_[s]) {
    if (handles_[s] == 0 || prev_[s] != before) return false;
    if (before != kNone && stamps_[before] > stamps_[s]) return false;
    if (++listed > nBuffers) return false;
  }
  // An open run is on the most recently locked buffer.
  if (openRun_ != nullptr && (openRun_->slot != newest_ || newest_ == kNone)) return false;
  return listed + unused == nBuffers;
}

// ---------------------------------------------------------------------------------------------
// ZtDiskPageHeap

ZtDiskPageHeap::ZtDiskPageHeap(const char* fileName, unsigned bufferCount, unsigned pageBytes)
    : ZtBufferedPageHeap(pageBytes, bufferCount), pages_(_initialPages, 0) {
  pageOf_ = new (std::nothrow) unsigned[_initialHandles]();
  state_ = new (std::nothrow) unsigned char[_initialHandles]();
  if (pageOf_ != nullptr && state_ != nullptr) {
    handleCount_ = _initialHandles;
  } else {
    delete[] pageOf_;
    delete[] state_;
    pageOf_ = nullptr;
    state_ = nullptr;
    reportNoMemory();  // the heap then has no handle to give until resize() succeeds
  }
  file_ = fileName != nullptr ? std::fopen(fileName, "wb+") : std::tmpfile();
  // Pages go to and from the file by positioned reads and writes on its descriptor, one
  // system call each; the stream's own buffer and position are never used.
  if (file_ != nullptr) fd_ = fileno(file_);
  if (file_ == nullptr) {
    ZtThrow(ZtErrObject(CORE_OPERR, sevDefault, ZT_ID_DISK_PAGE_HEAP),
            fileName != nullptr ? fileName : "(temporary page file)");
  }
  assert(tablesConsistent());
}

ZtDiskPageHeap::~ZtDiskPageHeap() {
  if (file_ != nullptr) std::fclose(file_);
  delete[] pageOf_;
  delete[] state_;
}

unsigned ZtDiskPageHeap::handleState(unsigned h) const noexcept {
  return h >= 1 && h <= handleCount_ ? state_[h - 1] : 0;
}

unsigned ZtDiskPageHeap::pageOfHandle(unsigned h) const noexcept {
  return h >= 1 && h <= handleCount_ ? pageOf_[h - 1] : 0;
}

bool ZtDiskPageHeap::handleValid(unsigned h) const noexcept {
  return h == 0 || handleState(h) != 0;
}

long ZtDiskPageHeap::offsetOfHandle(unsigned h) const noexcept {
  // Page number and page size are below 2^32 each: the product is formed in 64 bits and
  // answered as -1 (a position no seek accepts) when the host's long cannot hold it.
  const std::uint64_t off = std::uint64_t{pageOfHandle(h)} * pageSize;
  return off <= static_cast<std::uint64_t>(LONG_MAX) ? static_cast<long>(off) : -1L;
}

bool ZtDiskPageHeap::resize(unsigned n) {
  for (unsigned i = n; i < handleCount_; ++i) {
    if (state_[i] != 0) return false;  // would drop a handle in use
  }
  auto* pageOf = new (std::nothrow) unsigned[n == 0 ? 1 : n]();
  auto* state = new (std::nothrow) unsigned char[n == 0 ? 1 : n]();
  if (pageOf == nullptr || state == nullptr) {
    delete[] pageOf;
    delete[] state;
    reportNoMemory();
    return false;
  }
  const unsigned kept = n < handleCount_ ? n : handleCount_;
  if (kept != 0) {
    std::memcpy(pageOf, pageOf_, kept * sizeof *pageOf);
    std::memcpy(state, state_, kept * sizeof *state);
  }
  delete[] pageOf_;
  delete[] state_;
  pageOf_ = pageOf;
  state_ = state;
  handleCount_ = n;
  assert(tablesConsistent());
  return true;
}

unsigned ZtDiskPageHeap::allocate() {
  unsigned i = 0;
  while (i < handleCount_ && state_[i] != 0) ++i;
  if (i == handleCount_) {
    // Handles are unsigned and 0 is no page, so the last one is UINT_MAX.
    if (handleCount_ > UINT_MAX - _handleIncrement) return 0;
    if (!resize(handleCount_ + _handleIncrement)) return 0;
  }
  state_[i] = 1;
  assert(tablesConsistent());
  return i + 1;
}

bool ZtDiskPageHeap::allocateDiskPage(unsigned h) {
  if (handleState(h) == 0) return false;
  if (handleState(h) == 2) return true;  // a handle keeps its disk page while it lives
  int p = pages_.firstFalse();
  if (p < 0) {
    const unsigned old = pages_.length();
    if (old > static_cast<unsigned>(INT_MAX) - _pageIncrement) return false;
    pages_.resize(old + _pageIncrement);
    if (pages_.length() != old + _pageIncrement) return false;  // no memory for the map
    p = static_cast<int>(old);
  }
  pages_.setBit(p);
  pageOf_[h - 1] = static_cast<unsigned>(p);
  state_[h - 1] = 2;
  assert(tablesConsistent());
  return true;
}

void ZtDiskPageHeap::deallocate(unsigned h) {
  if (h == 0 || handleState(h) == 0) return;
  if (state_[h - 1] == 2) pages_.clearBit(static_cast<int>(pageOf_[h - 1]));
  state_[h - 1] = 0;
  ZtBufferedPageHeap::deallocate(h);
  assert(tablesConsistent());
}

bool ZtDiskPageHeap::swapIn(unsigned h, void* buf) {
  switch (handleState(h)) {
    case 0:
      return false;
    case 1:
      // Never written: nothing to read. The buffer is cleared so that no bytes of the page
      // it held before show through.
      std::memset(buf, 0, pageSize);
      return true;
    default:
      // One positioned read of the whole page; a file that ends inside it fails the read.
      return file_ != nullptr &&
             zt::platform::readAllAt(fd_, buf, pageSize, std::uint64_t{pageOfHandle(h)} * pageSize);
  }
}

bool ZtDiskPageHeap::swapOut(unsigned h, void* buf) {
  if (handleState(h) == 0) return false;
  if (file_ == nullptr) return false;  // a disk page would be taken for nothing
  if (handleState(h) == 1 && !allocateDiskPage(h)) return false;
  return zt::platform::writeAllAt(fd_, buf, pageSize, std::uint64_t{pageOfHandle(h)} * pageSize);
}

bool ZtDiskPageHeap::tablesConsistent() const noexcept {
  if (handleCount_ != 0 && (pageOf_ == nullptr || state_ == nullptr)) return false;
  // The pages the handles own, one bit each, for the first kChecked pages: the check makes no
  // allocation (it runs also when memory has run out). Pages beyond are checked only for
  // being in use.
  constexpr unsigned kChecked = 8 * 4096;
  unsigned char owned[kChecked / 8] = {};
  unsigned withPage = 0;
  for (unsigned i = 0; i < handleCount_; ++i) {
    if (state_[i] > 2) return false;
    if (state_[i] != 2) continue;
    const unsigned p = pageOf_[i];
    if (p >= pages_.length() || !pages_.testBit(static_cast<int>(p))) return false;
    ++withPage;
    if (p >= kChecked) continue;
    const auto bit = static_cast<unsigned char>(1u << (p % 8));
    if ((owned[p / 8] & bit) != 0) return false;  // two handles on one page
    owned[p / 8] |= bit;
  }
  if (withPage != sum(pages_)) return false;  // a page in use that no handle owns
  for (unsigned i = 0; i < nBuffers; ++i) {
    const unsigned h = slotHandle(static_cast<int>(i));
    if (h != 0 && handleState(h) == 0) return false;
  }
  return true;
}
