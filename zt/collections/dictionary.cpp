#include "zt/collections/dictionary.h"

#include <type_traits>

#include "zt/frame/persist.h"
#include "zt/stream/file.h"
#include "zt/stream/vstream.h"

namespace {

void deleteAssociation(ZtCollectable* a, void*) { delete a; }

struct KeyValueCall {
  ZtHashDictionary::KeyValueFun fn;
  void* data;
};

}  // namespace

// ---------------------------------------------------------------------------------------------
// ZtHashDictionary

ZtHashDictionary::ZtHashDictionary(unsigned n) : ZtSet(n) {}

ZtHashDictionary::ZtHashDictionary(const ZtHashDictionary& other) : ZtSet(other) { copyAssociations(); }

ZtHashDictionary& ZtHashDictionary::operator=(const ZtHashDictionary& other) {
  if (this != &other) {
    clear();
    ZtHashTable::operator=(other);
    copyAssociations();
  }
  return *this;
}

ZtHashDictionary::~ZtHashDictionary() { ZtHashDictionary::clear(); }

ZtClassID ZtHashDictionary::isA() const { return ZT_ID_HASH_DICTIONARY; }

ZtCollectable* ZtHashDictionary::newSpecies() const { return new ZtHashDictionary(ZtCollection::DEFAULT_CAPACITY); }

ZtCollectable* ZtHashDictionary::copy() const { return new ZtHashDictionary(*this); }

void ZtHashDictionary::clear() {
  ZtHashTable::apply(deleteAssociation, nullptr);
  ZtHashTable::clear();
}

void ZtHashDictionary::clearAndDestroy() {
  ZtIdentitySet seen(entries());
  applyToKeyAndValue(ztDestroyKeyAndValue, &seen);
  clear();
}

ZtCollectable* ZtHashDictionary::find(const ZtCollectable* key) const {
  ZtCollectableAssociation* a = findAssociation(key);
  return a == nullptr ? nullptr : a->key();
}

bool ZtHashDictionary::acceptsItem(const ZtCollectable* item) const {
  if (dynamic_cast<const ZtIdentityDictionary*>(this) != nullptr)
    return dynamic_cast<const ZtCollectableIDAssociation*>(item) != nullptr;
  return dynamic_cast<const ZtCollectableAssociation*>(item) != nullptr &&
         dynamic_cast<const ZtCollectableIDAssociation*>(item) == nullptr;
}

ZtCollectable* ZtHashDictionary::insert(ZtCollectable* item) {
  if (!acceptsItem(item)) return nullptr;
  return insertAssociation(static_cast<ZtCollectableAssociation*>(item));
}

unsigned ZtHashDictionary::occurrencesOf(const ZtCollectable* key) const { return find(key) != nullptr ? 1 : 0; }

ZtCollectable* ZtHashDictionary::remove(const ZtCollectable* key) {
  ZtCollectableAssociation* a = removeAssociation(key);
  if (a == nullptr) return nullptr;
  ZtCollectable* k = a->key();
  delete a;
  return k;
}

void ZtHashDictionary::removeAndDestroy(const ZtCollectable* key) {
  ZtCollectableAssociation* a = removeAssociation(key);
  if (a == nullptr) return;
  ZtCollectable* k = a->key();
  ZtCollectable* v = a->value();
  delete v;
  if (k != v) delete k;
  delete a;
}

ZtCollectableAssociation* ZtHashDictionary::findAssociation(const ZtCollectable* key) const {
  return dynamic_cast<ZtCollectableAssociation*>(ZtHashTable::find(key));
}

ZtCollectableAssociation* ZtHashDictionary::newAssociation(ZtCollectable* key, ZtCollectable* value) const {
  return new ZtCollectableAssociation(key, value);
}

ZtCollectableAssociation* ZtHashDictionary::removeAssociation(const ZtCollectable* key) {
  return static_cast<ZtCollectableAssociation*>(ZtHashTable::remove(key));
}

ZtCollectable* ZtHashDictionary::insertKeyAndValue(ZtCollectable* key, ZtCollectable* value) {
  if (key == nullptr) return nullptr;
  ZtCollectableAssociation* a = newAssociation(key, value);
  if (insertAssociation(a) == a) return key;
  delete a;
  return nullptr;
}

