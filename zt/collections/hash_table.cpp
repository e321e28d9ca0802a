#include "zt/collections/hash_table.h"

#include <bit>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "zt/frame/simple_collectables_lookup.h"

// ---------------------------------------------------------------------------------------------
// The lookup index of a table: one entry per stored link, kept densely in one array (entries
// 0 .. used-1, the array doubling as it fills), and an open-addressed array of 8-byte words,
// probed linearly, each naming an entry by its number together with 32 bits of its key's
// hash, from which the word's place is worked out again, so growing the words reads the
// words only. Beside the words a byte tag each (seven more of those bits) lets a search pass
// over eight words at a time, and a miss read tags only, as a rule. An entry's key is the
// item's strong hash with its kind in the two low bits; items without a strong hash get an
// entry too (keyed by their address, kind 0), so that every link's kind is remembered and
// taking it out never depends on the item's current value. Words of one key lie on one
// probe run in the order their links were appended (linear probing puts a new word behind
// every word of its key, backward-shift deletion and growth keep the order of a run), and a
// table only ever appends to a bucket, so the entries of one key and bucket are met in
// bucket order. Taking an entry out moves the last entry into its place and renames it in
// its word; words keep their places. Each entry also records the link before its own in the
// bucket's ring, so a link is taken out without walking the bucket. The first link's
// predecessor is always the bucket's last link (`tail`), so for the first link the recorded
// one is not kept up to date: an append changes it, and it is read from the bucket instead
// (HashIndex::predOf). So an append touches no other entry.

namespace zt::detail {

// An entry of the index: first what a search reads (key, item, bucket, class), then the
// link it stands for and the link before that one in its bucket's ring (for a bucket's first
// link see HashIndex::predOf).
struct HashSlot {
  std::uint64_t key;
  const ZtCollectable* item;
  std::uint32_t bucket;
  LookupClass cls;  // of the item, for an item of kind value; else other
  ZtSlink* link;
  ZtSlink* pred;
};

class HashIndex {
 public:
  using Slot = HashSlot;
  static constexpr unsigned kindNone = 0, kindValue = 1, kindIdentity = 2, kindAddress = 3;

  explicit HashIndex(bool byAddress) noexcept : byAddress_(byAddress) {}

  bool byAddress() const noexcept { return byAddress_; }

  /// The slot key of `item`, and its kind.
  std::uint64_t keyOf(const ZtCollectable* item, unsigned& kind) const {
    LookupClass cls = LookupClass::other;
    return keyOf(item, kind, cls);
  }

  /// The slot key of `item`, its kind and (for kind value) its lookup class.
  std::uint64_t keyOf(const ZtCollectable* item, unsigned& kind, LookupClass& cls) const {
    std::uint64_t h = 0;
    cls = LookupClass::other;
    if (byAddress_) {
      kind = kindAddress;
      h = mixHash(reinterpret_cast<std::uintptr_t>(item));
    } else if ((cls = lookupClassOf(item)) != LookupClass::other) {
      // The commonest items, hashed here as zt::strongHashOf hashes them: a string or an int
      // by its value, an association by its key's.
      const ZtCollectable* subject =
          isAssociation(cls) ? static_cast<const ZtCollectableAssociation*>(item)->key() : item;
      kind = kindValue;
      if (subjectClass(cls) == LookupClass::integer) {
        h = intStrongHash(static_cast<const ZtCollectableInt*>(subject)->value());
      } else {
        const ZtCString& v = static_cast<const ZtCollectableString*>(subject)->value();
        h = foldedStringHash(v.data(), v.length());
      }
    } else {
      switch (zt::strongHashOf(item, h)) {
        case ZtHashKind::value: kind = kindValue; break;
        case ZtHashKind::identity: kind = kindIdentity; break;
        default:
          kind = kindNone;
          h = mixHash(reinterpret_cast<std::uintptr_t>(item));
          break;
      }
    }
    return (h & ~std::uint64_t{3}) | kind;
  }

  /// Room for one more entry, for `item` in a table of `bucketCount` buckets: everything add()
  /// needs is allocated here, so this may throw (nothing observable is changed then) and
  /// add() does not.
  void reserveOne(unsigned kind, unsigned bucketCount) {
    if (notValue_.empty() && kind != kindValue && kind != kindAddress)
      notValue_.assign(bucketCount, 0);  // the first item without a value hash
    if (used_ == capacity_) growEntries(used_ + 1);
    if ((used_ + 1) * 10 <= size_ * 7) return;
    grow(size_ == 0 ? 16 : size_ * 2);
  }

  /// Room for `n` entries in all without growing again.
  void reserveFor(std::size_t n) {
    if (n > kMaxEntries) throw std::bad_alloc();
    std::size_t size = size_ == 0 ? 16 : size_;
    while (n * 10 > size * 7) size *= 2;
    if (size > size_) grow(size);
    if (capacity_ < n) growEntries(n);
  }

  /// Records `link`, holding `item` of slot key `key`, just put into bucket `b` after `pred`
  /// (room reserved).
  void add(std::uint64_t key, LookupClass cls, const ZtCollectable* item, ZtSlink* link, ZtSlink* pred,
           unsigned b) noexcept {
    Slot& s = at(used_);
    s.key = key;
    s.item = item;
    s.bucket = b;
    s.cls = cls;
    s.link = link;
    s.pred = pred;
    place(wordOf(key, used_));
    ++used_;
    count(static_cast<unsigned>(key & 3), b, +1);
  }

  /// The entry of `link`, whose item is `item` (of slot key `*known`, when given); nil when
  /// the index has none.
  Slot* slotOf(const ZtSlink* link, const ZtCollectable* item, const std::uint64_t* known = nullptr) {
    if (used_ == 0) return nullptr;
    unsigned kind = kindNone;
    const std::uint64_t key = known != nullptr ? *known : keyOf(item, kind);
    const std::uint32_t c = checkOf(key);
    for (std::size_t i = home(c); words_[i] != 0; i = (i + 1) & mask_) {
      if (static_cast<std::uint32_t>(words_[i] >> 32) != c) continue;
      Slot& s = at(entryOf(words_[i]));
      if (s.link == link) return &s;
    }
    // The item's value changed while it was held: look at every entry.
    for (std::size_t e = 0; e < used_; ++e)
      if (at(e).link == link) return &at(e);
    return nullptr;
  }

