// ZtCString: the library's character string. A ZtCString is a small handle on a shared,
// reference-counted representation (ZtStringRef) that owns a NUL-terminated buffer. Copying a
// string shares the representation; a string about to change while it is shared first takes a
// private copy (copy on write), so other handles never see the change.
//
//     ZtCString a("hello");
//     ZtCString b = a;             // shares a's characters
//     b += " world";               // b gets its own copy; a is still "hello"
//     int at = b.index("wor");     // 6
//     b(0, 5) = "HELLO";           // "HELLO world", through a substring
//
// Capacities grow and shrink in steps set by three per-client settings (initial capacity,
// resize increment, maximum waste); comparisons, hashing and searches follow the per-client
// case-sensitivity setting. All settings belong to the calling client (thread) and are read
// and changed through the static accessors below.
//
// Strings may hold NUL characters: every operation copies, compares and searches by length,
// so no byte is lost. The exceptions are the interfaces that take a plain `const char*`
// (which ends at its first NUL) and the stored form on a virtual stream, whose string item
// ends at the first NUL (see saveOn).
//
// Choices this library makes where a plain reading leaves room:
// - Case-insensitive comparison folds both sides to lower case, as the C library's
//   case-insensitive compare does, so the six characters between 'Z' and 'a' ('[' to '`')
//   order before every letter. Only A-Z and a-z change case; bytes 0x80 and above are left
//   alone.
// - strip(stripTrailing, c) on a string made only of c answers the null substring, as
//   stripLeading and stripBoth do: nothing is left.
// - After an index error that the error handler returns from, operator[] answers a reference
//   to a scratch character (reads give NUL, writes go nowhere); it never refers outside the
//   string's buffer.
// - A null `const char*` argument is taken as the empty string; a negative start position of
//   index() as 0.
#pragma once

#include <array>
#include <atomic>
#include <bit>
#include <cstdint>
#include <iosfwd>
#include <string>
#include <string_view>

#include "zt/frame/client_settings.h"
#include "zt/text/substring.h"
#include "zt/util/memory_pool.h"
#include "zt/zt_export.h"

class ZtCString;
class ZtFile;
namespace zt::detail {
struct StringHashMasks;
/// Copies the first and the last W of `n` bytes (W <= n <= 2 W) through two values of W bytes:
/// every byte of the n is written, the middle ones twice.
template <unsigned W>
inline void copyEnds(char* to, const char* from, unsigned n) noexcept {
  unsigned char a[W], b[W];
  __builtin_memcpy(a, from, W);
  __builtin_memcpy(b, from + n - W, W);
  __builtin_memcpy(to, a, W);
  __builtin_memcpy(to + n - W, b, W);
}
/// Copies `n` bytes from `from` to `to` (which do not overlap). Up to 32 bytes take two
/// overlapping moves of the size class, without a call; longer runs go to memcpy.
inline void copyChars(char* to, const char* from, unsigned n) noexcept {
  if (n <= 32) {
    if (n >= 16) {
      copyEnds<16>(to, from, n);
    } else if (n >= 8) {
      copyEnds<8>(to, from, n);
    } else if (n >= 4) {
      copyEnds<4>(to, from, n);
    } else {
      for (unsigned i = 0; i < n; ++i) to[i] = from[i];
    }
    return;
  }
  __builtin_memcpy(to, from, n);
}
/// strlen(s), saturated at the largest unsigned (which no string can hold, so the size checks
/// refuse it).
inline unsigned stringLength(const char* s) noexcept {
  const std::size_t n = __builtin_strlen(s);
  return n > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<unsigned>(n);
}
}
class ZtRegexp;
class Ztvistream;
class Ztvostream;

