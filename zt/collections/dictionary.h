// Dictionaries: ZtHashDictionary maps key objects to value objects. It is a ZtSet whose items
// are associations, one per key (a key is matched by the search key's isEqual of the stored
// key); ZtIdentityDictionary is the same with keys matched by identity (the key's address).
// ZtHashDictionaryIterator walks a dictionary handing out keys, with access to the current
// value.
//
//     ZtHashDictionary ages;
//     ages.insertKeyAndValue(new ZtCollectableString("ann"), new ZtCollectableInt(31));
//     ZtCollectableString ann("ann");
//     auto* age = static_cast<ZtCollectableInt*>(ages.findValue(&ann));   // 31
//     ages.clearAndDestroy();             // deletes the keys and values, each once
//
// Ownership: a dictionary owns its associations (it makes, copies and deletes them), never
// the keys and values; only clearAndDestroy and removeAndDestroy delete those. apply() and
// insert() see the associations themselves.
//
// Choices this library makes where the definition leaves room:
// - A null key is refused by insertKeyAndValue (nil answered, nothing stored): no search can
//   find it. Values may be null; a null value equals only a null value in operator<=.
// - insert() takes only associations of the dictionary's own kind (ZtCollectableAssociation,
//   or ZtCollectableIDAssociation for an identity dictionary); anything else is refused
//   with nil. A restore therefore accepts only such associations, and only ones that it
//   created itself (an association the input refers to twice stays with its first owner).
// - removeAndDestroy of an entry whose key and value are one object deletes it once.
// - copy() and newSpecies() answer the dictionary's own class.
//
// Restoring an identity dictionary needs a creator for ZtCollectableIDAssociation (0x805F),
// which the built-in class table does not have:
//
//     ztAddToFactory([]() -> ZtCollectable* { return new ZtCollectableIDAssociation; },
//                    ZT_ID_COLLECTABLE_ID_ASSOCIATION);
#pragma once

#include "zt/collections/hash_table.h"
#include "zt/frame/simple_collectables.h"
#include "zt/zt_export.h"

class ZT_API ZtHashDictionary : public ZtSet {
 public:
  /// An empty dictionary of `n` buckets (0 gives 2).
  explicit ZtHashDictionary(unsigned n = ZtCollection::DEFAULT_CAPACITY);
  /// Its own copies of `other`'s associations: the keys and values are shared.
  ZtHashDictionary(const ZtHashDictionary& other);
  /// Deletes this dictionary's associations, then copies `other`'s as the copy constructor.
  ZtHashDictionary& operator=(const ZtHashDictionary& other);
  /// Deletes the associations; keys and values are left alone.
  ~ZtHashDictionary() override;

  ZtClassID isA() const override;  // 0x8022
  ZtCollectable* newSpecies() const override;
  ZtCollectable* copy() const override;

  /// Deletes every association; keys and values are left alone.
  void clear() override;
  /// Deletes every distinct key and value once, then the associations.
  void clearAndDestroy() override;
  /// The stored key matching `key`; nil when there is none.
  ZtCollectable* find(const ZtCollectable* key) const override;
  /// Stores an association of this dictionary's kind (see the header); answers it, the
  /// association already holding an equal key, or nil when `item` is refused.
  ZtCollectable* insert(ZtCollectable* item) override;
  unsigned occurrencesOf(const ZtCollectable* key) const override;
  /// Takes out and deletes the association of `key`; answers the stored key, nil if none.
  ZtCollectable* remove(const ZtCollectable* key) override;
  /// Takes out the association of `key` and deletes its value, its key and itself.
  void removeAndDestroy(const ZtCollectable* key) override;
  /// Reads the count and that many associations (see the header for what is accepted).
  void restoreGuts(ZtFile& f) override;
  void restoreGuts(Ztvistream& s) override;

  /// The association holding a key matching `key`; nil when there is none.
  virtual ZtCollectableAssociation* findAssociation(const ZtCollectable* key) const;
  /// A new association of this dictionary's kind, owned by the caller.
  virtual ZtCollectableAssociation* newAssociation(ZtCollectable* key, ZtCollectable* value) const;
  /// Takes the association of `key` out (the count falls) and answers it, now the caller's.
  virtual ZtCollectableAssociation* removeAssociation(const ZtCollectable* key);

