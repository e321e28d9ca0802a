// Virtual arrays: arrays of up to 2^31 - 1 fixed-size elements kept on the pages of a page
// heap, so that only the pages in use need to be in memory.
//
//     ZtDiskPageHeap heap(nullptr, 8, 4096);
//     ZtVirtualArray<int> a(1000000, &heap);   // a million zeros, on 977 pages
//     a[999999] = 7;                           // locks the page, writes, marks it dirty
//     a.slide(0, 10);                          // ten zeros in front: no element moves
//     a.reshape(20);                           // the first 20 elements stay
//     ZtVirtualArray<int> b = a;               // shares the pages until either changes
//     int first[20];
//     a.read(0, 20, first);                    // a range at once, each page locked once
//
// ZtVirtualRef is the representation shared by the arrays of every element type: the page
// handles in storage order, the element count, and the storage position of element 0
// (leftOffset), so that elements are added or dropped at either end without moving any;
// only a change in the middle moves the elements after it. Element i is at storage position
// i + leftOffset, which is element (i + leftOffset) % perPage of page (i + leftOffset) /
// perPage. Pages are added as the array needs them and given back to the heap only when the
// representation goes; a representation never shrinks its page sequence.
//
// ZtVirtualArray<T> is the array a client uses: T must be trivially copyable (its bytes are
// what goes to the heap's pages) and no larger than a page. Copies share one representation
// and the first change of a shared one makes a private copy. New elements (construction,
// growth, gaps) are value-initialised.
//
// Errors (class id 0x805C, fatal unless the handler returns):
//  - an index outside 0 ... length - 1 reports MAIN_LONGINDEX with the index and length - 1;
//    a read then answers T{} and a write does nothing;
//  - a position outside 0 ... length, or a count running outside the array, given to slide,
//    setSlice or reshape reports MAIN_LONGINDEX with the offending figure and the bound it
//    broke; growth beyond 2^31 - 1 elements reports the growth asked for and the room left.
//    The array is then unchanged;
//  - a page that cannot be locked reports CORE_LOCK; the element access or copy stops there;
//  - an element that does not fit a page (or a null heap) reports MAIN_GENERIC once the
//    representation is made: it then holds no elements and refuses to grow;
//  - no memory for a longer page table reports MAIN_NOMEM and leaves the array unchanged.
// The heap must outlive every array that uses it.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <type_traits>

#include "zt/util/memory_pool.h"
#include "zt/vmem/page_heap.h"
#include "zt/zt_export.h"

class ZT_API ZtVirtualRef : public ZtMemoryPool {
 public:
  /// The most elements a virtual array holds.
  static constexpr long maxLength = 2147483647L;

  /// `length` elements of `elementSize` bytes on pages of `heap` (not owned), perPage of them
  /// to a page; the pages are allocated now, their contents are not set. A negative length
  /// gives an empty array.
  ZtVirtualRef(long length, unsigned elementSize, ZtVirtualPageHeap* heap);
  /// The same length, element size and heap as `v`, on pages of its own with leftOffset 0;
  /// no element is copied (the derived class does that).
  ZtVirtualRef(const ZtVirtualRef& v);
  ZtVirtualRef& operator=(const ZtVirtualRef&) = delete;
  /// Gives every page back to the heap.
  virtual ~ZtVirtualRef();

  /// Copies k elements of `src` from index b on to this array's indices from d on; correct
  /// also when src is this array and the ranges overlap.
  virtual void copyRange(long d, ZtVirtualRef& src, long b, long k) = 0;

  /// Page and element offset of index i; false after reporting MAIN_LONGINDEX when i is
  /// outside 0 ... length - 1 (page and offset are then unchanged).
  bool findLocation(long i, unsigned& page, unsigned& offset) const;

  /// Adds (n + perPage - 1) / perPage pages in front and moves leftOffset up by as many
  /// positions, so that n more elements fit before element 0. False when no memory.
  bool augmentLeft(long n);
  /// Adds (n + perPage - 1) / perPage pages at the end. False when no memory.
  bool augmentRight(long n);