/// The shared representation of a string: a reference count, the buffer (always
/// NUL-terminated at length), the length and the capacity. Only ZtCString and ZtCSubString
/// change it; everyone else reads it through ZtCString.
///
/// Memory. The capacity is the figure the allocation settings define (initial capacity,
/// resize increment, maximum waste) and follows their rule exactly; the buffer behind it
/// holds what the characters need, not the whole capacity. A short string's characters live
/// in the same allocation as the representation, right after its 8-byte header (one
/// allocation per string of up to 255 characters, sized to them: up to 15 characters take one
/// 32-byte block of the general allocator); a longer one's are on the heap. The buffer grows on demand, geometrically, when
/// a change needs more room, and shrinks when most of it is unused, so repeated appends
/// copy the characters O(log n) times, and the memory a string holds never depends on the
/// capacity it reports.
///
/// Sizes. A string holds at most 2^31 - 1 characters (positions are `int`). A change or a
/// construction that would need more, or whose buffer cannot be allocated, reports MAIN_NOMEM
/// (fatal by default) and, when the handler returns, leaves the string as it was (a
/// constructor gives the empty string).
class ZT_API ZtStringRef : public ZtMemoryPool {
 public:
  ZtStringRef(const ZtStringRef&) = delete;
  ZtStringRef& operator=(const ZtStringRef&) = delete;

  /// The capacity the allocation settings give a string of `n` characters: the initial
  /// capacity plus whole resize increments, the smallest such value not below `n`
  /// (63, 127, 191, ... with the defaults).
  static unsigned roundCapacity(unsigned n);

  const char* data() const noexcept {
    return onHeap() ? heapBuffer().ptr : roomChars();
  }
  unsigned length() const noexcept { return onHeap() ? bits_ & ~kHeap : bits_ & kRoomLength; }
  unsigned capacity() const noexcept { return onHeap() ? heapCapacity() : bits_ >> kRoomCapacityShift; }
  /// Number of handles sharing this representation.
  unsigned references() const noexcept { return refs_.load(std::memory_order_acquire); }

  /// The most characters a string can hold.
  static constexpr unsigned maxLength = 0x7FFFFFFFu;

 private:
  friend class ZtCString;
  friend class ZtCSubString;

  /// A new representation of capacity `cap` (at least `n`) holding the `n` characters at `s`
  /// (blanks when `s` is null), reference count 1. After a reported failure: the shared
  /// empty representation (never null).
  static ZtStringRef* make(unsigned cap, const char* s, unsigned n);
  /// `na` characters of `a` followed by `nb` of `b`, capacity roundCapacity(na + nb).
  static ZtStringRef* make(const char* a, unsigned na, const char* b, unsigned nb);
  /// As make(), but null after a reported failure.
  static ZtStringRef* tryMake(unsigned cap, const char* s, unsigned n);
  /// The empty representation handed out when a constructor could not allocate: capacity 0,
  /// never freed, always shared (so every change first makes a private copy).
  static ZtStringRef* emptyAfterFailure() noexcept;

  // Layout: the count and one word of figures, 8 bytes, then the room. While the characters
  // are in the room, the word holds the length (low 8 bits; the room never holds more than
  // 255 characters) and the capacity figure (the 23 bits above it). Once they have moved to
  // the heap, its top bit is set and it holds the length alone, and the room holds the heap
  // buffer's address, its size and the capacity figure. A capacity figure beyond 23 bits
  // moves the characters to the heap as well.
  static constexpr unsigned kMaxRoom = 256;  // bytes; longer first buffers go to the heap
  static constexpr unsigned kHeap = 0x80000000u;
  static constexpr unsigned kRoomLength = 0xFFu;
  static constexpr unsigned kRoomCapacityShift = 8;
  static constexpr unsigned kRoomMaxCapacity = (kHeap - 1) >> kRoomCapacityShift;
  struct HeapBuffer {
    char* ptr;
    unsigned bytes;
  };
  static constexpr unsigned kMinRoom = sizeof(char*) + 2 * sizeof(unsigned);
  static constexpr unsigned kHeader = sizeof(unsigned) * 2;
  /// The room a representation made for `n` characters has: what the allocator hands out
  /// for the header and n + 1 bytes (blocks of 16 bytes, 8 of which it keeps), at least
  /// enough to hold a heap buffer's address and size and the capacity figure.
  static constexpr unsigned roomFor(unsigned n) noexcept {
    const unsigned want = kHeader + n + 1 + 8;
    const unsigned block = (want + 15) & ~15u;
    const unsigned usable = (block < 32 ? 32 : block) - 8 - kHeader;
    return usable < kMinRoom ? kMinRoom : usable;
  }
  /// A representation with its characters in the room; `cap` must fit the room's figure.
  explicit ZtStringRef(unsigned cap) noexcept : refs_(1), bits_(cap << kRoomCapacityShift) {}
  ~ZtStringRef();
  static void operator delete(void* p, std::size_t size) noexcept;

