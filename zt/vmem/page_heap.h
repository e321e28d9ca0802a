// Page heaps: fixed-size pages of memory handed out by small integer handles. A client
// allocates a handle, locks it to get a pointer to its page, marks the page dirty after
// changing it and unlocks it when done; the heap is free to move an unlocked page out of
// memory and back in between.
//
//     ZtDiskPageHeap heap;                 // 10 buffers of 512 bytes over a temporary file
//     unsigned h = heap.allocate();        // 1
//     char* p = static_cast<char*>(heap.lock(h));
//     std::strcpy(p, "kept on disk when evicted");
//     heap.dirty(h);                       // written back before the buffer is reused
//     heap.unlock(h);
//     heap.deallocate(h);                  // the handle and its disk page are free again
//
// ZtVirtualPageHeap is the interface. ZtBufferedPageHeap keeps a fixed number of page-sized
// buffers in memory and replaces the least recently locked unlocked one when a page must come
// in; the backing store is left to two operations of a derived class, swapIn and swapOut.
// ZtDiskPageHeap is that backing store as one file: a temporary file of the standard library
// (removed when the heap goes) or a named file, created or emptied when the heap opens it.
// Page p of the file occupies bytes p * pageSize to (p + 1) * pageSize - 1; which handle owns
// which page is known only to the heap that wrote it (docs/formats.md, "Page file").
//
// Choices this library made where the model leaves room:
//  - lock() answers null, and changes nothing, when the page cannot be read in or the buffer
//    it would take cannot be written back; a page is never handed out holding another page's
//    bytes, and a dirty page is never dropped because its write failed;
//  - a page that was never written comes in cleared to zero bytes (no file read is made);
//  - handle 0 is no page: lock(0) answers null, unlock(0), dirty(0), deallocate(0) do nothing,
//    as do unlock() and dirty() of a handle that is not in a buffer, and unlock() of a buffer
//    that is not locked;
//  - a ZtDiskPageHeap whose file could not be opened reports CORE_OPERR; it still hands out
//    handles and buffers, but no page can be written out or read back;
//  - memory that cannot be had for a buffer or a table reports MAIN_NOMEM and the heap goes
//    on with what it has: fewer buffers (or none), handle tables that did not grow (allocate()
//    answers 0). No allocation failure escapes a heap operation.
//
// Reports name the class id 0x8060 (ZT_ID_DISK_PAGE_HEAP), the buffered heap's as well.
//
// Locked pages stay where they are: a pointer from lock() is valid until the matching
// unlock(). A heap is used by one caller at a time.
#pragma once

#include <cstdint>
#include <cstdio>

#include "zt/util/bit_vector.h"
#include "zt/zt_export.h"

/// The page heap interface: pages of pageSize bytes identified by handles (0 is no page).
class ZT_API ZtVirtualPageHeap {
 public:
  explicit ZtVirtualPageHeap(unsigned size) noexcept : pageSize(size) {}
  virtual ~ZtVirtualPageHeap() = default;
  ZtVirtualPageHeap(const ZtVirtualPageHeap&) = delete;
  ZtVirtualPageHeap& operator=(const ZtVirtualPageHeap&) = delete;

  /// A new handle; 0 when none can be had. The page's contents are not yet defined.
  virtual unsigned allocate() = 0;
  /// Gives h and its page back; 0 does nothing.
  virtual void deallocate(unsigned h) = 0;
  /// Marks the page of h, which must be locked, as changed.
  virtual void dirty(unsigned h) = 0;
  /// A pointer to the page of h, valid until the matching unlock(); null when it cannot be had.
  virtual void* lock(unsigned h) = 0;
  /// Ends one lock() of h.
  virtual void unlock(unsigned h) = 0;

  /// Bytes per page.
  const unsigned pageSize;
};

/// A heap with nBuffers page buffers in memory and least-recently-used replacement over a
/// backing store that a derived class supplies (swapIn, swapOut) along with allocate().
class ZT_API ZtBufferedPageHeap : public ZtVirtualPageHeap {
 public:
  /// nBuffers buffers of pageSize bytes, all unused. When memory runs out part way, the heap
  /// keeps the buffers it got (nBuffers says how many); when even its tables cannot be had it
  /// has no buffers at all and every lock() of a page not in memory answers null.
  ZtBufferedPageHeap(unsigned pageSize, unsigned nBuffers);
  /// Frees the buffers; dirty pages are not written back.
  ~ZtBufferedPageHeap() override;

  /// Drops a copy of h held in a buffer (nothing is written back); the derived heap frees h.
  void deallocate(unsigned h) override;
  void dirty(unsigned h) override;
  /// Ages every buffer by one, brings h in when it is not in memory (evicting the least
  /// recently locked unlocked buffer if none is free), and locks it. Null when no buffer can
  /// be had (all locked, or none), or when the page could not be read or the evicted page not
  /// written. No page is lost either way: an evicted page was written back first, and one
  /// whose write-back failed keeps its buffer.
  void* lock(unsigned h) override;
  void unlock(unsigned h) override;

