// The in-memory B-tree and the B-tree dictionary.
//
// Invariants kept between calls (M = ZT_BTREE_ORDER = 50, 2M = ZT_BTREE_MAX_KEYS = 100):
//   1. rootNode is nil exactly when the tree is empty; the root holds 1 .. 2M keys.
//   2. Every other node holds M .. 2M keys.
//   3. In a node, items[0 .. keyCount-1] ascend strictly (by the stored items' compareTo);
//      every key of children[i] lies between items[i-1] and items[i].
//   4. An inner node uses children[0 .. keyCount], none of them nil; in a leaf every child
//      pointer is nil. All leaves are at the same depth.
//   5. Slots past keyCount (items) and past keyCount + 1 (children) hold nil.
// Recursion follows the tree's height only, which is at most three levels for 65,535 items.


#include "zt/collections/btree.h"
#include "zt/collections/dictionary.h"
#include "zt/collections/hash_table.h"
#include "zt/collections/key_value.h"
#include "zt/collections/ordered.h"
#include "zt/frame/client.h"
#include "zt/frame/error.h"
#include "zt/frame/item_owners.h"
#include "zt/frame/persist.h"
#include "zt/frame/restore_entries.h"
#include "zt/stream/file.h"
#include "zt/stream/vstream.h"
#include <cassert>
#include <ios>
#include <unordered_set>
#include <vector>