  /// The link entry `s` stands for.
  static ZtSlink* linkOf(const Slot* s) noexcept { return s->link; }
  /// The link before entry `s`'s link in its bucket `bucket`.
  static ZtSlink* predOf(const Slot* s, const ZtSlist* bucket) noexcept {
    return bucket->tail->next == s->link ? bucket->tail : s->pred;
  }
  /// Records that the link before entry `s`'s is now `pred`.
  static void setPred(Slot* s, ZtSlink* pred) noexcept { s->pred = pred; }

  /// Forgets the entry `s` of bucket `b` (from slotOf or scan); entries met before are
  /// still valid, except the last one, which may have moved into `s`'s place.
  void forget(Slot* s, unsigned b) noexcept {
    count(static_cast<unsigned>(s->key & 3), b, -1);
    std::size_t e = 0;  // the number of s
    erase(wordPlace(s->key, [this, s, &e](std::size_t k) { return &at(e = k) == s; }));
    const std::size_t last = --used_;
    if (e == last) return;
    // The last entry takes the place of the one gone, and its word is renamed.
    const std::size_t hole = wordPlace(at(last).key, [last](std::size_t k) { return k == last; });
    *s = at(last);
    setWord(hole, wordOf(s->key, e));
  }

  /// Whether a search for an object of strong-hash kind `kind` may trust the index in bucket
  /// `b`: every item there must be of that kind.
  bool serves(unsigned kind, unsigned b) const noexcept {
    if (kind == kindValue) return notValue_.empty() || notValue_[b] == 0;
    if (kind == kindIdentity) return notIdentity_ == 0;
    return kind == kindAddress && byAddress_;
  }

  /// The entries of bucket `b` whose key is `key`, in bucket order, passed to `fn` until it
  /// answers true; the entry it stopped at, or nil. A word whose 32 hash bits differ from the
  /// key's is passed over without reading its entry, so a miss reads words only, as a rule.
  template <class Fn>
  Slot* scan(std::uint64_t key, unsigned b, Fn fn) {
    if (size_ == 0) return nullptr;
    constexpr std::uint64_t ones = 0x0101010101010101ull, highs = 0x8080808080808080ull;
    const std::uint32_t c = checkOf(key);
    const std::uint64_t pattern = ones * tagOf(c);
    std::size_t i = home(c);
    // A hit's word is most often at or just after its home: its fetch starts beside the tags'.
    __builtin_prefetch(words_.get() + i);
    for (;; i = (i + kGroup) & mask_) {
      std::uint64_t w;
      std::memcpy(&w, tags_.get() + i, kGroup);
      if constexpr (std::endian::native == std::endian::big) w = __builtin_bswap64(w);
      // The lowest flagged byte of each is exact: the first free tag (used tags have their
      // top bit set) and the first equal one; a later flag may be false, and a candidate is
      // checked by its word and key anyway.
      const std::uint64_t free = (w - ones) & ~w & highs;
      const std::uint64_t x = w ^ pattern;
      std::uint64_t match = (x - ones) & ~x & highs;
      if (free != 0) match &= (free & (~free + 1)) - 1;
      while (match != 0) {
        const std::uint64_t word = words_[(i + static_cast<unsigned>(std::countr_zero(match)) / 8) & mask_];
        match &= match - 1;
        if (static_cast<std::uint32_t>(word >> 32) != c) continue;
        Slot& s = at(entryOf(word));
        if (s.key == key && s.bucket == b && fn(s)) return &s;
      }
      if (free != 0) return nullptr;
    }
  }

 private:
  // Words hold an entry number plus one in 32 bits, and there are at most 2^32 of them.
  static constexpr std::size_t kMaxEntries = std::size_t{0xFFFFFFFEu};

  // The 32 hash bits of a key that its word keeps; a word's place is their top bits.
  static std::uint32_t checkOf(std::uint64_t key) noexcept {
    return static_cast<std::uint32_t>((key * 0x9E3779B97F4A7C15ull) >> 32);
  }
  static std::uint64_t wordOf(std::uint64_t key, std::size_t entry) noexcept {
    return (std::uint64_t{checkOf(key)} << 32) | static_cast<std::uint32_t>(entry + 1);
  }
  static std::size_t entryOf(std::uint64_t word) noexcept { return static_cast<std::uint32_t>(word) - 1u; }
  std::size_t home(std::uint32_t check) const noexcept { return static_cast<std::size_t>(check >> shift_); }
  // A word's tag: seven of its hash bits apart from those its place comes from, and a top bit
  // that tells a used word from a free one (tag 0). Tags are read in groups of kGroup; the
  // first ones are repeated after the last, so that a group may start anywhere.
  static std::uint8_t tagOf(std::uint32_t check) noexcept { return static_cast<std::uint8_t>(0x80u | (check & 0x7Fu)); }
  static constexpr std::size_t kGroup = 8;
  void setWord(std::size_t i, std::uint64_t word) noexcept {
    words_[i] = word;
    const std::uint8_t t = word == 0 ? 0 : tagOf(static_cast<std::uint32_t>(word >> 32));
    tags_[i] = t;
    if (i < kGroup) tags_[size_ + i] = t;
  }

  Slot& at(std::size_t e) const noexcept { return entries_[e]; }
  // Room for `n` entries or more (at least twice the present room), the used ones moved
  // over; no entry is held by anyone while this runs.
  void growEntries(std::size_t n) {
    if (n > kMaxEntries) throw std::bad_alloc();
    std::size_t size = capacity_ == 0 ? 16 : capacity_ * 2;
    while (size < n) size *= 2;
    if (size > kMaxEntries) size = kMaxEntries;
    std::unique_ptr<Slot[]> more(new Slot[size]);  // left unset: an entry is written when it is used
    if (used_ != 0) std::memcpy(static_cast<void*>(more.get()), entries_.get(), used_ * sizeof(Slot));
    entries_.swap(more);
    capacity_ = size;
  }