  /// Reads the page of h into buf (pageSize bytes); true on success.
  virtual bool swapIn(unsigned h, void* buf) = 0;
  /// Writes buf (pageSize bytes) as the page of h; true on success.
  virtual bool swapOut(unsigned h, void* buf) = 0;

  /// The buffer holding h, or -1. Handle 0 is held by no buffer.
  int findHandle(unsigned h) const noexcept {
    if (h == 0 || index_ == nullptr) return -1;  // 0 marks unused buffers; it is no page
    const unsigned slot = index_[indexCell(h)];
    return slot == kNone ? -1 : static_cast<int>(slot);
  }
  /// The lowest buffer holding no page, or -1.
  int findUnusedSlot() const noexcept;

  /// Inspection of buffer `slot` (0 ... nBuffers - 1): the handle it holds (0 when unused),
  /// its outstanding locks, the lock() calls since it was last locked (saturating at
  /// UINT_MAX), whether it is dirty.
  unsigned slotHandle(int slot) const noexcept { return handles_[slot]; }
  unsigned slotLockCount(int slot) const noexcept { return lockCounts_[slot]; }
  unsigned slotAge(int slot) const noexcept {
    // The touches of an open run are the newest locks: its buffer is of age 0.
    if (openRun_ != nullptr && openRun_->slot == static_cast<unsigned>(slot)) return 0;
    const std::uint64_t now = clock_ + (openRun_ != nullptr ? openRun_->touches : 0);
    const std::uint64_t age = now - stamps_[slot];
    return age < kMaxAge ? static_cast<unsigned>(age) : kMaxAge;
  }
  bool slotDirty(int slot) const noexcept { return dirty_[slot] != 0; }

  /// Number of buffers.
  unsigned nBuffers;

  // Addition beside the interface above, for callers that lock a page only to read or write
  // a few bytes of it and unlock it again at once (the virtual arrays).
  /// When h's page is in a buffer: does to the heap exactly what lock(h), then dirty(h) when
  /// `makeDirty`, then unlock(h) of this class do, and answers the page, which stays valid
  /// until the next call on the heap. Null, with nothing changed, when h is not in a buffer.
  /// Serves a heap only while lock(), unlock() and dirty() are this class's own.
  ///
  /// Virtual arrays use it for a ZtDiskPageHeap itself, and for a heap of a derived class
  /// that declares with setDirectAccess(true) that it keeps this class's lock(), unlock()
  /// and dirty() (arrays made before the declaration go on locking).
  void setDirectAccess(bool on) noexcept { directAccess_ = on; }
  bool directAccess() const noexcept { return directAccess_; }
  void* touchResident(unsigned h, bool makeDirty) noexcept {
    endOpenRun();
    const unsigned s = touchSlot(h, makeDirty);
    return s == kNone ? nullptr : buffers_[s];
  }

  /// A run of touches of one buffer by one caller, for a caller that goes on touching the
  /// page it touched last (a virtual array reading or writing elements one by one). While
  /// the run is open the caller touches the page again with touchAgain(), which counts the
  /// touch in the record (and marks the buffer dirty when asked): the heap adds the touches
  /// to its lock count, and to the buffer's last-lock stamp, when the run ends, which is
  /// before anything can see them. A run ends at the next call on the heap
  /// other than the inspection of buffers (slotAge() counts the touches of an open run),
  /// or when its caller ends it with endRun(). The caller owns the record and keeps it where
  /// it is while the run is open.
  struct TouchRun {
    /// The caller's own figure while the run is open (a virtual array keeps the elements per
    /// page there); 0 while it is not, for the heap sets it to 0 when the run ends.
    unsigned span = 0;
    /// Touches since the run opened, each one lock(), dirty() when asked, and unlock().
    std::uint64_t touches = 0;
    /// The run's buffer and its dirty mark.
    unsigned slot = 0;
    unsigned char* dirtyMark = nullptr;
  };
  /// touchResident(h, makeDirty) that then opens `run` on h's buffer; `run` keeps its span.
  /// Null, with nothing changed but the end of the open run, when h is not in a buffer.
  void* touchResident(unsigned h, bool makeDirty, TouchRun& run) noexcept {
    endOpenRun();
    const unsigned s = touchSlot(h, makeDirty);
    if (s == kNone) return nullptr;
    run.touches = 0;
    run.slot = s;
    run.dirtyMark = &dirty_[s];
    openRun_ = &run;
    return buffers_[s];
  }
  /// One more touch of the page of an open run: what touchResident() of its page would do.
#if defined(__GNUC__)
  [[gnu::always_inline]]
#endif
  static void touchAgain(TouchRun& run, bool makeDirty) noexcept {
    ++run.touches;
    if (makeDirty) *run.dirtyMark = 1;
  }
  /// Ends `run` if it is the open one (a caller going away ends its run first).
  void endRun(const TouchRun& run) noexcept {
    if (openRun_ == &run) endOpenRun();
  }