  bool onHeap() const noexcept { return (bits_ & kHeap) != 0; }
  const char* roomChars() const noexcept { return reinterpret_cast<const char*>(this + 1); }
  char* room() noexcept { return reinterpret_cast<char*>(this + 1); }
  HeapBuffer heapBuffer() const noexcept {
    // The fields are copied out of the room's bytes, 12 bytes in all.
    HeapBuffer h;
    __builtin_memcpy(&h.ptr, roomChars(), sizeof h.ptr);
    __builtin_memcpy(&h.bytes, roomChars() + sizeof h.ptr, sizeof h.bytes);
    return h;
  }
  /// Makes `p` (of `bytes` bytes, holding the characters) the buffer, keeping the length and
  /// the capacity figure; the room's characters are gone after it.
  void setHeapBuffer(char* p, unsigned bytes) noexcept;
  /// The capacity figure of characters on the heap, read and written in the room.
  unsigned heapCapacity() const noexcept {
    unsigned cap;
    __builtin_memcpy(&cap, roomChars() + sizeof(char*) + sizeof(unsigned), sizeof cap);
    return cap;
  }
  void setHeapCapacity(unsigned cap) noexcept {
    __builtin_memcpy(room() + sizeof(char*) + sizeof(unsigned), &cap, sizeof cap);
  }
  /// Moves the characters from the room to a heap buffer of at least the room's size. False
  /// after a reported failure, with nothing changed.
  bool moveToHeap();
  /// The characters, for writing; the representation must not be shared.
  char* buf() noexcept { return const_cast<char*>(data()); }
  /// Sets the length; in the room it is at most the room's size less one.
  void setLength(unsigned n) noexcept { bits_ = onHeap() ? kHeap | n : (bits_ & ~kRoomLength) | n; }
  /// Sets the capacity figure to `cap` as it is (moving the characters to the heap when the
  /// room's figure cannot hold it). False after a reported failure, with nothing changed.
  bool storeCapacity(unsigned cap);
  /// Bytes the buffer can hold without growing (at least length + 1).
  unsigned bufferBytes() const noexcept;
  /// Makes the buffer hold at least `bytes` bytes (growing geometrically), keeping its
  /// contents. False after a reported failure, with nothing changed.
  bool reserve(unsigned bytes);
  /// Gives memory back when the buffer holds far more than the characters need.
  void trim();
  /// Sets the capacity figure to `cap` (not below the length); the buffer follows the
  /// characters, not this figure. False after a reported failure, with nothing changed.
  bool setCapacity(unsigned cap);

  void addReference() noexcept { refs_.fetch_add(1, std::memory_order_relaxed); }
  /// Drops one reference and deletes the representation when it was the last. A count of 1
  /// is this handle's alone: no other thread holds a handle through which it could change
  /// meanwhile, so the last owner needs no atomic read-modify-write.
  void release() noexcept {
    if (refs_.load(std::memory_order_acquire) == 1 || refs_.fetch_sub(1, std::memory_order_acq_rel) == 1) destroy();
  }
  /// Deletes the representation (its last reference is gone).
  [[gnu::noinline]] void destroy() noexcept;

  /// Replaces the `cut` characters at `pos` by `add` characters from `src`, or by `add`
  /// blanks when `src` is null. `src` may point into this buffer. False after a reported
  /// failure (too long, or no memory), with nothing changed.
  bool splice(unsigned pos, unsigned cut, const char* src, unsigned add);
  /// Sets the capacity to `n` (not below the length), keeping the characters.
  bool growTo(unsigned n);
  /// Raises the capacity by one resize increment (at least one character) and makes room in
  /// the buffer for one more character. False after a reported failure.
  bool growForMore(unsigned increment);
  /// Sets the capacity to roundCapacity(length) when more than the maximum waste of it is
  /// spare, or when it is below that.
  void checkFreeboard();

