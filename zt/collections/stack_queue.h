// Stacks and queues of collectables, built on ZtSlistCollectables. Both change what insert
// and remove mean, and switch off the list operations that do not fit them: those become
// silent no-ops answering nil, -1 or false. ZtSlistCollectablesIterator walks both.
//
//     ZtSlistCollectablesStack stack;
//     stack.insert(&x);            // push: the top is the first item
//     stack.insert(&y);
//     stack.remove(nullptr);       // pop: answers y (the argument is ignored)
//
//     ZtSlistCollectablesQueue queue;
//     queue.insert(&x);            // joins at the tail
//     queue.insert(&y);
//     queue.remove(nullptr);       // leaves from the head: answers x
//
// Searches by value are switched off: find() answers nil, so contains() is always false and
// index() is -1, while occurrencesOf() still counts (it is the list's own).
//
// Both store their contents as every collection does (the count, then each item top to bottom
// or head to tail) and restore them in the same order, so a stack read back has the same item
// on top. A stack's restore appends what it reads below the items it already holds; a queue's
// restore clears it first, as every collection's does.
//
// Neither owns its items: destruction and clear() leave them; clearAndDestroy() deletes each
// distinct item once.
#pragma once

#include "zt/collections/slist_collectables.h"
#include "zt/zt_export.h"

class ZT_API ZtSlistCollectablesStack : public ZtSlistCollectables {
 public:
  ZtSlistCollectablesStack() noexcept = default;
  ZtSlistCollectablesStack(const ZtSlistCollectablesStack&) = default;
  ZtSlistCollectablesStack& operator=(const ZtSlistCollectablesStack&) = default;

  /// 0x8036.
  ZtClassID isA() const override;
  /// A new empty stack, owned by the caller.
  ZtCollectable* newSpecies() const override;
  /// A new stack holding the same item pointers in the same order (shallow), up to the first
  /// nil item; owned by the caller.
  ZtCollectable* copy() const override;

  /// Reads the count and then that many objects, adding each at the bottom, so the stored
  /// order (top first) is kept. The stack is not cleared first. Stops at the first failure of
  /// the stream or file; the object being read then is not added.
  void restoreGuts(ZtFile& f) override;
  void restoreGuts(Ztvistream& s) override;

  /// Always nil (a stack is not searched).
  ZtCollectable* find(const ZtCollectable* x) const override;
  /// Pushes `a` on top (through prepend); answers `a`.
  ZtCollectable* insert(ZtCollectable* a) override;
  /// Ignores `x`: pops and answers the top item; nil when the stack is empty.
  ZtCollectable* remove(const ZtCollectable* x) override;
  /// Does nothing.
  void removeAndDestroy(const ZtCollectable* x) override;

  /// Does nothing; answers nil.
  ZtCollectable* append(ZtCollectable* a) override;
  /// Always nil.
  ZtCollectable* at(int i) const override;
  /// Always -1.
  int index(const ZtCollectable* x) const override;
  /// Pushes `a` on top; answers `a`.
  ZtCollectable* prepend(ZtCollectable* a) override;

  // The usual names, for readers who prefer them.
  /// insert(a).
  ZtCollectable* push(ZtCollectable* a) { return insert(a); }
  /// remove(nullptr): the top item taken off, nil when empty.
  ZtCollectable* pop() { return remove(nullptr); }
  /// first(): the top item, left in place; nil when empty.
  ZtCollectable* top() const { return first(); }

  using ZtSlistCollectables::at;
};

class ZT_API ZtSlistCollectablesQueue : public ZtSlistCollectables {
 public:
  ZtSlistCollectablesQueue() noexcept = default;
  ZtSlistCollectablesQueue(const ZtSlistCollectablesQueue&) = default;
  ZtSlistCollectablesQueue& operator=(const ZtSlistCollectablesQueue&) = default;

  /// 0x8035.
  ZtClassID isA() const override;
  /// A new empty queue, owned by the caller.
  ZtCollectable* newSpecies() const override;
  /// A new queue holding the same item pointers in the same order (shallow), up to the first
  /// nil item; owned by the caller.
  ZtCollectable* copy() const override;

  /// Always nil (a queue is not searched).
  ZtCollectable* find(const ZtCollectable* x) const override;
  /// Adds `a` at the tail; answers `a`.
  ZtCollectable* insert(ZtCollectable* a) override;
  /// Ignores `x`: takes the head item off and answers it; nil when the queue is empty.
  ZtCollectable* remove(const ZtCollectable* x) override;
  /// Does nothing.
  void removeAndDestroy(const ZtCollectable* x) override;

  /// Adds `a` at the tail; answers `a`.
  ZtCollectable* append(ZtCollectable* a) override;
  /// Always nil.
  ZtCollectable* at(int i) const override;
  /// Always -1.
  int index(const ZtCollectable* x) const override;
  /// Does nothing; answers nil.
  ZtCollectable* prepend(ZtCollectable* a) override;

  using ZtSlistCollectables::at;
};