  /// Moves the elements from index `start` to the end by `delta` positions and changes the
  /// length by delta: delta > 0 opens a gap of delta elements (contents not set) at start,
  /// adding pages at the end only for the positions past the last page held,
  /// delta < 0 removes the -delta elements before start, or at start 0 the first -delta
  /// elements. Nothing moves when start is 0 or the length, or when every element before
  /// start goes.
  void slide(long start, long delta);
  /// Replaces the m elements at index a by the k elements of v from index b (v may be this
  /// array, with any overlap).
  void setSlice(long a, long m, ZtVirtualRef& v, long b, long k);
  /// Grows or shrinks the array at its end to `length` elements (new ones not set).
  void reshape(long length);

  long length() const noexcept { return length_; }
  unsigned elementSize() const noexcept { return elementSize_; }
  ZtVirtualPageHeap* heap() const noexcept { return heap_; }
  /// Number of pages held, and the handle of page p (0 ... pageCount() - 1).
  unsigned pageCount() const noexcept { return pageCount_; }
  unsigned handle(unsigned p) const noexcept { return handles_[p]; }

  /// Number of arrays sharing this representation (1 when made); kept by those arrays.
  unsigned references() const noexcept { return references_; }
  void addReference() noexcept { ++references_; }
  /// One sharer fewer; answers how many remain.
  unsigned removeReference() noexcept { return --references_; }

 protected:
  /// Allocates ceil(length / perPage) pages from the heap.
  void init();

  // Element access for the derived classes; each locks the pages it needs and reports
  // MAIN_LONGINDEX or CORE_LOCK as the header says. Answer false on failure.
  bool readElement(long i, void* out) {
    if (const unsigned char* at = residentElement(i, false, elementSize_)) {
      std::memcpy(out, at, elementSize_);
      return true;
    }
    return readElementLocked(i, out);
  }
  bool writeElement(long i, const void* in) {
    if (unsigned char* at = residentElement(i, true, elementSize_)) {
      std::memcpy(at, in, elementSize_);
      return true;
    }
    return writeElementLocked(i, in);
  }
  /// The address of element i when i is in the array and its page is in a buffer of a heap
  /// reached directly (see direct_): the heap is then left as lock(), dirty() when
  /// `forWriting`, and unlock() would leave it, and the address is valid until the next call
  /// on the heap. Null otherwise, with nothing done: the element is then read or written
  /// through readElementLocked() or writeElementLocked(). `size` is elementSize(), passed so
  /// that a caller knowing it at compile time multiplies by a constant.
#if defined(__GNUC__)
  [[gnu::always_inline]]
#endif
  unsigned char* residentElement(long i, bool forWriting, std::size_t size) noexcept {
    unsigned char* at = nullptr;
    onResident(i, forWriting, size, [&](unsigned char* a) { at = a; });
    return at;
  }
  /// residentElement() that hands the address to access(address) and answers true, or
  /// answers false with nothing done.
  template <class Access>
#if defined(__GNUC__)
  [[gnu::always_inline]]
#endif
  bool onResident(long i, bool forWriting, std::size_t size, Access access) noexcept {
    // The elements of the page of the last access while the heap's run of touches on it is
    // open: nothing else has been done on the heap since, so its buffer still holds the page
    // and is still the most recently locked one, and nothing has changed the length or the
    // left offset. One comparison finds i among them, and so within the array: a negative i
    // is far above every window. No run is open (its span is 0) unless direct_ is set.
    const unsigned long d = static_cast<unsigned long>(i) - static_cast<unsigned long>(hotFirst_);
    if (d < hot_.span) [[likely]] {
      ZtBufferedPageHeap::touchAgain(hot_, forWriting);
      access(hotData_ + d * size);
      return true;
    }
    unsigned char* at = residentElementFound(i, forWriting, size);
    if (at == nullptr) return false;
    access(at);
    return true;
  }
  /// residentElement() for an element not among those of the hot page: looks its page up in
  /// the heap and opens a run of touches on it.
#if defined(__GNUC__)
  [[gnu::noinline]]
#endif
  unsigned char* residentElementFound(long i, bool forWriting, std::size_t size) noexcept {
    // One comparison for 0 <= i < length (the length is never negative).
    if (static_cast<unsigned long>(i) >= static_cast<unsigned long>(length_)) return nullptr;
    if (direct_ == nullptr) return nullptr;
    unsigned p = 0, o = 0;
    place(i + leftOffset, p, o);
    auto* page = static_cast<unsigned char*>(direct_->touchResident(handles_[p], forWriting, hot_));
    if (page == nullptr) return nullptr;
    // The window: the indices of the array on this page, i among them.
    const long pageFirst = i - static_cast<long>(o);  // index of the page's first position
    const long first = pageFirst > 0 ? pageFirst : 0;
    const long end = std::min(pageFirst + static_cast<long>(perPage), length_);
    hotFirst_ = first;
    hotData_ = page + static_cast<std::size_t>(first - pageFirst) * size;
    hot_.span = static_cast<unsigned>(end - first);
    return page + std::size_t{o} * size;
  }
  /// Ends the run of touches on the hot page, if it is open. A derived class that changes
  /// leftOffset itself calls it first.
  void endHotRun() noexcept {
    if (direct_ != nullptr) direct_->endRun(hot_);
  }
  // Element access through lock() and unlock(): the path for a page not in a buffer, for
  // heaps of other classes, and for the reports.
  bool readElementLocked(long i, void* out);
  bool writeElementLocked(long i, const void* in);
  /// Copies as copyRange describes, for elements of this array's element size.
  bool copyElements(long d, ZtVirtualRef& src, long b, long k);
  /// Sets the count elements from index `from` on to the elementSize() bytes at `value`.
  bool fillElements(long from, long count, const void* value);

