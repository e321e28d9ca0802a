// Virtual arrays driven side by side with a plain model: per array a std::vector of its
// values, per representation the storage position of element 0 and the page handles in
// storage order, and for the heap the set of handles in use (given out lowest first). After
// every step the arrays must agree with the model on their values, their length, their page
// bookkeeping, which arrays share a representation, where each element lies in the heap's
// pages, which handles the heap has given out, and the report made (if any).
//
// The model's storage rules, as the representation documents them:
//  - a new representation, and the private copy made when a shared one first changes, has
//    leftOffset 0 and ceil(length / perPage) pages;
//  - slide(start, delta) takes the first of these that applies: delta 0 does nothing;
//    start + delta = 0 moves leftOffset up by start; start 0 adds pages in front only when
//    leftOffset < delta (as many as delta - leftOffset needs) and moves leftOffset down by
//    delta; otherwise (at the end or in the middle) pages are added at the end only for
//    the positions that do not fit;
//  - pages are given back only when a representation goes.
// The heaps have few buffers, so pages are written out and read back all along.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "support/error_capture.h"
#include "support/xorshift.h"
#include "zt/frame/error.h"
#include "zt/vmem/page_heap.h"
#include "zt/vmem/virtual_array.h"

namespace {

using Elem = std::int32_t;
using Array = ZtVirtualArray<Elem>;
constexpr std::uint16_t kVirtualRefID = 0x805C;

// A buffered heap over pages kept in a map, giving out the lowest free handle first.
class MapHeap : public ZtBufferedPageHeap {
 public:
  MapHeap(unsigned pageSize, unsigned nBuffers) : ZtBufferedPageHeap(pageSize, nBuffers) {}

  unsigned allocate() override {
    unsigned h = 1;
    while (used.count(h) != 0) ++h;
    used.insert(h);
    return h;
  }
  void deallocate(unsigned h) override {
    ZtBufferedPageHeap::deallocate(h);
    used.erase(h);
    store.erase(h);
  }
  bool swapIn(unsigned h, void* buf) override {
    const auto it = store.find(h);
    if (it == store.end())
      std::memset(buf, 0, pageSize);
    else
      std::memcpy(buf, it->second.data(), pageSize);
    return true;
  }
  bool swapOut(unsigned h, void* buf) override {
    ++writes;
    store[h].assign(static_cast<char*>(buf), static_cast<char*>(buf) + pageSize);
    return true;
  }

  std::set<unsigned> used;
  std::map<unsigned, std::vector<char>> store;
  unsigned writes = 0;
};

// ---------------------------------------------------------------------------------------
// The model.

struct RepModel {
  std::vector<Elem> values;
  long leftOffset = 0;
  std::vector<unsigned> handles;
};
using RepPtr = std::shared_ptr<RepModel>;

struct Expected {  // the report a step must make; code 0 for none
  std::uint16_t code = 0;
  std::string text;  // checked when not empty
};

class Model {
 public:
  explicit Model(unsigned perPage) : perPage_(perPage) {}

  unsigned perPage() const { return perPage_; }
  const std::set<unsigned>& used() const { return used_; }
  std::vector<RepPtr> arrays;

  RepPtr make(long n) {
    auto r = std::make_shared<RepModel>();
    r->values.assign(static_cast<std::size_t>(n < 0 ? 0 : n), 0);
    for (long p = 0; p < pagesFor(n); ++p) r->handles.push_back(allocate());
    return r;
  }
  void assign(std::size_t i, RepPtr r) {
    RepPtr old = arrays[i];
    arrays[i] = std::move(r);
    drop(old);
  }

  Expected set(std::size_t i, long idx, Elem v) {
    RepModel& r = *arrays[i];
    if (idx < 0 || idx >= len(r)) return indexError(idx, len(r) - 1);
    unique(i);
    arrays[i]->values[static_cast<std::size_t>(idx)] = v;
    return {};
  }
  Expected get(std::size_t i, long idx, Elem& out) const {
    const RepModel& r = *arrays[i];
    if (idx < 0 || idx >= len(r)) {
      out = 0;
      return indexError(idx, len(r) - 1);
    }
    out = r.values[static_cast<std::size_t>(idx)];
    return {};
  }

