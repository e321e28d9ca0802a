

#include "zt/collections/btree.h"
#include "zt/collections/dictionary.h"
#include "zt/collections/key_value.h"
#include "zt/collections/ordered.h"
#include "zt/frame/client.h"
#include "zt/frame/error.h"
#include "zt/frame/item_owners.h"
#include "zt/frame/persist.h"
#include "zt/frame/restore_entries.h"
#include "zt/stream/file.h"
#include "zt/stream/vstream.h"
#include <ios>
#include <typeinfo>
#include <vector>

namespace {

// Items of a dictionary are associations: insert() lets nothing else in.
ZtCollectableAssociation* asAssociation(ZtCollectable* item) { return static_cast<ZtCollectableAssociation*>(item); }

// `obj` as an association, or null: a plain association, the common case, is known by its
// exact type without a cast through the hierarchy.
ZtCollectableAssociation* associationOrNull(ZtCollectable* obj) {
  if (obj != nullptr && typeid(*obj) == typeid(ZtCollectableAssociation)) return static_cast<ZtCollectableAssociation*>(obj);
  return dynamic_cast<ZtCollectableAssociation*>(obj);
}

void destroyKeyAndValue(ZtCollectable* key, ZtCollectable* value, void* seen) { ztDestroyKeyAndValue(key, value, seen); }

// Overwrites the table's slot through the reference. The old association is not deleted, because
// it still belongs to the dictionary copied from.
void replaceByCopy(void*& item, void*) { item = static_cast<ZtCollectable*>(item)->copy(); }

}  // namespace

// ---------------------------------------------------------------------------------------------
// ZtHashDictionary

ZtHashDictionary::ZtHashDictionary(unsigned n) : ZtSet(n) { registerAsItemOwner(); }

ZtHashDictionary::ZtHashDictionary(const ZtHashDictionary& other) : ZtSet(other) {
  registerAsItemOwner();
  copyAssociations();
}

void ZtHashDictionary::registerAsItemOwner() noexcept {
  static const zt::detail::ItemOwner owner{
      [](ZtCollectable* c) {
        auto* d = dynamic_cast<ZtHashDictionary*>(c);
        if (d == nullptr) return false;
        d->ZtHashTable::clear();
        return true;
      },
      [](ZtCollection* c) {
        auto* d = dynamic_cast<ZtHashDictionary*>(c);
        if (d == nullptr) return false;
        d->copyAssociations();
        return true;
      }};
  static const bool added = (zt::detail::addItemOwner(owner), true);
  (void)added;
}

ZtHashDictionary& ZtHashDictionary::operator=(const ZtHashDictionary& other) {
  // Without this test, clear() would empty the source before it is read.
  if (this == &other) return *this;
  // Deletes the old associations while the table can still reach them; the set assignment below
  // knows nothing of their ownership.
  clear();
  ZtSet::operator=(other);
  copyAssociations();
  return *this;
}

ZtHashDictionary::~ZtHashDictionary() { ZtHashDictionary::clear(); }

ZtClassID ZtHashDictionary::isA() const { return ZT_ID_HASH_DICTIONARY; }

ZtCollectable* ZtHashDictionary::newSpecies() const { return new ZtHashDictionary(ZtCollection::DEFAULT_CAPACITY); }

ZtCollectable* ZtHashDictionary::copy() const { return new ZtHashDictionary(*this); }

void ZtHashDictionary::restoreGuts(ZtFile& f) { restoreEntries(f); }

void ZtHashDictionary::restoreGuts(Ztvistream& s) { restoreEntries(s); }