 protected:
  /// Ages every buffer by one, then findHandle(h).
  int ageAndFindHandle(unsigned h) noexcept {
    endOpenRun();
    ++clock_;
    return findHandle(h);
  }
  /// Brings h into a buffer (a free one, else the one swapOutLRUSlot frees) and answers it,
  /// unlocked, clean and of age 0; -1 when no buffer could be had or the page not be read.
  int swapPageIn(unsigned h);
  /// Frees the unlocked buffer locked longest ago (on equal ages the higher index), writing it
  /// back first when dirty, and answers it; -1 when every buffer is locked, there are none, or
  /// the write-back failed (the buffer then keeps its page, still dirty).
  int swapOutLRUSlot();

  /// Debug check of the buffer table's invariants (see the source).
  bool buffersConsistent() const noexcept;

 private:
  static constexpr unsigned kMaxAge = 0xFFFFFFFFu;  // ages saturate here
  static constexpr unsigned kNone = 0xFFFFFFFFu;    // no slot (list ends, empty index cells)

  // The buffer holding h after doing to it what lock(h), dirty(h) when makeDirty, and
  // unlock(h) do; kNone, with nothing changed, when h is in no buffer. No run is open.
  unsigned touchSlot(unsigned h, bool makeDirty) noexcept {
    // The most recently locked buffer first: consecutive accesses mostly stay on one page.
    unsigned s = newest_;
    if (s == kNone || handles_[s] != h || h == 0) {
      const int found = findHandle(h);
      if (found < 0) return kNone;
      s = static_cast<unsigned>(found);
      listMoveToNewest(s);  // s is not the newest: that one holds another page
    }
    stamps_[s] = ++clock_;  // the ageing of lock(); the lock count goes one up and one down
    if (makeDirty) dirty_[s] = 1;
    return s;
  }
  // Adds the touches of the open run, if any, to the ages and ends it: its buffer was locked
  // last, `touches` locks after the clock's figure.
  void endOpenRun() noexcept {
    if (openRun_ == nullptr) return;
    TouchRun& run = *openRun_;
    clock_ += run.touches;
    stamps_[run.slot] = clock_;
    run.touches = 0;
    run.span = 0;
    openRun_ = nullptr;
  }

  bool makeTables(unsigned count) noexcept;
  void freeTables() noexcept;
  // The handle -> slot index: open addressing over indexSize_ cells (a power of two, at
  // least twice nBuffers), linear probing, cells holding a slot number or kNone.
  unsigned indexCell(unsigned h) const noexcept {
    // The cell holding h's buffer, or the empty cell where it would go. The multiplier is
    // odd, so handles that differ below indexSize_ land in different cells.
    const unsigned mask = indexSize_ - 1;
    unsigned c = (h * 0x9E3779B1u) & mask;
    while (index_[c] != kNone && handles_[index_[c]] != h) c = (c + 1) & mask;
    return c;
  }
  void indexInsert(unsigned slot) noexcept;
  void indexErase(unsigned slot) noexcept;
  // The recency list of the buffers holding a page, oldest lock first.
  void listAppend(unsigned slot) noexcept {
    prev_[slot] = newest_;
    next_[slot] = kNone;
    if (newest_ != kNone) next_[newest_] = slot;
    else oldest_ = slot;
    newest_ = slot;
  }
  void listUnlink(unsigned slot) noexcept {
    if (prev_[slot] != kNone) next_[prev_[slot]] = next_[slot];
    else oldest_ = next_[slot];
    if (next_[slot] != kNone) prev_[next_[slot]] = prev_[slot];
    else newest_ = prev_[slot];
    prev_[slot] = next_[slot] = kNone;
  }
  // listUnlink(slot) then listAppend(slot), for a slot on the list that is not its newest.
  void listMoveToNewest(unsigned slot) noexcept {
    const unsigned before = prev_[slot], after = next_[slot];  // after is a slot: not the newest
    if (before != kNone) next_[before] = after;
    else oldest_ = after;
    prev_[after] = before;
    const unsigned newest = newest_;
    prev_[slot] = newest;
    next_[slot] = kNone;
    next_[newest] = slot;
    newest_ = slot;
  }
  // Takes h out of its buffer, which becomes unused (clean, no locks; its age runs on).
  void dropPage(unsigned slot) noexcept;
  int lruScan() const noexcept;

