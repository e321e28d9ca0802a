// The persistence engine: the five recursive members of ZtCollectable, the store table and
// the read table.
//
// Invariants kept while an outermost call runs (one client, one thread):
//   1. The store table holds exactly the objects written so far (and the nil object as 0);
//      an object's number is the count of entries before it was entered.
//   2. Position i of the read table is the object read under number i; position 0 is the
//      nil object. Every object created by this restore is in the table exactly once.
//   3. The nesting counters count the objects whose contents are being written or read;
//      they never exceed ZT_MAX_RESTORE_DEPTH, and they are back to 0 when the outermost
//      call returns.
#include "zt/frame/persist.h"
#include "zt/frame/restore_entries.h"

#include <cassert>
#include <ios>
#include <memory>
#include <new>
#include <streambuf>
#include <string>
#include <typeinfo>
#include <unordered_map>
#include <algorithm>
#include <cstdint>
#include <vector>

#include "zt/frame/client.h"
#include "zt/frame/client_settings.h"
#include "zt/frame/collection.h"
#include "zt/frame/error.h"
#include "zt/frame/factory.h"
#include "zt/frame/item_owners.h"
#include "zt/frame/simple_collectables.h"
#include "zt/stream/file.h"
#include "zt/text/c_string.h"
#include "zt/stream/vstream.h"

namespace {

constexpr long kMagic = 0x8888;
constexpr unsigned short kReference = 0xFFFF;  // on a file: a back-reference follows

ZtCollectable* nilObject() { return ZtClientSettings::current().nilObject; }

// Numbers by address: an open-addressing table (linear probing, power-of-two size, at most
// half full) from an object's address to a number, with no heap node per entry. Entries are
// never removed one by one; clear() empties it and gives back a large array.
class AddressIndex {
 public:
  static constexpr int kAbsent = -1;

  // The number of `p`, or kAbsent.
  int find(const void* p) const {
    if (slots_.empty()) return kAbsent;
    for (std::size_t i = slotOf(p);; i = (i + 1) & mask_) {
      const Slot& s = slots_[i];
      if (s.key == p) return s.number;
      if (s.key == nullptr) return kAbsent;
    }
  }

  // The number of `p` when it has one (answers false); otherwise enters `p` under `number`
  // and answers true. `p` is never null.
  bool insert(const void* p, int number, int& found) {
    if ((count_ + 1) * 2 > slots_.size()) grow();
    for (std::size_t i = slotOf(p);; i = (i + 1) & mask_) {
      Slot& s = slots_[i];
      if (s.key == p) {
        found = s.number;
        return false;
      }
      if (s.key == nullptr) {
        s.key = p;
        s.number = number;
        ++count_;
        found = number;
        return true;
      }
    }
  }

  std::size_t size() const noexcept { return count_; }

  void clear() {
    if (slots_.size() > kKeptSlots) {
      std::vector<Slot>().swap(slots_);
      mask_ = 0;
    } else {
      std::fill(slots_.begin(), slots_.end(), Slot{});
    }
    count_ = 0;
  }

 private:
  struct Slot {
    const void* key = nullptr;
    int number = 0;
  };
  static constexpr std::size_t kKeptSlots = 1024;

  std::size_t slotOf(const void* p) const noexcept {
    // Aligned addresses differ in their middle bits; a multiplicative mix spreads them.
    std::uint64_t x = reinterpret_cast<std::uintptr_t>(p);
    x ^= x >> 29;
    x *= 0xbf58476d1ce4e5b9ULL;
    x ^= x >> 32;
    return static_cast<std::size_t>(x) & mask_;
  }

  void grow() {
    // The new slots are had before anything changes, so an index that cannot grow stays as
    // it was.
    const std::size_t n = slots_.empty() ? 64 : slots_.size() * 2;
    std::vector<Slot> fresh(n, Slot{});
    mask_ = n - 1;
    for (const Slot& s : slots_) {
      if (s.key == nullptr) continue;
      std::size_t i = slotOf(s.key);
      while (fresh[i].key != nullptr) i = (i + 1) & mask_;
      fresh[i] = s;
    }
    slots_.swap(fresh);
  }

  std::vector<Slot> slots_;
  std::size_t mask_ = 0;
  std::size_t count_ = 0;
};

// What a restore keeps beside its read table (a ZtOrdered, position = number): the nesting,
// and what the engine needs to reclaim objects the result does not keep, recorded by object
// number. A restore is one client's, and a client is a thread, so this is per thread; the
// outermost call resets it.
struct RestoreState {
  unsigned depth = 0;
  bool dirty = false;   // an object was dropped: the result may not reach every object made
  bool wide = false;    // the graph being read is in the wide form
  bool opaque = false;  // an object of a class the engine does not know took part
  bool uncreated = false;  // a class had no creator: the restore answers null
  // Every object of the table was made new by the library's built-in table (or the engine):
  // no address is then entered twice, so an object's number is the one it was read under.
  bool allFresh = true;
  ZtOrdered* table = nullptr;            // the read table this state belongs to
  // The object the last finished read answered and the number it was read under, so that a
  // collection asking for the number of what it was just handed needs no address lookup.
  const ZtCollectable* lastObject = nullptr;
  std::size_t lastNumber = 0;
  // By number ([0] is the nil object's): whether a back-reference handed the object out again,
  // and, grown only when a dictionary records one, which dictionary holds an association.
  std::vector<unsigned char> shared;
  std::vector<const ZtCollectable*> holders;
  // The objects of the read table -> their number, entered only when an address must be
  // looked up (a dictionary's entries, the reclaiming walk), so a restore that needs none
  // pays nothing for it. Positions below `indexed` are in it.
  AddressIndex numbers;
  std::size_t indexed = 1;

