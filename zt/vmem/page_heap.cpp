#include "zt/vmem/page_heap.h"

#include <cassert>
#include <climits>
#include <cstring>
#include <limits>
#include <memory>
#include <new>

#include "zt/frame/collectable.h"
#include "zt/frame/error.h"

// Invariants of a ZtBufferedPageHeap, kept by every operation:
//   1. either all five tables exist and buffers_[0 ... nBuffers-1] are pageSize-byte blocks,
//      or the tables are all null and nBuffers is 0;
//   2. no two buffers hold the same non-zero handle;
//   3. an unused buffer (handle 0) has no locks and is clean.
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

// Ages saturate: a buffer untouched for longer than the counter holds stays the oldest.
constexpr unsigned kMaxAge = std::numeric_limits<unsigned>::max();

// Memory for a table or a buffer could not be had; the caller goes on with what it has.
void reportNoMemory() { ZtThrow(ZtErrObject(MAIN_NOMEM, sevFatal, ZT_ID_DISK_PAGE_HEAP)); }

}  // namespace

// ---------------------------------------------------------------------------------------------
// ZtBufferedPageHeap

ZtBufferedPageHeap::ZtBufferedPageHeap(unsigned pageBytes, unsigned bufferCount)
    : ZtVirtualPageHeap(pageBytes), nBuffers(bufferCount) {
  buffers_ = new (std::nothrow) void*[bufferCount]();
  handles_ = new (std::nothrow) unsigned[bufferCount]();
  lockCounts_ = new (std::nothrow) unsigned[bufferCount]();
  ages_ = new (std::nothrow) unsigned[bufferCount]();
  dirty_ = new (std::nothrow) unsigned char[bufferCount]();
  if (buffers_ == nullptr || handles_ == nullptr || lockCounts_ == nullptr || ages_ == nullptr ||
      dirty_ == nullptr) {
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
  assert(buffersConsistent());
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
  delete[] ages_;
  delete[] dirty_;
  buffers_ = nullptr;
  handles_ = nullptr;
  lockCounts_ = nullptr;
  ages_ = nullptr;
  dirty_ = nullptr;
}

int ZtBufferedPageHeap::findHandle(unsigned h) const noexcept {
  if (h == 0) return -1;  // 0 marks unused buffers; it is no page
  for (unsigned i = 0; i < nBuffers; ++i) {
    if (handles_[i] == h) return static_cast<int>(i);
  }
  return -1;
}

int ZtBufferedPageHeap::findUnusedSlot() const noexcept {
  for (unsigned i = 0; i < nBuffers; ++i) {
    if (handles_[i] == 0) return static_cast<int>(i);
  }
  return -1;
}

int ZtBufferedPageHeap::ageAndFindHandle(unsigned h) noexcept {
  for (unsigned i = 0; i < nBuffers; ++i) {
    if (ages_[i] != kMaxAge) ++ages_[i];
  }
  return findHandle(h);
}

int ZtBufferedPageHeap::swapOutLRUSlot() {
  int victim = -1;
  unsigned oldest = 0;
  for (unsigned i = 0; i < nBuffers; ++i) {
    // ">=": on equal ages the later buffer is taken.
    if (lockCounts_[i] == 0 && (victim < 0 || ages_[i] >= oldest)) {
      victim = static_cast<int>(i);
      oldest = ages_[i];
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
  int slot = findUnusedSlot();
  if (slot < 0) slot = swapOutLRUSlot();
  if (slot < 0) return -1;
  handles_[slot] = 0;  // the old page, if any, is on its backing store now
  dirty_[slot] = 0;
  lockCounts_[slot] = 0;
  ages_[slot] = 0;
  // A failed read may have overwritten part of the buffer; it stays unused.
  if (!swapIn(h, buffers_[slot])) return -1;
  handles_[slot] = h;
  return slot;
}

void* ZtBufferedPageHeap::lock(unsigned h) {
  if (h == 0) return nullptr;
  int slot = ageAndFindHandle(h);
  if (slot < 0) slot = swapPageIn(h);
  if (slot < 0) return nullptr;
  ++lockCounts_[slot];
  ages_[slot] = 0;
  assert(buffersConsistent());
  return buffers_[slot];
}

void ZtBufferedPageHeap::unlock(unsigned h) {
  const int slot = findHandle(h);
  if (slot >= 0 && lockCounts_[slot] > 0) --lockCounts_[slot];
}

void ZtBufferedPageHeap::dirty(unsigned h) {
  const int slot = findHandle(h);
  if (slot >= 0) dirty_[slot] = 1;
}

void ZtBufferedPageHeap::deallocate(unsigned h) {
  const int slot = findHandle(h);
  if (slot < 0) return;
  handles_[slot] = 0;
  lockCounts_[slot] = 0;
  dirty_[slot] = 0;
  assert(buffersConsistent());
}

bool ZtBufferedPageHeap::buffersConsistent() const noexcept {
  if (buffers_ == nullptr) {
    return nBuffers == 0 && handles_ == nullptr && lockCounts_ == nullptr && ages_ == nullptr &&
           dirty_ == nullptr;
  }
  for (unsigned i = 0; i < nBuffers; ++i) {
    if (buffers_[i] == nullptr) return false;
    if (handles_[i] == 0) {
      if (lockCounts_[i] != 0 || dirty_[i] != 0) return false;
      continue;
    }
    for (unsigned j = i + 1; j < nBuffers; ++j) {
      if (handles_[j] == handles_[i]) return false;
    }
  }
  return true;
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

bool ZtDiskPageHeap::seekToPage(unsigned h) {
  const long off = offsetOfHandle(h);
  return file_ != nullptr && off >= 0 && std::fseek(file_, off, SEEK_SET) == 0;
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
      if (!seekToPage(h)) return false;
      return std::fread(buf, 1, pageSize, file_) == pageSize;
  }
}

bool ZtDiskPageHeap::swapOut(unsigned h, void* buf) {
  if (handleState(h) == 0) return false;
  if (file_ == nullptr) return false;  // a disk page would be taken for nothing
  if (handleState(h) == 1 && !allocateDiskPage(h)) return false;
  if (!seekToPage(h)) return false;
  return std::fwrite(buf, 1, pageSize, file_) == pageSize;
}

bool ZtDiskPageHeap::tablesConsistent() const noexcept {
  if (handleCount_ != 0 && (pageOf_ == nullptr || state_ == nullptr)) return false;
  // The pages the handles own, one bit each. Short of memory for it, the check that no two
  // handles share a page is left out (it must not report, nor fail, for want of memory).
  const unsigned mapBytes = (pages_.length() + 7) / 8;
  std::unique_ptr<unsigned char[]> owned(new (std::nothrow) unsigned char[mapBytes + 1]());
  unsigned withPage = 0;
  for (unsigned i = 0; i < handleCount_; ++i) {
    if (state_[i] > 2) return false;
    if (state_[i] != 2) continue;
    const unsigned p = pageOf_[i];
    if (p >= pages_.length() || !pages_.testBit(static_cast<int>(p))) return false;
    ++withPage;
    if (!owned) continue;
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