// The collection's stored form, read with the checks of a dictionary, which deletes what it
// holds: every object must be an association of its kind before it is used as one, and no
// association may end up owned by two dictionaries (a list holding one of the dictionary's
// associations still holds that very association afterwards). Borrowed associations are let
// go by identity, so even a key that equals nothing, not even itself, leaves none behind.
template <class Medium>
void ZtHashDictionary::restoreEntries(Medium& m) {
  clear();
  const ZtClassID expected = dynamic_cast<const ZtIdentityDictionary*>(this) != nullptr
                                 ? ZT_ID_COLLECTABLE_ID_ASSOCIATION
                                 : ZT_ID_COLLECTABLE_ASSOCIATION;
  zt::detail::restoreAssociations(
      m, this, isA(), expected,
      [this](ZtCollectable* obj) -> ZtCollectableAssociation* {
        auto* a = associationOrNull(obj);
        return a != nullptr && isOwnKind(a) ? a : nullptr;
      },
      [this](ZtCollectableAssociation* a) { return insert(a); },
      [this](const std::vector<ZtCollectableAssociation*>& borrowed) {
        for (ZtCollectableAssociation* a : borrowed) removeReference(a);
      });
}

void ZtHashDictionary::clear() {
  // The associations are deleted while the table still lists them. Until the next call empties it
  // the table holds dangling pointers, so no lookup may come in between.
  ZtHashTable::apply(ztDestroy, nullptr);
  ZtHashTable::clear();
}

void ZtHashDictionary::clearAndDestroy() {
  // Remembers objects by address, so a value shared by two entries, or an object that is both key
  // and value, is deleted once.
  ZtIdentitySet seen(entries());
  seen.insert(this);  // a dictionary that is its own key or value is emptied, not deleted
  // The set is converted to ZtCollection* before it becomes a void*, because a void* must be
  // turned back into the very type it was made from.
  applyToKeyAndValue(destroyKeyAndValue, static_cast<ZtCollection*>(&seen));
  clear();
}

ZtCollectable* ZtHashDictionary::find(const ZtCollectable* key) const {
  ZtCollectableAssociation* a = findAssociation(key);
  return a == nullptr ? nullptr : a->key();
}

ZtCollectable* ZtHashDictionary::insert(ZtCollectable* item) {
  auto* a = associationOrNull(item);
  if (a == nullptr || a->key() == nullptr || !isOwnKind(a)) return nullptr;
  return ZtSet::insert(a);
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
  // The lookup comes first, while the key is still alive to be hashed and compared; `key` may be
  // the stored key that is deleted below.
  ZtCollectableAssociation* a = removeAssociation(key);
  if (a == nullptr) return;
  ZtCollectable* k = a->key();
  ZtCollectable* v = a->value();
  delete v;
  // With one object as both key and value, the delete above has already destroyed it.
  if (k != v) delete k;
  delete a;
}

void ZtHashDictionary::resize(unsigned n) {
  std::vector<ZtCollectable*> before;
  ZtHashTable::apply([](ZtCollectable* a, void* v) { static_cast<std::vector<ZtCollectable*>*>(v)->push_back(a); },
                     &before);
  ZtSet::resize(n);
  if (entries() == before.size()) return;
  // Some association was refused on the way back: it is no longer held, so it goes.
  ZtIdentitySet kept(entries());
  ZtHashTable::apply([](ZtCollectable* a, void* set) { static_cast<ZtIdentitySet*>(set)->insert(a); }, &kept);
  for (ZtCollectable* a : before)
    if (!kept.contains(a)) delete a;
}

ZtCollectableAssociation* ZtHashDictionary::findAssociation(const ZtCollectable* key) const {
  // The qualified call is essential: this class's own find() calls findAssociation(), so an
  // unqualified one would recurse without end.
  return asAssociation(ZtHashTable::find(key));
}

ZtCollectableAssociation* ZtHashDictionary::newAssociation(ZtCollectable* key, ZtCollectable* value) const {
  return new ZtCollectableAssociation(key, value);
}

ZtCollectableAssociation* ZtHashDictionary::removeAssociation(const ZtCollectable* key) {
  return asAssociation(ZtHashTable::remove(key));
}