ZtCollectable* ZtHashDictionary::findValue(const ZtCollectable* key) const {
  ZtCollectableAssociation* a = findAssociation(key);
  return a == nullptr ? nullptr : a->value();
}

ZtCollectable* ZtHashDictionary::findValue(const ZtCollectable* key, ZtCollectable* newValue) const {
  ZtCollectableAssociation* a = findAssociation(key);
  return a == nullptr ? nullptr : a->value(newValue);
}

ZtCollectable* ZtHashDictionary::findKeyAndValue(const ZtCollectable* key, ZtCollectable*& value) const {
  ZtCollectableAssociation* a = findAssociation(key);
  value = a == nullptr ? nullptr : a->value();
  return a == nullptr ? nullptr : a->key();
}

ZtCollectable* ZtHashDictionary::removeKeyAndValue(const ZtCollectable* key, ZtCollectable*& value) {
  ZtCollectableAssociation* a = removeAssociation(key);
  value = nullptr;
  if (a == nullptr) return nullptr;
  ZtCollectable* k = a->key();
  value = a->value();
  delete a;
  return k;
}

void ZtHashDictionary::applyToKeyAndValue(KeyValueFun fn, void* data) {
  KeyValueCall call{fn, data};
  ZtHashTable::apply(
      [](ZtCollectable* item, void* d) {
        auto* c = static_cast<KeyValueCall*>(d);
        auto* a = static_cast<ZtCollectableAssociation*>(item);
        c->fn(a->key(), a->value(), c->data);
      },
      &call);
}

ZtHashDictionary* ZtHashDictionary::select(TestFun testFun, void* data) const {
  ZtCollectable* made = newSpecies();
  auto* result = dynamic_cast<ZtHashDictionary*>(made);
  if (result == nullptr) {
    delete made;
    return nullptr;
  }
  struct Select {
    TestFun test;
    void* data;
    ZtHashDictionary* into;
  } sel{testFun, data, result};
  const_cast<ZtHashDictionary*>(this)->ZtHashTable::apply(
      [](ZtCollectable* item, void* d) {
        auto* s = static_cast<Select*>(d);
        if (s->test(item, s->data)) s->into->insertAssociation(static_cast<ZtCollectableAssociation*>(item));
      },
      &sel);
  result->copyAssociations();
  return result;
}

bool ZtHashDictionary::operator<=(const ZtHashDictionary& other) const {
  if (entries() > other.entries()) return false;
  struct Check {
    const ZtHashDictionary* other;
    bool included;
  } check{&other, true};
  const_cast<ZtHashDictionary*>(this)->applyToKeyAndValue(
      [](ZtCollectable* key, ZtCollectable* value, void* d) {
        auto* c = static_cast<Check*>(d);
        if (!c->included) return;
        ZtCollectable* theirs = nullptr;
        if (c->other->findKeyAndValue(key, theirs) == nullptr) {
          c->included = false;
        } else if (value == nullptr || theirs == nullptr) {
          c->included = value == theirs;
        } else {
          c->included = value->isEqual(theirs);
        }
      },
      &check);
  return check.included;
}

void ZtHashDictionary::copyAssociations() {
  for (unsigned b = 0; b < buckets.length(); ++b) {
    ZtSlistCollectables* bucket = buckets[b];
    if (bucket == nullptr) continue;
    const int n = static_cast<int>(bucket->entries());
    for (int i = 0; i < n; ++i) {
      ZtCollectable*& slot = bucket->at(i);
      slot = slot->copy();
    }
  }
}

template <class Medium>
void ZtHashDictionary::restoreEntries(Medium& m, unsigned count) {
  for (unsigned i = 0; i < count; ++i) {
    ZtCollectable* obj = recursiveRestoreFrom(m);
    bool failed;
    if constexpr (std::is_same_v<Medium, ZtFile>)
      failed = ztRestoreFailed(m);
    else
      failed = !m.good();
    if (failed) {
      zt::detail::dropRestored(obj);
      return;
    }
    // Only an association of our kind that this very restore made can become ours: one that
    // the input names a second time already belongs to the dictionary that took it first.
    const bool ours = acceptsItem(obj) && (!zt::detail::restoreInProgress() || ztRestoredAsNew(obj));
    if (!ours || insertAssociation(static_cast<ZtCollectableAssociation*>(obj)) != obj) zt::detail::dropRestored(obj);
  }
}

