#include "zt/util/model.h"

#include <vector>

ZtModel::ZtModel() : dependentList(ZtCollection::DEFAULT_CAPACITY) {}

ZtModel::ZtModel(unsigned capacity) : dependentList(capacity) {}

ZtModel::ZtModel(const ZtModel& m) : ZtCollectable(m), dependentList(m.dependentList) {}

ZtModel& ZtModel::operator=(const ZtModel& m) {
  if (this != &m) dependentList = m.dependentList;
  return *this;
}

ZtModel::~ZtModel() = default;

void ZtModel::changed() {
  const ZtOrdered& list = dependentList;
  const unsigned n = list.entries();
  if (n == 0) return;
  // Work from a copy of the list as it is now: dependents may take themselves (or others) out
  // of the list while they are being notified, which would shift the live list under the loop.
  constexpr unsigned inlineCount = 16;
  ZtCollectable* inlineCopy[inlineCount];
  std::vector<ZtCollectable*> heapCopy;
  ZtCollectable** copy = inlineCopy;
  if (n > inlineCount) {
    heapCopy.resize(n);
    copy = heapCopy.data();
  }
  for (unsigned i = 0; i < n; ++i) copy[i] = list.at(static_cast<int>(i));
  for (unsigned i = 0; i < n; ++i) {
    // The list is open to callers, so an entry that is not a model is passed over.
    if (auto* d = dynamic_cast<ZtModel*>(copy[i])) d->updateFrom(this);
  }
}

void ZtModel::addDependent(ZtModel* m) { dependentList.insert(m); }

void ZtModel::removeDependent(ZtModel* m) { dependentList.remove(m); }