  void** buffers_ = nullptr;           // nBuffers page buffers; null when the heap has none
  unsigned* handles_ = nullptr;        // handle held by each buffer; 0 when unused
  unsigned* lockCounts_ = nullptr;     // outstanding locks of each buffer
  std::uint64_t* stamps_ = nullptr;    // clock_ when each buffer was last locked
  unsigned char* dirty_ = nullptr;     // non-zero when the buffer changed since it came in
  unsigned* prev_ = nullptr;           // recency list links (kNone at the ends)
  unsigned* next_ = nullptr;
  unsigned* index_ = nullptr;          // indexSize_ cells
  unsigned indexSize_ = 0;
  unsigned oldest_ = kNone, newest_ = kNone;  // ends of the recency list
  unsigned unused_ = 0;                // buffers holding no page
  unsigned unusedFrom_ = 0;            // no buffer below this one is unused
  std::uint64_t clock_ = 0;            // lock() calls so far: a buffer's age is clock_ - stamp
  TouchRun* openRun_ = nullptr;        // the open run of touches, if any (see TouchRun)
  bool directAccess_ = false;          // see setDirectAccess()
};

/// A buffered heap whose pages are kept in one file: a temporary file of the standard library
/// (removed when the heap goes) or, when a name is given, that file, created or emptied.
/// Handles and disk pages are given out lowest first and their tables grow 128 at a time.
class ZT_API ZtDiskPageHeap : public ZtBufferedPageHeap {
 public:
  static constexpr std::uint16_t _initialPages = 128;    // initial bits of the page map
  static constexpr std::uint16_t _initialHandles = 128;  // initial length of the handle tables
  static constexpr std::uint16_t _pageIncrement = 128;   // growth of the page map
  static constexpr std::uint16_t _handleIncrement = 128; // growth of the handle tables

  /// Opens the backing file (a temporary one when fileName is null; a named file is opened
  /// with "wb+", so its old contents go). When it cannot be opened, reports CORE_OPERR with the
  /// name (fatal unless the handler returns); the heap then has no file (file() is null).
  explicit ZtDiskPageHeap(const char* fileName = nullptr, unsigned nBuffers = 10,
                          unsigned pageSize = 512);
  /// Closes the file (a temporary file is removed; a named one stays). Dirty pages in the
  /// buffers are not written back.
  ~ZtDiskPageHeap() override;

  /// The lowest free handle; the tables grow by _handleIncrement when all are in use. No disk
  /// page is given to it until its page is first written out. 0 when the tables cannot grow.
  unsigned allocate() override;
  /// Frees h and its disk page and drops a copy in a buffer. A handle that is not in use (0,
  /// beyond the tables, or already free) does nothing.
  void deallocate(unsigned h) override;

  /// A page never written comes in as zero bytes without a file read; any other is read from
  /// its disk page. False for a handle not in use or a failed or short read.
  bool swapIn(unsigned h, void* buf) override;
  /// Writes buf to the handle's disk page, giving it one first when it has none. False for a
  /// handle not in use or a failed write.
  bool swapOut(unsigned h, void* buf) override;

  /// True for 0 and for every handle in use.
  bool handleValid(unsigned h) const noexcept;
  /// The file offset of h's disk page: page * pageSize.
  long offsetOfHandle(unsigned h) const noexcept;
  /// Gives h (in use) the lowest free disk page, growing the page map by _pageIncrement when
  /// every page is in use. False when h is not in use or the map cannot grow.
  bool allocateDiskPage(unsigned h);
  /// Makes the handle tables n entries long; new entries are free. Refused (false) when it
  /// would drop a handle in use or the memory cannot be had.
  bool resize(unsigned n);

  /// Length of the handle tables.
  unsigned handleCount() const noexcept { return handleCount_; }
  /// State of h (1 ... handleCount()): 0 free, 1 in use without a disk page, 2 with one;
  /// 0 also for a handle outside the tables.
  unsigned handleState(unsigned h) const noexcept;
  /// The disk page of h; meaningful while handleState(h) is 2.
  unsigned pageOfHandle(unsigned h) const noexcept;
  /// Bit p is set while disk page p belongs to a handle.
  const ZtBitVec& allocatedPages() const noexcept { return pages_; }
  /// The backing file; null when it could not be opened. Pages are read and written at
  /// their offsets on its descriptor, past the stream's buffer, which stays empty.
  std::FILE* file() const noexcept { return file_; }

 private:
  bool tablesConsistent() const noexcept;

  ZtBitVec pages_;                  // disk pages in use
  unsigned* pageOf_ = nullptr;      // disk page of handle h at h - 1
  unsigned char* state_ = nullptr;  // 0 free, 1 allocated, 2 allocated with a disk page
  unsigned handleCount_ = 0;        // length of pageOf_ and state_
  std::FILE* file_ = nullptr;       // the backing file; owned
  int fd_ = -1;                     // its descriptor, for the positioned reads and writes
};
