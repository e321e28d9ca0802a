// The built-in class table: the library's own collectable classes that can be made from their
// class identifier without any registration by the client. ztCreateFromFactory asks it
// whenever the client's factory has no creator for an identifier.
//
// The hash-based and vector collections are made with ZtCollection::DEFAULT_CAPACITY. Classes
// that answer an identifier but are not made here give null: ZtHashTable (0x805E),
// ZtCollectableIDAssociation (0x805F: the restore engine makes those itself),
// the client records (0x8053, 0x8059) and the abstract collection (0x801D).
#include <array>

#include "zt/collections/bag.h"
#include "zt/collections/binary_tree.h"
#include "zt/collections/btree.h"
#include "zt/collections/dictionary.h"
#include "zt/collections/dlist.h"
#include "zt/collections/hash_table.h"
#include "zt/collections/ordered.h"
#include "zt/collections/slist_collectables.h"
#include "zt/collections/stack_queue.h"
#include "zt/frame/factory.h"
#include "zt/frame/simple_collectables.h"

namespace {

struct Row {
  ZtClassID id;
  ZtCreatorFunction create;
};

template <class T>
ZtCollectable* make() {
  return new T;
}

template <class T>
ZtCollectable* makeWithCapacity() {
  return new T(ZtCollection::DEFAULT_CAPACITY);
}

// One row per class, in identifier order.
constexpr std::array rows{
    Row{ZT_ID_BINARY_TREE, &make<ZtBinaryTree>},
    Row{ZT_ID_BTREE, &make<ZtBTree>},
    Row{ZT_ID_BTREE_DICTIONARY, &make<ZtBTreeDictionary>},
    Row{ZT_ID_COLLECTABLE, &make<ZtCollectable>},
    Row{ZT_ID_COLLECTABLE_ASSOCIATION, &make<ZtCollectableAssociation>},
    Row{ZT_ID_COLLECTABLE_DATE, &make<ZtCollectableDate>},
    Row{ZT_ID_COLLECTABLE_INT, &make<ZtCollectableInt>},
    Row{ZT_ID_COLLECTABLE_STRING, &make<ZtCollectableString>},
    Row{ZT_ID_COLLECTABLE_TIME, &make<ZtCollectableTime>},
    Row{ZT_ID_DLIST_COLLECTABLES, &make<ZtDlistCollectables>},
    Row{ZT_ID_BAG, &makeWithCapacity<ZtBag>},
    Row{ZT_ID_HASH_DICTIONARY, &makeWithCapacity<ZtHashDictionary>},
    Row{ZT_ID_IDENTITY_DICTIONARY, &makeWithCapacity<ZtIdentityDictionary>},
    Row{ZT_ID_IDENTITY_SET, &makeWithCapacity<ZtIdentitySet>},
    Row{ZT_ID_ORDERED, &makeWithCapacity<ZtOrdered>},
    Row{ZT_ID_SET, &makeWithCapacity<ZtSet>},
    Row{ZT_ID_SLIST_COLLECTABLES, &make<ZtSlistCollectables>},
    Row{ZT_ID_SLIST_COLLECTABLES_QUEUE, &make<ZtSlistCollectablesQueue>},
    Row{ZT_ID_SLIST_COLLECTABLES_STACK, &make<ZtSlistCollectablesStack>},
    Row{ZT_ID_SORTED_VECTOR, &makeWithCapacity<ZtSortedVector>},
};

}  // namespace

ZtCollectable* ztCreateFromDLLFactory(unsigned short id) {
  for (const Row& r : rows) {
    if (r.id == id) return r.create();
  }
  return nullptr;
}
