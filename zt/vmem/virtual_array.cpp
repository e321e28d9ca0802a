#include "zt/vmem/virtual_array.h"

#include <algorithm>
#include <bit>
#include <cassert>
#include <climits>
#include <cstring>
#include <memory>
#include <new>
#include <typeinfo>

#include "zt/frame/collectable.h"
#include "zt/frame/error.h"

// Invariants of a ZtVirtualRef, kept by every operation:
//   1. 0 <= length_ <= maxLength and leftOffset >= 0;
//   2. leftOffset + length_ <= pageCount_ * perPage: every storage position in use lies in a
//      page held;
//   3. perPage is 0 only for a representation that cannot hold an element (no heap, or an
//      element larger than a page); it then holds no element and no page;
//   4. handles_ holds pageCount_ handles from heap_ (null when pageCount_ is 0); a handle may
//      be 0 when the heap had none to give, and locking it then fails.
//
// Positions and counts are long; on the hosts this library is built for that is 64 bits,
// so sums of two figures below 2^31 (an index and an offset, a length and a growth) do not
// overflow. Products of a page count and perPage stay below 2^63 for any table that fits in
// memory.

namespace {

void reportNoMemory() { ZtThrow(ZtErrObject(MAIN_NOMEM, sevFatal, ZT_ID_VIRTUAL_REF)); }

void reportUnusable() {
  ZtThrow(ZtErrObject(MAIN_GENERIC, sevFatal, ZT_ID_VIRTUAL_REF), 0,
          "virtual array element does not fit a page");
}

}  // namespace

ZtVirtualRef::ZtVirtualRef(long length, unsigned elementSize, ZtVirtualPageHeap* heap)
    : length_(length < 0 ? 0 : length), heap_(heap), elementSize_(elementSize) {
  if (heap != nullptr && elementSize != 0) perPage = heap->pageSize / elementSize;
  setPageShift();
  if (perPage == 0) {
    reportUnusable();
    length_ = 0;
  } else if (length_ > maxLength) {
    reportIndex(length_, maxLength);
    length_ = 0;
  }
  init();
}

ZtVirtualRef::ZtVirtualRef(const ZtVirtualRef& v)
    : ZtMemoryPool(), length_(v.length_), perPage(v.perPage), heap_(v.heap_), elementSize_(v.elementSize_) {
  setPageShift();
  init();
}

ZtVirtualRef::~ZtVirtualRef() {
  endHotRun();  // the heap forgets the record of this array's touches
  for (unsigned p = 0; p < pageCount_; ++p) heap_->deallocate(handles_[p]);
  delete[] handles_;
}

namespace {

// The heap as a buffered heap whose resident pages may be reached with touchResident():
// a ZtDiskPageHeap itself, or a heap that declared it keeps the buffered locking.
ZtBufferedPageHeap* directHeap(ZtVirtualPageHeap* heap) noexcept {
  if (heap == nullptr) return nullptr;
  if (typeid(*heap) == typeid(ZtDiskPageHeap)) return static_cast<ZtDiskPageHeap*>(heap);
  auto* buffered = dynamic_cast<ZtBufferedPageHeap*>(heap);
  return buffered != nullptr && buffered->directAccess() ? buffered : nullptr;
}

}  // namespace

void ZtVirtualRef::setPageShift() noexcept {
  direct_ = directHeap(heap_);
  pageShift_ = perPage != 0 && std::has_single_bit(perPage)
                   ? static_cast<unsigned char>(std::countr_zero(perPage))
                   : kDivide;
}

void ZtVirtualRef::init() {
  endHotRun();  // the pages are new
  pageCount_ = 0;
  handles_ = nullptr;
  if (!usable() || length_ == 0) {
    assert(consistent());
    return;
  }
  const auto count = static_cast<unsigned>((length_ + perPage - 1) / perPage);
  handles_ = new (std::nothrow) unsigned[count];
  if (handles_ == nullptr) {
    reportNoMemory();
    length_ = 0;
    return;
  }
  for (unsigned p = 0; p < count; ++p) handles_[p] = heap_->allocate();
  pageCount_ = count;
  assert(consistent());
}

