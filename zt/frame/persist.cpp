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
#include <streambuf>
#include <typeinfo>
#include <unordered_map>
#include <algorithm>
#include <cstdint>
#include <vector>

#include "zt/collections/btree.h"
#include "zt/collections/dictionary.h"
#include "zt/frame/client.h"
#include "zt/frame/client_settings.h"
#include "zt/frame/collection.h"
#include "zt/frame/error.h"
#include "zt/frame/factory.h"
#include "zt/frame/simple_collectables.h"
#include "zt/stream/file.h"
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
    std::vector<Slot> old;
    old.swap(slots_);
    const std::size_t n = old.empty() ? 64 : old.size() * 2;
    slots_.assign(n, Slot{});
    mask_ = n - 1;
    for (const Slot& s : old) {
      if (s.key == nullptr) continue;
      std::size_t i = slotOf(s.key);
      while (slots_[i].key != nullptr) i = (i + 1) & mask_;
      slots_[i] = s;
    }
  }

  std::vector<Slot> slots_;
  std::size_t mask_ = 0;
  std::size_t count_ = 0;
};

// What a restore keeps beside its read table (a ZtOrdered, position = number): the nesting,
// and what the engine needs to reclaim objects the result does not keep, recorded by object
// number. A restore is one client's, and a client is a thread, so this is per thread; the
// outermost call resets it.
struct RestoreRecord {
  bool shared = false;                      // handed out again by a back-reference
  const ZtCollectable* holder = nullptr;    // the dictionary that holds this association
};

struct RestoreState {
  unsigned depth = 0;
  bool opaque = false;  // an object of a class the engine does not know took part
  const ZtCollectable* table = nullptr;  // the read table this state belongs to
  std::vector<RestoreRecord> records;    // by number; [0] is the nil object's
  AddressIndex numbers;                  // the objects this restore created -> their number

  void reset(const ZtCollectable* t) {
    depth = 0;
    opaque = false;
    table = t;
    records.clear();
    if (records.capacity() > 4096) std::vector<RestoreRecord>().swap(records);
    records.emplace_back();
    numbers.clear();
  }