void ZtHashDictionary::restoreGuts(Ztvistream& s) {
  clear();
  unsigned count = 0;
  s >> count;
  if (!s.good()) return;
  restoreEntries(s, count);
}

void ZtHashDictionary::restoreGuts(ZtFile& f) {
  clear();
  unsigned count = 0;
  if (!f.Read(count)) return;
  restoreEntries(f, count);
}

// ---------------------------------------------------------------------------------------------
// ZtIdentityDictionary

ZtIdentityDictionary::ZtIdentityDictionary(unsigned n) : ZtHashDictionary(n) {}

ZtClassID ZtIdentityDictionary::isA() const { return ZT_ID_IDENTITY_DICTIONARY; }

ZtCollectable* ZtIdentityDictionary::newSpecies() const {
  return new ZtIdentityDictionary(ZtCollection::DEFAULT_CAPACITY);
}

ZtCollectable* ZtIdentityDictionary::copy() const { return new ZtIdentityDictionary(*this); }

// The table hashes what it is given with that object's own hash(), so lookups go through a
// temporary identity association, which hashes and compares by the key's address.
ZtCollectableAssociation* ZtIdentityDictionary::findAssociation(const ZtCollectable* key) const {
  ZtCollectableIDAssociation probe(const_cast<ZtCollectable*>(key), nullptr);
  return dynamic_cast<ZtCollectableAssociation*>(ZtHashTable::find(&probe));
}

ZtCollectableAssociation* ZtIdentityDictionary::newAssociation(ZtCollectable* key, ZtCollectable* value) const {
  return new ZtCollectableIDAssociation(key, value);
}

ZtCollectableAssociation* ZtIdentityDictionary::removeAssociation(const ZtCollectable* key) {
  ZtCollectableIDAssociation probe(const_cast<ZtCollectable*>(key), nullptr);
  return static_cast<ZtCollectableAssociation*>(ZtHashTable::remove(&probe));
}

// ---------------------------------------------------------------------------------------------
// ZtHashDictionaryIterator

ZtCollectableAssociation* ZtHashDictionaryIterator::current() const {
  return static_cast<ZtCollectableAssociation*>(ZtHashTableIterator::key());
}

ZtCollectable* ZtHashDictionaryIterator::findNext(const ZtCollectable* key) {
  auto* a = static_cast<ZtCollectableAssociation*>(ZtHashTableIterator::findNext(key));
  return a == nullptr ? nullptr : a->key();
}

ZtCollectable* ZtHashDictionaryIterator::key() const {
  ZtCollectableAssociation* a = current();
  return a == nullptr ? nullptr : a->key();
}

ZtCollectable* ZtHashDictionaryIterator::operator()() {
  auto* a = static_cast<ZtCollectableAssociation*>(ZtHashTableIterator::operator()());
  return a == nullptr ? nullptr : a->key();
}

ZtCollectable* ZtHashDictionaryIterator::value() const {
  ZtCollectableAssociation* a = current();
  return a == nullptr ? nullptr : a->value();
}

ZtCollectable* ZtHashDictionaryIterator::value(ZtCollectable* newValue) const {
  ZtCollectableAssociation* a = current();
  return a == nullptr ? nullptr : a->value(newValue);
}

ZtCollectable* ZtHashDictionaryIterator::remove() {
  auto* a = static_cast<ZtCollectableAssociation*>(ZtHashTableIterator::remove());
  if (a == nullptr) return nullptr;
  ZtCollectable* k = a->key();
  delete a;
  return k;
}

ZtCollectable* ZtHashDictionaryIterator::removeNext(const ZtCollectable* key) {
  auto* a = static_cast<ZtCollectableAssociation*>(ZtHashTableIterator::removeNext(key));
  if (a == nullptr) return nullptr;
  ZtCollectable* k = a->key();
  delete a;
  return k;
}