  /// The readers' place in the buffer (c_string_io.cpp).
  struct ReadCursor;
  std::istream& readToDelim(std::istream& s, char delim);
  std::istream& readToken(std::istream& s);
  Ztvistream& restoreFrom(Ztvistream& s);
  ZtFile& restoreFrom(ZtFile& f);

  std::atomic<unsigned> refs_;
  unsigned bits_;  // the length and capacity figure in the room, or kHeap and the length
};

class ZT_API ZtCString {
 public:
  enum stripType : int { stripLeading = 0, stripTrailing = 1, stripBoth = 2 };

  /// The empty string, with exactly the initial capacity.
  ZtCString();
  /// `n` copies of `c`.
  ZtCString(unsigned n, char c);
  /// A copy of `s` up to its NUL; null gives the empty string.
  ZtCString(const char* s);
  /// The first min(n, strlen(s)) characters of `s`; no byte past `s[n - 1]` is read.
  ZtCString(const char* s, unsigned n);
  /// Every character of `s`, NULs included.
  explicit ZtCString(std::string_view s);
  explicit ZtCString(const std::string& s);
  /// Shares `s`'s representation.
  ZtCString(const ZtCString& s) noexcept : rep_(s.rep_) { rep_->addReference(); }
  /// `a` followed by `b` (up to its NUL); a null `b` gives a private copy of `a`.
  ZtCString(const ZtCString& a, const char* b);
  /// A new string holding the substring's characters; the null substring (or a span that is
  /// no longer inside its string, reported as MAIN_SUBSTRING) gives the empty string.
  ZtCString(const ZtCSubString& ss);
  ~ZtCString() { rep_->release(); }

  /// Shares `s`'s representation; self-assignment is safe.
  ZtCString& operator=(const ZtCString& s) noexcept {
    s.rep_->addReference();
    rep_->release();
    rep_ = s.rep_;
    return *this;
  }

  // Building.
  /// Appends `n` characters of `s` (NULs included); a null `s` appends nothing.
  ZtCString& append(const char* s, unsigned n);
  ZtCString& operator+=(const char* s) { return append(s, s ? zt::detail::stringLength(s) : 0); }
  ZtCString& operator+=(const ZtCString& s);
  /// Inserts `n` characters of `s` at the front; a null `s` inserts nothing.
  ZtCString& prepend(const char* s, unsigned n);
  ZtCString& prepend(const char* s);
  /// A new string with a representation of its own.
  ZtCString copy() const;
  /// Pads with blanks or cuts to exactly `n` characters.
  void resize(unsigned n);
  /// Gives this handle a private representation holding the same characters.
  void clone();

  // Reading.
  unsigned length() const noexcept { return rep_->length(); }
  unsigned capacity() const noexcept { return rep_->capacity(); }
  /// True for the empty string.
  bool isNull() const noexcept { return rep_->length() == 0; }
  /// The characters, NUL-terminated; valid until the string changes.
  const char* data() const noexcept { return rep_->data(); }
  operator const char*() const noexcept { return rep_->data(); }
  operator std::string_view() const noexcept { return {rep_->data(), rep_->length()}; }
  /// Every character, NULs included. Explicit, so that `std::string t; t = s;` has one
  /// conversion to take (the characters up to the first NUL, through const char*); str() and
  /// std::string_view(s) give every character.
  explicit operator std::string() const { return {rep_->data(), rep_->length()}; }
  /// Every character as a std::string, NULs included.
  std::string str() const { return {rep_->data(), rep_->length()}; }
  /// Bytes the stored form on a ZtFile takes: the 16-bit length and the characters.
  unsigned binaryStoreSize() const noexcept { return 2 + rep_->length(); }

