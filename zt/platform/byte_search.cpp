#include "zt/platform/byte_search.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string.h>  // memmem

namespace zt::platform {

namespace {

constexpr unsigned char upperOf(unsigned char c) noexcept {
  return c >= 'a' && c <= 'z' ? static_cast<unsigned char>(c - ('a' - 'A')) : c;
}

// Copies n bytes from src to dst with the letters upper-cased, eight at a time.
void foldInto(char* dst, const char* src, std::size_t n) noexcept {
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    std::uint64_t w;
    std::memcpy(&w, src + i, 8);
    w = upperAscii8(w);
    std::memcpy(dst + i, &w, 8);
  }
  for (; i < n; ++i) dst[i] = static_cast<char>(upperOf(static_cast<unsigned char>(src[i])));
}

// Without room for folded copies: compare window by window (quadratic at worst; used only
// when a scratch buffer could not be had).
const char* findNoCaseDirect(const char* hay, std::size_t n, const char* needle, std::size_t m) noexcept {
  for (std::size_t at = 0; at + m <= n; ++at) {
    std::size_t k = 0;
    while (k < m && upperOf(static_cast<unsigned char>(hay[at + k])) == upperOf(static_cast<unsigned char>(needle[k])))
      ++k;
    if (k == m) return hay + at;
  }
  return nullptr;
}

}  // namespace

const char* findBytes(const char* hay, std::size_t n, const char* needle, std::size_t m) noexcept {
  if (m == 0) return hay;
  if (m > n) return nullptr;
  if (m == 1) return static_cast<const char*>(std::memchr(hay, needle[0], n));
  // First the needle's first byte is looked for with memchr and each place it occurs is
  // compared: fastest where that byte is rare. Once the places come too often for that to pay
  // (more than one in 32 bytes scanned), the rest goes to the linear-time search.
  const char* const lastStart = hay + (n - m);
  const char* p = hay;
  std::size_t tried = 0;
  while (p <= lastStart) {
    p = static_cast<const char*>(std::memchr(p, needle[0], static_cast<std::size_t>(lastStart - p) + 1));
    if (!p) return nullptr;
    if (std::memcmp(p + 1, needle + 1, m - 1) == 0) return p;
    ++p;
    if (++tried > 16 && tried * 32 > static_cast<std::size_t>(p - hay)) break;
  }
  if (p > lastStart) return nullptr;
  n -= static_cast<std::size_t>(p - hay);
  hay = p;
#if defined(__GLIBC__) || defined(__APPLE__) || defined(__FreeBSD__) || defined(__OpenBSD__) || defined(__NetBSD__)
  return static_cast<const char*>(::memmem(hay, n, needle, m));
#else
  const char* end = hay + n;
  const char* at = std::search(hay, end, std::boyer_moore_horspool_searcher(needle, needle + m));
  return at == end ? nullptr : at;
#endif
}

// The text is folded a block at a time into a scratch buffer that also keeps the last m - 1
// bytes of the block before, so an occurrence that straddles two blocks is still seen whole;
// each block is then searched exactly against the folded needle.
const char* findBytesNoCase(const char* hay, std::size_t n, const char* needle, std::size_t m) noexcept {
  if (m == 0) return hay;
  if (m > n) return nullptr;
  constexpr std::size_t kBlock = 16384;
  constexpr std::size_t kLocalNeedle = 256;
  char localNeedle[kLocalNeedle];
  char localText[kBlock + kLocalNeedle];
  char* pat = localNeedle;
  char* buf = localText;
  void* heap = nullptr;
  if (m > kLocalNeedle) {
    heap = std::malloc(m + kBlock + m);
    if (!heap) return findNoCaseDirect(hay, n, needle, m);
    pat = static_cast<char*>(heap);
    buf = pat + m;
  }
  foldInto(pat, needle, m);

  const char* found = nullptr;
  std::size_t kept = 0;  // folded bytes carried over at buf[0, kept): they start at hay + pos - kept
  for (std::size_t pos = 0; pos < n && !found;) {
    const std::size_t take = std::min(kBlock, n - pos);
    foldInto(buf + kept, hay + pos, take);
    const std::size_t have = kept + take;
    if (const char* at = findBytes(buf, have, pat, m)) found = hay + (pos - kept) + (at - buf);
    pos += take;
    kept = std::min(m - 1, have);
    std::memmove(buf, buf + have - kept, kept);
  }
  std::free(heap);
  return found;
}

}  // namespace zt::platform