  Expected slide(std::size_t i, long start, long delta) {
    unique(i);
    RepModel& r = *arrays[i];
    const long n = len(r);
    if (delta == 0) return {};  // nothing, whatever the start
    const bool bad = start < 0 || start > n ||
                     (delta < 0 && (start == 0 ? -delta > n : start + delta < 0)) ||
                     (delta > 0 && delta > ZtVirtualRef::maxLength - n);
    if (bad) return {MAIN_LONGINDEX, {}};
    slidePages(r, start, delta);
    auto at = r.values.begin() + start;
    if (delta > 0)
      r.values.insert(at, static_cast<std::size_t>(delta), 0);
    else if (start == 0)
      r.values.erase(r.values.begin(), r.values.begin() - delta);
    else
      r.values.erase(at + delta, at);
    return {};
  }

  Expected reshape(std::size_t i, long n) {
    unique(i);
    RepModel& r = *arrays[i];
    if (n < 0) return {MAIN_LONGINDEX, {}};
    slidePages(r, len(r), n - len(r));
    r.values.resize(static_cast<std::size_t>(n), 0);
    return {};
  }

  // The elements replacing the slice are those of the source before the call.
  Expected setSlice(std::size_t i, long a, long m, const std::vector<Elem>& src, long b, long k) {
    unique(i);
    RepModel& r = *arrays[i];
    const long n = len(r), sn = static_cast<long>(src.size());
    if (a < 0 || m < 0 || a > n || m > n - a || b < 0 || k < 0 || b > sn || k > sn - b)
      return {MAIN_LONGINDEX, {}};
    slidePages(r, a + m, k - m);
    r.values.erase(r.values.begin() + a, r.values.begin() + a + m);
    r.values.insert(r.values.begin() + a, src.begin() + b, src.begin() + b + k);
    return {};
  }

 private:
  static long len(const RepModel& r) { return static_cast<long>(r.values.size()); }
  long pagesFor(long n) const { return n <= 0 ? 0 : (n + perPage_ - 1) / perPage_; }
  static Expected indexError(long idx, long bound) {
    return {MAIN_LONGINDEX, "Long index (" + std::to_string(idx) + ") out of range [0->" +
                                std::to_string(bound) + "]"};
  }

  unsigned allocate() {
    unsigned h = 1;
    while (used_.count(h) != 0) ++h;
    used_.insert(h);
    return h;
  }
  void drop(RepPtr& r) {
    if (r && r.use_count() == 1)
      for (unsigned h : r->handles) used_.erase(h);
    r.reset();
  }
  void unique(std::size_t i) {
    if (arrays[i].use_count() > 1) {
      RepPtr own = make(len(*arrays[i]));
      own->values = arrays[i]->values;
      arrays[i] = own;
    }
  }

  // The page bookkeeping of a slide; values are the caller's.
  void slidePages(RepModel& r, long start, long delta) {
    const long n = len(r);
    const long room = static_cast<long>(r.handles.size()) * perPage_;
    if (delta == 0) return;
    if (start + delta == 0) {
      r.leftOffset += start;
    } else if (start == 0) {
      if (r.leftOffset < delta) {
        std::vector<unsigned> front;
        for (long p = 0; p < pagesFor(delta - r.leftOffset); ++p) front.push_back(allocate());
        r.handles.insert(r.handles.begin(), front.begin(), front.end());
        r.leftOffset += static_cast<long>(front.size()) * perPage_;
      }
      r.leftOffset -= delta;
    } else if (delta > 0 && r.leftOffset + n + delta > room) {  // at the end or in the middle
      for (long p = 0; p < pagesFor(r.leftOffset + n + delta - room); ++p)
        r.handles.push_back(allocate());
    }
  }

