// Intrusive lists: the caller's own objects carry the links, by deriving from ZtIsvSlink (singly
// linked) or ZtIsvDlink (doubly linked), and the list only threads them together. The lists
// allocate and free nothing, and a linked object belongs to at most one list at a time.
//
//     struct Job : ZtIsvDlink { int id; };
//     Job a, b;
//     ZtIsvDlist jobs;
//     jobs.insertAt(0, &a);                 // a
//     jobs.insertAt(jobs.entries(), &b);    // a b
//     jobs.removeReference(&a);             // b, in constant time
//
// The lists are not rings: the last link's next is nil. They start at a head link embedded in
// the list object (the left neighbour of the first link, so that every insertion goes after
// some link and every removal takes the link to the right of some link) and keep a count.
//
// What this library chose where a request cannot be met: an index outside 0..entries()-1 for
// at() answers nil, and every removal with nothing to remove (an empty list, an index past the
// end, a left link that is the last one) answers nil and changes nothing. No operation then
// touches memory outside the list. An insertion after a nil link, or of a nil link, does
// nothing. Removing a link that is not in the list is caught by the singly linked list (it
// searches); the doubly linked list removes in constant time by trusting the link's own prev,
// so handing it a link of another list is the caller's error.
#pragma once

#include "zt/zt_export.h"

/// The link part of an object kept in a ZtIsvSlist.
class ZT_API ZtIsvSlink {
 public:
  ZtIsvSlink* next = nullptr;  // the following link; nil after the last
};

/// The link part of an object kept in a ZtIsvDlist.
class ZT_API ZtIsvDlink : public ZtIsvSlink {
 public:
  ZtIsvDlink* prev = nullptr;  // the preceding link; the list's head for the first link
};

/// A singly linked intrusive list. The list neither owns nor frees its links. It cannot be
/// copied: its links point at the head embedded in it.
class ZT_API ZtIsvSlist {
 public:
  ZtIsvSlist() noexcept;
  /// The list of the one link `a` (whose next is set to nil); empty when `a` is nil.
  explicit ZtIsvSlist(ZtIsvSlink* a) noexcept;
  ZtIsvSlist(const ZtIsvSlist&) = delete;
  ZtIsvSlist& operator=(const ZtIsvSlist&) = delete;

  /// Makes the list empty without touching any link.
  void init() noexcept;
  /// As init(): the former links keep their own pointers.
  void clear() noexcept { init(); }

  unsigned entries() const noexcept { return linkCount; }
  bool isEmpty() const noexcept { return linkCount == 0; }

  /// The link at index i (0 = first); nil when i is outside 0..entries()-1.
  ZtIsvSlink* at(int i) const noexcept;
  /// The last link; nil when the list is empty.
  ZtIsvSlink* last() const noexcept;
  /// True when `a` is one of this list's links.
  bool containsReference(const ZtIsvSlink* a) const noexcept;

  /// Inserts `a` so that it gets index i (0..entries()); nothing for any other i.
  void insertAt(int i, ZtIsvSlink* a) noexcept;
  /// Inserts `a` right after `left` (the head or one of this list's links).
  void insertAfterLink(ZtIsvSlink* left, ZtIsvSlink* a) noexcept;
  /// The link whose next is `a` (the head for the first link); nil when `a` is nil or not here.
  ZtIsvSlink* findLeftIsv(const ZtIsvSlink* a) const noexcept;

  /// Unlinks and answers the link after `left`, its next set to nil; nil when `left` is nil
  /// or the last link.
  ZtIsvSlink* removeRight(ZtIsvSlink* left) noexcept;
  /// Unlinks and answers the link at index i; nil when there is none.
  ZtIsvSlink* removeAt(int i) noexcept;
  /// Unlinks and answers the first link; nil when the list is empty.
  ZtIsvSlink* removeFirst() noexcept;
  /// Unlinks and answers the last link (a walk from the head); nil when the list is empty.
  ZtIsvSlink* removeLast() noexcept;
  /// Unlinks and answers `a`; nil when `a` is not in the list.
  ZtIsvSlink* removeReference(ZtIsvSlink* a) noexcept;

  ZtIsvDlink head;            // head.next is the first link, nil when empty
  ZtIsvSlink* tail;           // the last link, or &head when empty
  unsigned linkCount = 0;     // number of links
};

/// A doubly linked intrusive list: its links are ZtIsvDlinks whose prev pointers it keeps
/// right, so a link is removed in constant time.
class ZT_API ZtIsvDlist : public ZtIsvSlist {
 public:
  ZtIsvDlist() noexcept = default;
  /// The list of the one link `a` (next nil, prev the head); empty when `a` is nil.
  explicit ZtIsvDlist(ZtIsvDlink* a) noexcept;

