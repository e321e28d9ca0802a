// Dictionaries: maps from key objects to value objects. ZtHashDictionary finds keys by value
// (their hash() and isEqual()); ZtIdentityDictionary finds only the very same key object (its
// address). ZtHashDictionaryIterator walks either and hands out keys, with access to the
// value of the current entry.
//
//     ZtHashDictionary prices;                         // 64 buckets
//     prices.insertKeyAndValue(new ZtCollectableString("tea"), new ZtCollectableInt(3));
//     ZtCollectableString probe("tea");
//     ZtCollectable* v = prices.findValue(&probe);     // the ZtCollectableInt 3
//     prices.clearAndDestroy();                        // deletes keys and values, each once
//
// A dictionary is a ZtSet whose items are associations (ZtCollectableAssociation, or
// ZtCollectableIDAssociation for the identity dictionary), one per key. The collection
// operations take and answer keys: find(k) answers the stored key, remove(k) the stored key
// after the entry is gone. apply() and insert() work with the associations themselves.
//
// Ownership. The dictionary owns its associations: it makes them, copies them and deletes
// them (remove, clear and destruction delete them). It never owns keys or values; only
// clearAndDestroy() and removeAndDestroy() delete those, each distinct object once. A copy,
// an assignment or select() gives the new dictionary associations of its own that share the
// keys and values.
//
// Choices this library makes where the rules leave room:
//  - insert() accepts only associations of the dictionary's kind with a key: anything else,
//    and an association without a key, is refused (nil answered, nothing stored), so the
//    dictionary never deletes an object that is not its own association. insertKeyAndValue
//    with a null key is refused the same way; a null value is allowed.
//  - removeAndDestroy() of an entry whose key and value are the same object deletes it once.
//  - operator<= treats a null value as equal only to a null value.
//  - select() gives the new dictionary copies of the selected associations, also when it is
//    reached through a ZtCollection reference, so each dictionary owns only its own.
//
// Restoring. The stored form is the collection's: the count, then each association as an
// object of the graph (its key, then its value). A dictionary read back accepts only
// associations of its kind: any other object read in its place is not stored, MAIN_ID
// (warning, the dictionary's class id) is reported, and the stream or file fails there. An
// association that the graph also holds elsewhere comes back shared as it was saved, but one
// association claimed by two dictionaries is refused (MAIN_STREAM, and the input fails), so
// no association is ever owned twice.
//
// The identity dictionary keeps ZtCollectableIDAssociation items (class 0x805F). The library's
// built-in class table does not create them, but the restore makes them itself when the
// client registered no creator for 0x805F, so a saved identity dictionary reads back as it is.
// Keys compared by address are new objects after a restore, so such a dictionary is useful
// read back mainly for walking it.
#pragma once

#include "zt/collections/hash_table.h"
#include "zt/frame/simple_collectables.h"
#include "zt/zt_export.h"

class ZT_API ZtHashDictionary : public ZtSet {
 public:
  /// Function applied to each entry by applyToKeyAndValue.
  using KeyValueFun = void (*)(ZtCollectable* key, ZtCollectable* value, void* data);

  /// An empty dictionary of `n` buckets (0 gives 2).
  explicit ZtHashDictionary(unsigned n = ZtCollection::DEFAULT_CAPACITY);
  /// The same entries with associations of its own; keys and values are shared.
  ZtHashDictionary(const ZtHashDictionary& other);
  /// Deletes this dictionary's associations, then takes copies of `other`'s (keys and values
  /// shared). Assignment to itself does nothing.
  ZtHashDictionary& operator=(const ZtHashDictionary& other);
  /// Deletes the associations; keys and values are left alone.
  ~ZtHashDictionary() override;

  /// 0x8022.
  ZtClassID isA() const override;
  /// A new empty dictionary of 64 buckets, owned by the caller.
  ZtCollectable* newSpecies() const override;
  /// A new dictionary built by copy construction, owned by the caller.
  ZtCollectable* copy() const override;
  /// Restores the stored entries (see above); anything but an association of this
  /// dictionary's kind fails the stream with MAIN_ID.
  void restoreGuts(ZtFile& f) override;
  void restoreGuts(Ztvistream& s) override;

  /// Deletes every association, then empties the table; keys and values are left alone.
  void clear() override;
  /// Deletes every distinct key and value once, then the associations. A dictionary that is
  /// its own key or value is emptied, not deleted.
  void clearAndDestroy() override;
  /// The stored key matching `key`; nil when none.
  ZtCollectable* find(const ZtCollectable* key) const override;
  /// Adds an association (see above); answers it, or the association already stored under an
  /// equal key (`item` is then not stored and stays the caller's), or nil when refused.
  ZtCollectable* insert(ZtCollectable* item) override;
  /// 1 when `key` is present, else 0.
  unsigned occurrencesOf(const ZtCollectable* key) const override;
  /// Takes the entry of `key` out, deletes its association and answers the stored key; nil
  /// when absent. Key and value stay alive.
  ZtCollectable* remove(const ZtCollectable* key) override;
  /// Takes the entry of `key` out and deletes its value, its key and its association.
  void removeAndDestroy(const ZtCollectable* key) override;
  /// Rehashes as a set does (every association through insert()). An association refused
  /// there, because its key has come to equal another's (after a change of the case
  /// setting), is deleted, as the dictionary owns it; its key and value stay alive.
  void resize(unsigned n) override;

