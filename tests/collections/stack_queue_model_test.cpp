// The stack and the queue against a plain reference model: a deque whose front is the top of
// the stack or the head of the queue.
//
// The stack pushes with insert and prepend (append does nothing), the queue joins at the tail
// with insert and append (prepend does nothing); remove ignores its argument and takes the
// front item off. Searches by value are switched off (find nil, contains false, index -1,
// at(i) const nil) while occurrencesOf still counts the items that consider themselves equal
// to the argument; at(i) answers the item at position i and reports MAIN_INDEX out of range;
// insertAfter(i, a) puts a after position i when i is a position; removeAndDestroy does
// nothing.
//
// Random but reproducible sequences run on both; after every step the answer, the order of
// the items (through apply and through the iterator) and the reports made are compared, and
// after a save the stored bytes on a binary stream and on a file and the order read back.
// The stack's own restore, which appends below what the stack already holds and keeps the
// objects read before a failure, is checked on truncated input.
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <type_traits>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "collections/int_graph_bytes.h"
#include "support/error_capture.h"
#include "support/hex.h"
#include "support/temp_dir.h"
#include "zt/collections/stack_queue.h"
#include "zt/frame/error.h"
#include "zt/frame/persist.h"
#include "zt/frame/simple_collectables.h"
#include "zt/stream/bstream.h"
#include "zt/stream/file.h"

namespace {

int valueOf(const ZtCollectable* c) { return static_cast<const ZtCollectableInt*>(c)->value(); }

void collect(ZtCollectable* item, void* d) { static_cast<std::vector<ZtCollectable*>*>(d)->push_back(item); }

std::vector<ZtCollectable*> applyOrder(ZtSlistCollectables& s) {
  std::vector<ZtCollectable*> out;
  s.apply(collect, &out);
  return out;
}

std::vector<int> values(const std::vector<ZtCollectable*>& items) {
  std::vector<int> out;
  for (ZtCollectable* c : items) out.push_back(valueOf(c));
  return out;
}

// The bytes of an outermost save of a collection of ZtCollectableInt items to a file: the
// magic number, the collection's id, the count, then each item as its id and value the first
// time and as 0xFFFF and its number (from 1, the collection) every further time.
std::string intCollectionFileBytes(ZtClassID id, const std::vector<ZtCollectable*>& items) {
  std::string out;
  auto u16 = [&out](unsigned v) {
    out += static_cast<char>(v & 0xFF);
    out += static_cast<char>((v >> 8) & 0xFF);
  };
  u16(0x8888);
  u16(0);
  u16(id);
  u16(static_cast<unsigned>(items.size()));
  std::vector<ZtCollectable*> seen;
  for (ZtCollectable* item : items) {
    auto at = std::find(seen.begin(), seen.end(), item);
    if (at != seen.end()) {
      u16(0xFFFF);
      u16(static_cast<unsigned>(at - seen.begin()) + 2);
      continue;
    }
    seen.push_back(item);
    u16(0x800A);
    u16(static_cast<unsigned>(valueOf(item)) & 0xFFFF);
  }
  return out;
}

template <class T>
class Driver {
 public:
  static constexpr bool kStack = std::is_same_v<T, ZtSlistCollectablesStack>;

  explicit Driver(unsigned seed) : rng_(seed) {
    for (int i = 0; i < 12; ++i) pool_.push_back(std::make_unique<ZtCollectableInt>(i % 5));
  }

  unsigned pick(unsigned n) { return std::uniform_int_distribution<unsigned>(0, n - 1)(rng_); }
  ZtCollectable* item() { return pool_[pick(static_cast<unsigned>(pool_.size()))].get(); }
  ZtCollectable* probe() { return pick(4) == 0 ? nullptr : item(); }

  void compare(const std::string& step) {
    std::vector<ZtCollectable*> want(model_.begin(), model_.end());
    ASSERT_EQ(applyOrder(list_), want) << step << ": apply";
    std::vector<ZtCollectable*> walked;
    ZtSlistCollectablesIterator it(list_);
    while (ZtCollectable* c = it()) walked.push_back(c);
    ASSERT_EQ(walked, want) << step << ": iterator";
    ASSERT_EQ(list_.entries(), model_.size()) << step;
    ASSERT_EQ(list_.isEmpty(), model_.empty()) << step;
    ASSERT_EQ(list_.first(), model_.empty() ? nullptr : model_.front()) << step << ": first";
    ASSERT_EQ(list_.last(), model_.empty() ? nullptr : model_.back()) << step << ": last";
    ASSERT_EQ(errors_.count(), 0u) << step;
  }