  ZtIsvDlink* at(int i) const noexcept { return static_cast<ZtIsvDlink*>(ZtIsvSlist::at(i)); }
  ZtIsvDlink* last() const noexcept { return static_cast<ZtIsvDlink*>(ZtIsvSlist::last()); }

  /// As ZtIsvSlist::insertAt and insertAfterLink, also keeping the prev pointers right.
  void insertAt(int i, ZtIsvDlink* a) noexcept;
  void insertAfterLink(ZtIsvDlink* left, ZtIsvDlink* a) noexcept;

  /// As ZtIsvSlist::removeRight, keeping the following link's prev right; the removed link's
  /// next and prev become nil.
  ZtIsvDlink* removeRight(ZtIsvDlink* left) noexcept;
  /// Unlinks and answers `a` in constant time. Nil when `a` is nil, the head, or not linked
  /// (a link already removed has a nil prev). `a` must not be a link of another list.
  ZtIsvDlink* removeReference(ZtIsvDlink* a) noexcept;
  ZtIsvDlink* removeAt(int i) noexcept { return removeReference(at(i)); }
  ZtIsvDlink* removeFirst() noexcept { return removeReference(at(0)); }
  ZtIsvDlink* removeLast() noexcept { return removeReference(last()); }
};

/// Walks and edits a ZtIsvSlist. `here` is the current link: the list's head stands for the
/// position before the first link, nil for the position past the end.
class ZT_API ZtIsvSlistIterator {
 public:
  /// An iterator on no list, past the end: it walks nothing until reset(l) gives it a list.
  ZtIsvSlistIterator() noexcept : list(nullptr), here(nullptr) {}
  explicit ZtIsvSlistIterator(ZtIsvSlist& l) noexcept { reset(l); }

  /// Walks `l` from the position before its first link.
  void reset(ZtIsvSlist& l) noexcept;
  /// Back to the position before the first link of the same list.
  void reset() noexcept { here = list == nullptr ? nullptr : &list->head; }

  /// n steps forward (none for n <= 0), stopping past the end; answers `here`.
  ZtIsvSlink* operator+=(int n) noexcept;
  /// One step forward; answers `here`.
  ZtIsvSlink* operator++() noexcept { return *this += 1; }
  /// One step forward; answers the link reached, nil past the end.
  ZtIsvSlink* operator()() noexcept { return *this += 1; }
  /// The current link; nil before the first link and past the end.
  ZtIsvSlink* key() const noexcept { return list != nullptr && here == &list->head ? nullptr : here; }

  /// Inserts `a` after the current position, which stays: the next step reaches `a`.
  /// Nothing past the end.
  void insertAfterPoint(ZtIsvSlink* a) noexcept {
    if (list != nullptr) list->insertAfterLink(here, a);
  }
  /// Removes and answers the current link; the position moves to its left neighbour. Before
  /// the first link nothing is removed, nil is answered and the position becomes past the
  /// end; past the end nil is answered.
  ZtIsvSlink* remove() noexcept;

  ZtIsvSlist* list;
  ZtIsvSlink* here;
};

/// Walks and edits a ZtIsvDlist, in both directions.
class ZT_API ZtIsvDlistIterator : public ZtIsvSlistIterator {
 public:
  /// An iterator on no list (see ZtIsvSlistIterator()).
  ZtIsvDlistIterator() noexcept = default;
  explicit ZtIsvDlistIterator(ZtIsvDlist& l) noexcept : ZtIsvSlistIterator(l) {}

  void reset(ZtIsvDlist& l) noexcept { ZtIsvSlistIterator::reset(l); }
  void reset() noexcept { ZtIsvSlistIterator::reset(); }

  /// One step back, from the first link to the position before it, where it stays. From past
  /// the end it moves to the last link (to the position before the first on an empty list).
  /// Answers `here`.
  ZtIsvSlink* operator--() noexcept;
  /// n steps back (none for n <= 0); answers `here`.
  ZtIsvSlink* operator-=(int n) noexcept;

  /// Inserts `a` after the current position, which stays; nothing past the end.
  void insertAfterPoint(ZtIsvDlink* a) noexcept;
  /// Removes and answers the current link; the position moves to its predecessor, or past the
  /// end when the list becomes empty. Before the first link nothing is removed, nil is
  /// answered and the position becomes past the end; past the end nil is answered.
  ZtIsvDlink* remove() noexcept;

 private:
  ZtIsvDlist* dlist() const noexcept { return static_cast<ZtIsvDlist*>(list); }
};
