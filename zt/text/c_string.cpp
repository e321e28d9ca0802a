// The string, its shared representation, and its input and output.
//
// Invariants of a representation:
//   1. the buffer holds bufferBytes() >= length + 1 bytes and its byte at length is NUL;
//   2. length <= capacity() (the capacity is the defined figure; the buffer may be smaller);
//   3. it is changed only while refs_ is 1 (ZtCString::cow() makes sure of that), except for
//      the count itself, which is atomic so handles may be copied from several threads.
// Every operation copies by length, so embedded NULs survive.
#include "zt/text/c_string.h"

#include <bit>
#include <cassert>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <istream>
#include <ostream>

#include "zt/frame/client.h"
#include "zt/frame/client_settings.h"
#include "zt/frame/collectable.h"
#include "zt/frame/error.h"
#include "zt/platform/ascii.h"
#include "zt/platform/byte_search.h"
#include "zt/stream/file.h"
#include "zt/stream/vstream.h"

namespace {

// The calling client's settings: its cached record in one call, the manager on a first use.
ZtClientSettings& settings() {
  if (ZtCollectable* c = zt::detail::cachedInstance(zt::detail::ClientSlot::settings)) return *static_cast<ZtClientSettings*>(c);
  return ZtClientSettings::current();
}

using zt::detail::asciiLower;
using zt::detail::asciiSpace;
using zt::detail::asciiUpper;

void mapCase(char* p, unsigned n, bool upper) noexcept {
  for (unsigned i = 0; i < n; ++i) {
    auto c = static_cast<unsigned char>(p[i]);
    p[i] = static_cast<char>(upper ? asciiUpper(c) : asciiLower(c));
  }
}

// Lengths beyond what a string can hold saturate, so the size checks see them.
unsigned sizeOf(std::size_t n) noexcept { return n > UINT_MAX ? UINT_MAX : static_cast<unsigned>(n); }
unsigned cstrLength(const char* s) noexcept { return s ? sizeOf(std::strlen(s)) : 0; }

// Running out of memory, or asking for more than a string can hold, is reported as
// MAIN_NOMEM; when the handler returns, the caller leaves its string as it was.
void reportNoMemory() { ZtThrow(ZtErrObject(MAIN_NOMEM, sevFatal, ZT_ID_CSTRING)); }

char* allocBuffer(std::size_t bytes) {
  void* p = std::malloc(bytes);
  if (!p) reportNoMemory();
  return static_cast<char*>(p);
}

// Allocation sizes are rounded up to what the general allocator hands out anyway (blocks of
// 16 bytes, 8 of which it keeps), so the slack is usable room rather than lost.
constexpr std::size_t allocatorFit(std::size_t bytes) noexcept {
  const std::size_t chunk = (bytes + 8 + 15) & ~std::size_t{15};
  return (chunk < 32 ? 32 : chunk) - 8;
}

// Eight bytes at `p`, in whatever order: used only to test runs of bytes for equality.
std::uint64_t word8(const char* p) noexcept {
  std::uint64_t w;
  std::memcpy(&w, p, 8);
  return w;
}

// Length of the common prefix of the first n bytes of a and b, eight bytes at a time: bytes
// equal as they are are equal folded too, so the folding compare below only looks at bytes
// from the first raw difference on.
unsigned samePrefix(const char* a, const char* b, unsigned n) noexcept {
  unsigned i = 0;
  while (i + 8 <= n && word8(a + i) == word8(b + i)) i += 8;
  while (i < n && a[i] == b[i]) ++i;
  return i;
}

// Byte comparison in the manner of the C library's string compare, extended to lengths: the
// difference of the first differing bytes (as unsigned, folded to lower case when `fold`),
// where the end of a string counts as a NUL; a shorter string that the longer one begins
// with orders first.
int compareBytes(const char* a, unsigned na, const char* b, unsigned nb, bool fold) noexcept {
  const unsigned n = na < nb ? na : nb;
  for (unsigned i = samePrefix(a, b, n); i < n; ++i) {
    unsigned ca = static_cast<unsigned char>(a[i]);
    unsigned cb = static_cast<unsigned char>(b[i]);
    if (fold) {
      ca = asciiLower(static_cast<unsigned char>(ca));
      cb = asciiLower(static_cast<unsigned char>(cb));
    }
    if (ca != cb) return static_cast<int>(ca) - static_cast<int>(cb);
  }
  if (na == nb) return 0;
  unsigned ca = na > n ? static_cast<unsigned char>(a[n]) : 0;
  unsigned cb = nb > n ? static_cast<unsigned char>(b[n]) : 0;
  if (fold) {
    ca = asciiLower(static_cast<unsigned char>(ca));
    cb = asciiLower(static_cast<unsigned char>(cb));
  }
  if (ca != cb) return static_cast<int>(ca) - static_cast<int>(cb);
  return na < nb ? -1 : 1;
}

bool equalBytes(const char* a, const char* b, unsigned n, bool fold) noexcept {
  if (!fold) return std::memcmp(a, b, n) == 0;
  for (unsigned i = samePrefix(a, b, n); i < n; ++i)
    if (asciiLower(static_cast<unsigned char>(a[i])) != asciiLower(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

// The first occurrence of the m characters of pat at or after start in the n characters of
// text, by exact comparison (ASCII letters folded when `fold`), or -1.
int searchText(const char* text, unsigned n, const char* pat, unsigned m, int start, bool fold) noexcept {
  if (m == 0) return -1;
  if (start < 0) start = 0;
  if (static_cast<std::int64_t>(n) - start < static_cast<std::int64_t>(m)) return -1;
  const char* from = text + start;
  const std::size_t rest = n - static_cast<unsigned>(start);
  const char* at = fold ? zt::platform::findBytesNoCase(from, rest, pat, m) : zt::platform::findBytes(from, rest, pat, m);
  return at ? static_cast<int>(at - text) : -1;
}

// The capacity rule with explicit settings. At or above the initial capacity the steps are
// exact (strings are not limited to 16 bits). Below it the 16-bit arithmetic of the rule is
// kept as it is, since that is what stored capacities have always been; it never answers
// less than n.
inline unsigned roundWith(unsigned n, unsigned initial, unsigned increment) noexcept {
  if (increment == 0) increment = 1;  // a zero increment would divide by zero
  if (n >= initial) {
    // Whole increments past the initial capacity, rounded up; the usual power-of-two
    // increment takes a mask instead of a division. (64 bits: no step can wrap.)
    const std::uint64_t over = n - initial;
    const std::uint64_t inc = increment;
    const std::uint64_t up = (inc & (inc - 1)) == 0 ? (over + inc - 1) & ~(inc - 1) : (over + inc - 1) / inc * inc;
    const std::uint64_t cap = initial + up;
    return cap >= UINT_MAX ? n : static_cast<unsigned>(cap);
  }
  if (initial <= 0xFFFF && increment <= 0xFFFF) {
    const auto i16 = static_cast<std::uint16_t>(initial);
    const auto r16 = static_cast<std::uint16_t>(increment);
    const auto span = static_cast<std::uint16_t>(static_cast<std::uint16_t>(n) - i16 + r16 - 1);
    const auto cap = static_cast<std::uint16_t>(i16 + span / r16 * r16);
    if (cap >= n) return cap;
  }
  return initial;
}

}  // namespace

constinit const zt::detail::StringHashMasks& ZtCString::hashMask = zt::detail::hashMask;

char& zt::detail::scratchChar() noexcept {
  thread_local char scratch;
  scratch = '\0';
  return scratch;
}

// ---------------------------------------------------------------------------------------
// ZtStringRef

unsigned ZtStringRef::roundCapacity(unsigned n) {
  const ZtClientSettings& cs = settings();
  return roundWith(n, cs.initialCapacity, cs.resizeIncrement);
}

void ZtStringRef::operator delete(void* p, std::size_t size) noexcept { ZtMemoryPool::operator delete(p, size); }

void ZtStringRef::setHeapBuffer(char* p, unsigned bytes) noexcept {
  const unsigned len = length();
  const unsigned cap = capacity();
  std::memcpy(room(), &p, sizeof p);
  std::memcpy(room() + sizeof p, &bytes, sizeof bytes);
  std::memcpy(room() + sizeof p + sizeof bytes, &cap, sizeof cap);
  bits_ = kHeap | len;
}

bool ZtStringRef::moveToHeap() {
  const std::size_t want = allocatorFit(bufferBytes());
  char* fresh = allocBuffer(want);
  if (!fresh) return false;
  std::memcpy(fresh, roomChars(), std::size_t{length()} + 1);
  setHeapBuffer(fresh, static_cast<unsigned>(want));
  return true;
}

bool ZtStringRef::storeCapacity(unsigned cap) {
  if (!onHeap()) {
    if (cap <= kRoomMaxCapacity) {
      bits_ = (bits_ & kRoomLength) | (cap << kRoomCapacityShift);
      return true;
    }
    if (!moveToHeap()) return false;
  }
  std::memcpy(room() + sizeof(char*) + sizeof(unsigned), &cap, sizeof cap);
  return true;
}

unsigned ZtStringRef::bufferBytes() const noexcept {
  // The room after the representation was sized for the length it was made with; the
  // length-sized figure never exceeds it while the characters are still there (the figure
  // grows with the length, and the characters grew only within the room).
  return onHeap() ? heapBuffer().bytes : roomFor(length());
}

namespace {
// Memory for a representation and its room; null after a reported failure.
void* allocRepresentation(std::size_t bytes) noexcept {
  try {
    return ZtMemoryPool::operator new(bytes);
  } catch (const std::bad_alloc&) {
    reportNoMemory();
    return nullptr;
  }
}
}  // namespace

ZtStringRef* ZtStringRef::tryMake(unsigned cap, const char* s, unsigned n) {
  if (cap < n) cap = n;
  char* to;
  ZtStringRef* r;
  if (n < kMaxRoom && cap <= kRoomMaxCapacity) {
    // Short strings keep their characters right after the representation, in one
    // allocation sized to them.
    void* mem = allocRepresentation(sizeof(ZtStringRef) + roomFor(n));
    if (!mem) return nullptr;
    r = ::new (mem) ZtStringRef(cap);
    to = r->room();
  } else {
    // Longer ones get a heap buffer of exactly what they hold.
    if (n > maxLength) {
      reportNoMemory();
      return nullptr;
    }
    const std::size_t need = std::size_t{n} + 1;
    char* heap = allocBuffer(need);
    if (!heap) return nullptr;
    void* mem = allocRepresentation(sizeof(ZtStringRef) + kMinRoom);
    if (!mem) {
      std::free(heap);
      return nullptr;
    }
    r = ::new (mem) ZtStringRef(0);
    r->setHeapBuffer(heap, static_cast<unsigned>(need));
    r->storeCapacity(cap);  // on the heap: cannot fail
    to = heap;
  }
  if (n) {
    if (s)
      std::memcpy(to, s, n);
    else
      std::memset(to, ' ', n);
  }
  to[n] = '\0';
  r->setLength(n);
  return r;
}

ZtStringRef* ZtStringRef::make(unsigned cap, const char* s, unsigned n) {
  ZtStringRef* r = tryMake(cap, s, n);
  return r ? r : emptyAfterFailure();
}

ZtStringRef* ZtStringRef::emptyAfterFailure() noexcept {
  struct alignas(ZtStringRef) Storage {
    unsigned char bytes[sizeof(ZtStringRef) + kMinRoom];
  };
  static Storage storage;
  // The one permanent reference keeps the count above 1 for every handle, so the shared
  // empty representation is never changed and never freed.
  static ZtStringRef* const empty = [] {
    auto* r = ::new (&storage) ZtStringRef(0);
    r->buf()[0] = '\0';
    return r;
  }();
  empty->addReference();
  return empty;
}

ZtStringRef* ZtStringRef::make(const char* a, unsigned na, const char* b, unsigned nb) {
  if (nb > maxLength - (na < maxLength ? na : maxLength)) {
    reportNoMemory();
    return emptyAfterFailure();
  }
  ZtStringRef* r = tryMake(roundCapacity(na + nb), nullptr, na + nb);
  if (!r) return emptyAfterFailure();
  char* to = r->buf();
  if (na) std::memcpy(to, a, na);
  if (nb) std::memcpy(to + na, b, nb);
  return r;
}

ZtStringRef::~ZtStringRef() {
  if (onHeap()) std::free(heapBuffer().ptr);
}

void ZtStringRef::release() noexcept {
  // A count of 1 is this handle's alone: no other thread holds a handle through which it
  // could change meanwhile, so the last owner needs no atomic read-modify-write.
  if (refs_.load(std::memory_order_acquire) == 1 || refs_.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
}

bool ZtStringRef::reserve(unsigned bytes) {
  const unsigned have = bufferBytes();
  if (bytes <= have) return true;
  // Geometric growth: at least half as much again as the buffer holds, so a string built by
  // many small changes copies its characters only a logarithmic number of times.
  std::size_t want = std::size_t{have} + have / 2;
  if (want < bytes) want = bytes;
  if (want > std::size_t{maxLength} + 1) want = std::size_t{maxLength} + 1;
  want = allocatorFit(want);
  char* fresh;
  if (!onHeap()) {
    fresh = allocBuffer(want);
    if (!fresh) return false;
    std::memcpy(fresh, roomChars(), std::size_t{length()} + 1);
  } else {
    fresh = static_cast<char*>(std::realloc(heapBuffer().ptr, want));
    if (!fresh) {
      reportNoMemory();
      return false;
    }
  }
  setHeapBuffer(fresh, static_cast<unsigned>(want));
  return true;
}

void ZtStringRef::trim() {
  if (!onHeap()) return;
  const HeapBuffer h = heapBuffer();
  const std::size_t need = std::size_t{length()} + 1;
  if (h.bytes <= 64 || h.bytes / 2 < need) return;  // more than half in use: keep it
  const std::size_t want = allocatorFit(need);
  if (void* p = std::realloc(h.ptr, want))  // a failed shrink keeps the larger buffer
    setHeapBuffer(static_cast<char*>(p), static_cast<unsigned>(want));
}

bool ZtStringRef::setCapacity(unsigned cap) { return storeCapacity(cap < length() ? length() : cap); }

bool ZtStringRef::splice(unsigned pos, unsigned cut, const char* src, unsigned add) {
  const unsigned len = length();
  assert(pos <= len && cut <= len - pos);
  const unsigned kept = len - cut;
  if (add > maxLength - kept) {
    reportNoMemory();
    return false;
  }
  const ZtClientSettings& cs = settings();
  const unsigned newLength = kept + add;
  const unsigned newCap = roundWith(newLength, cs.initialCapacity, cs.resizeIncrement);
  const unsigned tail = len - pos - cut;

  // Text taken from this very buffer could move (reallocation) or be overwritten (the tail
  // shifts before the new text is copied in): take a copy of it first.
  char* own = nullptr;
  const char* here = data();
  if (src && add && src < here + bufferBytes() && src + add > here) {
    own = allocBuffer(add);
    if (!own) return false;
    std::memcpy(own, src, add);
    src = own;
  }
  if (!reserve(newLength + 1)) {
    std::free(own);
    return false;
  }

  // The capacity figure: up to the rounded length when it is below it, down to it when more
  // than the maximum waste would be spare.
  const unsigned cap = capacity();
  if ((cap < newCap || cap - newCap > cs.maxWaste) && !storeCapacity(newCap)) {
    std::free(own);
    return false;
  }

  char* to = buf();
  if (tail != 0 && cut != add) std::memmove(to + pos + add, to + pos + cut, tail);
  if (add) {
    if (src)
      std::memcpy(to + pos, src, add);
    else
      std::memset(to + pos, ' ', add);
  }
  to[newLength] = '\0';
  setLength(newLength);
  if (cut > add) trim();
  std::free(own);
  return true;
}

bool ZtStringRef::growTo(unsigned n) { return setCapacity(n); }

bool ZtStringRef::growForMore(unsigned increment) {
  const unsigned len = length();
  if (len >= maxLength) {
    reportNoMemory();
    return false;
  }
  if (len == capacity()) {
    const unsigned more = increment ? increment : 1;
    unsigned want = roundCapacity(more > maxLength - len ? maxLength : len + more);
    if (want <= len) want = len + 1;  // never stall, whatever the settings
    if (!storeCapacity(want)) return false;
  }
  return reserve(len + 2);
}

// A capacity below what the settings now give the length (they changed since the buffer was
// made) is brought up to it as well.
void ZtStringRef::checkFreeboard() {
  const ZtClientSettings& cs = settings();
  const unsigned newCap = roundWith(length(), cs.initialCapacity, cs.resizeIncrement);
  const unsigned cap = capacity();
  if (cap < newCap || cap - newCap > cs.maxWaste) setCapacity(newCap);  // a failure is reported
  trim();
}

// The readers take characters from the stream buffer one at a time straight into the string's
// own buffer. The capacity figure grows by one resize increment whenever it is reached and
// another character has to be stored, and is trimmed once at the end; the buffer itself grows
// geometrically, so a long line costs a logarithmic number of copies. As with the standard
// line reader, a field that yields no character at all (not even the delimiter) sets the fail
// bit; an empty line reads as the empty string with its newline consumed and the stream still
// good.
std::istream& ZtStringRef::readToDelim(std::istream& s, char delim) {
  setLength(0);
  buf()[0] = '\0';
  unsigned n = 0;
  char* to = buf();
  unsigned room = bufferBytes();
  std::ios_base::iostate state = std::ios_base::goodbit;
  const std::istream::sentry ok(s, true);
  if (ok) {
    bool delimited = false;
    try {
      std::streambuf* sb = s.rdbuf();
      const unsigned increment = settings().resizeIncrement;
      for (;;) {
        const int c = sb->sgetc();
        if (c == std::char_traits<char>::eof()) {
          state |= std::ios_base::eofbit;
          break;
        }
        sb->sbumpc();
        if (static_cast<char>(c) == delim) {
          delimited = true;
          break;
        }
        if (n == capacity() || n + 1 >= room) {
          setLength(n);
          if (!growForMore(increment)) {
            state |= std::ios_base::badbit;  // reported: no room for another character
            break;
          }
          to = buf();
          room = bufferBytes();
        }
        to[n++] = static_cast<char>(c);
      }
    } catch (...) {
      state |= std::ios_base::badbit;
    }
    to[n] = '\0';
    setLength(n);
    if (!delimited && n == 0) state |= std::ios_base::failbit;
  }
  checkFreeboard();
  if (state) s.setstate(state);
  return s;
}

std::istream& ZtStringRef::readToken(std::istream& s) {
  setLength(0);
  buf()[0] = '\0';
  unsigned n = 0;
  char* to = buf();
  unsigned room = bufferBytes();
  std::ios_base::iostate state = std::ios_base::goodbit;
  const std::istream::sentry ok(s, true);
  if (ok) {
    try {
      std::streambuf* sb = s.rdbuf();
      const bool skip = (s.flags() & std::ios_base::skipws) != 0;
      const unsigned increment = settings().resizeIncrement;
      int c = sb->sgetc();
      while (skip && c != std::char_traits<char>::eof() && asciiSpace(static_cast<unsigned char>(c)))
        c = sb->snextc();
      for (;;) {
        if (c == std::char_traits<char>::eof()) {
          state |= std::ios_base::eofbit;
          break;
        }
        if (asciiSpace(static_cast<unsigned char>(c))) break;
        if (n == capacity() || n + 1 >= room) {
          setLength(n);
          if (!growForMore(increment)) {
            state |= std::ios_base::badbit;  // reported: no room for another character
            break;
          }
          to = buf();
          room = bufferBytes();
        }
        to[n++] = static_cast<char>(c);
        c = sb->snextc();
      }
    } catch (...) {
      state |= std::ios_base::badbit;
    }
    to[n] = '\0';
    setLength(n);
    if (n == 0) state |= std::ios_base::failbit;
  }
  s.width(0);
  checkFreeboard();
  if (state) s.setstate(state);
  return s;
}

// Restoring. The stored length is a 16-bit field, so a virtual stream's string item needs at
// most 64 KiB of buffer. The characters that really arrived decide the length: a stored
// length that promises more than the item holds cannot leave unset bytes in the string.
Ztvistream& ZtStringRef::restoreFrom(Ztvistream& s) {
  unsigned n = 0;
  s >> n;
  if (s.fail()) return s;  // no length: the string is left as it was
  // A length that ends the input has no characters after it, and a length beyond 16 bits is
  // no string's: either way the item is not there.
  if (!s.good() || n > 0xFFFF) {
    s.setstate(std::ios_base::failbit);
    return s;
  }
  if (!reserve(n + 1)) {
    s.setstate(std::ios_base::badbit);  // reported; the string is left as it was
    return s;
  }
  setLength(0);
  growTo(roundCapacity(n));
  char* to = buf();
  std::memset(to, 0, n + 1);
  s.getString(to, n + 1);
  to[n] = '\0';
  setLength(static_cast<unsigned>(strnlen(to, n)));
  checkFreeboard();  // fewer characters than the length promised leave no waste behind
  return s;
}

// From a file the characters are read in chunks that at most double what has arrived so far,
// so a length field larger than the file never makes a large allocation: the buffer grows
// only as the bytes come in. A chunk that ends early keeps the bytes that did arrive (the
// file position tells how many), so a file ends with what arrived, as a stream does.
ZtFile& ZtStringRef::restoreFrom(ZtFile& f) {
  unsigned n = 0;
  if (!f.Read(n)) return f;  // the string is left as it was
  constexpr unsigned kFirstChunk = 4096;
  setLength(0);
  buf()[0] = '\0';
  unsigned have = 0;
  while (have < n) {
    unsigned want = have < kFirstChunk ? kFirstChunk : 2 * have;
    if (want > n) want = n;
    setLength(have);  // what a move of the buffer must keep
    if (!reserve(want + 1)) break;  // reported; keep what arrived
    if (capacity() < want && !growTo(roundCapacity(want))) break;  // reported; keep what arrived
    const ZtOffset before = f.CurOffset();
    if (!f.Read(buf() + have, static_cast<int>(want - have))) {
      // The file's indicators show the failure; the bytes before it are kept.
      const ZtOffset after = f.CurOffset();
      if (before >= 0 && after > before && static_cast<std::uint64_t>(after - before) <= want - have)
        have += static_cast<unsigned>(after - before);
      break;
    }
    have = want;
  }
  setLength(have);
  buf()[have] = '\0';
  if (have == n)
    growTo(roundCapacity(n));
  else
    checkFreeboard();
  return f;
}

// ---------------------------------------------------------------------------------------
// ZtCString: construction

ZtCString::ZtCString() : rep_(ZtStringRef::make(getInitialCapacity(), nullptr, 0)) {}

ZtCString::ZtCString(unsigned n, char c) : rep_(ZtStringRef::make(ZtStringRef::roundCapacity(n), nullptr, n)) {
  std::memset(rep_->buf(), c, rep_->length());  // nothing when the size was refused
}

ZtCString::ZtCString(const char* s) {
  const unsigned n = cstrLength(s);
  rep_ = ZtStringRef::make(ZtStringRef::roundCapacity(n), s, n);
}

ZtCString::ZtCString(const char* s, unsigned n) {
  n = s ? static_cast<unsigned>(strnlen(s, n)) : 0;
  rep_ = ZtStringRef::make(ZtStringRef::roundCapacity(n), s, n);
}

ZtCString::ZtCString(std::string_view s) {
  const unsigned n = sizeOf(s.size());
  rep_ = ZtStringRef::make(ZtStringRef::roundCapacity(n), s.data(), n);
}

ZtCString::ZtCString(const std::string& s) : ZtCString(std::string_view(s)) {}

ZtCString::ZtCString(const ZtCString& s) noexcept : rep_(s.rep_) { rep_->addReference(); }

ZtCString::ZtCString(const ZtCString& a, const char* b)
    : rep_(ZtStringRef::make(a.rep_->data(), a.rep_->length(), b, cstrLength(b))) {}

ZtCString::ZtCString(const char* a, unsigned na, const char* b, unsigned nb)
    : rep_(ZtStringRef::make(a, na, b, nb)) {}

ZtCString::ZtCString(const ZtCSubString& ss) : rep_(nullptr) {
  if (!ss.isNull() && ss.insideString()) {
    const char* from = ss.str_->rep_->data() + ss.begin_;
    rep_ = ZtStringRef::make(ZtStringRef::roundCapacity(ss.extent_), from, ss.extent_);
  } else {
    rep_ = ZtStringRef::make(getInitialCapacity(), nullptr, 0);
  }
}

ZtCString::~ZtCString() { rep_->release(); }

ZtCString& ZtCString::operator=(const ZtCString& s) noexcept {
  s.rep_->addReference();
  rep_->release();
  rep_ = s.rep_;
  return *this;
}

void ZtCString::clone() { makePrivate(); }

bool ZtCString::makePrivate() {
  ZtStringRef* fresh = ZtStringRef::tryMake(ZtStringRef::roundCapacity(rep_->length()), rep_->data(), rep_->length());
  if (!fresh) return false;  // reported; the handle keeps sharing
  rep_->release();
  rep_ = fresh;
  return true;
}

// ---------------------------------------------------------------------------------------
// Building

ZtCString& ZtCString::append(const char* s, unsigned n) {
  if (!s) n = 0;
  ZtStringRef* r = rep_;
  // The common case in one place: a private string whose buffer already has the room, given
  // characters from elsewhere. The capacity figure follows the same rule as in splice().
  const unsigned bits = r->bits_;
  const bool heap = (bits & ZtStringRef::kHeap) != 0;
  const unsigned len = heap ? bits & ~ZtStringRef::kHeap : bits & ZtStringRef::kRoomLength;
  char* here;
  unsigned bytes;
  if (heap) {
    const ZtStringRef::HeapBuffer h = r->heapBuffer();
    here = h.ptr;
    bytes = h.bytes;
  } else {
    here = r->room();
    bytes = ZtStringRef::roomFor(len);
  }
  if (n != 0 && n < bytes - len && r->references() == 1 && (s >= here + bytes || s + n <= here)) {
    const ZtClientSettings& cs = settings();
    const unsigned newLength = len + n;
    const unsigned cap = r->capacity();
    // A capacity that already is the rounded new length stays, whatever the maximum waste:
    // with a power-of-two increment that takes two comparisons and a mask.
    const unsigned initial = cs.initialCapacity;
    const unsigned increment = cs.resizeIncrement;
    const bool settled = newLength >= initial && newLength <= cap && cap - newLength < increment &&
                         (increment & (increment - 1)) == 0 && ((cap - initial) & (increment - 1)) == 0;
    if (!settled) [[unlikely]] {
      const unsigned newCap = roundWith(newLength, initial, increment);
      if (cap < newCap || cap - newCap > cs.maxWaste) {
        if (!r->storeCapacity(newCap)) return *this;  // reported; nothing changed
        here = r->buf();  // the characters may have moved to the heap, with room to spare
      }
    }
    std::memcpy(here + len, s, n);
    here[newLength] = '\0';
    r->setLength(newLength);
    return *this;
  }
  return appendSlow(s, n);
}

ZtCString& ZtCString::appendSlow(const char* s, unsigned n) {
  if (cow()) rep_->splice(rep_->length(), 0, s, n);
  return *this;
}

ZtCString& ZtCString::operator+=(const char* s) { return append(s, cstrLength(s)); }

ZtCString& ZtCString::operator+=(const ZtCString& s) {
  const ZtCString keep(s);  // s may be this string; its characters must outlive the change
  return append(keep.data(), keep.length());
}

ZtCString& ZtCString::prepend(const char* s, unsigned n) {
  if (!s) n = 0;
  if (cow()) rep_->splice(0, 0, s, n);
  return *this;
}

ZtCString& ZtCString::prepend(const char* s) { return prepend(s, cstrLength(s)); }

ZtCString ZtCString::copy() const { return ZtCString(*this, nullptr); }

void ZtCString::resize(unsigned n) {
  if (!cow()) return;
  const unsigned len = rep_->length();
  if (n > len)
    rep_->splice(len, 0, nullptr, n - len);
  else
    rep_->splice(n, len - n, nullptr, 0);
}

ZtCString operator+(const ZtCString& a, const char* b) { return ZtCString(a, b); }

ZtCString operator+(const char* a, const ZtCString& b) { return ZtCString(a) + b; }

ZtCString operator+(const ZtCString& a, const ZtCString& b) {
  return ZtCString(a.data(), a.length(), b.data(), b.length());
}

// ---------------------------------------------------------------------------------------
// Comparing

int ZtCString::compareTo(const ZtCString& s) const {
  return compareBytes(data(), length(), s.data(), s.length(), getCaseSensitiveFlag() == 0);
}

bool ZtCString::operator==(const char* s) const {
  const unsigned n = cstrLength(s);
  return n == length() && equalBytes(data(), s ? s : "", n, getCaseSensitiveFlag() == 0);
}

bool ZtCString::operator<(const char* s) const {
  return compareBytes(data(), length(), s ? s : "", cstrLength(s), getCaseSensitiveFlag() == 0) < 0;
}

bool ZtCString::operator>(const char* s) const {
  return compareBytes(data(), length(), s ? s : "", cstrLength(s), getCaseSensitiveFlag() == 0) > 0;
}

bool ZtCString::operator==(const ZtCString& s) const {
  if (rep_ == s.rep_) return true;
  return length() == s.length() && equalBytes(data(), s.data(), length(), getCaseSensitiveFlag() == 0);
}

bool ZtCString::operator<(const ZtCString& s) const { return compareTo(s) < 0; }

bool ZtCString::operator>(const ZtCString& s) const { return compareTo(s) > 0; }

// ---------------------------------------------------------------------------------------
// Searching

int ZtCString::first(char c) const {
  const void* p = std::memchr(data(), c, length());
  return p ? static_cast<int>(static_cast<const char*>(p) - data()) : -1;
}

int ZtCString::last(char c) const {
  for (unsigned i = length(); i > 0; --i)
    if (data()[i - 1] == c) return static_cast<int>(i - 1);
  return -1;
}

int ZtCString::first(const char* set) const {
  if (!set) return -1;
  bool member[256] = {};
  for (const char* p = set; *p; ++p) member[static_cast<unsigned char>(*p)] = true;
  for (unsigned i = 0; i < length(); ++i)
    if (member[static_cast<unsigned char>(data()[i])]) return static_cast<int>(i);
  return -1;
}

int ZtCString::index(const char* pat, int start) const {
  unsigned m;
  return findIndex(pat, start, m);
}

// Every answer is a real occurrence: windows are compared character by character (the
// paranoid check setting is kept and read as before, but no longer changes any answer).
int ZtCString::findCaseIndex(const char* pat, int start, unsigned& patLength) const {
  patLength = cstrLength(pat);
  return searchText(data(), length(), pat, patLength, start, false);
}

// Without case the letters of both sides are folded as they are compared, which finds what a
// search of the upper-case copies of both would find, without making them.
int ZtCString::findIndex(const char* pat, int start, unsigned& patLength) const {
  patLength = cstrLength(pat);
  return searchText(data(), length(), pat, patLength, start, getCaseSensitiveFlag() == 0);
}

// ---------------------------------------------------------------------------------------
// Hashing: the 16-bit words of the buffer, in the machine's byte order, folded by exclusive-or
// into the length; an odd last character is taken with the NUL after it, masked.

namespace {

using zt::platform::upperAscii8;

// The hash of the n characters at p (upper-cased first when `upper`). Eight bytes are four
// whole 16-bit words in the machine's byte order whichever that order is, and exclusive-or
// does not care in which order the words come, so they are taken eight bytes at a time.
unsigned hashWords(const char* p, unsigned n, bool upper) noexcept {
  std::uint64_t acc = 0;
  unsigned k = 0;
  for (; k + 8 <= n; k += 8) acc ^= upper ? upperAscii8(word8(p + k)) : word8(p + k);
  unsigned h = (n & 0xFFFFu) ^ static_cast<std::uint16_t>(acc ^ (acc >> 16) ^ (acc >> 32) ^ (acc >> 48));
  auto mapped = [upper](char c) {
    const auto u = static_cast<unsigned char>(c);
    return upper ? asciiUpper(u) : u;
  };
  for (; k + 1 < n; k += 2) {
    const unsigned char pair[2] = {mapped(p[k]), mapped(p[k + 1])};
    std::uint16_t w;
    std::memcpy(&w, pair, 2);
    h ^= w;
  }
  if (n & 1u) {
    // The last character and the NUL after it, masked to the character.
    const unsigned char pair[2] = {mapped(p[n - 1]), 0};
    std::uint16_t w;
    std::memcpy(&w, pair, 2);
    h ^= static_cast<unsigned>(w & zt::detail::hashMask.mask[1]);
  }
  return h;
}

}  // namespace

unsigned ZtCString::hashCase() const { return hashWords(data(), length(), false); }

// Without case, the hash is hashCase() of the upper-case copy; the words are formed from
// the mapped characters here instead, without making the copy.
unsigned ZtCString::hash() const { return hashWords(data(), length(), getCaseSensitiveFlag() == 0); }

// ---------------------------------------------------------------------------------------
// Changing in place

void ZtCString::toLower() {
  if (!cow()) return;
  mapCase(rep_->buf(), rep_->length(), false);
}

void ZtCString::toUpper() {
  if (!cow()) return;
  mapCase(rep_->buf(), rep_->length(), true);
}

// The free forms build a string of blanks of the same length, then write the mapped
// characters into it.
ZtCString toLower(const ZtCString& s) {
  ZtCString r(s.length(), ' ');
  std::memcpy(r.buffer(), s.data(), r.length());  // r is empty when its size was refused
  mapCase(r.buffer(), r.length(), false);
  return r;
}

ZtCString toUpper(const ZtCString& s) {
  ZtCString r(s.length(), ' ');
  std::memcpy(r.buffer(), s.data(), r.length());  // r is empty when its size was refused
  mapCase(r.buffer(), r.length(), true);
  return r;
}

ZtCSubString ZtCString::strip(stripType t, char c) {
  int i = static_cast<int>(length()) - 1;
  int j = 0;
  const char* p = data();
  if (t == stripLeading || t == stripBoth) {
    while (j <= i && p[j] == c) ++j;
    if (j > i) return ZtCSubString(this, -1, 0);
  }
  if (t == stripTrailing || t == stripBoth) {
    while (i > j && p[i] == c) --i;
    // Only a trailing strip can get here with every character equal to c: nothing is left.
    if (i >= 0 && i == j && p[i] == c) return ZtCSubString(this, -1, 0);
  }
  if (t != stripLeading && t != stripTrailing && t != stripBoth) return ZtCSubString(this, 0, length());
  return ZtCSubString(this, j, static_cast<unsigned>(i - j + 1));
}

const ZtCSubString ZtCString::strip(stripType t, char c) const {
  return const_cast<ZtCString*>(this)->strip(t, c);
}

// ---------------------------------------------------------------------------------------
// Single characters

void ZtCString::assertElement(int i) const {
  if (i < 0 || static_cast<unsigned>(i) >= length())
    ZtThrow(ZtErrObject(MAIN_INDEX, sevFatal, ZT_ID_CSTRING), i, static_cast<int>(length()) - 1);
}

char& ZtCString::operator[](int i) {
  if (i < 0 || static_cast<unsigned>(i) >= length()) {
    assertElement(i);
    return zt::detail::scratchChar();
  }
  if (!cow()) return zt::detail::scratchChar();
  return rep_->buf()[i];
}

char ZtCString::operator[](int i) const {
  if (i < 0 || static_cast<unsigned>(i) >= length()) {
    assertElement(i);
    return '\0';
  }
  return rep_->buf()[i];
}

char& ZtCString::operator()(int i) {
  if (!cow()) return zt::detail::scratchChar();
  return rep_->buf()[i];
}

char ZtCString::operator()(int i) const { return rep_->data()[i]; }

// ---------------------------------------------------------------------------------------
// Substrings

ZtCSubString ZtCString::operator()(int start, unsigned extent) { return ZtCSubString(this, start, extent); }

const ZtCSubString ZtCString::operator()(int start, unsigned extent) const {
  return ZtCSubString(this, start, extent);
}

ZtCSubString ZtCString::subString(const char* pat, int start) {
  unsigned m;
  const int at = findIndex(pat, start, m);
  return at < 0 ? ZtCSubString(this, -1, 0) : ZtCSubString(this, at, m);
}

const ZtCSubString ZtCString::subString(const char* pat, int start) const {
  return const_cast<ZtCString*>(this)->subString(pat, start);
}

// ---------------------------------------------------------------------------------------
// Input

std::istream& ZtCString::readFile(std::istream& s) { return readToDelim(s, '\0'); }

std::istream& ZtCString::readString(std::istream& s) { return readToDelim(s, '\0'); }

std::istream& ZtCString::readLine(std::istream& s) {
  if (getSkipWhitespaceFlag() && s.good()) {
    // Leading white space, blank lines included, goes; the first other character stays.
    try {
      std::streambuf* sb = s.rdbuf();
      int c = sb ? sb->sgetc() : std::char_traits<char>::eof();
      while (c != std::char_traits<char>::eof() && asciiSpace(static_cast<unsigned char>(c))) c = sb->snextc();
      if (c == std::char_traits<char>::eof()) s.setstate(std::ios_base::eofbit);
    } catch (...) {
      s.setstate(std::ios_base::badbit);
    }
  }
  return readToDelim(s, '\n');
}

std::istream& ZtCString::readToDelim(std::istream& s, char delim) {
  if (!cow()) {
    s.setstate(std::ios_base::badbit);
    return s;
  }
  return rep_->readToDelim(s, delim);
}

std::istream& ZtCString::readToken(std::istream& s) {
  if (!cow()) {
    s.setstate(std::ios_base::badbit);
    return s;
  }
  return rep_->readToken(s);
}

std::istream& operator>>(std::istream& s, ZtCString& str) { return str.readToken(s); }

std::ostream& operator<<(std::ostream& s, const ZtCString& str) {
  return s << std::string_view(str.data(), str.length());
}

// ---------------------------------------------------------------------------------------
// Stored form

void ZtCString::saveOn(Ztvostream& s) const {
  s << length();
  if (!s.fail()) s << data();
}

void ZtCString::saveOn(ZtFile& f) const {
  if (f.Write(length())) f.Write(data(), static_cast<int>(length()));
}

Ztvistream& ZtCString::restoreFrom(Ztvistream& s) {
  if (!cow()) {
    s.setstate(std::ios_base::badbit);
    return s;
  }
  return rep_->restoreFrom(s);
}

ZtFile& ZtCString::restoreFrom(ZtFile& f) {
  if (!cow()) return f;  // reported
  return rep_->restoreFrom(f);
}

// ---------------------------------------------------------------------------------------
// Per-client settings

int ZtCString::getCaseSensitiveFlag() { return settings().caseSensitive; }
int ZtCString::setCaseSensitive(int on) {
  ZtClientSettings& cs = settings();
  const int old = cs.caseSensitive;
  cs.caseSensitive = zt::detail::settingFlag(on);
  return old;
}

int ZtCString::getParanoidCheckFlag() { return settings().paranoidCheck; }
int ZtCString::setParanoidCheck(int on) {
  ZtClientSettings& cs = settings();
  const int old = cs.paranoidCheck;
  cs.paranoidCheck = zt::detail::settingFlag(on);
  return old;
}

int ZtCString::getSkipWhitespaceFlag() { return settings().skipWhitespace; }
int ZtCString::skipWhitespace(int on) {
  ZtClientSettings& cs = settings();
  const int old = cs.skipWhitespace;
  cs.skipWhitespace = zt::detail::settingFlag(on);
  return old;
}

unsigned ZtCString::getInitialCapacity() { return settings().initialCapacity; }
unsigned ZtCString::initialCapacity(unsigned n) {
  ZtClientSettings& cs = settings();
  const unsigned old = cs.initialCapacity;
  cs.initialCapacity = n;
  return old;
}

unsigned ZtCString::getResizeIncrement() { return settings().resizeIncrement; }
unsigned ZtCString::resizeIncrement(unsigned n) {
  ZtClientSettings& cs = settings();
  const unsigned old = cs.resizeIncrement;
  cs.resizeIncrement = n;
  return old;
}

unsigned ZtCString::getMaxWaste() { return settings().maxWaste; }
unsigned ZtCString::maxWaste(unsigned n) {
  ZtClientSettings& cs = settings();
  const unsigned old = cs.maxWaste;
  cs.maxWaste = n;
  return old;
}