 public:
  // Additions beside the element access above: whole ranges, each page locked once.
  /// Copies the count elements from index `first` on to `out` (count x elementSize() bytes).
  /// A range outside the array reports MAIN_LONGINDEX and copies nothing; a page that cannot
  /// be locked reports CORE_LOCK, after the elements of the pages before it were copied.
  bool readElements(long first, long count, void* out);
  /// Sets the count elements from index `first` on from `in`; reports as readElements.
  bool writeElements(long first, long count, const void* in);
  /// Whether first ... first + count - 1 lies in the array (count 0 at any index up to the
  /// length); reports MAIN_LONGINDEX as readElements when not.
  bool validRange(long first, long count) const;

 protected:
  /// The page and element offset of storage position s (s >= 0): a shift and a mask when a
  /// page holds a power of two elements, a division otherwise.
  void place(long s, unsigned& page, unsigned& offset) const noexcept {
    if (pageShift_ != kDivide) {
      page = static_cast<unsigned>(s >> pageShift_);
      offset = static_cast<unsigned>(s) & (perPage - 1);
    } else {
      page = static_cast<unsigned>(s / perPage);
      offset = static_cast<unsigned>(s % perPage);
    }
  }

 private:
  static constexpr unsigned char kDivide = 0xFF;  // pageShift_ when perPage is no power of 2

  bool usable() const noexcept { return perPage != 0; }
  void setPageShift() noexcept;
  // Locks each page of the count elements from `from` on once and calls visit(address of
  // the run's first element, bytes before the run, bytes of the run, the page's handle).
  template <class Visit>
  bool eachRun(long from, long count, Visit visit);
  bool growPages(unsigned count, bool inFront);
  /// Adds pages at the end until delta more elements fit after the last one.
  bool roomAtEnd(long delta);
  bool rangeOk(long from, long count, long limit) const;
  void reportIndex(long index, long bound) const;
  void reportLock() const;
  /// Locks page p; null after reporting CORE_LOCK when it cannot be had.
  unsigned char* lockPage(unsigned p);
  bool consistent() const noexcept;

  unsigned references_ = 1;
  long length_ = 0;  // number of elements, 0 ... maxLength

 public:
  /// Storage position of element 0.
  long leftOffset = 0;
  /// Elements to a page: the heap's pageSize / the element size; 0 when none fits.
  unsigned perPage = 0;