  /// Enters key -> value; answers `key`. When a matching key is present (or `key` is null)
  /// nothing changes and nil is answered.
  ZtCollectable* insertKeyAndValue(ZtCollectable* key, ZtCollectable* value);
  /// The value stored for `key`; nil when the key is absent.
  ZtCollectable* findValue(const ZtCollectable* key) const;
  /// Stores `newValue` for an existing key and answers the previous value; nil (and no
  /// change) when the key is absent.
  ZtCollectable* findValue(const ZtCollectable* key, ZtCollectable* newValue) const;
  /// The stored key, with `value` set to its value; nil and nil when absent.
  ZtCollectable* findKeyAndValue(const ZtCollectable* key, ZtCollectable*& value) const;
  /// Takes the entry out; answers the stored key with `value` set; nil and nil when absent.
  ZtCollectable* removeKeyAndValue(const ZtCollectable* key, ZtCollectable*& value);
  using KeyValueFun = void (*)(ZtCollectable* key, ZtCollectable* value, void* data);
  /// fn(key, value, data) for every entry, in the table's order.
  void applyToKeyAndValue(KeyValueFun fn, void* data);
  /// A new dictionary of this class (owned by the caller) holding copies of the associations
  /// for which testFun(association, data) is non-zero; keys and values are shared.
  ZtHashDictionary* select(TestFun testFun, void* data) const;

  /// True when every key of this dictionary is in `other` with a value that this value
  /// isEqual (no more entries here than there).
  bool operator<=(const ZtHashDictionary& other) const;

 protected:
  /// Replaces every association by its copy; the replaced ones are left to their owner.
  void copyAssociations();
  /// Whether `item` is an association this dictionary may hold.
  bool acceptsItem(const ZtCollectable* item) const;
  /// Stores `a` (already accepted) unless a matching key is present; answers as ZtSet::insert.
  ZtCollectable* insertAssociation(ZtCollectableAssociation* a) { return ZtSet::insert(a); }

 private:
  template <class Medium>
  void restoreEntries(Medium& m, unsigned count);
};

/// A dictionary whose keys are matched by identity: an equal but distinct key is another key.
class ZT_API ZtIdentityDictionary : public ZtHashDictionary {
 public:
  explicit ZtIdentityDictionary(unsigned n = ZtCollection::DEFAULT_CAPACITY);
  ZtIdentityDictionary(const ZtIdentityDictionary& other) = default;
  ZtIdentityDictionary& operator=(const ZtIdentityDictionary& other) = default;

  ZtClassID isA() const override;  // 0x8024
  ZtCollectable* newSpecies() const override;
  ZtCollectable* copy() const override;

  ZtCollectableAssociation* findAssociation(const ZtCollectable* key) const override;
  ZtCollectableAssociation* newAssociation(ZtCollectable* key, ZtCollectable* value) const override;
  ZtCollectableAssociation* removeAssociation(const ZtCollectable* key) override;
};

/// Walks a dictionary, handing out keys; value() is the current entry's value. Reads the
/// dictionary live: inserting while walking is not supported, removing through the iterator
/// is.
class ZT_API ZtHashDictionaryIterator : public ZtHashTableIterator {
 public:
  explicit ZtHashDictionaryIterator(ZtHashDictionary& d) : ZtHashTableIterator(d) {}

  /// The next entry whose key matches `key`; answers its stored key, nil at the end.
  ZtCollectable* findNext(const ZtCollectable* key) override;
  /// The current entry's key; nil when there is none.
  ZtCollectable* key() const override;
  /// Advances to the next entry and answers its key; nil at the end.
  ZtCollectable* operator()() override;

  /// The current entry's value; nil when there is none.
  ZtCollectable* value() const;
  /// Stores `newValue` in the current entry and answers the previous value; nil if none.
  ZtCollectable* value(ZtCollectable* newValue) const;
  /// Takes the current entry out and deletes its association; answers its key, nil if none.
  ZtCollectable* remove();
  /// Takes out the next entry matching `key`, deleting its association; answers its key.
  ZtCollectable* removeNext(const ZtCollectable* key);

 private:
  ZtCollectableAssociation* current() const;
};