namespace {

constexpr unsigned kOrder = ZT_BTREE_ORDER;
constexpr unsigned kMaxKeys = ZT_BTREE_MAX_KEYS;

// Answers of ins() and rem().
constexpr int kPending = 0;    // ins: a key moves up; rem: the node fell below its minimum
constexpr int kDone = 1;
constexpr int kElsewhere = 2;  // ins: an equal item is present; rem: not found

// Moves keys [from, count) of `n` up one place, and children [from + 1, count + 1) with them.
void openGap(ZtBTreeNode* n, unsigned from) {
  for (unsigned k = n->keyCount; k > from; --k) {
    n->items[k] = n->items[k - 1];
    n->children[k + 1] = n->children[k];
  }
}

// Removes key `at` of `n` and the child to its right, closing the gap.
void closeGap(ZtBTreeNode* n, unsigned at) {
  const unsigned count = n->keyCount;
  for (unsigned k = at; k + 1 < count; ++k) {
    n->items[k] = n->items[k + 1];
    n->children[k + 1] = n->children[k + 2];
  }
  n->items[count - 1] = nullptr;
  n->children[count] = nullptr;
  n->keyCount = static_cast<std::uint16_t>(count - 1);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// ZtBTreeNode

ZtBTreeNode::ZtBTreeNode() noexcept { initialize(); }

ZtBTreeNode::ZtBTreeNode(ZtCollectable* item) noexcept {
  initialize();
  items[0] = item;
  keyCount = 1;
}

void ZtBTreeNode::initialize() noexcept {
  keyCount = 0;
  for (ZtCollectable*& i : items) i = nullptr;
  for (ZtBTreeNode*& c : children) c = nullptr;
}

unsigned ZtBTreeNode::binarySearch(const ZtCollectable* x) const {
  if (keyCount == 0 || items[0]->compareTo(x) >= 0) return 0;
  if (items[keyCount - 1]->compareTo(x) < 0) return keyCount;
  // items[lo] is below x, items[hi] is not.
  unsigned lo = 0;
  unsigned hi = keyCount - 1u;
  while (hi - lo > 1) {
    const unsigned mid = (hi + lo) / 2;
    if (items[mid]->compareTo(x) < 0) {
      lo = mid;
    } else {
      hi = mid;
    }
  }
  return hi;
}

void ZtBTreeNode::siz(unsigned& n) const {
  n += keyCount;
  if (isLeaf()) return;
  for (unsigned i = 0; i <= keyCount; ++i) children[i]->siz(n);
}

bool ZtBTreeNode::subSetOf(const ZtBTree& other) const {
  if (!isLeaf()) {
    for (unsigned i = 0; i <= keyCount; ++i)
      if (!children[i]->subSetOf(other)) return false;
  }
  for (unsigned i = 0; i < keyCount; ++i)
    if (!other.contains(items[i])) return false;
  return true;
}

// ---------------------------------------------------------------------------------------------
// ZtBTree

ZtBTree::ZtBTree() noexcept : rootNode(nullptr), pendingKey(nullptr), pendingNode(nullptr) {}

ZtBTree::ZtBTree(const ZtBTree& other) : ZtCollection(other), rootNode(nullptr), pendingKey(nullptr), pendingNode(nullptr) {
  *this += other;
}

ZtBTree& ZtBTree::operator=(const ZtBTree& other) {
  if (this == &other) return *this;
  clear();
  *this += other;
  return *this;
}

ZtBTree::~ZtBTree() { ZtBTree::clear(); }

ZtClassID ZtBTree::isA() const { return ZT_ID_BTREE; }

ZtCollectable* ZtBTree::newSpecies() const { return new ZtBTree; }

ZtCollectable* ZtBTree::copy() const { return new ZtBTree(*this); }

bool ZtBTree::isEqual(const ZtCollectable* c) const {
  if (c == nullptr || c->isA() != ZT_ID_BTREE) return false;
  // A client's class may answer the identifier too; only a real tree is compared as one.
  auto* other = dynamic_cast<const ZtBTree*>(c);
  return other != nullptr && *this == *other;
}

void ZtBTree::apply(ApplyFun fn, void* data) {
  if (fn != nullptr) apl(rootNode, fn, data);
}

void ZtBTree::clear() {
  del(rootNode);
  rootNode = nullptr;
}

unsigned ZtBTree::entries() const {
  unsigned n = 0;
  if (rootNode != nullptr) rootNode->siz(n);
  return n;
}

ZtCollectable* ZtBTree::find(const ZtCollectable* x) const {
  if (x == nullptr) return nullptr;
  for (const ZtBTreeNode* n = rootNode; n != nullptr;) {
    const unsigned i = n->binarySearch(x);
    if (i < n->keyCount && n->items[i]->compareTo(x) == 0) return n->items[i];
    n = n->children[i];
  }
  return nullptr;
}

ZtCollectable* ZtBTree::insert(ZtCollectable* a) {
  if (a == nullptr) return nullptr;
  switch (ins(a, rootNode)) {
    case kDone:
      return a;
    case kElsewhere:
      return pendingKey;
    default: {
      // The root was split (or the tree was empty): one level more.
      auto* root = new ZtBTreeNode(pendingKey);
      root->children[0] = rootNode;
      root->children[1] = pendingNode;
      rootNode = root;
      return a;
    }
  }
}

bool ZtBTree::isEmpty() const { return rootNode == nullptr; }

unsigned ZtBTree::occurrencesOf(const ZtCollectable* x) const { return find(x) != nullptr ? 1 : 0; }

ZtCollectable* ZtBTree::remove(const ZtCollectable* x) {
  if (x == nullptr || rootNode == nullptr) return nullptr;
  ZtCollectable* removed = nullptr;
  if (rem(x, rootNode, removed) == kPending) {
    // The root has no key left: its only child (nil below a single leaf) takes its place.
    ZtBTreeNode* old = rootNode;
    rootNode = old->children[0];
    delete old;
  }
  return removed;
}

unsigned ZtBTree::height() const {
  unsigned h = 0;
  for (const ZtBTreeNode* n = rootNode; n != nullptr; n = n->children[0]) ++h;
  return h;
}

bool ZtBTree::operator<=(const ZtBTree& other) const { return rootNode == nullptr || rootNode->subSetOf(other); }

bool ZtBTree::operator==(const ZtBTree& other) const { return entries() == other.entries() && *this <= other; }

int ZtBTree::ins(ZtCollectable* item, ZtBTreeNode* node) {
  if (node == nullptr) {
    pendingKey = item;
    pendingNode = nullptr;
    return kPending;
  }
  const unsigned i = node->binarySearch(item);
  if (i < node->keyCount && node->items[i]->compareTo(item) == 0) {
    pendingKey = node->items[i];
    return kElsewhere;
  }
  const int below = ins(item, node->children[i]);
  if (below != kPending) return below;

  // pendingKey and pendingNode go in at position i: the key came up out of children[i].
  if (node->keyCount < kMaxKeys) {
    openGap(node, i);
    node->items[i] = pendingKey;
    node->children[i + 1] = pendingNode;
    ++node->keyCount;
    return kDone;
  }

  // A full node: the 101 keys in order are split 50 / 1 / 50, the middle one moving up.
  ZtCollectable* extraKey;
  ZtBTreeNode* extraChild;
  if (i == kMaxKeys) {
    extraKey = pendingKey;
    extraChild = pendingNode;
  } else {
    extraKey = node->items[kMaxKeys - 1];
    extraChild = node->children[kMaxKeys];
    node->keyCount = kMaxKeys - 1;
    openGap(node, i);
    node->items[i] = pendingKey;
    node->children[i + 1] = pendingNode;
    node->keyCount = kMaxKeys;
  }
  auto* right = new ZtBTreeNode;
  for (unsigned k = kOrder + 1; k < kMaxKeys; ++k) {
    right->items[k - kOrder - 1] = node->items[k];
    node->items[k] = nullptr;
  }
  right->items[kOrder - 1] = extraKey;
  for (unsigned k = kOrder + 1; k <= kMaxKeys; ++k) {
    right->children[k - kOrder - 1] = node->children[k];
    node->children[k] = nullptr;
  }
  right->children[kOrder] = extraChild;
  right->keyCount = kOrder;

  pendingKey = node->items[kOrder];
  pendingNode = right;
  node->items[kOrder] = nullptr;
  node->keyCount = kOrder;
  return kPending;
}

int ZtBTree::rem(const ZtCollectable* key, ZtBTreeNode* node, ZtCollectable*& removedItem) {
  if (node == nullptr) return kElsewhere;
  const unsigned minimum = node == rootNode ? 1 : kOrder;
  const unsigned e = node->binarySearch(key);

  if (node->isLeaf()) {
    if (e == node->keyCount || node->items[e]->compareTo(key) != 0) return kElsewhere;
    removedItem = node->items[e];
    for (unsigned k = e; k + 1 < node->keyCount; ++k) node->items[k] = node->items[k + 1];
    node->items[node->keyCount - 1] = nullptr;
    --node->keyCount;
    return node->keyCount >= minimum ? kDone : kPending;
  }

  if (e < node->keyCount && node->items[e]->compareTo(key) == 0) {
    // Found in an inner node: trade places with the in-order predecessor, the last key of the
    // rightmost leaf below children[e]; the item is then removed from that leaf.
    ZtBTreeNode* leaf = node->children[e];
    while (!leaf->isLeaf()) leaf = leaf->children[leaf->keyCount];
    ZtCollectable*& last = leaf->items[leaf->keyCount - 1];
    ZtCollectable* found = node->items[e];
    node->items[e] = last;
    last = found;
  }

  const int below = rem(key, node->children[e], removedItem);
  if (below != kPending) return below;
  repairChild(node, e);
  return node->keyCount >= minimum ? kDone : kPending;
}

// children[e] of `parent` holds one key less than the minimum: it borrows a key through the
// parent from a sibling that can spare one, or is merged with a sibling and the separator.
void ZtBTree::repairChild(ZtBTreeNode* parent, unsigned e) {
  ZtBTreeNode* child = parent->children[e];
  assert(child->keyCount == kOrder - 1);
  if (e < parent->keyCount) {
    ZtBTreeNode* sibling = parent->children[e + 1];
    if (sibling->keyCount > kOrder) {
      // Rotate left: the separator comes down to the child, the sibling's first key goes up.
      child->items[child->keyCount] = parent->items[e];
      child->children[child->keyCount + 1] = sibling->children[0];
      ++child->keyCount;
      parent->items[e] = sibling->items[0];
      const unsigned n = sibling->keyCount;
      for (unsigned k = 0; k + 1 < n; ++k) sibling->items[k] = sibling->items[k + 1];
      for (unsigned k = 0; k < n; ++k) sibling->children[k] = sibling->children[k + 1];
      sibling->items[n - 1] = nullptr;
      sibling->children[n] = nullptr;
      --sibling->keyCount;
      return;
    }
    mergeChildren(parent, e);
    return;
  }

  // The last child: rotate right from the left sibling, then merge if that left it short.
  ZtBTreeNode* sibling = parent->children[e - 1];
  openGap(child, 0);
  child->children[1] = child->children[0];
  child->items[0] = parent->items[e - 1];
  const unsigned n = sibling->keyCount;
  child->children[0] = sibling->children[n];
  ++child->keyCount;
  parent->items[e - 1] = sibling->items[n - 1];
  sibling->items[n - 1] = nullptr;
  sibling->children[n] = nullptr;
  --sibling->keyCount;
  if (sibling->keyCount < kOrder) mergeChildren(parent, e - 1);
}

// children[at], the separator items[at] and children[at + 1] become one node of 100 keys in
// children[at]; the right-hand node is freed and the separator leaves the parent.
void ZtBTree::mergeChildren(ZtBTreeNode* parent, unsigned at) {
  ZtBTreeNode* left = parent->children[at];
  ZtBTreeNode* right = parent->children[at + 1];
  const unsigned base = left->keyCount;
  assert(base + 1 + right->keyCount <= kMaxKeys);
  left->items[base] = parent->items[at];
  for (unsigned k = 0; k < right->keyCount; ++k) left->items[base + 1 + k] = right->items[k];
  for (unsigned k = 0; k <= right->keyCount; ++k) left->children[base + 1 + k] = right->children[k];
  left->keyCount = static_cast<std::uint16_t>(base + 1 + right->keyCount);
  delete right;
  closeGap(parent, at);
}

void ZtBTree::del(ZtBTreeNode* node) {
  if (node == nullptr) return;
  if (!node->isLeaf()) {
    for (unsigned i = 0; i <= node->keyCount; ++i) del(node->children[i]);
  }
  delete node;
}

void ZtBTree::apl(ZtBTreeNode* node, ApplyFun fn, void* d) {
  if (node == nullptr) return;
  for (unsigned i = 0; i < node->keyCount; ++i) {
    apl(node->children[i], fn, d);
    fn(node->items[i], d);
  }
  apl(node->children[node->keyCount], fn, d);
}

// ---------------------------------------------------------------------------------------------
// ZtBTreeDictionary

namespace {

// Items of a dictionary are associations: insert() lets nothing else in.
ZtCollectableAssociation* asAssociation(ZtCollectable* item) { return static_cast<ZtCollectableAssociation*>(item); }

// An association the dictionary can order: one with a key, of the kind equal by key value.
bool accepted(const ZtCollectable* item) {
  auto* a = dynamic_cast<const ZtCollectableAssociation*>(item);
  return a != nullptr && a->key() != nullptr && dynamic_cast<const ZtCollectableIDAssociation*>(item) == nullptr;
}

struct Selection {
  ZtBTreeDictionary* result;
  ZtCollection::TestFun test;
  const void* data;
};

}  // namespace

ZtBTreeDictionary::ZtBTreeDictionary() noexcept { registerAsItemOwner(); }

ZtBTreeDictionary::ZtBTreeDictionary(const ZtBTreeDictionary& other) : ZtBTree() {
  registerAsItemOwner();
  insertCopiesOf(other);
}

void ZtBTreeDictionary::registerAsItemOwner() noexcept {
  static const zt::detail::ItemOwner owner{
      [](ZtCollectable* c) {
        auto* d = dynamic_cast<ZtBTreeDictionary*>(c);
        if (d == nullptr) return false;
        d->ZtBTree::clear();
        return true;
      },
      [](ZtCollection* c) {
        auto* d = dynamic_cast<ZtBTreeDictionary*>(c);
        if (d == nullptr) return false;
        d->copyAssociations();
        return true;
      }};
  static const bool added = (zt::detail::addItemOwner(owner), true);
  (void)added;
}

ZtBTreeDictionary& ZtBTreeDictionary::operator=(const ZtBTreeDictionary& other) {
  if (this == &other) return *this;
  clear();
  insertCopiesOf(other);
  return *this;
}

ZtBTreeDictionary::~ZtBTreeDictionary() { ZtBTreeDictionary::clear(); }

ZtClassID ZtBTreeDictionary::isA() const { return ZT_ID_BTREE_DICTIONARY; }

ZtCollectable* ZtBTreeDictionary::newSpecies() const { return new ZtBTreeDictionary; }

ZtCollectable* ZtBTreeDictionary::copy() const { return new ZtBTreeDictionary(*this); }

void ZtBTreeDictionary::restoreGuts(ZtFile& f) { restoreEntries(f); }

void ZtBTreeDictionary::restoreGuts(Ztvistream& s) { restoreEntries(s); }

// The collection's stored form, read with the checks of a dictionary, which deletes what it
// holds: every object must be an association it can order before it is used as one, and no
// association may end up owned by two dictionaries. Borrowed associations are let go by
// identity: the tree is rebuilt from what it keeps, so even a key that orders inconsistently
// cannot leave one behind.
template <class Medium>
void ZtBTreeDictionary::restoreEntries(Medium& m) {
  clear();
  zt::detail::restoreAssociations(
      m, this, ZT_ID_BTREE_DICTIONARY, ZT_ID_COLLECTABLE_ASSOCIATION,
      [](ZtCollectable* obj) -> ZtCollectableAssociation* {
        auto* a = dynamic_cast<ZtCollectableAssociation*>(obj);
        return a != nullptr && dynamic_cast<ZtCollectableIDAssociation*>(obj) == nullptr ? a : nullptr;
      },
      [this](ZtCollectableAssociation* a) { return insert(a); },
      [this](const std::vector<ZtCollectableAssociation*>& borrowed) {
        const std::unordered_set<const ZtCollectable*> lent(borrowed.begin(), borrowed.end());
        std::vector<ZtCollectable*> keep;
        ZtBTree::apply(
            [](ZtCollectable* item, void* data) { static_cast<std::vector<ZtCollectable*>*>(data)->push_back(item); },
            &keep);
        ZtBTree::clear();
        for (ZtCollectable* item : keep)
          if (lent.count(item) == 0 && ZtBTree::insert(item) != item) zt::detail::releaseRestored(item);
      });
}

void ZtBTreeDictionary::clear() {
  ZtBTree::apply(ztDestroy, nullptr);
  ZtBTree::clear();
}

void ZtBTreeDictionary::clearAndDestroy() {
  ZtIdentitySet seen(3 * entries());
  seen.insert(this);  // a dictionary that is its own key or value is emptied, not deleted
  applyToKeyAndValue(ztDestroyKeyAndValue, static_cast<ZtCollection*>(&seen));
  clear();
}

ZtCollectable* ZtBTreeDictionary::find(const ZtCollectable* key) const {
  ZtCollectableAssociation* a = findAssociation(key);
  return a == nullptr ? nullptr : a->key();
}

ZtCollectable* ZtBTreeDictionary::insert(ZtCollectable* item) {
  if (!accepted(item)) return nullptr;
  return ZtBTree::insert(item);
}

ZtCollectable* ZtBTreeDictionary::remove(const ZtCollectable* key) {
  ZtCollectableAssociation* a = removeAssociation(key);
  if (a == nullptr) return nullptr;
  ZtCollectable* k = a->key();
  delete a;
  return k;
}

void ZtBTreeDictionary::removeAndDestroy(const ZtCollectable* key) {
  ZtCollectableAssociation* a = removeAssociation(key);
  if (a == nullptr) return;
  ZtCollectable* k = a->key();
  ZtCollectable* v = a->value();
  delete v;
  if (k != v) delete k;
  delete a;
}

ZtCollectable* ZtBTreeDictionary::insertKeyAndValue(ZtCollectable* key, ZtCollectable* value) {
  if (key == nullptr) return nullptr;
  auto* a = new ZtCollectableAssociation(key, value);
  if (ZtBTree::insert(a) != a) {
    delete a;
    return nullptr;
  }
  return key;
}

ZtCollectable* ZtBTreeDictionary::findValue(const ZtCollectable* key) const {
  return zt::detail::valueOf(findAssociation(key));
}

ZtCollectable* ZtBTreeDictionary::findValue(const ZtCollectable* key, ZtCollectable* newValue) const {
  return zt::detail::replaceValue(findAssociation(key), newValue);
}

ZtCollectable* ZtBTreeDictionary::findKeyAndValue(const ZtCollectable* key, ZtCollectable*& value) const {
  return zt::detail::keyAndValueOf(findAssociation(key), value);
}

ZtCollectable* ZtBTreeDictionary::removeKeyAndValue(const ZtCollectable* key, ZtCollectable*& value) {
  return zt::detail::takeKeyAndValue(removeAssociation(key), value);
}

void ZtBTreeDictionary::applyToKeyAndValue(KeyValueFun fn, void* data) {
  if (fn == nullptr) return;
  zt::detail::KeyValueCall call{fn, data};
  ZtBTree::apply(zt::detail::callWithKeyAndValue, &call);
}

ZtBTreeDictionary* ZtBTreeDictionary::select(TestFun testFun, void* data) const {
  ZtCollectable* made = newSpecies();
  auto* result = dynamic_cast<ZtBTreeDictionary*>(made);
  if (result == nullptr) {
    delete made;
    return nullptr;
  }
  if (testFun == nullptr) return result;
  Selection s{result, testFun, data};
  const_cast<ZtBTreeDictionary*>(this)->ZtBTree::apply(
      [](ZtCollectable* item, void* d) {
        auto* sel = static_cast<Selection*>(d);
        if (sel->test(item, sel->data) == 0) return;
        ZtCollectable* c = item->copy();
        if (sel->result->insert(c) != c) delete c;
      },
      &s);
  return result;
}

ZtCollectableAssociation* ZtBTreeDictionary::findAssociation(const ZtCollectable* key) const {
  return asAssociation(ZtBTree::find(key));
}

ZtCollectableAssociation* ZtBTreeDictionary::removeAssociation(const ZtCollectable* key) {
  return asAssociation(ZtBTree::remove(key));
}

namespace {

void copyItemsOf(ZtBTreeNode* n) {
  if (n == nullptr) return;
  for (unsigned i = 0; i < n->keyCount; ++i) n->items[i] = n->items[i]->copy();
  if (!n->isLeaf())
    for (unsigned i = 0; i <= n->keyCount; ++i) copyItemsOf(n->children[i]);
}

}  // namespace

// A copy has the same key, so it takes its original's place in the order.
void ZtBTreeDictionary::copyAssociations() { copyItemsOf(rootNode); }

// Copies of `other`'s associations, in order; a copy this dictionary cannot hold is deleted.
void ZtBTreeDictionary::insertCopiesOf(const ZtBTreeDictionary& other) {
  const_cast<ZtBTreeDictionary&>(other).ZtBTree::apply(
      [](ZtCollectable* item, void* d) {
        ZtCollectable* c = item->copy();
        if (static_cast<ZtBTreeDictionary*>(d)->insert(c) != c) delete c;
      },
      this);
}