  void step(std::string& name) {
    switch (pick(16)) {
      case 0: case 1: case 2: case 3: {
        ZtCollectable* a = item();
        name = "insert";
        ASSERT_EQ(list_.insert(a), a);
        if (kStack) model_.push_front(a); else model_.push_back(a);
        break;
      }
      case 4: case 5: {
        ZtCollectable* a = item();
        name = "append";
        ASSERT_EQ(list_.append(a), kStack ? nullptr : a);
        if (!kStack) model_.push_back(a);
        break;
      }
      case 6: case 7: {
        ZtCollectable* a = item();
        name = "prepend";
        ASSERT_EQ(list_.prepend(a), kStack ? a : nullptr);
        if (kStack) model_.push_front(a);
        break;
      }
      case 8: case 9: case 10: {
        name = "remove";
        ZtCollectable* want = model_.empty() ? nullptr : model_.front();
        ASSERT_EQ(list_.remove(probe()), want);
        if (want) model_.pop_front();
        break;
      }
      case 11: {
        name = "insertAfter";
        int i = static_cast<int>(pick(static_cast<unsigned>(model_.size()) + 2)) - 1;
        ZtCollectable* a = item();
        bool fits = i >= 0 && i < static_cast<int>(model_.size());
        ASSERT_EQ(list_.insertAfter(i, a), fits ? a : nullptr) << i;
        if (fits) model_.insert(model_.begin() + i + 1, a);
        break;
      }
      case 12: {
        name = "searches";
        ZtCollectable* x = item();
        unsigned count = 0;
        for (ZtCollectable* c : model_) count += c->isEqual(x);
        ASSERT_EQ(list_.occurrencesOf(x), count);
        ASSERT_EQ(list_.find(x), nullptr);
        ASSERT_FALSE(list_.contains(x));
        ASSERT_EQ(list_.index(x), -1);
        const T& constant = list_;
        int i = static_cast<int>(pick(static_cast<unsigned>(model_.size()) + 1));
        ASSERT_EQ(constant.at(i), nullptr);
        list_.removeAndDestroy(x);  // does nothing, and deletes nothing
        break;
      }
      case 13: {
        name = "at";
        int i = static_cast<int>(pick(static_cast<unsigned>(model_.size()) + 2));
        if (i < static_cast<int>(model_.size())) {
          ASSERT_EQ(list_.at(i), model_[i]) << i;
        } else {
          (void)list_.at(i);
          ASSERT_EQ(errors_.count(), 1u) << i;
          auto e = errors_.last();
          EXPECT_EQ(e.code, MAIN_INDEX);
          EXPECT_EQ(e.severity, sevFatal);
          EXPECT_EQ(e.classID, 0x8032);
          EXPECT_EQ(e.text, "[INDEX] Index (" + std::to_string(i) + ") out of range [0->" +
                                std::to_string(static_cast<int>(model_.size()) - 1) + "]");
          errors_.clear();
        }
        break;
      }
      case 14: {
        name = "copy";
        std::unique_ptr<ZtCollectable> c(list_.copy());
        ASSERT_EQ(c->isA(), list_.isA());
        ASSERT_EQ(applyOrder(*static_cast<T*>(c.get())), std::vector<ZtCollectable*>(model_.begin(), model_.end()));
        if (pick(6) == 0) {
          list_.clear();
          model_.clear();
        }
        break;
      }
      default:
        name = "save";
        saveAndRestore();
        break;
    }
  }

  void saveAndRestore() {
    std::vector<ZtCollectable*> want(model_.begin(), model_.end());
    std::ostringstream out;
    {
      Ztbostream s(out);
      ztRecursiveSaveOn(&list_, s);
      ASSERT_FALSE(s.fail());
    }
    ASSERT_EQ(zt::test::hex(out.str()), zt::test::hex(zt::test::intCollectionBytes(list_.isA(), want)));
    std::istringstream in(out.str());
    Ztbistream s(in);
    std::unique_ptr<ZtCollectable> back(ZtCollectable::recursiveRestoreFrom(s));
    ASSERT_NE(back, nullptr);
    ASSERT_EQ(back->isA(), list_.isA());
    auto* restored = static_cast<T*>(back.get());
    std::vector<int> got = values(applyOrder(*restored));
    restored->clearAndDestroy();
    ASSERT_EQ(got, values(want)) << "restored from a binary stream";

    zt::test::TempDir dir;
    std::string path = dir.path("list.bin");
    {
      ZtFile f(path.c_str());
      ztRecursiveSaveOn(&list_, f);
      ASSERT_FALSE(f.Error());
    }
    ASSERT_EQ(zt::test::hex(zt::test::readFileBytes(path)),
              zt::test::hex(intCollectionFileBytes(list_.isA(), want)));
    ZtFile f(path.c_str());
    f.SeekTo(0);
    std::unique_ptr<ZtCollectable> fromFile(ZtCollectable::recursiveRestoreFrom(f));
    ASSERT_NE(fromFile, nullptr);
    auto* restoredFile = static_cast<T*>(fromFile.get());
    got = values(applyOrder(*restoredFile));
    restoredFile->clearAndDestroy();
    ASSERT_EQ(got, values(want)) << "restored from a file";
  }