 private:
  ZtVirtualPageHeap* heap_;    // not owned
  unsigned* handles_ = nullptr;  // the pages in storage order; owned
  unsigned pageCount_ = 0;
  unsigned elementSize_;
  unsigned char pageShift_ = kDivide;  // log2 of perPage when it is a power of two
  // The heap, when it is a ZtDiskPageHeap itself (no class derived from it, which might lock
  // and unlock its own way) or a buffered heap that declared setDirectAccess(true): a page in
  // a buffer is then read or written with the heap's touchResident(), which leaves the heap
  // as a lock and unlock would. Null otherwise.
  ZtBufferedPageHeap* direct_ = nullptr;
  // The elements of the page residentElement() reached last: the first index of the array
  // on the page, that element's address in the page's buffer, and the run of touches the
  // heap opened on the page, whose span is the number of the array's elements on the page
  // while it is open. The heap ends the run at its next call; the array ends it when its
  // length, its left offset or its pages change.
  long hotFirst_ = 0;
  unsigned char* hotData_ = nullptr;
  ZtBufferedPageHeap::TouchRun hot_{};
};

/// The representation of a ZtVirtualArray<T>.
template <class T>
class ZtVirtualArrayRef : public ZtVirtualRef {
  static_assert(std::is_trivially_copyable_v<T>, "virtual array elements are moved as bytes");

 public:
  /// `length` elements, each set to `fill`.
  ZtVirtualArrayRef(long length, ZtVirtualPageHeap* heap, const T& fill = T{})
      : ZtVirtualRef(length, sizeof(T), heap) {
    fillElements(0, this->length(), &fill);
  }
  /// A private copy of v's elements.
  ZtVirtualArrayRef(const ZtVirtualArrayRef& v) : ZtVirtualRef(v) {
    copyElements(0, const_cast<ZtVirtualArrayRef&>(v), 0, v.length());
  }

  void copyRange(long d, ZtVirtualRef& src, long b, long k) override { copyElements(d, src, b, k); }

  /// Element i; T{} after a report.
  T val(long i) {
    T v;
    if (onResident(i, false, sizeof(T),
                   [&](const unsigned char* at) { std::memcpy(&v, at, sizeof(T)); }))
      return v;
    return valLocked(i);
  }
  void set(long i, const T& v) {
    if (!onResident(i, true, sizeof(T),
                    [&](unsigned char* at) { std::memcpy(at, &v, sizeof(T)); }))
      writeElementLocked(i, &v);
  }
  /// Sets count elements from index `from` on to v.
  void fill(long from, long count, const T& v) { fillElements(from, count, &v); }
  /// The count elements from index `first` on, into out[0 ... count - 1].
  bool read(long first, long count, T* out) { return readElements(first, count, out); }
  /// Sets the count elements from index `first` on to in[0 ... count - 1].
  bool write(long first, long count, const T* in) { return writeElements(first, count, in); }

 private:
  // val() through lock() and unlock(), kept apart so that val()'s element stays in a register.
  T valLocked(long i) {
    T v{};
    readElementLocked(i, &v);
    return v;
  }
};

template <class T>
class ZtVirtualArray;

/// What a non-const ZtVirtualArray<T>::operator[] answers: reads and writes element i.
template <class T>
class ZtVirtualElement {
 public:
  ZtVirtualElement(ZtVirtualArray<T>& a, long i) noexcept : array_(&a), index_(i) {}
  ZtVirtualElement(const ZtVirtualElement&) noexcept = default;
  operator T() const { return array_->val(index_); }
  ZtVirtualElement& operator=(const T& v) {
    array_->set(index_, v);
    return *this;
  }
  ZtVirtualElement& operator=(const ZtVirtualElement& e) { return *this = static_cast<T>(e); }

 private:
  ZtVirtualArray<T>* array_;
  long index_;
};