  unsigned perPage_;
  std::set<unsigned> used_;
};

// ---------------------------------------------------------------------------------------
// Operations, applied to both sides.

enum class Kind { Set, Get, Slide, Reshape, SetSlice, Copy, Make, Slice };
struct Op {
  Kind kind;
  std::size_t i = 0, j = 0;  // target array, source array
  long a = 0, b = 0, c = 0, d = 0;
};

std::string describe(const Op& op) {
  static const char* names[] = {"set",      "get",  "slide", "reshape",
                                "setSlice", "copy", "make",  "slice"};
  return std::string(names[static_cast<int>(op.kind)]) + " i=" + std::to_string(op.i) +
         " j=" + std::to_string(op.j) + " (" + std::to_string(op.a) + ", " + std::to_string(op.b) +
         ", " + std::to_string(op.c) + ", " + std::to_string(op.d) + ")";
}

enum class HeapKind { Map, Disk };

class Driver {
 public:
  Driver(HeapKind kind, unsigned pageSize, unsigned nBuffers, std::size_t nArrays, long length)
      : model_(pageSize / sizeof(Elem)) {
    if (kind == HeapKind::Map)
      heap_ = map_ = new MapHeap(pageSize, nBuffers);
    else
      heap_ = disk_ = new ZtDiskPageHeap(nullptr, nBuffers, pageSize);
    for (std::size_t i = 0; i < nArrays; ++i) {
      arrays_.emplace_back(length, heap_);
      model_.arrays.push_back(model_.make(length));
    }
  }
  ~Driver() {
    arrays_.clear();
    delete heap_;
  }
  Driver(const Driver&) = delete;
  Driver& operator=(const Driver&) = delete;

  std::size_t size() const { return arrays_.size(); }
  long length(std::size_t i) const { return static_cast<long>(model_.arrays[i]->values.size()); }
  // Whether some page was written out to the backing store on the way.
  bool swapped() const { return map_ != nullptr ? map_->writes > 0 : diskWritten_; }

  void apply(const Op& op) {
    SCOPED_TRACE(describe(op));
    zt::test::ErrorCapture errors;
    Expected want;
    switch (op.kind) {
      case Kind::Set:
        want = model_.set(op.i, op.a, static_cast<Elem>(op.b));
        arrays_[op.i][op.a] = static_cast<Elem>(op.b);
        break;
      case Kind::Get: {
        Elem expect = 0;
        want = model_.get(op.i, op.a, expect);
        EXPECT_EQ(arrays_[op.i].val(op.a), expect);
        break;
      }
      case Kind::Slide:
        want = model_.slide(op.i, op.a, op.b);
        arrays_[op.i].slide(op.a, op.b);
        break;
      case Kind::Reshape:
        want = model_.reshape(op.i, op.a);
        arrays_[op.i].reshape(op.a);
        break;
      case Kind::SetSlice: {
        const std::vector<Elem> src = model_.arrays[op.j]->values;
        want = model_.setSlice(op.i, op.a, op.b, src, op.c, op.d);
        arrays_[op.i].setSlice(op.a, op.b, arrays_[op.j], op.c, op.d);
        break;
      }
      case Kind::Copy:
        model_.assign(op.i, model_.arrays[op.j]);
        arrays_[op.i] = arrays_[op.j];
        break;
      case Kind::Make:
        model_.assign(op.i, model_.make(op.a));
        arrays_[op.i] = Array(op.a, heap_);
        break;
      case Kind::Slice: {  // array i becomes a new array holding d elements of j from c
        const std::vector<Elem> src = model_.arrays[op.j]->values;
        model_.arrays.push_back(model_.make(0));
        want = model_.setSlice(model_.arrays.size() - 1, 0, 0, src, op.c, op.d);
        RepPtr part = model_.arrays.back();
        model_.arrays.pop_back();
        model_.assign(op.i, part);
        arrays_[op.i] = arrays_[op.j].slice(op.c, op.d);
        break;
      }
    }
    checkReport(errors, want);
    compare();
  }

 private:
  static void checkReport(const zt::test::ErrorCapture& errors, const Expected& want) {
    if (want.code == 0) {
      EXPECT_EQ(errors.count(), 0u) << (errors.count() ? errors.last().text : "");
      return;
    }
    ASSERT_EQ(errors.count(), 1u);
    const auto e = errors.last();
    EXPECT_EQ(e.code, want.code) << e.text;
    EXPECT_EQ(e.severity, sevFatal);
    EXPECT_EQ(e.classID, kVirtualRefID);
    if (!want.text.empty()) {
      EXPECT_NE(e.text.find(want.text), std::string::npos) << e.text;
    }
  }