  void run(unsigned steps) {
    for (unsigned i = 0; i < steps && !::testing::Test::HasFatalFailure(); ++i) {
      std::string name;
      step(name);
      if (::testing::Test::HasFatalFailure()) {
        ADD_FAILURE() << "step " << i << ": " << name;
        return;
      }
      compare("step " + std::to_string(i) + ": " + name);
    }
    list_.clear();
  }

  std::mt19937 rng_;
  std::vector<std::unique_ptr<ZtCollectableInt>> pool_;
  zt::test::ErrorCapture errors_;
  T list_;
  std::deque<ZtCollectable*> model_;
};

TEST(StackQueueModel, RandomSequencesKeepTheSameOrderAndAnswers) {
  for (unsigned seed = 1; seed <= 40 && !HasFatalFailure(); ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    {
      SCOPED_TRACE("stack");
      Driver<ZtSlistCollectablesStack> d(seed);
      d.run(120);
    }
    {
      SCOPED_TRACE("queue");
      Driver<ZtSlistCollectablesQueue> d(seed);
      d.run(120);
    }
  }
}

// The contents a stack's restoreGuts reads from a binary stream: the count, then each item
// as a whole object of its own.
std::string stackContents(const std::vector<int>& items, unsigned count) {
  std::string out;
  auto u16 = [&out](unsigned v) {
    out += static_cast<char>(v & 0xFF);
    out += static_cast<char>((v >> 8) & 0xFF);
  };
  u16(count);
  for (int v : items) {
    out += ':';
    u16(0x800A);
    out += '{';
    u16(static_cast<unsigned>(v));
    out += '}';
  }
  return out;
}

TEST(StackQueueModel, StackRestoreAppendsBelowAndKeepsWhatWasReadBeforeAFailure) {
  const std::vector<int> stored = {7, 8, 9};
  const std::string full = stackContents(stored, 3);
  zt::test::ErrorCapture errors;  // an object cut short is reported; the restore goes on
  // Every cut of the contents: the count and the objects read whole before the cut are kept,
  // below the items already on the stack; the object cut short is not added.
  for (std::size_t cut = 0; cut <= full.size(); ++cut) {
    SCOPED_TRACE("cut at " + std::to_string(cut));
    ZtCollectableInt top(1), below(2);
    ZtSlistCollectablesStack stack;
    stack.insert(&below);
    stack.insert(&top);
    std::istringstream in(full.substr(0, cut));
    Ztbistream s(in);
    stack.restoreGuts(s);
    std::vector<ZtCollectable*> items = applyOrder(stack);
    ASSERT_GE(items.size(), 2u);
    EXPECT_EQ(items[0], &top);
    EXPECT_EQ(items[1], &below);
    std::vector<int> restored = values({items.begin() + 2, items.end()});
    // Each object takes 7 bytes; its closing brace is read but not checked, so an object is
    // whole once its value has arrived.
    std::size_t whole = 0;
    while (whole < 3 && cut >= 2 + 7 * whole + 6) ++whole;
    EXPECT_EQ(restored, std::vector<int>(stored.begin(), stored.begin() + whole));
    EXPECT_EQ(s.good(), cut + 1 >= full.size());
    for (std::size_t i = 2; i < items.size(); ++i) delete items[i];
    stack.clear();
  }

  // On a file: magic, stack id, count, then 4 bytes per object; a cut object is not added.
  ZtCollectableInt seven(7), eight(8), nine(9);
  std::vector<ZtCollectable*> items = {&seven, &eight, &nine};
  const std::string saved = intCollectionFileBytes(0x8036, items);
  zt::test::TempDir dir;
  for (std::size_t cut = 6; cut <= saved.size(); ++cut) {
    SCOPED_TRACE("file cut at " + std::to_string(cut));
    std::string path = dir.path("cut" + std::to_string(cut) + ".bin");
    zt::test::writeFileBytes(path, saved.substr(0, cut));
    ZtFile f(path.c_str());
    f.SeekTo(0);
    std::unique_ptr<ZtCollectable> back(ZtCollectable::recursiveRestoreFrom(f));
    ASSERT_NE(back, nullptr);
    ASSERT_EQ(back->isA(), 0x8036);
    auto* restored = static_cast<ZtSlistCollectablesStack*>(back.get());
    std::vector<int> got = values(applyOrder(*restored));
    restored->clearAndDestroy();
    std::size_t whole = cut < 8 ? 0 : std::min<std::size_t>((cut - 8) / 4, 3);
    EXPECT_EQ(got, std::vector<int>(stored.begin(), stored.begin() + whole));
  }
}

}  // namespace
