// The string and its shared representation: making, sharing and releasing representations,
// the buffer and its growth, the capacity rule, construction, building, changing in place,
// single characters and substrings. Comparing and searching are in c_string_search.cpp,
// hashing in c_string_hash.cpp, input and the stored forms in c_string_io.cpp, the per-client
// settings in c_string_settings.cpp.
//
// Invariants of a representation:
//   1. the buffer holds bufferBytes() >= length + 1 bytes and its byte at length is NUL;
//   2. length <= capacity() (the capacity is the defined figure; the buffer may be smaller);
//   3. it is changed only while refs_ is 1 (ZtCString::cow() makes sure of that), except for
//      the count itself, which is atomic so handles may be copied from several threads.
// Every operation copies by length, so embedded NULs survive.
#include "zt/text/c_string.h"

#include <cassert>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "zt/frame/collectable.h"
#include "zt/frame/error.h"
#include "zt/platform/ascii.h"
#include "zt/text/string_detail.h"

using namespace zt::detail::strings;

void zt::detail::strings::reportNoMemory() { ZtThrow(ZtErrObject(MAIN_NOMEM, sevFatal, ZT_ID_CSTRING)); }

namespace {

using zt::detail::asciiLower;
using zt::detail::asciiUpper;

void mapCase(char* p, unsigned n, bool upper) noexcept {
  for (unsigned i = 0; i < n; ++i) {
    auto c = static_cast<unsigned char>(p[i]);
    p[i] = static_cast<char>(upper ? asciiUpper(c) : asciiLower(c));
  }
}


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

// The size a heap buffer of at least `bytes` bytes gets: the allocator's fit, but never more
// than a string of the longest length needs, so that a length below the buffer's size is
// always one a string can hold.
constexpr std::size_t fitBytes(std::size_t bytes) noexcept {
  constexpr std::size_t most = std::size_t{ZtStringRef::maxLength} + 1;
  const std::size_t fit = allocatorFit(bytes < most ? bytes : most);
  return fit < most ? fit : most;
}

}  // namespace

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

void ZtStringRef::destroy() noexcept { delete this; }

bool ZtStringRef::reserve(unsigned bytes) {
  const unsigned have = bufferBytes();
  if (bytes <= have) return true;
  // Geometric growth: at least twice what the buffer holds, so a string built by many small
  // changes copies its characters only a logarithmic number of times.
  std::size_t want = std::size_t{have} * 2;
  if (want < bytes) want = bytes;
  want = fitBytes(want);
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
  const std::size_t want = fitBytes(need);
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

ZtCString& ZtCString::appendOutOfLine(const char* s, unsigned n) {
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

ZtCString& ZtCString::operator+=(const ZtCString& s) {
  // Another string keeps its characters alive through the change, and so does this one while
  // no other handle shares them (the append then reads them in place, without a copy).
  if (&s != this || rep_->references() == 1) return append(s.data(), s.length());
  // Shared: the copy the change makes releases the representation the characters are in, and
  // the other handles may go meanwhile; one more handle keeps them.
  const ZtCString keep(s);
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