  /// The stored association for `key`; nil when none.
  virtual ZtCollectableAssociation* findAssociation(const ZtCollectable* key) const;
  /// A new association of this dictionary's kind, owned by the caller.
  virtual ZtCollectableAssociation* newAssociation(ZtCollectable* key, ZtCollectable* value) const;
  /// Takes the association for `key` out of the table and answers it (now the caller's); nil
  /// when none.
  virtual ZtCollectableAssociation* removeAssociation(const ZtCollectable* key);

  /// Enters `key` with `value` and answers `key`. When an equal key is already present (or
  /// `key` is null) nothing changes, the old value included, and nil is answered.
  ZtCollectable* insertKeyAndValue(ZtCollectable* key, ZtCollectable* value);
  /// The value stored for `key`; nil when absent.
  ZtCollectable* findValue(const ZtCollectable* key) const;
  /// Stores `newValue` for a present `key` and answers the previous value; nil, and no change,
  /// when absent.
  ZtCollectable* findValue(const ZtCollectable* key, ZtCollectable* newValue) const;
  /// The stored key, with `value` set to its value; nil and a nil `value` when absent.
  ZtCollectable* findKeyAndValue(const ZtCollectable* key, ZtCollectable*& value) const;
  /// Takes the entry out and deletes its association; answers the stored key with `value` set
  /// to its value; nil and a nil `value` when absent.
  ZtCollectable* removeKeyAndValue(const ZtCollectable* key, ZtCollectable*& value);
  /// fn(key, value, data) for every entry, in iteration order.
  void applyToKeyAndValue(KeyValueFun fn, void* data);
  /// A new dictionary of this class (from newSpecies(), owned by the caller) holding copies of
  /// the associations for which testFun(association, data) is non-zero. Keys and values are
  /// shared; this dictionary is unchanged. Null when newSpecies() makes no dictionary.
  ZtHashDictionary* select(TestFun testFun, void* data) const;

  // Range-for over a dictionary hands out its keys, as its iterator does; zt::entries(d) and
  // zt::keys(d) (zt/collections/views.h) give key/value pairs or keys by name. Through a
  // ZtCollection reference the items are the associations, as apply() sees them.
  /// An iterator at the first key of a snapshot of the keys.
  zt::ItemIterator begin() const { return zt::ItemIterator(zt::detail::snapshotKeys(*this)); }
  zt::ItemIterator end() const noexcept { return {}; }

  /// True when every key of this dictionary is present in `other` with a value that this
  /// value's isEqual accepts (and this dictionary has no more entries than `other`).
  bool operator<=(const ZtHashDictionary& other) const;

 protected:
  /// Replaces every association by its copy(); the ones replaced are left to their owner.
  void copyAssociations();
  // Tells the frame, once, how a selection gets its own copies and how the associations are
  // let go of without being deleted (the frame's registry of owning collections).
  static void registerAsItemOwner() noexcept;
  /// Whether `a` is of the kind of association this dictionary keeps.
  virtual bool isOwnKind(const ZtCollectableAssociation* a) const;

 private:
  template <class Medium>
  void restoreEntries(Medium& m);
};

/// A dictionary whose keys are compared by identity: only the very same key object matches,
/// so two equal but distinct keys are two entries.
class ZT_API ZtIdentityDictionary : public ZtHashDictionary {
 public:
  /// An empty dictionary of `n` buckets (0 gives 2).
  explicit ZtIdentityDictionary(unsigned n = ZtCollection::DEFAULT_CAPACITY);
  ZtIdentityDictionary(const ZtIdentityDictionary&) = default;
  ZtIdentityDictionary& operator=(const ZtIdentityDictionary&) = default;

  /// 0x8024.
  ZtClassID isA() const override;
  /// A new empty identity dictionary of 64 buckets, owned by the caller.
  ZtCollectable* newSpecies() const override;
  ZtCollectable* copy() const override;

  ZtCollectableAssociation* findAssociation(const ZtCollectable* key) const override;
  /// A new ZtCollectableIDAssociation, owned by the caller.
  ZtCollectableAssociation* newAssociation(ZtCollectable* key, ZtCollectable* value) const override;
  ZtCollectableAssociation* removeAssociation(const ZtCollectable* key) override;

 protected:
  bool isOwnKind(const ZtCollectableAssociation* a) const override;
};

/// Walks a dictionary and hands out its keys; value() reaches the current entry's value.
/// Removing through the iterator is supported; inserting meanwhile is not.
class ZT_API ZtHashDictionaryIterator : public ZtHashTableIterator {
 public:
  /// Starts before the first entry.
  explicit ZtHashDictionaryIterator(ZtHashDictionary& d);

  /// Advances to the next entry whose key matches `key` and answers the stored key; nil when
  /// none is left.
  ZtCollectable* findNext(const ZtCollectable* key) override;
  /// The current entry's key; nil when there is none.
  ZtCollectable* key() const override;
  /// Advances to the next entry and answers its key; nil at the end.
  ZtCollectable* operator()() override;
  void reset() override;

  /// The current entry's value; nil when there is none.
  ZtCollectable* value() const;
  /// Stores `newValue` in the current entry and answers the previous value; nil when there is
  /// no current entry.
  ZtCollectable* value(ZtCollectable* newValue) const;
  /// Takes the current entry out, deletes its association and answers its key; nil when there
  /// is none.
  ZtCollectable* remove();
  /// Takes out the next entry matching `key`, deletes its association and answers its key;
  /// nil when none is left.
  ZtCollectable* removeNext(const ZtCollectable* key);

 private:
  ZtCollectableAssociation* current() const;
};