  // Comparing (case-sensitive unless the case setting is 0).
  /// Negative, 0 or positive: the difference of the first differing bytes (unsigned), a
  /// shorter string ordering before a longer one it begins.
  int compareTo(const ZtCString& s) const;
  bool operator==(const char* s) const;
  bool operator<(const char* s) const;
  bool operator>(const char* s) const;
  bool operator==(const ZtCString& s) const;
  bool operator<(const ZtCString& s) const;
  bool operator>(const ZtCString& s) const;
  // Without these, `s <= "b"` would compile through the conversion to const char* and compare
  // addresses.
  bool operator<=(const char* s) const { return !(*this > s); }
  bool operator>=(const char* s) const { return !(*this < s); }
  bool operator<=(const ZtCString& s) const { return !(*this > s); }
  bool operator>=(const ZtCString& s) const { return !(*this < s); }

  // Searching. Each answers -1 when there is nothing to find.
  /// Index of the first (last) `c`.
  int first(char c) const;
  int last(char c) const;
  /// Index of the first character that belongs to `set`.
  int first(const char* set) const;
  /// Index of the first occurrence of `pat` at or after `start` (case setting applies). Only
  /// a real occurrence is answered: characters are compared, never taken on a hash.
  int index(const char* pat, int start = 0) const;
  bool contains(const char* pat) const { return index(pat, 0) >= 0; }
  /// As index(); `patLength` receives strlen(pat) in every case.
  int findIndex(const char* pat, int start, unsigned& patLength) const;
  /// As findIndex(), always case-sensitive.
  int findCaseIndex(const char* pat, int start, unsigned& patLength) const;

  // Hashing: 16-bit values.
  unsigned hash() const;
  unsigned hashCase() const;

  // Changing in place.
  void toLower();
  void toUpper();
  /// The span of this string left after removing the leading and/or trailing runs of `c`;
  /// the null substring when nothing is left. The string itself is unchanged.
  ZtCSubString strip(stripType t = stripTrailing, char c = ' ');
  const ZtCSubString strip(stripType t = stripTrailing, char c = ' ') const;

  // Single characters.
  /// Character `i`, checked: out of range reports MAIN_INDEX (fatal by default).
  char& operator[](int i);
  char operator[](int i) const;
  /// Character `i`, unchecked: `i` must lie in [0, length()].
  char& operator()(int i);
  char operator()(int i) const;
  /// Reports MAIN_INDEX unless 0 <= i < length().
  void assertElement(int i) const;

  // Substrings (see ZtCSubString).
  /// The span (start, extent) of this string; it is not checked here, but a span that does
  /// not lie inside the string is never read or written through.
  ZtCSubString operator()(int start, unsigned extent);
  const ZtCSubString operator()(int start, unsigned extent) const;
  /// The first occurrence of `pat` at or after `start` (case setting applies); the null
  /// substring when there is none.
  ZtCSubString subString(const char* pat, int start = 0);
  const ZtCSubString subString(const char* pat, int start = 0) const;

  // Regular expressions (defined with ZtRegexp, zt/text/regexp.h).
  /// Position of the first match at or after `start`, or -1.
  int index(const ZtRegexp& re, int start = 0) const;
  /// As above; `*length` receives the match's length (0 when there is none).
  int index(const ZtRegexp& re, int* length, int start = 0) const;
  /// The first match at or after `start` as a substring; the null substring when none.
  ZtCSubString operator()(const ZtRegexp& re, int start);
  const ZtCSubString operator()(const ZtRegexp& re, int start) const;
  ZtCSubString operator()(const ZtRegexp& re);
  const ZtCSubString operator()(const ZtRegexp& re) const;

  // Input. Each replaces the whole value, reads in chunks straight into the buffer, and
  // returns the stream, whose state tells what happened.
  /// Up to a NUL character or the end of the stream.
  std::istream& readFile(std::istream& s);
  std::istream& readString(std::istream& s);
  /// One line; the newline is consumed and not stored. When the skip-white-space setting is
  /// on, leading white space (blank lines included) is skipped first.
  std::istream& readLine(std::istream& s);
  /// Up to `delim`, which is consumed and not stored. An empty field reads as the empty
  /// string and leaves the stream good.
  std::istream& readToDelim(std::istream& s, char delim);
  /// One white-space-delimited word of any length.
  std::istream& readToken(std::istream& s);