  void indexTable() {
    if (table == nullptr) return;
    const std::size_t n = table->entries();
    int ignored;
    for (; indexed < n; ++indexed) {
      if (ZtCollectable* o = table->at(static_cast<int>(indexed))) numbers.insert(o, static_cast<int>(indexed), ignored);
    }
  }

  void reset(ZtOrdered* t) {
    depth = 0;
    dirty = false;
    indexed = 1;
    wide = false;
    opaque = false;
    uncreated = false;
    allFresh = true;
    lastObject = nullptr;
    lastNumber = 0;
    table = t;
    shared.clear();
    holders.clear();
    if (shared.capacity() > 65536) std::vector<unsigned char>().swap(shared);
    if (holders.capacity() > 4096) std::vector<const ZtCollectable*>().swap(holders);
    shared.push_back(0);
    numbers.clear();
  }

  void noteResult(const ZtCollectable* o, std::size_t number) {
    lastObject = o;
    lastNumber = number;
  }

  // The number of an object this restore created, or 0.
  std::size_t numberOf(const ZtCollectable* o) {
    if (allFresh && o != nullptr && o == lastObject && lastNumber < shared.size()) return lastNumber;
    indexTable();
    const int n = numbers.find(o);
    return n > 0 && static_cast<std::size_t>(n) < shared.size() ? static_cast<std::size_t>(n) : 0;
  }
};

thread_local RestoreState restoreState;

using ReadTable = ZtOrdered;

// What a save keeps beside its store table: the number of every object written so far, by
// address. The store table of the store-table manager marks the save in progress (a call that
// finds none is the outermost one); the numbering itself lives here, with no heap object per
// written object. Per thread, as a save is one client's.
struct SaveState {
  const ZtCollectable* table = nullptr;  // the store table this numbering belongs to
  AddressIndex numbers;
  int next = 0;

  // Starts the numbering for table `t` with the nil object as number 0; null ends it.
  void reset(const ZtCollectable* t) {
    table = t;
    numbers.clear();
    next = 0;
    if (t == nullptr) return;
    int ignored;
    numbers.insert(nilObject(), next++, ignored);
  }