ZtCollectable* ZtHashDictionary::insertKeyAndValue(ZtCollectable* key, ZtCollectable* value) {
  if (key == nullptr) return nullptr;
  ZtCollectableAssociation* a = newAssociation(key, value);
  // A different answer means the key was taken. With "ann" mapped to 31, entering "ann" with 40
  // deletes the new association, answers nil and leaves 31 in place; the caller keeps both
  // objects.
  if (ZtSet::insert(a) != a) {
    delete a;
    return nullptr;
  }
  return key;
}

ZtCollectable* ZtHashDictionary::findValue(const ZtCollectable* key) const {
  // Nil can mean an absent key or a stored null value; findKeyAndValue() tells them apart by its
  // key answer.
  return zt::detail::valueOf(findAssociation(key));
}

ZtCollectable* ZtHashDictionary::findValue(const ZtCollectable* key, ZtCollectable* newValue) const {
  return zt::detail::replaceValue(findAssociation(key), newValue);
}

ZtCollectable* ZtHashDictionary::findKeyAndValue(const ZtCollectable* key, ZtCollectable*& value) const {
  return zt::detail::keyAndValueOf(findAssociation(key), value);
}

ZtCollectable* ZtHashDictionary::removeKeyAndValue(const ZtCollectable* key, ZtCollectable*& value) {
  return zt::detail::takeKeyAndValue(removeAssociation(key), value);
}

void ZtHashDictionary::applyToKeyAndValue(KeyValueFun fn, void* data) {
  if (fn == nullptr) return;
  // Packs function and data into the single pointer that apply() carries; it lives on the stack
  // for the length of that call.
  zt::detail::KeyValueCall call{fn, data};
  ZtHashTable::apply(zt::detail::callWithKeyAndValue, &call);
}

ZtHashDictionary* ZtHashDictionary::select(TestFun testFun, void* data) const {
  // The collection selection already gave the result its own copies of the associations.
  ZtCollection* picked = ZtCollection::select(testFun, data);
  // The result's class depends on newSpecies(), so it is tested before being handed to the caller,
  // who owns it.
  auto* result = dynamic_cast<ZtHashDictionary*>(picked);
  if (result == nullptr) delete picked;  // not a dictionary: it owns nothing it holds
  return result;
}

bool ZtHashDictionary::operator<=(const ZtHashDictionary& other) const {
  // Keys are distinct, so a larger dictionary cannot be contained in a smaller one. {a:1} <= {a:1,
  // b:2} holds, {a:3} <= {a:1, b:2} does not, and an empty dictionary is contained in any other.
  if (entries() > other.entries()) return false;
  ZtHashTableIterator it(const_cast<ZtHashDictionary&>(*this));
  while (ZtCollectable* item = it()) {
    ZtCollectableAssociation* a = asAssociation(item);
    ZtCollectable* theirs = nullptr;
    // Tests the key answered rather than the value, since a present key may have a null value.
    if (other.findKeyAndValue(a->key(), theirs) == nullptr) return false;
    ZtCollectable* mine = a->value();
    // A null value equals only a null value; isEqual is never asked about a null.
    if (mine == nullptr || theirs == nullptr) {
      if (mine != theirs) return false;
    } else if (!mine->isEqual(theirs)) {
      return false;
    }
  }
  return true;
}

void ZtHashDictionary::copyAssociations() {
  for (unsigned i = 0; i < buckets.length(); ++i) {
    if (ZtSlistCollectables* bucket = buckets[i]) bucket->applyReference(replaceByCopy, nullptr);
  }
  reindex();  // the links now hold the copies
}

bool ZtHashDictionary::isOwnKind(const ZtCollectableAssociation* a) const {
  // An identity association hashes its key's address: it would sit in the wrong bucket here.
  // A plain association, the common case, is known by its exact type without a cast.
  if (typeid(*a) == typeid(ZtCollectableAssociation)) return true;
  return dynamic_cast<const ZtCollectableIDAssociation*>(a) == nullptr;
}

// ---------------------------------------------------------------------------------------------
// ZtIdentityDictionary

ZtIdentityDictionary::ZtIdentityDictionary(unsigned n) : ZtHashDictionary(n) {}

ZtClassID ZtIdentityDictionary::isA() const { return ZT_ID_IDENTITY_DICTIONARY; }