  void compare() {
    const unsigned perPage = model_.perPage();
    for (std::size_t i = 0; i < arrays_.size(); ++i) {
      SCOPED_TRACE("array " + std::to_string(i));
      const RepModel& m = *model_.arrays[i];
      const ZtVirtualArrayRef<Elem>& rep = arrays_[i].rep();
      ASSERT_EQ(arrays_[i].length(), static_cast<long>(m.values.size()));
      EXPECT_EQ(rep.perPage, perPage);
      EXPECT_EQ(rep.leftOffset, m.leftOffset);
      EXPECT_EQ(rep.references(), static_cast<unsigned>(model_.arrays[i].use_count()));
      ASSERT_EQ(rep.pageCount(), m.handles.size());
      for (unsigned p = 0; p < rep.pageCount(); ++p)
        ASSERT_EQ(rep.handle(p), m.handles[p]) << "page " << p;
      for (std::size_t j = i + 1; j < arrays_.size(); ++j)
        EXPECT_EQ(&rep == &arrays_[j].rep(), model_.arrays[i] == model_.arrays[j])
            << "sharing with " << j;
      for (std::size_t k = 0; k < m.values.size(); ++k) {
        ASSERT_EQ(arrays_[i].val(static_cast<long>(k)), m.values[k]) << "element " << k;
        // The element's bytes in its page, found from the storage position alone.
        const long s = static_cast<long>(k) + m.leftOffset;
        const unsigned h = m.handles[static_cast<std::size_t>(s / perPage)];
        const auto* page = static_cast<const unsigned char*>(heap_->lock(h));
        ASSERT_NE(page, nullptr);
        Elem stored;
        std::memcpy(&stored, page + static_cast<std::size_t>(s % perPage) * sizeof(Elem),
                    sizeof stored);
        heap_->unlock(h);
        ASSERT_EQ(stored, m.values[k]) << "stored element " << k;
      }
    }
    std::set<unsigned> inUse;
    if (map_ != nullptr) {
      inUse = map_->used;
    } else {
      for (unsigned h = 1; h <= disk_->handleCount(); ++h) {
        if (disk_->handleState(h) != 0) inUse.insert(h);
        if (disk_->handleState(h) == 2) diskWritten_ = true;
      }
    }
    EXPECT_EQ(inUse, model_.used());
  }