void ZtVirtualRef::reportIndex(long index, long bound) const {
  ZtThrow(ZtErrObject(MAIN_LONGINDEX, sevFatal, ZT_ID_VIRTUAL_REF), index, bound);
}

void ZtVirtualRef::reportLock() const { ZtThrow(ZtErrObject(CORE_LOCK, sevFatal, ZT_ID_VIRTUAL_REF)); }

bool ZtVirtualRef::findLocation(long i, unsigned& page, unsigned& offset) const {
  if (i < 0 || i >= length_) {
    reportIndex(i, length_ - 1);
    return false;
  }
  place(i + leftOffset, page, offset);
  return true;
}

bool ZtVirtualRef::growPages(unsigned count, bool inFront) {
  if (count == 0) return true;
  if (count > UINT_MAX - pageCount_) {
    reportNoMemory();
    return false;
  }
  auto* grown = new (std::nothrow) unsigned[pageCount_ + count];
  if (grown == nullptr) {
    reportNoMemory();
    return false;
  }
  const unsigned fresh = inFront ? 0 : pageCount_;  // where the new handles go
  const unsigned old = inFront ? count : 0;         // where the old ones go
  if (pageCount_ != 0) std::memcpy(grown + old, handles_, pageCount_ * sizeof *grown);
  for (unsigned p = 0; p < count; ++p) grown[fresh + p] = heap_->allocate();
  delete[] handles_;
  handles_ = grown;
  pageCount_ += count;
  endHotRun();  // pages added in front renumber the others
  return true;
}

bool ZtVirtualRef::augmentLeft(long n) {
  if (n <= 0) return true;
  if (!usable()) {
    reportUnusable();
    return false;
  }
  const long k = (n + perPage - 1) / perPage;
  if (k > static_cast<long>(UINT_MAX) || !growPages(static_cast<unsigned>(k), true)) return false;
  leftOffset += k * static_cast<long>(perPage);
  assert(consistent());
  return true;
}

bool ZtVirtualRef::augmentRight(long n) {
  if (n <= 0) return true;
  if (!usable()) {
    reportUnusable();
    return false;
  }
  const long k = (n + perPage - 1) / perPage;
  if (k > static_cast<long>(UINT_MAX) || !growPages(static_cast<unsigned>(k), false)) return false;
  assert(consistent());
  return true;
}

bool ZtVirtualRef::roomAtEnd(long delta) {
  const long needed = leftOffset + length_ + delta;
  const long capacity = static_cast<long>(pageCount_) * static_cast<long>(perPage);
  return needed <= capacity || augmentRight(needed - capacity);
}

void ZtVirtualRef::slide(long start, long delta) {
  if (delta == 0) return;
  endHotRun();  // the length and perhaps the left offset change
  if (start < 0 || start > length_) {
    reportIndex(start, length_);
    return;
  }
  if (delta < 0 && start == 0) {
    // At the front a removal takes the first -delta elements.
    if (-delta > length_) {
      reportIndex(-delta, length_);
      return;
    }
  } else if (delta < 0 && start + delta < 0) {  // fewer than -delta elements before start
    reportIndex(start + delta, length_);
    return;
  }
  if (delta > maxLength - length_) {
    reportIndex(delta, maxLength - length_);
    return;
  }

  if (start + delta == 0) {
    // Every element before start goes: element 0 moves up to what was element start.
    leftOffset += start;
    length_ += delta;
  } else if (start == 0) {
    // Elements added in front take the storage positions below element 0; elements removed
    // there leave theirs unused.
    if (leftOffset < delta && !augmentLeft(delta - leftOffset)) return;
    leftOffset -= delta;
    length_ += delta;
  } else if (start == length_) {
    if (delta > 0 && !roomAtEnd(delta)) return;
    length_ += delta;
  } else {
    const long tail = length_ - start;
    if (delta > 0) {
      // Pages are added only for the positions past the last page held, as at the end: an
      // insertion into an array whose last page has room takes no page, so the pages held
      // stay bounded by the length however many insertions and removals there are.
      if (!roomAtEnd(delta)) return;
      length_ += delta;
      copyRange(start + delta, *this, start, tail);
    } else {
      copyRange(start + delta, *this, start, tail);
      length_ += delta;
    }
  }
  assert(consistent());
}