ZtCollectable* ZtIdentityDictionary::newSpecies() const {
  return new ZtIdentityDictionary(ZtCollection::DEFAULT_CAPACITY);
}

ZtCollectable* ZtIdentityDictionary::copy() const { return new ZtIdentityDictionary(*this); }

// The table hashes what it is given with that object's own hash(), so lookups go through an
// identity association, which hashes and compares by the key's address.
ZtCollectableAssociation* ZtIdentityDictionary::findAssociation(const ZtCollectable* key) const {
  if (key == nullptr) return nullptr;
  // A temporary on the stack, used only for its key's address. The const_cast merely fits the
  // constructor; the key is not changed.
  ZtCollectableIDAssociation probe(const_cast<ZtCollectable*>(key), nullptr);
  return asAssociation(ZtHashTable::find(&probe));
}

ZtCollectableAssociation* ZtIdentityDictionary::newAssociation(ZtCollectable* key, ZtCollectable* value) const {
  return new ZtCollectableIDAssociation(key, value);
}

ZtCollectableAssociation* ZtIdentityDictionary::removeAssociation(const ZtCollectable* key) {
  if (key == nullptr) return nullptr;
  ZtCollectableIDAssociation probe(const_cast<ZtCollectable*>(key), nullptr);
  // Answers the stored association, not the probe, so the caller may delete it.
  return asAssociation(ZtHashTable::remove(&probe));
}

bool ZtIdentityDictionary::isOwnKind(const ZtCollectableAssociation* a) const {
  // A plain association hashes by its key's own hash(), so a probe made from the address would not
  // find it here.
  return dynamic_cast<const ZtCollectableIDAssociation*>(a) != nullptr;
}

// ---------------------------------------------------------------------------------------------
// ZtHashDictionaryIterator

ZtHashDictionaryIterator::ZtHashDictionaryIterator(ZtHashDictionary& d) : ZtHashTableIterator(d) {}

ZtCollectableAssociation* ZtHashDictionaryIterator::current() const {
  // To the table iterator the "key" is the whole stored item, which here is the association.
  return asAssociation(ZtHashTableIterator::key());
}

ZtCollectable* ZtHashDictionaryIterator::findNext(const ZtCollectable* key) {
  ZtCollectable* a = ZtHashTableIterator::findNext(key);
  return a == nullptr ? nullptr : asAssociation(a)->key();
}

ZtCollectable* ZtHashDictionaryIterator::key() const {
  ZtCollectableAssociation* a = current();
  return a == nullptr ? nullptr : a->key();
}

ZtCollectable* ZtHashDictionaryIterator::operator()() {
  ZtCollectable* a = ZtHashTableIterator::operator()();
  return a == nullptr ? nullptr : asAssociation(a)->key();
}

void ZtHashDictionaryIterator::reset() { ZtHashTableIterator::reset(); }

ZtCollectable* ZtHashDictionaryIterator::value() const {
  ZtCollectableAssociation* a = current();
  return a == nullptr ? nullptr : a->value();
}

ZtCollectable* ZtHashDictionaryIterator::value(ZtCollectable* newValue) const {
  ZtCollectableAssociation* a = current();
  // Changing the value leaves the entry where it is, as its bucket depends on the key alone.
  return a == nullptr ? nullptr : a->value(newValue);
}

ZtCollectable* ZtHashDictionaryIterator::remove() {
  ZtCollectable* a = ZtHashTableIterator::remove();
  if (a == nullptr) return nullptr;
  // The key is read before the association holding it is deleted; the key itself survives and is
  // answered.
  ZtCollectable* k = asAssociation(a)->key();
  delete a;
  return k;
}

ZtCollectable* ZtHashDictionaryIterator::removeNext(const ZtCollectable* key) {
  ZtCollectable* a = ZtHashTableIterator::removeNext(key);
  if (a == nullptr) return nullptr;
  ZtCollectable* k = asAssociation(a)->key();
  delete a;
  return k;
}