  // Stored form: the 16-bit length, then the characters.
  //
  //   medium          field        width            meaning
  //   virtual stream  length       16-bit unsigned  the stream's unsigned inserter
  //                   characters   one string item  the stream's string inserter (binary:
  //                                                 2-byte count and the bytes; portable:
  //                                                 quoted escaped text)
  //   ZtFile          length       2 bytes          Write(unsigned)
  //                   characters   length bytes     no NUL stored
  /// On a virtual stream the characters are one string item, which ends at the first NUL:
  /// a string holding NULs comes back cut there. A length above 65535 sets the fail bit.
  void saveOn(Ztvostream& s) const;
  /// On a file: the length, then exactly length bytes. A length above 65535 fails (the
  /// file's Error() tells) and nothing more is written.
  void saveOn(ZtFile& f) const;
  /// Reads what saveOn wrote and returns the stream. Input that ends early or is corrupt
  /// leaves the failure in the stream's state (the file's Eof()/Error()) and the string
  /// holding what could be read.
  Ztvistream& restoreFrom(Ztvistream& s);
  /// A failed length read leaves the string unchanged.
  ZtFile& restoreFrom(ZtFile& f);

  // Per-client settings; each setter returns the previous value.
  static int getCaseSensitiveFlag();
  static int setCaseSensitive(int on);
  /// The paranoid check setting is stored and read per client as ever; searches compare
  /// characters exactly whatever it says, so it no longer changes any answer.
  static int getParanoidCheckFlag();
  static int setParanoidCheck(int on);
  static int getSkipWhitespaceFlag();
  static int skipWhitespace(int on);
  static unsigned getInitialCapacity();
  static unsigned initialCapacity(unsigned n);
  static unsigned getResizeIncrement();
  static unsigned resizeIncrement(unsigned n);
  static unsigned getMaxWaste();
  static unsigned maxWaste(unsigned n);

  /// The masks hashCase() uses: hashMask[0] is 0, hashMask[1] keeps the first byte in memory
  /// of a 16-bit word (0x00FF on a little-endian machine).
  static const zt::detail::StringHashMasks& hashMask;

 private:
  friend class ZtCSubString;
  /// `na` characters of `a` followed by `nb` of `b`.
  ZtCString(const char* a, unsigned na, const char* b, unsigned nb);
  /// The buffer, for writing; the representation must not be shared.
  char* buffer() noexcept { return rep_->buf(); }
  friend ZT_API ZtCString operator+(const ZtCString& a, const ZtCString& b);
  friend ZT_API ZtCString toLower(const ZtCString& s);
  friend ZT_API ZtCString toUpper(const ZtCString& s);
  /// Makes the representation private when it is shared. False after a reported failure
  /// to copy it (the string then stays shared and must not be changed).
  bool cow() { return rep_->references() <= 1 || makePrivate(); }
  bool makePrivate();
  /// append() past its inline case: characters in the room, other settings, a capacity
  /// figure that moves the characters.
  [[gnu::noinline]] ZtCString& appendOutOfLine(const char* s, unsigned n);
  /// append() when the characters do not simply go after the others in place.
  [[gnu::noinline]] ZtCString& appendSlow(const char* s, unsigned n);

  ZtStringRef* rep_;  // never null
};