  // The record of an object this restore created, or null.
  RestoreRecord* recordOf(const ZtCollectable* o) {
    const int n = numbers.find(o);
    return n > 0 && static_cast<std::size_t>(n) < records.size() ? &records[static_cast<std::size_t>(n)] : nullptr;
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


// ---------------------------------------------------------------------------------------------
// Knowing the library's own classes

// Whether `o` is exactly an object of one of the library's own classes (a client's class, even
// one answering a library identifier, is not): only those can be looked into.
bool isLibraryObject(const ZtCollectable* o) {
  const std::type_info& t = typeid(*o);
  const ZtClassID id = o->isA();
  if (id == ZT_ID_COLLECTABLE_ID_ASSOCIATION) return t == typeid(ZtCollectableIDAssociation);
  thread_local std::unordered_map<ZtClassID, const std::type_info*> cache;
  auto it = cache.find(id);
  if (it == cache.end()) {
    ZtCollectable* probe = ztCreateFromDLLFactory(id);
    it = cache.emplace(id, probe != nullptr ? &typeid(*probe) : nullptr).first;
    delete probe;
  }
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
bool releaseItems(ZtCollectable* o) {
  if (auto* d = dynamic_cast<ZtHashDictionary*>(o)) {
    d->ZtHashTable::clear();
    return true;
  }
  if (auto* b = dynamic_cast<ZtBTreeDictionary*>(o)) {
    b->ZtBTree::clear();
    return true;
  }
  return false;
}

// Deletes each object of `doomed` once and nothing of `kept`. Owners (the dictionaries) first
// let go of their items, so that no deletion is left to them: an item that two owners hold,
// that one holds twice or that is kept is then never deleted twice or out from under its
// keeper. An owner's items that are neither doomed nor kept (copies it made) are its own and
// go with it. An owner that cannot let go (a client's class) is kept with its items rather
// than risk a double deletion.
void destroyObjects(const std::vector<ZtCollectable*>& doomed, const Reachable* kept) {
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
      if (listed.find(i) != AddressIndex::kAbsent || (kept != nullptr && kept->has(i))) continue;
      if (ownIndex.insert(i, 0, ignored)) ownItems.push_back(i);
    }
  }
  for (ZtCollectable* o : doomed)
    if (spared.find(o) == AddressIndex::kAbsent) delete o;
  for (ZtCollectable* i : ownItems)
    if (spared.find(i) == AddressIndex::kAbsent) delete i;
}

// Deletes the objects this restore created that `result` does not reach.
void reclaimUnreached(ReadTable& t, ZtCollectable* result) {
  if (restoreState.opaque || t.entries() <= 1) return;
  const unsigned n = t.entries();
  Reachable keep;
  walkFrom(result, keep);
  // Every object the restore made is reached (the usual case): nothing to look for.
  std::size_t reached = 0;
  for (ZtCollectable* o : keep.all)
    if (restoreState.numbers.find(o) > 0) ++reached;
  if (reached == restoreState.numbers.size()) return;
  std::vector<ZtCollectable*> doomed;
  for (unsigned i = 1; i < n; ++i) {
    ZtCollectable* o = t.at(static_cast<int>(i));
    if (o != nullptr && !keep.has(o)) doomed.push_back(o);
  }
  if (!doomed.empty()) destroyObjects(doomed, &keep);
}

// ---------------------------------------------------------------------------------------------
// Tables

ZtStoreTable* storeTable() { return static_cast<ZtStoreTable*>(ztStoreTableManager()->instance()); }

ReadTable* readTable() { return static_cast<ReadTable*>(ztReadTableManager()->instance()); }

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

ReadTable& takeReadTable(bool& top) {
  ReadTable* t = readTable();
  top = t == nullptr;
  if (top) {
    t = static_cast<ReadTable*>(ztReadTableManager()->makeInstance());
    t->insert(nilObject());
    restoreState.reset(t);
  } else if (restoreState.table != t) {
    // A table this engine did not make (a caller made the instance): number what it holds.
    restoreState.reset(t);
    restoreState.records.resize(t->entries());
  }
  return *t;
}

// The object read under `i`, checked before it is used: MAIN_INDEX for a number not given.
ZtCollectable* lookUp(ReadTable& t, int i) {
  const int count = static_cast<int>(t.entries());
  if (i < 0 || i >= count) {
    ZtThrow(ZtErrObject(MAIN_INDEX, sevFatal, ZT_ID_ORDERED), i, count - 1);
    return nullptr;
  }
  if (i == 0) return nullptr;  // the reference a null pointer was saved as
  ZtCollectable* o = t.at(i);
  if (static_cast<std::size_t>(i) < restoreState.records.size()) restoreState.records[static_cast<std::size_t>(i)].shared = true;
  return o;
}

// A new object for `id` from the client's factory, entered under the next number. The library
// reads back everything it writes: the identity dictionary's associations, which the built-in
// table does not create, are made here when the client registered nothing for them. Null when
// no creator is known: MAIN_NOCREATE is reported and the medium fails, since the contents of
// that object cannot be skipped and whatever follows would be read out of step.
template <class Medium>
ZtCollectable* create(ReadTable& t, ZtClassID id, Medium& m) {
  ZtCollectable* o = ztCreateFromFactory(id);
  if (o == nullptr && id == ZT_ID_COLLECTABLE_ID_ASSOCIATION) o = new ZtCollectableIDAssociation;
  if (o == nullptr) {
    ZtThrow(ZtErrObject(MAIN_NOCREATE, sevWarning, ZT_ID_COLLECTABLE), static_cast<unsigned short>(id),
            static_cast<unsigned short>(id));
    zt::detail::fail(m);
    return nullptr;
  }
  // The read table grows geometrically, so a big graph does not copy it once per step.
  const int number = static_cast<int>(t.entries());
  if (number >= 64 && (number & (number - 1)) == 0) t.resize(2 * static_cast<unsigned>(number));
  t.insert(o);
  int ignored;
  restoreState.numbers.insert(o, number, ignored);
  restoreState.records.resize(static_cast<std::size_t>(number) + 1);
  if (!restoreState.opaque && !isLibraryObject(o)) restoreState.opaque = true;
  return o;
}

void reportDepth() { ZtThrow(ZtErrObject(MAIN_STREAM, sevWarning, ZT_ID_COLLECTABLE)); }

// Ends an outermost restore: reclaims what the result does not keep and drops the table.
ZtCollectable* finishRestore(ReadTable& t, bool top, ZtCollectable* result) {
  if (top) {
    reclaimUnreached(t, result);
    ztReadTableManager()->dropInstance();
    restoreState.reset(nullptr);
  }
  return result;
}

// ---------------------------------------------------------------------------------------------
// Saving

void saveOn(const ZtCollectable* o, Ztvostream& s) {
  bool top;
  takeStoreTable(top);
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
    s << '@' << index;
  }
  if (top) {
    ztStoreTableManager()->dropInstance();
    saveState.reset(nullptr);
  }
}

void saveOn(const ZtCollectable* o, ZtFile& f) {
  bool top;
  takeStoreTable(top);
  if (top) f.Write(kMagic);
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
    f.Write(index);
  }
  if (top) {
    ztStoreTableManager()->dropInstance();
    saveState.reset(nullptr);
  }
}