  // The place of the word, on `key`'s probe run, whose entry `is` answers true for.
  template <class Is>
  std::size_t wordPlace(std::uint64_t key, Is is) const noexcept {
    const std::uint32_t c = checkOf(key);
    std::size_t i = home(c);
    while (!(static_cast<std::uint32_t>(words_[i] >> 32) == c && is(entryOf(words_[i])))) i = (i + 1) & mask_;
    return i;
  }
  void place(std::uint64_t word) noexcept {
    std::size_t i = home(static_cast<std::uint32_t>(word >> 32));
    while (words_[i] != 0) i = (i + 1) & mask_;
    setWord(i, word);
  }
  // Backward-shift deletion: later words of the probe run move up, so no tombstones are left.
  void erase(std::size_t i) noexcept {
    std::size_t j = i;
    for (;;) {
      j = (j + 1) & mask_;
      if (words_[j] == 0) break;
      const std::size_t h = home(static_cast<std::uint32_t>(words_[j] >> 32));
      // Word j stays where it is when its home lies cyclically in (i, j].
      const bool stays = i <= j ? (i < h && h <= j) : (i < h || h <= j);
      if (stays) continue;
      setWord(i, words_[j]);
      i = j;
    }
    setWord(i, 0);
  }
  // Words are moved run by run, each run front to back (starting after a free word, so no run
  // is cut in two), so words of one key keep their order. The entries stay where they are.
  void grow(std::size_t size) {
    if (size > (std::size_t{1} << 32)) throw std::bad_alloc();
    std::unique_ptr<std::uint64_t[]> old(new std::uint64_t[size]());  // allocated before anything changes
    std::unique_ptr<std::uint8_t[]> oldTags(new std::uint8_t[size + kGroup]());
    old.swap(words_);
    oldTags.swap(tags_);
    const std::size_t n = size_;
    size_ = size;
    shift_ = 32;
    for (std::size_t s = size; s > 1; s >>= 1) --shift_;
    mask_ = size - 1;
    std::size_t start = 0;
    while (start < n && old[start] != 0) ++start;
    for (std::size_t k = 1; k <= n; ++k) {
      const std::size_t i = (start + k) & (n - 1);  // n is a power of two
      if (old[i] != 0) place(old[i]);
    }
  }
  void count(unsigned kind, unsigned b, int delta) noexcept {
    if (kind != kindIdentity) notIdentity_ += static_cast<std::size_t>(delta);
    if (kind == kindValue || kind == kindAddress) return;
    if (b < notValue_.size()) notValue_[b] += static_cast<std::uint32_t>(delta);
  }

  bool byAddress_;
  std::unique_ptr<Slot[]> entries_;  // used_ of them in use
  std::size_t capacity_ = 0;         // room in entries_
  std::unique_ptr<std::uint64_t[]> words_;   // size_ of them, a power of two, or none; 0 where free
  std::unique_ptr<std::uint8_t[]> tags_;     // one per word (0 where free), then the first kGroup again
  std::size_t size_ = 0;
  std::size_t used_ = 0;   // entries in use, and words
  std::size_t mask_ = 0;   // size_ - 1
  unsigned shift_ = 32;    // a word's place is its hash bits shifted right by this
  std::vector<std::uint32_t> notValue_;  // per bucket: items of another kind than value
  std::size_t notIdentity_ = 0;          // items of another kind than identity
};


/// What a search knows of the object it looks for, worked out once per operation: its
/// hash() and, for an object of a class lookupHashes knows, its index key and the value it
/// compares.
struct HashProbe {
  explicit HashProbe(const ZtCollectable* object) : x(object) {
    if (lookupHashes(x, known) == LookupClass::other) {
      known.hash = x->hash();
    } else {
      key = (known.strong & ~std::uint64_t{3}) | HashIndex::kindValue;
    }
  }
  bool keyed() const noexcept { return known.cls != LookupClass::other; }
  unsigned hash() const noexcept { return known.hash; }

  /// Whether slot `s`'s item isEqual x: decided here when both are of classes this knows,
  /// else by asking the item.
  bool matches(const HashIndex::Slot& s) const {
    const ZtCollectable* item = s.item;
    if (s.cls != LookupClass::other && keyed()) {
      if (!isAssociation(s.cls)) {
        // A string or int is equal only to an object of exactly its class and value.
        if (s.cls != known.cls) return false;
        return subjectsEqual(s.cls, item, x, known.foldCase);
      }
      // An association is equal to what its key is equal to: x's equality, asked of the key
      // (and, when x is an association too, the key's equality asked of x's key).
      const ZtCollectable* key = static_cast<const ZtCollectableAssociation*>(item)->key();
      const LookupClass subject = subjectClass(s.cls);
      if (key != nullptr && lookupClassOf(key) == subject && chainRoom()) {
        if (subjectClass(known.cls) != subject) return false;
        return subjectsEqual(subject, key, known.subject, known.foldCase);
      }
    }
    return item->isEqual(x);
  }

  const ZtCollectable* x;
  LookupHashes known;
  std::uint64_t key = 0;  // the index key when keyed()

 private:
  // Whether an association's isEqual would still ask its key (and x's, when x is one).
  bool chainRoom() const noexcept {
    if (room < 0) room = keyChainRoom(isAssociation(known.cls) ? 2 : 1) ? 1 : 0;
    return room != 0;
  }
  mutable signed char room = -1;
};

}  // namespace zt::detail

namespace zt::detail {

// Where a table's bucket lists live: made in place in blocks (each twice the last, up to 256
// lists), and freed all together when the table lets go of its buckets. A table never frees a
// bucket alone, so nothing is lost to this, and a bucket costs no allocation of its own.
class BucketStore {
 public:
  ZtSlistCollectables* make() {
    if (used_ == capacity_) {
      const std::size_t size = capacity_ == 0 ? 4 : capacity_ < 256 ? capacity_ * 2 : 256;
      blocks_.reserve(blocks_.size() + 1);
      blocks_.emplace_back(new Cell[size]);
      capacity_ = size;
      used_ = 0;
    }
    return new (blocks_.back()[used_++].bytes) ZtSlistCollectables;
  }
  /// Ends bucket `b`, made here.
  static void end(ZtSlistCollectables* b) noexcept { b->ZtSlistCollectables::~ZtSlistCollectables(); }