  // As ZtStoreTable::add: false and the number when `o` was written before, else true and
  // the new number.
  bool add(const ZtCollectable* o, int& index) {
    if (!numbers.insert(o, next, index)) return false;
    ++next;
    return true;
  }
};

thread_local SaveState saveState;

// Nesting of the save in progress on this thread. A save's table is per client (thread),
// so is its depth.
thread_local unsigned saveDepth = 0;

// The form of the save in progress on this thread, and the sizing walk that chooses it: while
// `sizingProbe` is set, every number, count or length beyond its 16-bit field sets
// `wideNeeded`.
thread_local bool saveWide = false;
thread_local bool sizingProbe = false;
thread_local bool wideNeeded = false;

constexpr unsigned long kCountLimit = 0xFFFFu;   // a count or length in the defined forms
constexpr int kReferenceLimit = 0x7FFF;          // a back-reference number in the defined forms
constexpr unsigned long kWideLimit = 0xFFFFFFFFu;

void noteWidth(unsigned long n, unsigned long limit) {
  if (sizingProbe && n > limit) wideNeeded = true;
}


// ---------------------------------------------------------------------------------------------
// Knowing the library's own classes

// Whether `o` is exactly an object of one of the library's own classes (a client's class, even
// one answering a library identifier, is not): only those can be looked into.
bool isLibraryObject(const ZtCollectable* o) {
  const std::type_info& t = typeid(*o);
  const ZtClassID id = o->isA();
  if (id == ZT_ID_COLLECTABLE_ID_ASSOCIATION) return t == typeid(ZtCollectableIDAssociation);
  // The class met last answers most lookups in a big graph.
  thread_local ZtClassID lastID = 0;
  thread_local const std::type_info* lastType = nullptr;
  if (id == lastID && lastType != nullptr) return *lastType == t;
  thread_local std::unordered_map<ZtClassID, const std::type_info*> cache;
  auto it = cache.find(id);
  if (it == cache.end()) {
    const std::unique_ptr<ZtCollectable> probe(ztCreateFromDLLFactory(id));
    const ZtCollectable* made = probe.get();
    it = cache.emplace(id, made != nullptr ? &typeid(*made) : nullptr).first;
  }
  lastID = id;
  lastType = it->second;
  return it->second != nullptr && *it->second == t;
}

// The library's classes that own their items (the dictionaries own their associations).
bool ownsItems(const ZtCollectable* o) {
  const ZtClassID id = o->isA();
  return id == ZT_ID_HASH_DICTIONARY || id == ZT_ID_IDENTITY_DICTIONARY || id == ZT_ID_BTREE_DICTIONARY;
}

void pushItem(ZtCollectable* item, void* data) {
  if (item != nullptr) static_cast<std::vector<ZtCollectable*>*>(data)->push_back(item);
}

// The objects `o` refers to; `o` is an object of the library's own classes.
void referencesOf(ZtCollectable* o, std::vector<ZtCollectable*>& out) {
  // Most objects of a big graph are values that refer to nothing; their exact type says so
  // without a cast through the hierarchy.
  const std::type_info& t = typeid(*o);
  if (t == typeid(ZtCollectableInt) || t == typeid(ZtCollectableString) || t == typeid(ZtCollectableDate) ||
      t == typeid(ZtCollectableTime) || t == typeid(ZtCollectable))
    return;
  if (auto* c = dynamic_cast<ZtCollection*>(o)) {
    c->apply(pushItem, &out);
  } else if (auto* a = dynamic_cast<ZtCollectableAssociation*>(o)) {
    if (a->key() != nullptr) out.push_back(a->key());
    if (a->value() != nullptr) out.push_back(a->value());
  }
}

// Every object reachable from `root`, walked without recursion: `seen` answers for each one
// its position in `all`.
struct Reachable {
  std::vector<ZtCollectable*> all;
  AddressIndex seen;
  bool has(const ZtCollectable* o) const { return seen.find(o) != AddressIndex::kAbsent; }
};

void walkFrom(ZtCollectable* root, Reachable& r) {
  std::vector<ZtCollectable*> work;
  if (root != nullptr) work.push_back(root);
  std::vector<ZtCollectable*> refs;
  int ignored;
  while (!work.empty()) {
    ZtCollectable* o = work.back();
    work.pop_back();
    if (!r.seen.insert(o, static_cast<int>(r.all.size()), ignored)) continue;
    r.all.push_back(o);
    refs.clear();
    referencesOf(o, refs);
    for (ZtCollectable* x : refs)
      if (!r.has(x)) work.push_back(x);
  }
}

// Lets go of every item of `o`, one of the library's owners (a dictionary), without deleting
// any; false when `o` is a client's class answering a dictionary's identifier.
bool releaseItems(ZtCollectable* o) { return zt::detail::releaseOwnedItems(o); }

// Deletes each object of `doomed` once and nothing of `kept`. Owners (the dictionaries) first
// let go of their items, so that no deletion is left to them: an item that two owners hold,
// that one holds twice or that is kept is then never deleted twice or out from under its
// keeper. An owner's items that are neither doomed nor kept (copies it made) are its own and
// go with it. An owner that cannot let go (a client's class) is kept with its items rather
// than risk a double deletion.
template <class Kept>
void destroyObjects(const std::vector<ZtCollectable*>& doomed, Kept kept) {
  AddressIndex listed;
  int ignored;
  for (ZtCollectable* o : doomed) listed.insert(o, 0, ignored);
  AddressIndex spared;
  AddressIndex ownIndex;
  std::vector<ZtCollectable*> ownItems;
  std::vector<ZtCollectable*> items;
  for (ZtCollectable* o : doomed) {
    if (!ownsItems(o)) continue;
    items.clear();
    referencesOf(o, items);
    if (!releaseItems(o)) {
      spared.insert(o, 0, ignored);
      for (ZtCollectable* i : items) spared.insert(i, 0, ignored);
      continue;
    }
    for (ZtCollectable* i : items) {
      if (listed.find(i) != AddressIndex::kAbsent || kept(i)) continue;
      if (ownIndex.insert(i, 0, ignored)) ownItems.push_back(i);
    }
  }
  for (ZtCollectable* o : doomed)
    if (spared.find(o) == AddressIndex::kAbsent) delete o;
  for (ZtCollectable* i : ownItems)
    if (spared.find(i) == AddressIndex::kAbsent) delete i;
}

// Deletes the objects this restore created that `result` does not reach. Only needed when an
// object was dropped or the input failed: otherwise every object made is held by the one
// whose contents it was read for, up to the result.
void reclaimUnreached(ReadTable& t, ZtCollectable* result, bool failed) {
  if (restoreState.opaque || t.entries() <= 1) return;
  if (!restoreState.dirty && !failed) return;
  restoreState.indexTable();
  const AddressIndex& numbers = restoreState.numbers;
  const unsigned n = t.entries();
  std::vector<unsigned char> reached(n, 0);  // by number
  AddressIndex others;                       // reached objects this restore did not make
  std::vector<ZtCollectable*> work;
  std::vector<ZtCollectable*> refs;
  if (result != nullptr) work.push_back(result);
  int ignored;
  while (!work.empty()) {
    ZtCollectable* o = work.back();
    work.pop_back();
    const int k = numbers.find(o);
    if (k > 0) {
      if (reached[static_cast<std::size_t>(k)] != 0) continue;
      reached[static_cast<std::size_t>(k)] = 1;
    } else if (!others.insert(o, 0, ignored)) {
      continue;
    }
    refs.clear();
    referencesOf(o, refs);
    work.insert(work.end(), refs.begin(), refs.end());
  }
  std::vector<ZtCollectable*> doomed;
  for (unsigned i = 1; i < n; ++i) {
    ZtCollectable* o = t.at(static_cast<int>(i));
    // An object entered twice (a creator that answers one object again) counts once.
    if (o != nullptr && numbers.find(o) == static_cast<int>(i) && reached[i] == 0) doomed.push_back(o);
  }
  if (doomed.empty()) return;
  destroyObjects(doomed, [&](const ZtCollectable* x) {
    const int k = numbers.find(x);
    return k > 0 ? reached[static_cast<std::size_t>(k)] != 0 : others.find(x) != AddressIndex::kAbsent;
  });
}

// ---------------------------------------------------------------------------------------------
// Tables

ZtStoreTable* storeTable() { return static_cast<ZtStoreTable*>(ztStoreTableManager()->instance()); }

ReadTable* readTable() {
  // Inside a restore the table is in the calling thread's cache of its instances.
  if (ZtCollectable* c = zt::detail::cachedInstance(zt::detail::ClientSlot::readTable)) return static_cast<ReadTable*>(c);
  return static_cast<ReadTable*>(ztReadTableManager()->instance());
}

// The table of the calling client, made when there is none (then `top` is set).
ZtStoreTable& takeStoreTable(bool& top) {
  ZtStoreTable* t = storeTable();
  top = t == nullptr;
  if (top) {
    t = static_cast<ZtStoreTable*>(ztStoreTableManager()->makeInstance());
    saveDepth = 0;
  }
  if (saveState.table != t) saveState.reset(t);
  return *t;
}

// `t` is the client's table when it has one (looked up once by the caller).
ReadTable& takeReadTable(ReadTable* t, bool& top) {
  top = t == nullptr;
  if (top) {
    t = static_cast<ReadTable*>(ztReadTableManager()->makeInstance());
    t->insert(nilObject());
    restoreState.reset(t);
  } else if (restoreState.table != t) {
    // A table this engine did not make (a caller made the instance): number what it holds.
    restoreState.reset(t);
    restoreState.allFresh = false;
    restoreState.shared.resize(t->entries());
  }
  return *t;
}

// The object read under `i`, checked before it is used: MAIN_INDEX for a number not given.
ZtCollectable* lookUp(ReadTable& t, int i) {
  const int count = static_cast<int>(t.entries());
  if (i < 0 || i >= count) {
    restoreState.dirty = true;  // the input is damaged: reclaim what the result does not reach
    ZtThrow(ZtErrObject(MAIN_INDEX, sevFatal, ZT_ID_ORDERED), i, count - 1);
    return nullptr;
  }
  if (i == 0) return nullptr;  // the reference a null pointer was saved as
  ZtCollectable* o = t.at(i);
  if (static_cast<std::size_t>(i) < restoreState.shared.size()) restoreState.shared[static_cast<std::size_t>(i)] = 1;
  return o;
}

// A new object for `id` from the client's factory, entered under the next number. The library
// reads back everything it writes: the identity dictionary's associations, which the built-in
// table does not create, are made here when the client registered nothing for them. Null when
// no creator is known: MAIN_NOCREATE is reported and the medium fails, since the contents of
// that object cannot be skipped and whatever follows would be read out of step.
template <class Medium>
ZtCollectable* create(ReadTable& t, ZtClassID id, Medium& m, std::size_t& made) {
  bool builtIn = false;
  ZtCollectable* o = zt::detail::createFromFactory(id, builtIn);
  if (o == nullptr && id == ZT_ID_COLLECTABLE_ID_ASSOCIATION) {
    o = new ZtCollectableIDAssociation;
    builtIn = true;
  }
  if (o == nullptr) {
    ZtThrow(ZtErrObject(MAIN_NOCREATE, sevWarning, ZT_ID_COLLECTABLE), static_cast<unsigned short>(id),
            static_cast<unsigned short>(id));
    zt::detail::fail(m);
    restoreState.uncreated = true;
    return nullptr;
  }
  // The read table grows geometrically, so a big graph does not copy it once per step.
  const int number = static_cast<int>(t.entries());
  // Until the table holds it, the new object is this call's own: freed here should the table
  // fail to grow (the outermost restore then frees what the table holds).
  std::unique_ptr<ZtCollectable> pending(o);
  if (number >= 64 && (number & (number - 1)) == 0) t.resize(2 * static_cast<unsigned>(number));
  t.insert(o);
  pending.release();
  restoreState.shared.resize(static_cast<std::size_t>(number) + 1);
  made = static_cast<std::size_t>(number);
  // What the built-in table made is exactly a library class and new; anything else may be
  // neither.
  if (!builtIn) {
    restoreState.allFresh = false;
    if (!restoreState.opaque && !isLibraryObject(o)) restoreState.opaque = true;
  }
  return o;
}

void reportDepth() { ZtThrow(ZtErrObject(MAIN_STREAM, sevWarning, ZT_ID_COLLECTABLE)); }

// Deletes every object the read table holds (each once: a creator may answer one object
// again), unless an object of a client's class took part: the library cannot see what such an
// object holds, so it then frees nothing rather than risk a double deletion. An allocation
// failure of the deletion's own bookkeeping leaves the objects where they are.
void destroyTableObjects(ReadTable& t) noexcept {
  if (restoreState.opaque) return;
  try {
    std::vector<ZtCollectable*> doomed;
    AddressIndex listed;
    int ignored;
    for (unsigned i = 1; i < t.entries(); ++i)
      if (ZtCollectable* o = t.at(static_cast<int>(i)); o != nullptr && listed.insert(o, 0, ignored))
        doomed.push_back(o);
    if (!doomed.empty()) destroyObjects(doomed, [](const ZtCollectable*) { return false; });
  } catch (const std::bad_alloc&) {
  }
}

// Ends an outermost restore: reclaims what the result does not keep and drops the table. When
// a class had no creator, the graph read is not the one saved: nothing of it is handed out.
ZtCollectable* finishRestore(ReadTable& t, bool top, ZtCollectable* result, bool failed = true) {
  if (top) {
    if (restoreState.uncreated) {
      destroyTableObjects(t);
      result = nullptr;
    } else {
      reclaimUnreached(t, result, failed);
    }
    ztReadTableManager()->dropInstance();
    restoreState.reset(nullptr);
  }
  return result;
}

// ---------------------------------------------------------------------------------------------
// Saving

unsigned storeSize(const ZtCollectable* o);

// Whether the outermost save of `o` about to begin writes the wide form: only with the
// client's setting on, and then when a sizing walk of the graph meets a number, count or
// length that its defined field cannot hold.
bool chooseWide(const ZtCollectable* o) {
  if (ZtClientSettings::current().wideGraphs == 0) return false;
  sizingProbe = true;
  wideNeeded = false;
  storeSize(o);
  sizingProbe = false;
  return wideNeeded;
}

void saveOn(const ZtCollectable* o, Ztvostream& s) {
  const bool wide = storeTable() == nullptr && chooseWide(o);
  bool top;
  takeStoreTable(top);
  if (top) {
    saveWide = wide;
    // The wide form sits inside a marker object that no class answers.
    if (wide) s << ':' << static_cast<unsigned short>(ZT_ID_WIDE_GRAPH) << '{';
  }
  if (o == nullptr) o = nilObject();
  int index;
  if (saveState.add(o, index)) {
    if (saveDepth >= ZT_MAX_RESTORE_DEPTH) {
      s.setstate(std::ios::failbit);
    } else {
      ++saveDepth;
      s << ':' << static_cast<unsigned short>(o->isA()) << '{';
      o->saveGuts(s);
      s << '}';
      --saveDepth;
    }
  } else {
    s << '@';
    if (saveWide) {
      s << static_cast<long>(index);
    } else {
      s << index;
    }
  }
  if (top) {
    if (wide) s << '}';
    ztStoreTableManager()->dropInstance();
    saveState.reset(nullptr);
    saveWide = false;
  }
}

void saveOn(const ZtCollectable* o, ZtFile& f) {
  const bool wide = storeTable() == nullptr && chooseWide(o);
  bool top;
  takeStoreTable(top);
  if (top) {
    saveWide = wide;
    f.Write(kMagic);
    if (wide) f.Write(static_cast<unsigned short>(ZT_ID_WIDE_GRAPH));
  }
  if (o == nullptr) o = nilObject();
  int index;
  if (saveState.add(o, index)) {
    const ZtClassID id = o->isA();
    // 0xFFFF announces a back-reference on a file, so no object can be written under it.
    if (saveDepth >= ZT_MAX_RESTORE_DEPTH || id == kReference) {
      zt::detail::fail(f);
    } else {
      ++saveDepth;
      f.Write(static_cast<unsigned short>(id));
      o->saveGuts(f);
      --saveDepth;
    }
  } else {
    f.Write(kReference);
    if (saveWide) {
      f.Write(static_cast<long>(index));
    } else {
      f.Write(index);
    }
  }
  if (top) {
    ztStoreTableManager()->dropInstance();
    saveState.reset(nullptr);
    saveWide = false;
  }
}

unsigned storeSize(const ZtCollectable* o) {
  // The sizing walk of chooseWide only asks whether the defined form holds the graph: once a
  // field is known not to fit the answer is settled, and the rest of the walk is skipped.
  if (sizingProbe && wideNeeded) return 0;
  // The sizing walk of chooseWide measures the defined form; any other outermost call
  // measures the form a save would write.
  const bool wide = storeTable() == nullptr && !sizingProbe && chooseWide(o);
  bool top;
  takeStoreTable(top);
  if (top) saveWide = wide;
  unsigned size = top ? (wide ? 6 : 4) : 0;
  if (o == nullptr) o = nilObject();
  int index;
  if (saveState.add(o, index)) {
    size += 2;
    if (saveDepth < ZT_MAX_RESTORE_DEPTH) {
      ++saveDepth;
      size += o->binaryStoreSize();
      --saveDepth;
    }
  } else {
    noteWidth(static_cast<unsigned long>(index), kReferenceLimit);
    size += saveWide ? 6 : 4;
  }
  if (top) {
    ztStoreTableManager()->dropInstance();
    saveState.reset(nullptr);
    saveWide = false;
  }
  return size;
}

// ---------------------------------------------------------------------------------------------
// Restoring

// The stream error: MAIN_STREAM, the fail bit, and the table dropped when this call made it.
ZtCollectable* streamError(Ztvistream& s, ReadTable* t, bool top) {
  ZtThrow(ZtErrObject(MAIN_STREAM, sevWarning, ZT_ID_COLLECTABLE));
  s.setstate(std::ios::failbit);
  if (t != nullptr) return finishRestore(*t, top, nullptr);
  return nullptr;
}

// `existing` is the client's read table, null when this is the outermost call.
ZtCollectable* restoreFrom(Ztvistream& s, ReadTable* existing) {
  if (!s.good()) return nullptr;
  // The end of the input where an object would begin is no error. A binary stream would hand
  // out 0xFF for a character read there without a sign of the end, so look at the buffer. The
  // state is then what a character extraction at the end gives on a portable stream (end of
  // file and fail), alike on every stream kind, so a reader that expected one more object (a
  // collection whose count says more than the input holds) sees the failure.
  if (std::streambuf* sb = s.rdbuf(); sb != nullptr && sb->sgetc() == std::char_traits<char>::eof()) {
    s.setstate(std::ios::eofbit | std::ios::failbit);
    return nullptr;
  }
  char c = 0;
  s >> c;
  if (s.eof()) return nullptr;
  if (!s.good()) return streamError(s, nullptr, false);

  bool top;
  ReadTable& t = takeReadTable(existing, top);
  ZtCollectable* result = nullptr;
  if (c == '@') {
    int i = 0;
    if (restoreState.wide) {
      long wideNumber = 0;
      s >> wideNumber;
      i = static_cast<int>(wideNumber);  // 32 bits stored
    } else {
      s >> i;
    }
    if (!s.good()) return streamError(s, &t, top);
    result = lookUp(t, i);
    restoreState.noteResult(result, static_cast<std::size_t>(i));
  } else if (c == ':') {
    unsigned short id = 0;
    s >> id;
    if (!s.good()) return streamError(s, &t, top);
    char b = 0;
    s >> b;
    if (!s.good() || b != '{') return streamError(s, &t, top);
    if (top && id == ZT_ID_WIDE_GRAPH) {
      // The marker of the wide form: the graph's root follows inside it.
      restoreState.wide = true;
      result = restoreFrom(s, &t);
      char close;
      s >> close;  // the marker's closing brace, not checked (as an object's)
      return finishRestore(t, top, result, !s.good());
    }
    if (restoreState.depth >= ZT_MAX_RESTORE_DEPTH) {
      reportDepth();
      s.setstate(std::ios::failbit);
      return finishRestore(t, top, nullptr);
    }
    std::size_t number = 0;
    result = create(t, id, s, number);
    if (result != nullptr) {
      ++restoreState.depth;
      result->restoreGuts(s);
      --restoreState.depth;
    }
    restoreState.noteResult(result, number);
    char close;
    s >> close;  // the closing brace, not checked
  } else {
    return streamError(s, &t, top);
  }
  return finishRestore(t, top, result, !s.good());
}

ZtCollectable* restoreFrom(ZtFile& f, ReadTable* existing) {
  bool top;
  if (existing == nullptr) {
    long magic = 0;
    if (!f.Read(magic)) return nullptr;  // nothing (more) in the file
    if (magic != kMagic) ZtThrow(ZtErrObject(MAIN_MAGIC, sevFatal, ZT_ID_COLLECTABLE), magic, kMagic);
  }
  ReadTable& t = takeReadTable(existing, top);
  ZtCollectable* result = nullptr;
  unsigned short id = 0;
  if (!f.Read(id)) return finishRestore(t, top, nullptr);
  if (top && id == ZT_ID_WIDE_GRAPH) {
    // The marker of the wide form, right after the magic number: the root follows.
    restoreState.wide = true;
    if (!f.Read(id)) return finishRestore(t, top, nullptr);
  }
  if (id == kReference) {
    int i = 0;
    if (restoreState.wide) {
      long wideNumber = 0;
      if (!f.Read(wideNumber)) return finishRestore(t, top, nullptr);
      i = static_cast<int>(wideNumber);  // 32 bits stored
    } else if (!f.Read(i)) {
      return finishRestore(t, top, nullptr);
    }
    result = lookUp(t, i);
    restoreState.noteResult(result, static_cast<std::size_t>(i));
  } else if (restoreState.depth >= ZT_MAX_RESTORE_DEPTH) {
    reportDepth();
    zt::detail::fail(f);
  } else {
    std::size_t number = 0;
    result = create(t, id, f, number);
    if (result != nullptr) {
      ++restoreState.depth;
      result->restoreGuts(f);
      --restoreState.depth;
    }
    restoreState.noteResult(result, number);
  }
  return finishRestore(t, top, result, top && ztRestoreFailed(f));
}

// Running out of memory inside a restore. Only the outermost call catches: it frees every
// object the restore made (as a failed restore does; nothing when a client's class took part,
// since the library cannot see what such an object holds), drops the table, fails the medium
// and reports MAIN_NOMEM; the result is null. Nested calls let the failure pass up to it, so
// no half-read object is ever handed to a restoreGuts.
void abandonRestore() noexcept {
  ReadTable* t = readTable();
  if (t == nullptr) return;
  // Every object in the table goes (the table is whole even when the restore's own
  // bookkeeping of an object was what could not be had).
  destroyTableObjects(*t);
  ztReadTableManager()->dropInstance();
  restoreState.reset(nullptr);
}

template <class Medium>
ZtCollectable* restoreOutermost(Medium& m) {
  if (ReadTable* t = readTable()) return restoreFrom(m, t);
  try {
    return restoreFrom(m, nullptr);
  } catch (const std::bad_alloc&) {
    abandonRestore();
    zt::detail::fail(m);
    ZtThrow(ZtErrObject(MAIN_NOMEM, sevFatal, ZT_ID_COLLECTABLE));
    return nullptr;
  }
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// ZtStoreEntry, ZtStoreTable

ZtCollectable* ZtStoreEntry::newSpecies() const { return new ZtStoreEntry(nullptr, 0); }

ZtCollectable* ZtStoreEntry::copy() const { return new ZtStoreEntry(object, index); }

unsigned ZtStoreEntry::hash() const { return ztHashAddress(object); }

bool ZtStoreEntry::isEqual(const ZtCollectable* c) const {
  // Only entries are ever compared with entries; the exact type is checked, which is cheaper
  // than a cast through the hierarchy on this hot path of every save.
  return c != nullptr && typeid(*c) == typeid(ZtStoreEntry) && static_cast<const ZtStoreEntry*>(c)->object == object;
}

ZtStoreTable::ZtStoreTable() : ZtSet(ZtCollection::DEFAULT_CAPACITY) {
  int index;
  add(nilObject(), index);
}

ZtStoreTable::~ZtStoreTable() { clearAndDestroy(); }

ZtCollectable* ZtStoreTable::newSpecies() const { return new ZtStoreTable; }

ZtCollectable* ZtStoreTable::copy() const {
  auto* t = new ZtStoreTable;
  t->clearAndDestroy();
  const_cast<ZtStoreTable*>(this)->apply(
      [](ZtCollectable* entry, void* data) { static_cast<ZtStoreTable*>(data)->ZtSet::insert(entry->copy()); },
      t);
  return t;
}

bool ZtStoreTable::add(const ZtCollectable* obj, int& index) {
  ZtStoreEntry probe(obj, 0);
  if (auto* found = static_cast<ZtStoreEntry*>(find(&probe))) {
    index = found->index;
    return false;
  }
  index = static_cast<int>(entries());
  // The bucket count of a set never changes by itself; keep lookups short in big graphs. An
  // odd count spreads the folded addresses, whose low bits are alike for aligned objects.
  if (entries() >= 2 * capacity()) resize(2 * capacity() + 1);
  insertIndex(static_cast<int>(bucketOf(probe.hash())), new ZtStoreEntry(obj, index));
  return true;
}

// ---------------------------------------------------------------------------------------------
// The engine's members of ZtCollectable

unsigned ZtCollectable::recursiveStoreSize() const { return storeSize(this); }

void ZtCollectable::recursiveSaveOn(Ztvostream& s) const { saveOn(this, s); }

void ZtCollectable::recursiveSaveOn(ZtFile& f) const { saveOn(this, f); }

ZtCollectable* ZtCollectable::recursiveRestoreFrom(Ztvistream& s) { return restoreOutermost(s); }

ZtCollectable* ZtCollectable::recursiveRestoreFrom(ZtFile& f) { return restoreOutermost(f); }

unsigned ztRecursiveStoreSize(const ZtCollectable* obj) { return storeSize(obj); }

void ztRecursiveSaveOn(const ZtCollectable* obj, Ztvostream& s) { saveOn(obj, s); }

void ztRecursiveSaveOn(const ZtCollectable* obj, ZtFile& f) { saveOn(obj, f); }

int ztSetWideGraphs(int on) {
  ZtClientSettings& cs = ZtClientSettings::current();
  const int old = cs.wideGraphs;
  cs.wideGraphs = on != 0 ? 1 : 0;
  return old;
}

int ztGetWideGraphs() { return ZtClientSettings::current().wideGraphs; }

bool zt::savingWideGraph() { return saveWide && storeTable() != nullptr; }

bool zt::restoringWideGraph() { return restoreState.wide && zt::detail::restoreInProgress(); }

void zt::saveGraphCount(Ztvostream& s, unsigned long n) {
  if (savingWideGraph()) {
    if (n > kWideLimit) {
      s.setstate(std::ios::failbit);
      return;
    }
    s << n;
  } else if (n > kCountLimit) {
    s.setstate(std::ios::failbit);  // nothing is written: the count does not fit
  } else {
    s << static_cast<unsigned>(n);
  }
}

void zt::saveGraphCount(ZtFile& f, unsigned long n) {
  if (savingWideGraph()) {
    if (n > kWideLimit) {
      zt::detail::fail(f);
      return;
    }
    f.Write(n);
  } else if (n > kCountLimit) {
    zt::detail::fail(f);
  } else {
    f.Write(static_cast<unsigned>(n));
  }
}

bool zt::restoreGraphCount(Ztvistream& s, unsigned long& n) {
  if (restoringWideGraph()) {
    unsigned long v = 0;
    s >> v;
    if (s.good()) n = v;
  } else {
    unsigned v = 0;
    s >> v;
    if (s.good()) n = v;
  }
  return s.good();
}

bool zt::restoreGraphCount(ZtFile& f, unsigned long& n) {
  if (restoringWideGraph()) {
    unsigned long v = 0;
    if (!f.Read(v)) return false;
    n = v;
    return true;
  }
  unsigned v = 0;
  if (!f.Read(v)) return false;
  n = v;
  return true;
}

unsigned zt::graphCountStoreSize(unsigned long n) {
  noteWidth(n, kCountLimit);
  return savingWideGraph() ? 4 : 2;
}

namespace {

// A wide string is read in pieces of this many characters, so a length read from the input
// never reserves more than one piece ahead of what arrived.
constexpr unsigned kStringPiece = 4096;

template <class ReadPiece>
void restoreWideString(ZtCString& text, unsigned long length, ReadPiece readPiece) {
  std::string got;
  char piece[kStringPiece];
  while (got.size() < length) {
    const auto n = static_cast<unsigned>(std::min<unsigned long>(kStringPiece, length - got.size()));
    if (!readPiece(piece, n)) break;
    got.append(piece, n);
  }
  text = ZtCString(got.data(), static_cast<unsigned>(got.size()));
}

}  // namespace

void zt::detail::saveString(const ZtCString& text, Ztvostream& s) {
  if (!savingWideGraph()) {
    text.saveOn(s);
    return;
  }
  s << static_cast<unsigned long>(text.length());
  if (s.good()) s.put(text.data(), text.length());
}

void zt::detail::saveString(const ZtCString& text, ZtFile& f) {
  if (!savingWideGraph()) {
    text.saveOn(f);
    return;
  }
  if (text.length() > 0x7FFFFFFFu) {
    zt::detail::fail(f);
    return;
  }
  if (f.Write(static_cast<unsigned long>(text.length())))
    f.Write(text.data(), static_cast<int>(text.length()));
}

void zt::detail::restoreString(ZtCString& text, Ztvistream& s) {
  if (!restoringWideGraph()) {
    text.restoreFrom(s);
    return;
  }
  unsigned long length = 0;
  s >> length;
  if (!s.good()) {
    text = ZtCString();
    return;
  }
  restoreWideString(text, length, [&](char* p, unsigned n) {
    s.get(p, n);
    return s.good();
  });
}

void zt::detail::restoreString(ZtCString& text, ZtFile& f) {
  if (!restoringWideGraph()) {
    text.restoreFrom(f);
    return;
  }
  unsigned long length = 0;
  if (!f.Read(length)) {
    text = ZtCString();
    return;
  }
  restoreWideString(text, length, [&](char* p, unsigned n) { return f.Read(p, static_cast<int>(n)) != 0; });
}

unsigned zt::detail::stringStoreSize(const ZtCString& text) {
  noteWidth(text.length(), kCountLimit);
  return text.length() + (savingWideGraph() ? 4 : 2);
}

bool ztRestoreFailed(const ZtFile& f) { return f.Error() != 0 || f.Eof() != 0; }

bool ztRestoredAsNew(const ZtCollectable* obj) {
  ReadTable* t = readTable();
  if (obj == nullptr || t == nullptr || restoreState.table != t) return false;
  const std::size_t n = restoreState.numberOf(obj);
  return n != 0 && restoreState.shared[n] == 0;
}

ZtCollectable* zt::detail::newStoreTable() { return new ZtStoreTable; }

bool zt::detail::restoreInProgress() { return readTable() != nullptr; }

void zt::detail::dropRestored(ZtCollectable* obj) {
  if (!restoreInProgress()) {
    destroyGraph(obj);
  } else if (obj != nullptr) {
    restoreState.dirty = true;  // the reclaiming walk runs when the restore ends
  }
}

const ZtCollectable* zt::detail::restoredHolder(const ZtCollectable* item) {
  if (!restoreInProgress()) return nullptr;
  const std::size_t n = restoreState.numberOf(item);
  return n != 0 && n < restoreState.holders.size() ? restoreState.holders[n] : nullptr;
}

// Only objects this restore created are ever held: a dictionary places what the restore
// handed it.
void zt::detail::holdRestored(const ZtCollectable* item, const ZtCollectable* holder) {
  if (!restoreInProgress()) return;
  const std::size_t n = restoreState.numberOf(item);
  if (n == 0) return;
  if (restoreState.holders.size() <= n) restoreState.holders.resize(restoreState.shared.size(), nullptr);
  restoreState.holders[n] = holder;
}

void zt::detail::releaseRestored(const ZtCollectable* item) {
  const std::size_t n = restoreState.numberOf(item);
  if (n != 0 && n < restoreState.holders.size()) restoreState.holders[n] = nullptr;
}

void ztDestroyGraph(ZtCollectable* root) { zt::detail::destroyGraph(root); }

void zt::detail::destroyGraph(ZtCollectable* root) {
  if (root == nullptr) return;
  Reachable all;
  walkFrom(root, all);
  destroyObjects(all.all, [](const ZtCollectable*) { return false; });
}