// The common case of append() costs no call: a private string whose characters are on the
// heap with room for `n` more, characters that end before the place they go to (from
// elsewhere, or from the string's own characters), and the calling client's settings
// already found, with a power-of-two resize increment (the default 64 is one) and a new
// length of at least the initial capacity. The capacity figure follows the rule of every
// change: it becomes the rounded new length when it is below that, or when more than the
// maximum waste of it would be spare. Everything else goes out of line.
inline ZtCString& ZtCString::append(const char* s, unsigned n) {
  ZtStringRef* const r = rep_;
  const ZtClientSettings* const cs = zt::detail::cachedSettings();
  const unsigned bits = r->bits_;
  if (cs != nullptr && (bits & ZtStringRef::kHeap) != 0 && s != nullptr && r->references() == 1) {
    const unsigned len = bits & ~ZtStringRef::kHeap;
    const ZtStringRef::HeapBuffer h = r->heapBuffer();
    const unsigned initial = cs->initialCapacity;
    const unsigned increment = cs->resizeIncrement;
    const unsigned newLength = len + n;  // below the buffer's size, so below 2^31, once tested
    char* const to = h.ptr + len;
    // The characters must end before the place they go to: from elsewhere, or from this
    // string's own characters (the copy then reads none of the bytes it writes).
    if (n < h.bytes - len && reinterpret_cast<std::uintptr_t>(to) - reinterpret_cast<std::uintptr_t>(s) >= n &&
        newLength >= initial && increment - 1 < (increment ^ (increment - 1))) {  // a power of two
      // Whole increments past the initial capacity. No step wraps: the new length is below
      // 2^31 and a power-of-two increment is at most 2^31, so the figure is below 2^32 - 1.
      const unsigned newCap = initial + ((newLength - initial + increment - 1) & ~(increment - 1));
      // The figure becomes the rounded new length unless it is above it by no more than the
      // maximum waste. Written whenever it is at or below it, so that the test comes out the
      // same for every append of a growing string (with pieces of varying length, whether an
      // append crosses a step is a coin toss that a test for growth alone would keep
      // guessing wrong), and the written figure does not wait for the one read.
      const unsigned cap = r->heapCapacity();
      if (cap <= newCap || cap - newCap > cs->maxWaste) r->setHeapCapacity(newCap);
      // The length and the NUL first: after the copy nothing is left to do. (The word holds
      // the heap mark and the length, and the new length fits beside the mark.)
      r->bits_ = bits + n;
      h.ptr[newLength] = '\0';
      zt::detail::copyChars(to, s, n);
      return *this;
    }
  }
  return appendOutOfLine(s, n);
}

/// A new string: a followed by b (a character array up to its NUL; a null one adds nothing).
ZT_API ZtCString operator+(const ZtCString& a, const char* b);
ZT_API ZtCString operator+(const char* a, const ZtCString& b);
ZT_API ZtCString operator+(const ZtCString& a, const ZtCString& b);

/// A new string: `s` with every letter mapped to lower (upper) case.
ZT_API ZtCString toLower(const ZtCString& s);
ZT_API ZtCString toUpper(const ZtCString& s);

// A character array on the left compares as the string it holds, never by address.
inline bool operator<(const char* a, const ZtCString& b) { return b > a; }
inline bool operator>(const char* a, const ZtCString& b) { return b < a; }
inline bool operator<=(const char* a, const ZtCString& b) { return b >= a; }
inline bool operator>=(const char* a, const ZtCString& b) { return b <= a; }

/// Reads one white-space-delimited word (ZtCString::readToken).
ZT_API std::istream& operator>>(std::istream& s, ZtCString& str);
/// Writes the characters with the stream's string inserter (width and fill apply).
ZT_API std::ostream& operator<<(std::ostream& s, const ZtCString& str);

namespace zt::detail {

/// The two masks hashCase() applies to the last 16-bit word of an odd-length string: mask k
/// keeps the first k bytes of the word in memory order (mask 1 is 0x00FF on a little-endian
/// machine). The one table is built when the library loads (zt/frame/library.cpp).
struct StringHashMasks {
  std::uint16_t mask[2];
  constexpr StringHashMasks() noexcept : mask{firstBytes(0), firstBytes(1)} {}
  constexpr std::uint16_t operator[](unsigned k) const noexcept { return mask[k]; }
  static constexpr std::uint16_t firstBytes(unsigned k) noexcept {
    std::array<unsigned char, 2> bytes{};
    for (unsigned i = 0; i < k; ++i) bytes[i] = 0xFF;
    return std::bit_cast<std::uint16_t>(bytes);
  }
};
extern const StringHashMasks hashMask;

/// Where a character access that failed its check lands: a character that reads as NUL and
/// whose writes go nowhere. One per thread, cleared on every hand-out.
char& scratchChar() noexcept;

}  // namespace zt::detail

#include "zt/text/string_bridge.h"  // comparison, concatenation and hashing with std::string