  Model model_;
  ZtVirtualPageHeap* heap_ = nullptr;
  MapHeap* map_ = nullptr;
  ZtDiskPageHeap* disk_ = nullptr;
  bool diskWritten_ = false;
  std::vector<Array> arrays_;
};

// ---------------------------------------------------------------------------------------
// Random sequences.

struct RandomCase {
  const char* name;
  HeapKind heap;
  unsigned pageSize, nBuffers;
  std::uint64_t seed;
};

void PrintTo(const RandomCase& c, std::ostream* os) {
  *os << c.name << " (" << (c.heap == HeapKind::Map ? "map" : "disk") << " heap, pages of "
      << c.pageSize << " bytes, " << c.nBuffers << " buffers, seed " << c.seed << ")";
}

// A count that is mostly small, sometimes a few pages, sometimes out of range.
long count(zt::test::Xorshift& r, long limit) {
  if (r.oneIn(25)) return limit + 1 + r.in(0, 3);
  if (r.oneIn(40)) return -1 - static_cast<long>(r.in(0, 3));
  if (r.oneIn(4)) return r.in(0, static_cast<unsigned>(limit < 0 ? 0 : limit));
  return r.in(0, static_cast<unsigned>(limit < 0 ? 0 : limit < 5 ? limit : 5));
}

Op randomOp(zt::test::Xorshift& r, const Driver& d) {
  Op op{};
  op.i = r.in(0, static_cast<unsigned>(d.size() - 1));
  op.j = r.in(0, static_cast<unsigned>(d.size() - 1));
  const long n = d.length(op.i);
  const auto upTo = [&](long limit) {
    return static_cast<long>(r.in(0, static_cast<unsigned>(limit)));
  };
  const unsigned pick = r.in(0, 19);
  if (pick < 5) {
    op.kind = Kind::Set;
    if (r.oneIn(20))
      op.a = r.oneIn(2) ? -1 : n + upTo(2);
    else
      op.a = n > 0 ? upTo(n - 1) : 0;
    op.b = static_cast<long>(r.in(1, 1000000));
  } else if (pick < 6) {
    op.kind = Kind::Get;
    op.a = r.oneIn(2) ? n : -1;
  } else if (pick < 11) {
    op.kind = Kind::Slide;
    switch (r.in(0, 4)) {
      case 0:  // at the front
        op.a = 0;
        op.b = r.oneIn(2) ? count(r, 40) : -count(r, n);
        break;
      case 1:  // at the end
        op.a = n;
        op.b = r.oneIn(2) ? count(r, 40) : -count(r, n);
        break;
      case 2:  // anywhere, mostly in the middle
        op.a = upTo(n);
        op.b = r.oneIn(2) ? count(r, 40) : -count(r, op.a);
        break;
      case 3:  // every element before start goes
        op.a = upTo(n);
        op.b = -op.a;
        break;
      default:  // a start outside the array
        op.a = r.oneIn(2) ? -1 : n + 1;
        op.b = count(r, 40);
        break;
    }
  } else if (pick < 13) {
    op.kind = Kind::Reshape;
    op.a = r.oneIn(30) ? -1 : upTo(100);
  } else if (pick < 17) {
    op.kind = Kind::SetSlice;
    if (r.oneIn(2)) op.j = op.i;  // from itself as often as from another
    const long sn = d.length(op.j);
    op.a = r.oneIn(30) ? n + 1 : upTo(n);
    op.b = count(r, n - op.a);
    op.c = r.oneIn(30) ? -1 : upTo(sn);
    op.d = count(r, sn - op.c);
  } else if (pick < 18) {
    op.kind = Kind::Copy;
  } else if (pick < 19) {
    op.kind = Kind::Make;
    op.a = upTo(60);
  } else {
    op.kind = Kind::Slice;
    const long sn = d.length(op.j);
    op.c = upTo(sn);
    op.d = count(r, sn - op.c);
  }
  return op;
}

class VirtualArrayModel : public testing::TestWithParam<RandomCase> {};

TEST_P(VirtualArrayModel, RandomSequencesMatchTheModel) {
  const RandomCase& c = GetParam();
  Driver d(c.heap, c.pageSize, c.nBuffers, 3, 20);
  zt::test::Xorshift r(c.seed, 62);
  for (int step = 0;
       step < 500 && !testing::Test::HasFatalFailure() && !testing::Test::HasFailure(); ++step) {
    SCOPED_TRACE("step " + std::to_string(step));
    d.apply(randomOp(r, d));
  }
  EXPECT_TRUE(d.swapped());
}

INSTANTIATE_TEST_SUITE_P(Heaps, VirtualArrayModel,
                         testing::Values(RandomCase{"map16x2_1", HeapKind::Map, 64, 2, 1},
                                         RandomCase{"map15x2_2", HeapKind::Map, 62, 2, 2},
                                         RandomCase{"map15x3_3", HeapKind::Map, 62, 3, 3},
                                         RandomCase{"disk16x2_4", HeapKind::Disk, 64, 2, 4},
                                         RandomCase{"disk15x3_5", HeapKind::Disk, 62, 3, 5},
                                         RandomCase{"disk1x2_6", HeapKind::Disk, 4, 2, 6},
                                         RandomCase{"disk7x2_7", HeapKind::Disk, 30, 2, 7},
                                         // One buffer: a copy between two pages goes through a buffer of its own.
                                         RandomCase{"disk4x1_8", HeapKind::Disk, 16, 1, 8}),
                         [](const testing::TestParamInfo<RandomCase>& info) {
                           return std::string(info.param.name);
                         });

// ---------------------------------------------------------------------------------------
// Fixed sequences for the cases a random walk meets rarely.

struct Script {
  const char* name;
  long length;  // of both arrays at the start
  std::vector<Op> ops;
};

void PrintTo(const Script& s, std::ostream* os) {
  *os << s.name << " (arrays of " << s.length << ", " << s.ops.size() << " operations)";
}

Op set(std::size_t i, long idx, long v) { return {Kind::Set, i, 0, idx, v}; }
Op slide(std::size_t i, long start, long delta) { return {Kind::Slide, i, 0, start, delta}; }
Op reshape(std::size_t i, long n) { return {Kind::Reshape, i, 0, n}; }
Op setSlice(std::size_t i, long a, long m, std::size_t j, long b, long k) {
  return {Kind::SetSlice, i, j, a, m, b, k};
}
Op copy(std::size_t i, std::size_t j) { return {Kind::Copy, i, j}; }

// Writes distinct values into array i's first n elements.
std::vector<Op> numbered(std::size_t i, long n) {
  std::vector<Op> ops;
  for (long k = 0; k < n; ++k) ops.push_back(set(i, k, 100 + k));
  return ops;
}

std::vector<Op> operator+(std::vector<Op> a, const std::vector<Op>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

class VirtualArrayScript : public testing::TestWithParam<Script> {};

TEST_P(VirtualArrayScript, MatchesTheModel) {
  for (HeapKind heap : {HeapKind::Map, HeapKind::Disk}) {
    SCOPED_TRACE(heap == HeapKind::Map ? "map heap" : "disk heap");
    Driver d(heap, 64, 2, 2, GetParam().length);
    for (const Op& op : GetParam().ops) {
      d.apply(op);
      if (HasFailure()) return;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, VirtualArrayScript,
    testing::Values(
        // Dropping every element at the end goes by the left offset, then growth of the empty
        // array is growth in front.
        Script{"EmptiedThenGrown", 40,
               numbered(0, 40) + std::vector<Op>{reshape(0, 0), reshape(0, 5), slide(0, 5, 20)}},
        Script{"SlideDropsWholeArray", 40,
               numbered(0, 40) + std::vector<Op>{slide(0, 40, -40), slide(0, 0, 3)}},
        // Front insertions that fit the left offset add no page; the next one does.
        Script{"FrontRoomReused", 20,
               numbered(0, 20) + std::vector<Op>{slide(0, 0, -7), slide(0, 0, 7), slide(0, 0, 1),
                                                 slide(0, 0, 16)}},
        // A gap in the middle takes the room left in the last page before adding pages.
        Script{"MiddleGapUsesRoomFirst", 17,
               numbered(0, 17) + std::vector<Op>{slide(0, 5, 3), slide(0, 9, -4), slide(0, 3, 40)}},
        // Copying a slice of itself over an overlapping place, growing and shrinking.
        Script{"SelfSliceOverlaps", 30,
               numbered(0, 30) +
                   std::vector<Op>{setSlice(0, 0, 0, 0, 0, 10), setSlice(0, 5, 2, 0, 0, 20),
                                   setSlice(0, 10, 25, 0, 3, 4), setSlice(0, 0, 10, 0, 20, 10),
                                   setSlice(0, 30, 0, 0, 0, 30)}},
        // Copies share until either changes; a change of the copy leaves the original alone.
        Script{
            "SharedUntilChanged", 20,
            numbered(0, 20) + std::vector<Op>{copy(1, 0), set(1, 3, 7), copy(1, 0), slide(0, 0, -2),
                                              copy(0, 1), setSlice(1, 0, 5, 0, 10, 5), copy(0, 1),
                                              setSlice(0, 2, 2, 1, 0, 10), reshape(1, 3)}},
        // Out-of-range positions and counts change nothing.
        Script{"BadArguments", 10,
               numbered(0, 10) + std::vector<Op>{set(0, 10, 1), set(0, -1, 1), slide(0, 11, 1),
                                                 slide(0, -1, 2), slide(0, 3, -4), slide(0, 0, -11),
                                                 reshape(0, -1), setSlice(0, 8, 3, 1, 0, 1),
                                                 setSlice(0, 0, 0, 1, 9, 2),
                                                 setSlice(0, 0, 0, 1, 0, -1),
                                                 slide(0, 0, ZtVirtualRef::maxLength)}}),
    [](const testing::TestParamInfo<Script>& info) { return std::string(info.param.name); });

}  // namespace