bool ZtVirtualRef::rangeOk(long from, long count, long limit) const {
  if (from < 0 || from > limit) {
    reportIndex(from, limit);
    return false;
  }
  if (count < 0 || count > limit - from) {
    reportIndex(count, limit - from);
    return false;
  }
  return true;
}

void ZtVirtualRef::setSlice(long a, long m, ZtVirtualRef& v, long b, long k) {
  if (!rangeOk(a, m, length_) || !rangeOk(b, k, v.length_)) return;
  const long delta = k - m;
  const long expected = length_ + delta;
  if (&v != this) {
    slide(a + m, delta);
    if (delta != 0 && length_ != expected) return;  // the slide was refused
    copyRange(a, v, b, k);
    return;
  }

  // The source is this array: the slide would move or overwrite it. Shrinking, copy first
  // (into places that are replaced anyway), then close the gap behind the copy.
  if (delta <= 0) {
    copyRange(a, *this, b, k);
    slide(a + m, delta);
    return;
  }
  // Growing: open the gap first. It moves the elements from a + m on up by delta and leaves
  // those before in place, so a source straddling a + m is copied in two parts: the part
  // before a + m first, into places before the second part's new position.
  slide(a + m, delta);
  if (length_ != expected) return;
  const long split = a + m;
  if (b + k <= split) {
    copyRange(a, *this, b, k);
  } else if (b >= split) {
    copyRange(a, *this, b + delta, k);
  } else {
    const long before = split - b;
    copyRange(a, *this, b, before);
    copyRange(a + before, *this, split + delta, k - before);
  }
}

void ZtVirtualRef::reshape(long length) { slide(length_, length - length_); }

unsigned char* ZtVirtualRef::lockPage(unsigned p) {
  auto* page = p < pageCount_ ? static_cast<unsigned char*>(heap_->lock(handles_[p])) : nullptr;
  if (page == nullptr) reportLock();
  return page;
}

bool ZtVirtualRef::readElementLocked(long i, void* out) {
  unsigned p = 0, o = 0;
  if (!findLocation(i, p, o)) return false;
  const unsigned char* page = lockPage(p);
  if (page == nullptr) return false;
  std::memcpy(out, page + std::size_t{o} * elementSize_, elementSize_);
  heap_->unlock(handles_[p]);
  return true;
}

bool ZtVirtualRef::writeElementLocked(long i, const void* in) {
  unsigned p = 0, o = 0;
  if (!findLocation(i, p, o)) return false;
  unsigned char* page = lockPage(p);
  if (page == nullptr) return false;
  std::memcpy(page + std::size_t{o} * elementSize_, in, elementSize_);
  heap_->dirty(handles_[p]);
  heap_->unlock(handles_[p]);
  return true;
}

bool ZtVirtualRef::validRange(long from, long count) const { return rangeOk(from, count, length_); }

template <class Visit>
bool ZtVirtualRef::eachRun(long from, long count, Visit visit) {
  const std::size_t es = elementSize_;
  for (long done = 0; done < count;) {
    unsigned tp = 0, offset = 0;
    place(from + done + leftOffset, tp, offset);
    const long run = std::min(count - done, static_cast<long>(perPage - offset));
    unsigned char* page = lockPage(tp);
    if (page == nullptr) return false;
    visit(page + std::size_t{offset} * es, static_cast<std::size_t>(done) * es,
          static_cast<std::size_t>(run) * es, handles_[tp]);
    heap_->unlock(handles_[tp]);
    done += run;
  }
  return true;
}

bool ZtVirtualRef::readElements(long first, long count, void* out) {
  if (!rangeOk(first, count, length_)) return false;
  auto* to = static_cast<unsigned char*>(out);
  return eachRun(first, count, [&](unsigned char* at, std::size_t done, std::size_t bytes, unsigned) {
    std::memcpy(to + done, at, bytes);
  });
}

bool ZtVirtualRef::writeElements(long first, long count, const void* in) {
  if (!rangeOk(first, count, length_)) return false;
  const auto* from = static_cast<const unsigned char*>(in);
  return eachRun(first, count, [&](unsigned char* at, std::size_t done, std::size_t bytes, unsigned h) {
    std::memcpy(at, from + done, bytes);
    heap_->dirty(h);
  });
}

