// Stacks and queues: ZtSlistCollectablesStack and ZtSlistCollectablesQueue are collectable
// singly linked lists that change what insert and remove mean. The top of a stack and the
// head of a queue are the first item; insert pushes on top of a stack and joins the tail of a
// queue; remove (whatever its argument) takes the top or the head. Operations that do not fit
// a stack or a queue are switched off: they do nothing and answer nil, -1 or false.
//
//     ZtSlistCollectablesStack s;
//     s.insert(x); s.insert(y);
//     s.first();                 // y, the top
//     s.remove(nullptr);         // y; then x
//
// Both are walked with ZtSlistCollectablesIterator, top to bottom or head to tail, and stored
// as lists are (count, then the items in that order). A stack restores without being cleared
// first, appending each item read at the bottom, so the top stays on top.
//
// copy() answers the same class (a copy of a stack is a stack).
#pragma once

#include "zt/collections/slist_collectables.h"
#include "zt/zt_export.h"

class ZT_API ZtSlistCollectablesStack : public ZtSlistCollectables {
 public:
  ZtSlistCollectablesStack() noexcept = default;

  ZtClassID isA() const override;  // 0x8036
  ZtCollectable* newSpecies() const override;
  ZtCollectable* copy() const override;
  /// Reads the count and that many items, each appended at the bottom; not cleared first.
  void restoreGuts(ZtFile& f) override;
  void restoreGuts(Ztvistream& s) override;

  /// Always nil: a stack is not searched.
  ZtCollectable* find(const ZtCollectable* x) const override;
  /// Pushes `a` on top; answers it.
  ZtCollectable* insert(ZtCollectable* a) override;
  /// Pops and answers the top, whatever `x` is; nil when empty.
  ZtCollectable* remove(const ZtCollectable* x) override;
  /// Does nothing.
  void removeAndDestroy(const ZtCollectable* x) override;
  /// Does nothing; nil.
  ZtCollectable* append(ZtCollectable* a) override;
  /// Always nil.
  ZtCollectable* at(int i) const override;
  using ZtSlistCollectables::at;
  /// Always -1.
  int index(const ZtCollectable* x) const override;
  /// Pushes `a` on top; answers it.
  ZtCollectable* prepend(ZtCollectable* a) override;
};

class ZT_API ZtSlistCollectablesQueue : public ZtSlistCollectables {
 public:
  ZtSlistCollectablesQueue() noexcept = default;

  ZtClassID isA() const override;  // 0x8035
  ZtCollectable* newSpecies() const override;
  ZtCollectable* copy() const override;

  /// Always nil: a queue is not searched.
  ZtCollectable* find(const ZtCollectable* x) const override;
  /// Joins `a` at the tail; answers it.
  ZtCollectable* insert(ZtCollectable* a) override;
  /// Takes and answers the head, whatever `x` is; nil when empty.
  ZtCollectable* remove(const ZtCollectable* x) override;
  /// Does nothing.
  void removeAndDestroy(const ZtCollectable* x) override;
  /// Joins `a` at the tail; answers it.
  ZtCollectable* append(ZtCollectable* a) override;
  /// Always nil.
  ZtCollectable* at(int i) const override;
  using ZtSlistCollectables::at;
  /// Always -1.
  int index(const ZtCollectable* x) const override;
  /// Does nothing; nil.
  ZtCollectable* prepend(ZtCollectable* a) override;
};