/// An array of T on the pages of a page heap. Copies share pages until one of them changes.
template <class T>
class ZtVirtualArray {
 public:
  /// `length` value-initialised elements on pages of `heap` (not owned; it must outlive the
  /// array and every copy of it).
  ZtVirtualArray(long length, ZtVirtualPageHeap* heap) : rep_(new ZtVirtualArrayRef<T>(length, heap)) {}
  /// Shares a's representation.
  ZtVirtualArray(const ZtVirtualArray& a) noexcept : rep_(a.rep_) { rep_->addReference(); }
  ZtVirtualArray& operator=(const ZtVirtualArray& a) noexcept {
    a.rep_->addReference();
    release();
    rep_ = a.rep_;
    return *this;
  }
  ~ZtVirtualArray() { release(); }

  long length() const noexcept { return rep_->length(); }
  ZtVirtualPageHeap* heap() const noexcept { return rep_->heap(); }

  /// Element i (T{} after MAIN_LONGINDEX for an index outside the array).
  T val(long i) const { return rep_->val(i); }
  T operator()(long i) const { return rep_->val(i); }
  T operator[](long i) const { return rep_->val(i); }
  ZtVirtualElement<T> operator[](long i) { return ZtVirtualElement<T>(*this, i); }
  /// Sets element i (nothing after MAIN_LONGINDEX for an index outside the array).
  void set(long i, const T& v) {
    if (rep_->references() > 1) {
      unsigned page = 0, offset = 0;
      if (!rep_->findLocation(i, page, offset)) return;  // reported; nothing to copy for it
      unique();
    }
    rep_->set(i, v);  // reports an index outside the array itself
  }

  /// Copies the count elements from index `first` on into out[0 ... count - 1], locking each
  /// page once. A range outside the array reports MAIN_LONGINDEX and copies nothing; a page
  /// that cannot be locked reports CORE_LOCK (the elements before it are copied). False after
  /// a report.
  bool read(long first, long count, T* out) const { return rep_->read(first, count, out); }
  /// Sets the count elements from index `first` on to in[0 ... count - 1], locking each page
  /// once; reports as read() (a range outside the array changes nothing).
  bool write(long first, long count, const T* in) {
    if (!rep_->validRange(first, count)) return false;  // reported; nothing to copy for it
    unique();
    return rep_->write(first, count, in);
  }

  /// Grows or shrinks the array at its end; new elements are T{}.
  void reshape(long n) {
    const long old = length();
    unique();
    rep_->reshape(n);
    if (length() > old) rep_->fill(old, length() - old, T{});
  }
  void resize(long n) { reshape(n); }

  /// Moves the elements from index start on by delta: delta > 0 inserts delta elements T{}
  /// at start, delta < 0 removes the -delta elements before start (at start 0, the first
  /// -delta elements).
  void slide(long start, long delta) {
    const long old = length();
    unique();
    rep_->slide(start, delta);
    if (delta > 0 && length() == old + delta) rep_->fill(start, delta, T{});
  }

  /// Replaces the m elements at index a by the k elements of src from index b (src may be
  /// this array).
  void setSlice(long a, long m, const ZtVirtualArray& src, long b, long k) {
    // After unique(), src's representation is this one only when src is this array, which
    // the representation's setSlice handles; a copy sharing it keeps the old elements.
    unique();
    rep_->setSlice(a, m, *src.rep_, b, k);
  }

  /// A new array, on the same heap, holding the count elements from index start.
  ZtVirtualArray slice(long start, long count) const {
    ZtVirtualArray part(0, heap());
    part.setSlice(0, 0, *this, start, count);
    return part;
  }

  /// Makes the representation this array's own (copying the elements if it is shared).
  void unique() {
    if (rep_->references() > 1) {
      auto* own = new ZtVirtualArrayRef<T>(*rep_);
      rep_->removeReference();
      rep_ = own;
    }
  }

  /// The representation, for inspection.
  const ZtVirtualArrayRef<T>& rep() const noexcept { return *rep_; }

 private:
  void release() noexcept {
    if (rep_->removeReference() == 0) delete rep_;
  }

  ZtVirtualArrayRef<T>* rep_;  // shared with the copies; never null
};
