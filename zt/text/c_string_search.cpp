// Comparing and searching strings: byte comparison in the manner of the C library's string
// compare (ASCII letters folded when the case setting is off), and searches that answer only
// real occurrences, by exact comparison.
#include <cstdint>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "zt/platform/ascii.h"
#include "zt/platform/byte_search.h"
#include "zt/text/c_string.h"
#include "zt/text/string_detail.h"

using namespace zt::detail::strings;

namespace {

using zt::detail::asciiLower;

// Length of the common prefix of the first n bytes of a and b, eight bytes at a time: bytes
// equal as they are are equal folded too, so the folding compare below only looks at bytes
// from the first raw difference on.
unsigned samePrefix(const char* a, const char* b, unsigned n) noexcept {
  // Long equal runs at the C library's speed; a difference is then looked for below.
  if (n >= 128 && std::memcmp(a, b, n) == 0) return n;
  unsigned i = 0;
#if defined(__SSE2__)
  // Long runs 32 bytes at a time, the first difference among them found from the mask of
  // unequal places.
  while (i + 32 <= n) {
    const __m128i a0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + i));
    const __m128i b0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i));
    const __m128i a1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + i + 16));
    const __m128i b1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i + 16));
    const auto same = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(a0, b0))) |
                      static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(a1, b1))) << 16;
    if (same != 0xFFFFFFFFu) return i + static_cast<unsigned>(__builtin_ctz(~same));
    i += 32;
  }
#endif
  while (i + 8 <= n && word8(a + i) == word8(b + i)) i += 8;
  while (i < n && a[i] == b[i]) ++i;
  return i;
}

// As samePrefix, but for bytes equal once ASCII letters are folded: whole words of eight
// bytes are folded together (to upper case, which makes the same pairs of bytes equal as
// folding to lower case does), the rest one at a time.
unsigned sameFoldedPrefix(const char* a, const char* b, unsigned n) noexcept {
  using zt::platform::upperAscii8;
  unsigned i = 0;
#if defined(__SSE2__)
  // 16 bytes at a time, each lowered when it is A-Z: shifted so that A-Z are the 26 lowest
  // signed byte values, they are told by one signed comparison.
  const __m128i shift = _mm_set1_epi8(static_cast<char>(0x80 - 'A'));
  const __m128i belowLetters = _mm_set1_epi8(static_cast<char>(0x80 + 26));
  const __m128i caseBit = _mm_set1_epi8(0x20);
  const auto lowered = [&](const char* p) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i upper = _mm_cmplt_epi8(_mm_add_epi8(v, shift), belowLetters);
    return _mm_or_si128(v, _mm_and_si128(upper, caseBit));
  };
  while (i + 16 <= n) {
    const auto same = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(lowered(a + i), lowered(b + i))));
    if (same != 0xFFFFu) return i + static_cast<unsigned>(__builtin_ctz(~same));
    i += 16;
  }
#endif
  while (i + 8 <= n && upperAscii8(word8(a + i)) == upperAscii8(word8(b + i))) i += 8;
  while (i < n && asciiLower(static_cast<unsigned char>(a[i])) == asciiLower(static_cast<unsigned char>(b[i]))) ++i;
  return i;
}

// Byte comparison in the manner of the C library's string compare, extended to lengths: the
// difference of the first differing bytes (as unsigned, folded to lower case when `fold`),
// where the end of a string counts as a NUL; a shorter string that the longer one begins
// with orders first.
int compareBytes(const char* a, unsigned na, const char* b, unsigned nb, bool fold) noexcept {
  const unsigned n = na < nb ? na : nb;
  for (unsigned i = fold ? sameFoldedPrefix(a, b, n) : samePrefix(a, b, n); i < n; ++i) {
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
  return sameFoldedPrefix(a, b, n) == n;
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

}  // namespace

// ---------------------------------------------------------------------------------------
// Comparing

int ZtCString::compareTo(const ZtCString& s) const {
  return compareBytes(data(), length(), s.data(), s.length(), settings().caseSensitive == 0);
}

bool ZtCString::operator==(const char* s) const {
  const unsigned n = cstrLength(s);
  return n == length() && equalBytes(data(), s ? s : "", n, settings().caseSensitive == 0);
}

bool ZtCString::operator<(const char* s) const {
  return compareBytes(data(), length(), s ? s : "", cstrLength(s), settings().caseSensitive == 0) < 0;
}

bool ZtCString::operator>(const char* s) const {
  return compareBytes(data(), length(), s ? s : "", cstrLength(s), settings().caseSensitive == 0) > 0;
}

bool ZtCString::operator==(const ZtCString& s) const {
  if (rep_ == s.rep_) return true;
  return length() == s.length() && equalBytes(data(), s.data(), length(), settings().caseSensitive == 0);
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
  return searchText(data(), length(), pat, patLength, start, settings().caseSensitive == 0);
}