unsigned storeSize(const ZtCollectable* o) {
  bool top;
  takeStoreTable(top);
  unsigned size = top ? 4 : 0;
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
    size += 4;
  }
  if (top) {
    ztStoreTableManager()->dropInstance();
    saveState.reset(nullptr);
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

ZtCollectable* restoreFrom(Ztvistream& s) {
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
  ReadTable& t = takeReadTable(top);
  ZtCollectable* result = nullptr;
  if (c == '@') {
    int i = 0;
    s >> i;
    if (!s.good()) return streamError(s, &t, top);
    result = lookUp(t, i);
  } else if (c == ':') {
    unsigned short id = 0;
    s >> id;
    if (!s.good()) return streamError(s, &t, top);
    char b = 0;
    s >> b;
    if (!s.good() || b != '{') return streamError(s, &t, top);
    if (restoreState.depth >= ZT_MAX_RESTORE_DEPTH) {
      reportDepth();
      s.setstate(std::ios::failbit);
      return finishRestore(t, top, nullptr);
    }
    result = create(t, id, s);
    if (result != nullptr) {
      ++restoreState.depth;
      result->restoreGuts(s);
      --restoreState.depth;
    }
    char close;
    s >> close;  // the closing brace, not checked
  } else {
    return streamError(s, &t, top);
  }
  return finishRestore(t, top, result);
}

ZtCollectable* restoreFrom(ZtFile& f) {
  bool top;
  ReadTable* existing = readTable();
  if (existing == nullptr) {
    long magic = 0;
    if (!f.Read(magic)) return nullptr;  // nothing (more) in the file
    if (magic != kMagic) ZtThrow(ZtErrObject(MAIN_MAGIC, sevFatal, ZT_ID_COLLECTABLE), magic, kMagic);
  }
  ReadTable& t = takeReadTable(top);
  ZtCollectable* result = nullptr;
  unsigned short id = 0;
  if (!f.Read(id)) return finishRestore(t, top, nullptr);
  if (id == kReference) {
    int i = 0;
    if (!f.Read(i)) return finishRestore(t, top, nullptr);
    result = lookUp(t, i);
  } else if (restoreState.depth >= ZT_MAX_RESTORE_DEPTH) {
    reportDepth();
    zt::detail::fail(f);
  } else {
    result = create(t, id, f);
    if (result != nullptr) {
      ++restoreState.depth;
      result->restoreGuts(f);
      --restoreState.depth;
    }
  }
  return finishRestore(t, top, result);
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

ZtCollectable* ZtCollectable::recursiveRestoreFrom(Ztvistream& s) { return restoreFrom(s); }

ZtCollectable* ZtCollectable::recursiveRestoreFrom(ZtFile& f) { return restoreFrom(f); }

unsigned ztRecursiveStoreSize(const ZtCollectable* obj) { return storeSize(obj); }

void ztRecursiveSaveOn(const ZtCollectable* obj, Ztvostream& s) { saveOn(obj, s); }

void ztRecursiveSaveOn(const ZtCollectable* obj, ZtFile& f) { saveOn(obj, f); }

bool ztRestoreFailed(const ZtFile& f) { return f.Error() != 0 || f.Eof() != 0; }

bool ztRestoredAsNew(const ZtCollectable* obj) {
  ReadTable* t = readTable();
  if (obj == nullptr || t == nullptr || restoreState.table != t) return false;
  const RestoreRecord* r = restoreState.recordOf(obj);
  return r != nullptr && !r->shared;
}

ZtCollectable* zt::detail::newStoreTable() { return new ZtStoreTable; }

bool zt::detail::restoreInProgress() { return readTable() != nullptr; }

void zt::detail::dropRestored(ZtCollectable* obj) {
  if (!restoreInProgress()) destroyGraph(obj);
}

const ZtCollectable* zt::detail::restoredHolder(const ZtCollectable* item) {
  if (!restoreInProgress()) return nullptr;
  const RestoreRecord* r = restoreState.recordOf(item);
  return r == nullptr ? nullptr : r->holder;
}

// Only objects this restore created are ever held: a dictionary places what the restore
// handed it.
void zt::detail::holdRestored(const ZtCollectable* item, const ZtCollectable* holder) {
  if (!restoreInProgress()) return;
  if (RestoreRecord* r = restoreState.recordOf(item)) r->holder = holder;
}

void zt::detail::releaseRestored(const ZtCollectable* item) {
  if (RestoreRecord* r = restoreState.recordOf(item)) r->holder = nullptr;
}

void ztDestroyGraph(ZtCollectable* root) { zt::detail::destroyGraph(root); }

void zt::detail::destroyGraph(ZtCollectable* root) {
  if (root == nullptr) return;
  Reachable all;
  walkFrom(root, all);
  destroyObjects(all.all, nullptr);
}
