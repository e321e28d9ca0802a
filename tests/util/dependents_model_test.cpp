// ZtModel's dependents checked against a plain list: registration order, removal of the first
// dependent that isEqual the one given (asked of the dependent), and changed() notifying each
// dependent that was in the list when it began exactly once, while dependents add and remove
// themselves and others during the pass. Seeded random sequences, compared after every step.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <random>
#include <vector>

#include "zt/util/model.h"

namespace {

struct Dep;
using Log = std::vector<Dep*>;

// What a dependent does when notified: one of these, aimed at another dependent.
enum class Act { none, removeSelf, removeOther, addOther, addSelf };
constexpr unsigned kMaxList = 40;  // adds stop here, so that passes that add stay short

struct Dep : ZtModel {
  // A dependent in a group answers isEqual for any dependent of its group (asked of it, not
  // of the argument); one that is not answers identity only.
  Dep(int g, bool byGroup) : group(g), matchesGroup(byGroup) {}

  bool isEqual(const ZtCollectable* c) const override {
    if (c == this) return true;
    auto* d = dynamic_cast<const Dep*>(c);
    return matchesGroup && d && d->group == group;
  }
  void updateFrom(ZtModel* changedModel) override {
    log->push_back(this);
    EXPECT_EQ(changedModel, source);
    switch (act) {
      case Act::removeSelf: source->removeDependent(this); break;
      case Act::removeOther: source->removeDependent(other); break;
      case Act::addOther:
        if (source->dependents()->entries() < kMaxList) source->addDependent(other);
        break;
      case Act::addSelf:
        if (source->dependents()->entries() < kMaxList) source->addDependent(this);
        break;
      case Act::none: break;
    }
  }

  int group;
  bool matchesGroup;
  Act act = Act::none;
  Dep* other = nullptr;
  ZtModel* source = nullptr;
  Log* log = nullptr;
};

struct Subject : ZtModel {
  void updateFrom(ZtModel*) override {}
};

// The model: the list, and the pass over the list as it stood when changed() began.
struct ListModel {
  std::vector<Dep*> list;

  void add(Dep* d) { list.push_back(d); }
  void remove(Dep* m) {
    auto it = std::find_if(list.begin(), list.end(), [&](Dep* d) { return d->isEqual(m); });
    if (it != list.end()) list.erase(it);
  }
  Log changed() {
    Log log;
    const std::vector<Dep*> begun = list;
    for (Dep* d : begun) {
      log.push_back(d);
      switch (d->act) {
        case Act::removeSelf: remove(d); break;
        case Act::removeOther: remove(d->other); break;
        case Act::addOther:
          if (list.size() < kMaxList) add(d->other);
          break;
        case Act::addSelf:
          if (list.size() < kMaxList) add(d);
          break;
        case Act::none: break;
      }
    }
    return log;
  }
};

std::vector<ZtCollectable*> listOf(ZtModel& m) {
  std::vector<ZtCollectable*> out;
  ZtOrdered* d = m.dependents();
  for (unsigned i = 0; i < d->entries(); ++i) out.push_back(d->at(static_cast<int>(i)));
  return out;
}

class DependentsModelTest : public ::testing::TestWithParam<unsigned> {};

TEST_P(DependentsModelTest, ChangedAndRemovalFollowTheModel) {
  std::mt19937 rng(GetParam());
  Subject subject;
  ListModel model;
  Log log;
  std::vector<Dep> deps;
  deps.reserve(8);
  for (int i = 0; i < 8; ++i) deps.emplace_back(i % 3, i % 2 == 0);
  for (Dep& d : deps) {
    d.source = &subject;
    d.log = &log;
  }
  auto any = [&]() -> Dep* { return &deps[rng() % deps.size()]; };

  for (int step = 0; step < 3000; ++step) {
    unsigned op = rng() % 10;
    SCOPED_TRACE(testing::Message() << "step " << step << " op " << op);
    if (op <= 3 && model.list.size() < kMaxList) {
      Dep* d = any();
      subject.addDependent(d);
      model.add(d);
    } else if (op <= 5) {
      Dep* d = any();
      subject.removeDependent(d);
      model.remove(d);
    } else if (op <= 8) {
      for (Dep& d : deps) {
        d.act = static_cast<Act>(rng() % 5);
        d.other = any();
      }
      log.clear();
      subject.changed();
      ASSERT_EQ(log, model.changed());
    } else if (model.list.size() < kMaxList) {
      // The dependents list handed out is the list itself.
      Dep* d = any();
      subject.dependents()->insert(d);
      model.add(d);
    }
    std::vector<ZtCollectable*> want(model.list.begin(), model.list.end());
    ASSERT_EQ(listOf(subject), want);
  }
  for (Dep& d : deps) d.act = Act::none;
}

INSTANTIATE_TEST_SUITE_P(Seeds, DependentsModelTest, ::testing::Values(1u, 2u, 3u, 4u));

}  // namespace