bool ZtVirtualRef::copyElements(long d, ZtVirtualRef& src, long b, long k) {
  if (src.elementSize_ != elementSize_) {
    ZtThrow(ZtErrObject(MAIN_GENERIC, sevFatal, ZT_ID_VIRTUAL_REF), 0,
            "virtual arrays of different element sizes");
    return false;
  }
  if (!rangeOk(b, k, src.length_) || !rangeOk(d, k, length_)) return false;
  if (k == 0 || (&src == this && d == b)) return true;

  // Each run of elements lies within one source page and one destination page. The bytes go
  // straight from the source page to the destination page while both are locked (a run
  // within one page moves inside it, under one lock). When the heap cannot lock the second
  // page while the first is held (a heap with a single free buffer), the run goes through a
  // buffer instead, so one page at a time will do. Runs go from the high end down when the
  // destination lies above the source in the same array, so that no run overwrites source
  // elements not yet copied.
  const std::size_t es = elementSize_;
  std::unique_ptr<unsigned char[]> bounce;
  const bool downward = &src == this && d > b;
  for (long done = 0; done < k;) {
    long run = 0;
    unsigned sp = 0, so = 0, tp = 0, to = 0;
    if (!downward) {
      src.place(b + done + src.leftOffset, sp, so);
      place(d + done + leftOffset, tp, to);
      run = std::min({k - done, static_cast<long>(src.perPage - so), static_cast<long>(perPage - to)});
    } else {
      const long last = k - 1 - done;
      src.place(b + last + src.leftOffset, sp, so);
      place(d + last + leftOffset, tp, to);
      run = std::min({k - done, static_cast<long>(so) + 1, static_cast<long>(to) + 1});
      so -= static_cast<unsigned>(run - 1);
      to -= static_cast<unsigned>(run - 1);
    }
    const std::size_t bytes = static_cast<std::size_t>(run) * es;
    unsigned char* from = src.lockPage(sp);
    if (from == nullptr) return false;
    from += std::size_t{so} * es;
    const unsigned srcHandle = src.handles_[sp];
    const unsigned dstHandle = handles_[tp];
    if (&src == this && sp == tp) {
      unsigned char* page = from - std::size_t{so} * es;
      std::memmove(page + std::size_t{to} * es, from, bytes);
      heap_->dirty(dstHandle);
      heap_->unlock(dstHandle);
    } else if (auto* target = tp < pageCount_ ? static_cast<unsigned char*>(heap_->lock(dstHandle)) : nullptr) {
      std::memcpy(target + std::size_t{to} * es, from, bytes);
      heap_->dirty(dstHandle);
      heap_->unlock(dstHandle);
      src.heap_->unlock(srcHandle);
    } else {
      if (!bounce) {
        bounce.reset(new (std::nothrow) unsigned char[std::min(perPage, src.perPage) * es]);
        if (!bounce) {
          src.heap_->unlock(srcHandle);
          reportNoMemory();
          return false;
        }
      }
      std::memcpy(bounce.get(), from, bytes);
      src.heap_->unlock(srcHandle);
      unsigned char* page = lockPage(tp);
      if (page == nullptr) return false;
      std::memcpy(page + std::size_t{to} * es, bounce.get(), bytes);
      heap_->dirty(dstHandle);
      heap_->unlock(dstHandle);
    }
    done += run;
  }
  return true;
}

bool ZtVirtualRef::fillElements(long from, long count, const void* value) {
  if (!rangeOk(from, count, length_)) return false;
  const std::size_t es = elementSize_;
  return eachRun(from, count, [&](unsigned char* at, std::size_t, std::size_t bytes, unsigned h) {
    for (std::size_t j = 0; j < bytes; j += es) std::memcpy(at + j, value, es);
    heap_->dirty(h);
  });
}

bool ZtVirtualRef::consistent() const noexcept {
  if (length_ < 0 || length_ > maxLength || leftOffset < 0) return false;
  if (perPage == 0) return length_ == 0 && pageCount_ == 0;
  if ((pageCount_ == 0) != (handles_ == nullptr)) return false;
  return leftOffset + length_ <= static_cast<long>(pageCount_) * static_cast<long>(perPage);
}