 private:
  struct Cell {
    alignas(ZtSlistCollectables) unsigned char bytes[sizeof(ZtSlistCollectables)];
  };
  std::vector<std::unique_ptr<Cell[]>> blocks_;
  std::size_t used_ = 0;      // lists made in the last block
  std::size_t capacity_ = 0;  // the last block's size
};

}  // namespace zt::detail

using zt::detail::BucketStore;
using zt::detail::HashIndex;
using zt::detail::HashProbe;
using zt::detail::LookupClass;

namespace {

// The key under which a search for `x` can use `index` in bucket `b`; false when the bucket
// must be walked instead.
bool searchKey(const HashIndex* index, const ZtCollectable* x, unsigned b, std::uint64_t& key) {
  if (index == nullptr || index->byAddress()) return false;
  unsigned kind = HashIndex::kindNone;
  key = index->keyOf(x, kind);
  return kind != HashIndex::kindNone && index->serves(kind, b);
}

void appendTo(ZtCollectable* item, void* list) { static_cast<ZtSlistCollectables*>(list)->append(item); }

// The void* must have been made from a ZtCollection*, since the cast back cannot adjust an
// address; callers therefore convert to ZtCollection* before they pass it. The virtual insert()
// applies the target's own rule for duplicates.
void insertInto(ZtCollectable* item, void* collection) { static_cast<ZtCollection*>(collection)->insert(item); }

// Up to this many items a table's buckets and links are likely in cache, and a short bucket
// is read faster than the index; beyond it a search goes to the index without touching them.
constexpr unsigned kDirectReadItems = 1u << 15;

// A link found in a bucket, with the link before it.
struct Found {
  ZtSlink* link = nullptr;
  ZtSlink* pred = nullptr;
};

// The first link of a bucket whose item isEqual x, as the bucket's own search finds it (the
// walk ends at a nil item; `pastNil` walks on, as the list's removal does).
Found walkFind(const ZtSlistCollectables* bucket, const ZtCollectable* x, bool pastNil) {
  if (bucket->tail == nullptr) return {};
  ZtSlink* left = bucket->tail;
  do {
    ZtSlink* l = left->next;
    if (l->item == nullptr && !pastNil) return {};
    if (ztIsEqualFun(l->item, x) != 0) return {l, left};
    left = l;
  } while (left != bucket->tail);
  return {};
}

// The first link of a bucket holding x itself.
Found walkFindReference(const ZtSlistCollectables* bucket, const void* x) {
  if (bucket->tail == nullptr) return {};
  ZtSlink* left = bucket->tail;
  do {
    ZtSlink* l = left->next;
    if (l->item == x) return {l, left};
    left = l;
  } while (left != bucket->tail);
  return {};
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Bulk deletion, shared by every collection that does not delete its items some other way.
// The identity set remembers what has been deleted, so an object held several times goes once.
// A collection that holds itself is emptied, not deleted: it is still its caller's, and
// deleting it would free the storage being walked.

void ZtCollection::clearAndDestroy() {
  // One entry or none gives 0 here, which the table constructor turns into 2 buckets.
  ZtIdentitySet seen(entries() / 2);
  // Entering the collection itself beforehand makes it look already deleted, so ztDestroy passes
  // over it.
  seen.insert(this);
  ZtCollection* seenSet = &seen;
  apply(ztDestroy, seenSet);
  clear();
}

// ---------------------------------------------------------------------------------------------
// ZtHashTable

ZtHashTable::ZtHashTable(unsigned n) : buckets(n == 0 ? 2 : n, nullptr), itemCount(0) { setBucketFactor(); }

void ZtHashTable::setBucketFactor() noexcept {
  const unsigned n = buckets.length();
  bucketFactor_ = n == 0 ? 0 : ~std::uint64_t{0} / n + 1;
  bucketFactorFor_ = n;
}

ZtHashTable::ZtHashTable(const ZtHashTable& other)
    : ZtCollection(other), buckets(other.buckets.length(), nullptr), itemCount(other.itemCount),
      indexByAddress_(other.indexByAddress_) {
  setBucketFactor();
  copyBucketsFrom(other);
  reindex();
}

ZtHashTable& ZtHashTable::operator=(const ZtHashTable& other) {
  if (this == &other) return *this;
  clear();
  buckets.reshape(other.buckets.length());
  setBucketFactor();
  for (unsigned i = 0; i < buckets.length(); ++i) buckets[i] = nullptr;
  copyBucketsFrom(other);
  itemCount = other.itemCount;
  reindex();  // in this table's own way of indexing, which assignment does not change
  return *this;
}

void ZtHashTable::copyBucketsFrom(const ZtHashTable& other) {
  for (unsigned i = 0; i < other.buckets.length(); ++i) {
    ZtSlistCollectables* source = other.buckets[i];
    if (source == nullptr) continue;
    ZtSlistCollectables* bucket = newBucket();
    buckets[i] = bucket;
    source->apply(appendTo, bucket);
  }
}

ZtClassID ZtHashTable::isA() const { return ZT_ID_HASH_TABLE; }

ZtCollectable* ZtHashTable::newSpecies() const { return new ZtHashTable(ZtCollection::DEFAULT_CAPACITY); }

ZtCollectable* ZtHashTable::copy() const { return new ZtHashTable(*this); }

// A derived override of clear() can no longer be reached from here, so a class that owns more than
// the buckets has to release it in its own destructor.
ZtHashTable::~ZtHashTable() { ZtHashTable::clear(); }

bool ZtHashTable::isEqual(const ZtCollectable* c) const {
  if (c == this) return true;
  // The identifier must be the table's own, so a set with the same items is not equal to a table.
  if (c == nullptr || c->isA() != ZT_ID_HASH_TABLE) return false;
  // A class of a client's may answer the same identifier without being a table.
  auto* other = dynamic_cast<const ZtHashTable*>(c);
  return other != nullptr && *this == *other;
}

void ZtHashTable::apply(ApplyFun fn, void* data) {
  if (fn == nullptr) return;
  for (unsigned i = 0; i < buckets.length(); ++i) {
    if (ZtSlistCollectables* bucket = buckets[i]) bucket->apply(fn, data);
  }
}

ZtSlistCollectables* ZtHashTable::newBucket() {
  if (store_ == nullptr) store_ = new BucketStore;
  return store_->make();
}

void ZtHashTable::clear() {
  for (unsigned i = 0; i < buckets.length(); ++i) {
    if (buckets[i] != nullptr) BucketStore::end(buckets[i]);
    buckets[i] = nullptr;
  }
  delete store_;
  store_ = nullptr;
  itemCount = 0;
  delete index_;
  index_ = nullptr;
}

unsigned ZtHashTable::entries() const { return itemCount; }

bool ZtHashTable::locate(const ZtCollectable* x, unsigned b, bool byAddress, ZtSlink*& link, ZtSlink*& pred,
                         bool pastNil, std::uint64_t* usedKey) const {
  const ZtSlistCollectables* bucket = buckets[b];
  HashIndex::Slot* s = nullptr;
  if (byAddress) {
    if (bucket == nullptr || bucket->tail == nullptr) return false;
    // A bucket of one or two links is read directly: cheaper than the index, same answer.
    const bool shortBucket = bucket->tail->next == bucket->tail || bucket->tail->next->next == bucket->tail;
    if (shortBucket || index_ == nullptr || !index_->byAddress()) {
      const Found f = walkFindReference(bucket, x);
      link = f.link;
      pred = f.pred;
      return f.link != nullptr;
    }
    unsigned kind = 0;
    const std::uint64_t key = index_->keyOf(x, kind);
    s = index_->scan(key, b, [x](const HashIndex::Slot& slot) { return slot.item == x; });
    if (usedKey != nullptr) *usedKey = key;
  } else {
    // In a small table a bucket of one or two links is read directly, as above. In a large
    // one a search the index serves goes to it straight away: the index holds every link of
    // the bucket, so the bucket and its links (far apart in memory by then) are not read.
    std::uint64_t key = 0;
    const bool small = itemCount <= kDirectReadItems;
    if (small && (bucket == nullptr || bucket->tail == nullptr)) return false;
    const bool readBucket =
        small && (bucket->tail->next == bucket->tail || bucket->tail->next->next == bucket->tail);
    if (readBucket || !searchKey(index_, x, b, key)) {
      if (bucket == nullptr) return false;
      const Found f = walkFind(bucket, x, pastNil);
      link = f.link;
      pred = f.pred;
      return f.link != nullptr;
    }
    s = index_->scan(key, b, [x](const HashIndex::Slot& slot) { return slot.item->isEqual(x); });
    // The slot found is one of this key.
    if (usedKey != nullptr) *usedKey = key;
  }
  if (s == nullptr) return false;
  link = index_->linkOf(s);
  pred = index_->predOf(s, bucket);
  return true;
}

ZtCollectable* ZtHashTable::firstMatch(const ZtCollectable* x, unsigned b, bool byAddress) const {
  return firstMatchKeyed(x, b, byAddress, nullptr);
}

ZtCollectable* ZtHashTable::firstMatchKeyed(const ZtCollectable* x, unsigned b, bool byAddress,
                                            std::uint64_t* usedKey) const {
  // A large table answers from the index's slot, which holds the item, without reading the
  // item's link.
  std::uint64_t key = 0;
  if (!byAddress && itemCount > kDirectReadItems && searchKey(index_, x, b, key)) {
    if (usedKey != nullptr) *usedKey = key;
    const HashIndex::Slot* s = index_->scan(key, b, [x](const HashIndex::Slot& slot) { return slot.item->isEqual(x); });
    return s == nullptr ? nullptr : const_cast<ZtCollectable*>(s->item);
  }
  ZtSlink* link = nullptr;
  ZtSlink* pred = nullptr;
  if (!locate(x, b, byAddress, link, pred, false, usedKey)) return nullptr;
  return static_cast<ZtCollectable*>(link->item);
}

void ZtHashTable::unlink(unsigned b, ZtSlink* l, ZtSlink* left, const std::uint64_t* key) {
  HashIndex::Slot* s = index_ != nullptr ? index_->slotOf(l, static_cast<const ZtCollectable*>(l->item), key) : nullptr;
  unlinkKnown(b, l, left, s);
}

void ZtHashTable::unlinkKnown(unsigned b, ZtSlink* l, ZtSlink* left, zt::detail::HashSlot* slot) {
  ZtSlistCollectables* bucket = buckets[b];
  ZtSlink* right = l->next;
  if (slot != nullptr) index_->forget(slot, b);
  if (left == l) {
    bucket->tail = nullptr;
  } else {
    left->next = right;
    if (bucket->tail == l) bucket->tail = left;
  }
  delete l;
  --itemCount;
  // The link after the one taken out now follows `left`; when it is the bucket's first link
  // (the first or the last link went) its predecessor is read from the bucket, so its slot
  // needs no change.
  if (index_ != nullptr && right != l && bucket->tail != nullptr && bucket->tail->next != right)
    if (HashIndex::Slot* s = index_->slotOf(right, static_cast<const ZtCollectable*>(right->item))) index_->setPred(s, left);
}

// Without an index a table walks its buckets, which is always right; an index, once there,
// holds every link. So the index is built aside and only then put in place: when memory runs
// out on the way, the table is left without one (and builds it again at its next insertion).
void ZtHashTable::reindex() {
  delete index_;
  index_ = nullptr;
  if (itemCount == 0) return;
  std::unique_ptr<HashIndex> made(new HashIndex(indexByAddress_));
  for (unsigned i = 0; i < buckets.length(); ++i) {
    ZtSlistCollectables* bucket = buckets[i];
    if (bucket == nullptr || bucket->tail == nullptr) continue;
    ZtSlink* left = bucket->tail;
    do {
      ZtSlink* l = left->next;
      const auto* item = static_cast<const ZtCollectable*>(l->item);
      unsigned kind = 0;
      LookupClass cls = LookupClass::other;
      const std::uint64_t key = made->keyOf(item, kind, cls);
      made->reserveOne(kind, buckets.length());
      made->add(key, cls, item, l, left, i);
      left = l;
    } while (left != bucket->tail);
  }
  index_ = made.release();
}

// A search whose object is of a class lookupHashes knows goes to the index whenever the index
// serves the bucket (every item there has a value hash): the slots of its key, in bucket
// order, are all the bucket's candidates, and the match is decided without virtual calls
// where both sides are of known classes.
ZtCollectable* ZtHashTable::firstMatchProbe(const HashProbe& p, unsigned b) const {
  if (p.keyed() && index_ != nullptr && !index_->byAddress() && index_->serves(HashIndex::kindValue, b)) {
    const HashIndex::Slot* s = index_->scan(p.key, b, [&p](const HashIndex::Slot& slot) { return p.matches(slot); });
    return s == nullptr ? nullptr : const_cast<ZtCollectable*>(s->item);
  }
  return firstMatch(p.x, b, false);
}

bool ZtHashTable::locateProbe(const HashProbe& p, unsigned b, ZtSlink*& link, ZtSlink*& pred,
                              std::uint64_t& key, zt::detail::HashSlot*& slot) const {
  if (buckets[b] == nullptr) return false;
  if (p.keyed() && index_ != nullptr && !index_->byAddress() && index_->serves(HashIndex::kindValue, b)) {
    HashIndex::Slot* s = index_->scan(p.key, b, [&p](const HashIndex::Slot& candidate) { return p.matches(candidate); });
    if (s == nullptr) return false;
    link = index_->linkOf(s);
    pred = index_->predOf(s, buckets[b]);
    key = p.key;
    slot = s;
    return true;
  }
  // The list's removal asks every link, a nil item included, so a walk does too.
  return locate(p.x, b, false, link, pred, true, &key);
}

ZtCollectable* ZtHashTable::find(const ZtCollectable* x) const {
  if (x == nullptr) return nullptr;
  const HashProbe p(x);
  return firstMatchProbe(p, bucketOf(p.hash()));
}

ZtCollectable* ZtHashTable::insert(ZtCollectable* a) {
  if (a == nullptr) return nullptr;
  const HashProbe p(a);
  const unsigned b = bucketOf(p.hash());
  if (!p.keyed()) return insertIndexKeyed(b, a, nullptr);
  return insertIndexKeyed(b, a, &p.key, static_cast<unsigned char>(p.known.cls));
}

bool ZtHashTable::isEmpty() const { return itemCount == 0; }

unsigned ZtHashTable::occurrencesOf(const ZtCollectable* x) const {
  if (x == nullptr) return 0;
  const HashProbe p(x);
  const unsigned b = bucketOf(p.hash());
  if (p.keyed() && index_ != nullptr && !index_->byAddress() && index_->serves(HashIndex::kindValue, b)) {
    unsigned n = 0;
    index_->scan(p.key, b, [&p, &n](const HashIndex::Slot& slot) {
      if (p.matches(slot)) ++n;
      return false;
    });
    return n;
  }
  if (itemCount <= kDirectReadItems && buckets[b] == nullptr) return 0;
  std::uint64_t key = 0;
  if (!searchKey(index_, x, b, key)) {
    ZtSlistCollectables* bucket = buckets[b];
    return bucket == nullptr ? 0 : bucket->occurrencesOf(x);
  }
  unsigned n = 0;
  index_->scan(key, b, [x, &n](const HashIndex::Slot& slot) {
    if (slot.item->isEqual(x)) ++n;
    return false;
  });
  return n;
}

ZtCollectable* ZtHashTable::remove(const ZtCollectable* x) {
  if (x == nullptr) return nullptr;
  const HashProbe p(x);
  const unsigned b = bucketOf(p.hash());
  ZtSlink* link = nullptr;
  ZtSlink* pred = nullptr;
  std::uint64_t key = 0;  // stays 0 unless the index answers: its keys never are 0
  zt::detail::HashSlot* slot = nullptr;  // the item's slot, when the index found it
  if (!locateProbe(p, b, link, pred, key, slot)) return nullptr;
  auto* taken = static_cast<ZtCollectable*>(link->item);
  if (slot != nullptr)
    unlinkKnown(b, link, pred, slot);
  else
    unlink(b, link, pred, key != 0 ? &key : nullptr);
  return taken;
}

ZtCollectable* ZtHashTable::removeReference(const ZtCollectable* x) {
  if (x == nullptr) return nullptr;
  const unsigned home = bucketOf(x->hash());
  const unsigned n = buckets.length();
  for (unsigned k = 0; k < n; ++k) {
    const unsigned b = (home + k) % n;
    ZtSlistCollectables* bucket = buckets[b];
    if (bucket == nullptr) continue;
    const Found f = walkFindReference(bucket, x);
    if (f.link == nullptr) continue;
    unlink(b, f.link, f.pred);
    return const_cast<ZtCollectable*>(x);
  }
  return nullptr;
}

void ZtHashTable::resize(unsigned n) {
  if (n == 0) n = itemCount < 12 ? 16 : itemCount * 3 / 2;
  // `old` takes the current buckets; the table starts over with n nil ones.
  ZtSlistCollectablesPGVector old(n, nullptr);
  old.swap(buckets);
  setBucketFactor();
  std::unique_ptr<BucketStore> oldStore(store_);  // the new buckets are made in a store of their own
  store_ = nullptr;
  itemCount = 0;
  delete index_;
  index_ = nullptr;
  for (unsigned i = 0; i < old.length(); ++i) {
    ZtSlistCollectables* bucket = old[i];
    if (bucket == nullptr) continue;
    bucket->apply(insertInto, static_cast<ZtCollection*>(this));
    BucketStore::end(bucket);
  }
}

void ZtHashTable::reserveIndex(unsigned n) {
  if (index_ == nullptr && itemCount > 0) reindex();
  std::unique_ptr<HashIndex> made(index_ == nullptr ? new HashIndex(indexByAddress_) : nullptr);
  (made ? *made : *index_).reserveFor(n);
  if (made) index_ = made.release();
}

ZtCollectable* ZtHashTable::insertIndex(int i, ZtCollectable* a) {
  return insertIndexKeyed(static_cast<unsigned>(i), a, nullptr);
}

ZtCollectable* ZtHashTable::insertIndexKeyed(unsigned b, ZtCollectable* a, const std::uint64_t* known,
                                             unsigned char knownClass) {
  // A key given is the item's own: from its probe, or from a search of this index.
  if (index_ == nullptr && itemCount > 0) reindex();
  if (index_ == nullptr) index_ = new HashIndex(indexByAddress_);
  if (index_->byAddress()) known = nullptr;
  unsigned kind = 0;
  std::uint64_t key = 0;
  LookupClass cls = LookupClass::other;
  if (known != nullptr) {
    key = *known;
    kind = static_cast<unsigned>(key & 3);
    cls = kind == HashIndex::kindValue ? static_cast<LookupClass>(knownClass) : LookupClass::other;
  } else {
    key = index_->keyOf(a, kind, cls);
  }
  index_->reserveOne(kind, buckets.length());
  ZtSlistCollectables*& bucket = buckets[b];
  if (bucket == nullptr) bucket = newBucket();
  ZtSlink* before = bucket->tail;
  bucket->insert(a);
  ++itemCount;
  ZtSlink* added = bucket->tail;
  // The first link now follows the new last one; its predecessor is read from the bucket.
  index_->add(key, cls, a, added, before == nullptr ? added : before, b);
  return a;
}

namespace {

// The pairs of tables being compared on this thread. A table may hold itself, or tables that
// lead back to it, so comparing two such tables can come back to a pair already under
// comparison; that pair is then taken as equal (nothing found so far tells them apart), which
// ends what would otherwise be an endless recursion.
struct TablePair {
  const ZtHashTable* a;
  const ZtHashTable* b;
};
thread_local std::vector<TablePair> tablesBeingCompared;

}  // namespace

// With equal totals, inclusion one way is enough: if no item occurs more often here than in other,
// none can occur less often either. {a, a, b} and {a, b, b} both count 3, but a occurs 2 times
// against 1, so they differ.
bool ZtHashTable::operator==(const ZtHashTable& other) const {
  if (itemCount != other.itemCount) return false;
  if (this == &other) return true;
  for (const TablePair& p : tablesBeingCompared)
    if (p.a == this && p.b == &other) return true;
  // Entered before the items are compared, because their isEqual may lead back here. Nested
  // comparisons push and pop in pairs, so the last entry is this one again when the comparison
  // returns.
  tablesBeingCompared.push_back({this, &other});
  const bool included = *this <= other;
  tablesBeingCompared.pop_back();
  return included;
}

// Compares numbers of occurrences, not mere presence: {a} <= {a, a} holds, {a, a} <= {a} does not.
// Going through the distinct items counts each of them once.
bool ZtHashTable::operator<=(const ZtHashTable& other) const {
  // The distinct items of this table, gathered the way a conversion to a set gathers them.
  ZtSet distinct(entries() / 2);
  // apply() is not const, but insertInto changes only the set being filled.
  const_cast<ZtHashTable*>(this)->apply(insertInto, static_cast<ZtCollection*>(&distinct));
  struct Check {
    const ZtHashTable* self;
    const ZtHashTable* other;
    bool included;
  } check{this, &other, true};
  distinct.apply(
      [](ZtCollectable* item, void* data) {
        auto* c = static_cast<Check*>(data);
        // apply() cannot be stopped early; once a difference is found, the test of included skips
        // the counting for the remaining items.
        if (c->included && c->self->occurrencesOf(item) > c->other->occurrencesOf(item)) c->included = false;
      },
      &check);
  return check.included;
}

// ---------------------------------------------------------------------------------------------
// ZtSet

ZtSet::ZtSet(unsigned n) : ZtHashTable(n) {}

ZtClassID ZtSet::isA() const { return ZT_ID_SET; }

ZtCollectable* ZtSet::newSpecies() const { return new ZtSet(ZtCollection::DEFAULT_CAPACITY); }

ZtCollectable* ZtSet::copy() const { return new ZtSet(*this); }

bool ZtSet::isEqual(const ZtCollectable* c) const {
  if (c == this) return true;
  if (c == nullptr || c->isA() != ZT_ID_SET) return false;
  auto* other = dynamic_cast<const ZtHashTable*>(c);
  // Naming the table's operator brings in its count test and its guard against tables that contain
  // each other.
  return other != nullptr && ZtHashTable::operator==(*other);
}

void ZtSet::clearAndDestroy() {
  // The items are distinct, so each is deleted once; a set holding itself is only emptied.
  apply(
      [](ZtCollectable* item, void* self) {
        if (item != self) ztDestroy(item, nullptr);
      },
      this);
  // Until this call the buckets still point at the deleted items, so nothing may hash or compare
  // them in between.
  clear();
}

ZtCollectable* ZtSet::insert(ZtCollectable* a) {
  if (a == nullptr) return nullptr;
  const HashProbe p(a);
  const unsigned i = bucketOf(p.hash());
  if (p.keyed()) {
    if (ZtCollectable* present = firstMatchProbe(p, i)) return present;
    return insertIndexKeyed(i, a, &p.key, static_cast<unsigned char>(p.known.cls));
  }
  std::uint64_t key = 0;  // stays 0 unless the index was asked: its keys never are 0
  if (ZtCollectable* present = firstMatchKeyed(a, i, false, &key)) return present;
  return insertIndexKeyed(i, a, key != 0 ? &key : nullptr);
}

unsigned ZtSet::occurrencesOf(const ZtCollectable* x) const { return find(x) != nullptr ? 1 : 0; }

bool ZtSet::operator<=(const ZtSet& other) const {
  struct Check {
    const ZtSet* self;
    const ZtSet* other;
    bool subset;
  } check{this, &other, true};
  const_cast<ZtSet*>(this)->apply(
      [](ZtCollectable* item, void* data) {
        auto* c = static_cast<Check*>(data);
        // An item counts against the result only if this set can find it itself and other cannot.
        // {1, 2} <= {1, 2, 3} holds; the other way round fails at 3.
        if (c->subset && c->self->contains(item) && !c->other->contains(item)) c->subset = false;
      },
      &check);
  return check.subset;
}

// ---------------------------------------------------------------------------------------------
// ZtIdentitySet

ZtIdentitySet::ZtIdentitySet(unsigned n) : ZtSet(n) { indexByAddress_ = true; }

ZtClassID ZtIdentitySet::isA() const { return ZT_ID_IDENTITY_SET; }

ZtCollectable* ZtIdentitySet::newSpecies() const { return new ZtIdentitySet(ZtCollection::DEFAULT_CAPACITY); }

ZtCollectable* ZtIdentitySet::copy() const { return new ZtIdentitySet(*this); }

ZtCollectable* ZtIdentitySet::find(const ZtCollectable* x) const {
  if (x == nullptr) return nullptr;
  return firstMatch(x, bucketOf(ztHashAddress(x)), true);
}

ZtCollectable* ZtIdentitySet::insert(ZtCollectable* a) {
  if (a == nullptr) return nullptr;
  unsigned i = bucketOf(ztHashAddress(a));
  if (firstMatch(a, i, true) != nullptr) return a;
  return insertIndex(static_cast<int>(i), a);
}

unsigned ZtIdentitySet::occurrencesOf(const ZtCollectable* x) const { return find(x) != nullptr ? 1 : 0; }

ZtCollectable* ZtIdentitySet::remove(const ZtCollectable* x) {
  if (x == nullptr) return nullptr;
  const unsigned b = bucketOf(ztHashAddress(x));
  ZtSlink* link = nullptr;
  ZtSlink* pred = nullptr;
  std::uint64_t key = 0;  // stays 0 unless the index answers: its keys never are 0
  if (!locate(x, b, true, link, pred, false, &key)) return nullptr;
  unlink(b, link, pred, key != 0 ? &key : nullptr);
  return const_cast<ZtCollectable*>(x);
}

// ---------------------------------------------------------------------------------------------
// ZtHashTableIterator

ZtHashTableIterator::ZtHashTableIterator(ZtHashTable& table)
    : owner(&table), bucketIndex(-1), bucketIterator(nullptr) {
  // From index -1 this moves to the first bucket that exists, or straight to the end when there is
  // none.
  nextIterator();
}

ZtHashTableIterator::ZtHashTableIterator(const ZtHashTableIterator& other)
    : ZtCollectionIterator(other), owner(other.owner), bucketIndex(other.bucketIndex), bucketIterator(nullptr),
      bucketSlot(other.bucketSlot) {
  // The pointer must lead to this object's own slot; copying other's pointer would tie this
  // iterator to other's position and lifetime.
  if (bucketSlot) bucketIterator = &*bucketSlot;
}

ZtHashTableIterator& ZtHashTableIterator::operator=(const ZtHashTableIterator& other) {
  if (this != &other) {
    owner = other.owner;
    bucketIndex = other.bucketIndex;
    bucketSlot = other.bucketSlot;
    bucketIterator = bucketSlot ? &*bucketSlot : nullptr;
  }
  return *this;
}

ZtHashTableIterator::~ZtHashTableIterator() = default;

// Drops the current list iterator and opens one on the next bucket that exists. With buckets nil,
// L, nil the index goes from -1 to 1 and then to 3, the end, where bucketIterator stays nil.
void ZtHashTableIterator::nextIterator() {
  bucketIterator = nullptr;
  bucketSlot.reset();
  int count = static_cast<int>(owner->buckets.length());
  while (++bucketIndex < count) {
    if (ZtSlistCollectables* bucket = owner->buckets[static_cast<unsigned>(bucketIndex)]) {
      bucketIterator = &bucketSlot.emplace(*bucket);
      return;
    }
  }
  // A further call at the end has already raised the index past count, so it is set back and
  // cannot creep upwards.
  bucketIndex = count;
}

// The loop, rather than a single step, passes over lists that removals have left empty.
ZtCollectable* ZtHashTableIterator::operator()() {
  while (bucketIterator != nullptr) {
    if (ZtCollectable* item = (*bucketIterator)()) return item;
    nextIterator();
  }
  return nullptr;
}

// Continues from the current position through all remaining buckets and does not jump to the one x
// hashes to.
ZtCollectable* ZtHashTableIterator::findNext(const ZtCollectable* x) {
  while (bucketIterator != nullptr) {
    if (ZtCollectable* item = bucketIterator->findNext(x)) return item;
    nextIterator();
  }
  return nullptr;
}

ZtCollectable* ZtHashTableIterator::key() const {
  return bucketIterator == nullptr ? nullptr : bucketIterator->key();
}

void ZtHashTableIterator::reset() {
  bucketIndex = -1;
  nextIterator();
}

ZtCollectable* ZtHashTableIterator::remove() {
  if (bucketIterator == nullptr) return nullptr;
  // The link the list iterator takes out, as the index knows it, and the link after it,
  // which is then to follow the one before.
  ZtSlist* list = bucketIterator->list;
  ZtSlink* gone = bucketIterator->here != nullptr ? bucketIterator->here : list->tail;
  HashIndex* index = owner->index_;
  const unsigned b = static_cast<unsigned>(bucketIndex);
  ZtSlink* right = gone != nullptr ? gone->next : nullptr;
  ZtSlink* left = nullptr;
  if (index != nullptr && gone != nullptr) {
    if (HashIndex::Slot* s = index->slotOf(gone, static_cast<const ZtCollectable*>(gone->item))) {
      left = index->predOf(s, list);
      index->forget(s, b);
    }
  }
  auto* taken = static_cast<ZtCollectable*>(bucketIterator->remove());
  if (taken != nullptr) --owner->itemCount;
  if (index != nullptr && left != nullptr && right != gone && list->tail != nullptr && list->tail->next != right)
    if (HashIndex::Slot* s = index->slotOf(right, static_cast<const ZtCollectable*>(right->item))) index->setPred(s, left);
  return taken;
}

ZtCollectable* ZtHashTableIterator::removeNext(const ZtCollectable* x) {
  // As the list's own removeNext: the next equal item, then the removal at that position.
  while (bucketIterator != nullptr) {
    if (bucketIterator->findNext(x) != nullptr) {
      if (ZtCollectable* taken = remove()) return taken;
    }
    nextIterator();
  }
  return nullptr;
}
