// The matcher of ZtRegexp as it was before its searches learnt to skip ahead (prefilters, the
// end of the text found while matching, failure memory sized to the visited span). Kept as
// the oracle of the differential test: it scans for the end of the text first and allocates a
// failure table over the whole rest of the text, so it is slow but plainly right.
#pragma once

#include <climits>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>

#include "zt/text/regexp.h"

namespace zt::test::regexp_oracle {

using Byte = unsigned char;
constexpr unsigned kMaxpat = ZtRegexp::maxpat;

inline bool isOperator(Byte b) {
  return b == ZtRegexp::starOp || b == ZtRegexp::plusOp || b == ZtRegexp::optionOp;
}

enum Kind : Byte { kLiteral, kAny, kClass, kStart, kEnd };
enum Repeat : Byte { rOnce, rOption, rStar, rPlus };

struct Element {
  Kind kind;
  Repeat repeat;
  Byte ch;            // kLiteral
  const Byte* bits;   // kClass
  int site;           // index among the repetition sites, for rStar and rPlus
};

// Decodes the code into `out` (room for kMaxpat elements); returns the number of elements and
// the number of repetition sites in `sites`.
inline int decode(const Byte* code, Element* out, int& sites) {
  int n = 0;
  sites = 0;
  unsigned i = 0;
  while (i < kMaxpat && code[i] != 0) {
    Repeat rep = rOnce;
    if (isOperator(code[i])) {
      const unsigned j = i + 1;
      if (j >= kMaxpat || code[j] == 0) break;  // an operator before the end ends the code
      const Byte next = code[j];
      if (isOperator(next) || next == ZtRegexp::lineStart || next == ZtRegexp::lineEnd) {
        i = j;  // nothing it could repeat: ignored
        continue;
      }
      rep = code[i] == ZtRegexp::starOp ? rStar : code[i] == ZtRegexp::plusOp ? rPlus : rOption;
      i = j;
    }
    Element& el = out[n];
    el.repeat = rep;
    el.ch = 0;
    el.bits = nullptr;
    el.site = -1;
    const Byte b = code[i];
    if (b == ZtRegexp::charClass) {
      if (i + 16 >= kMaxpat) break;  // a bitmap cut off by the buffer's end ends the code
      el.kind = kClass;
      el.bits = code + i + 1;
      i += 17;
    } else {
      el.kind = b == ZtRegexp::anyChar ? kAny : b == ZtRegexp::lineStart ? kStart : b == ZtRegexp::lineEnd ? kEnd : kLiteral;
      el.ch = b;
      i += 1;
    }
    if (rep == rStar || rep == rPlus) el.site = sites++;
    ++n;
  }
  return n;
}

class Matcher {
 public:
  Matcher(const Element* el, int m, int sites, const Byte* text, int start, int end)
      : el_(el), m_(m), sites_(sites), t_(text), s_(start), n_(end) {}

  // Whether the pattern matches at `trial`; on success *end is the position after the match.
  bool matchAt(int trial, int* end);

 private:
  struct Frame {
    int k;     // element index of the repetition site
    int lo;    // lowest child position
    int next;  // child position being tried; tried from top down to lo
    int top;   // highest child position
  };

  bool one(const Element& e, int p) const {
    switch (e.kind) {
      case kStart: return p == s_;
      case kEnd: return p == n_ || t_[p] == '\n';
      case kAny: return p < n_ && t_[p] != '\n';
      case kClass: {
        if (p >= n_) return false;
        const unsigned c = t_[p] & 0x7Fu;
        return (e.bits[c >> 3] >> (c & 7)) & 1u;
      }
      case kLiteral: return p < n_ && t_[p] == e.ch;
    }
    return false;
  }
  static int width(const Element& e) { return (e.kind == kStart || e.kind == kEnd) ? 0 : 1; }

  std::size_t bit(int site, int p) const {
    return static_cast<std::size_t>(site) * span() + static_cast<std::size_t>(p - s_);
  }
  std::size_t span() const { return static_cast<std::size_t>(n_ - s_) + 1; }
  bool failed(int site, int p) const {
    if (!memo_) return false;
    const std::size_t b = bit(site, p);
    return (memo_[b / 64] >> (b % 64)) & 1u;
  }
  void setFailed(int site, int p) {
    if (!memo_ && !memoUnavailable_) {
      const std::size_t words = (static_cast<std::size_t>(sites_) * span() + 63) / 64;
      memo_.reset(new (std::nothrow) std::uint64_t[words]());
      // Without the table the search still gives the same answer, only more slowly, so a
      // failed allocation here is not an error of the search.
      if (!memo_) memoUnavailable_ = true;
    }
    if (!memo_) return;
    const std::size_t b = bit(site, p);
    memo_[b / 64] |= std::uint64_t{1} << (b % 64);
  }

  const Element* el_;
  int m_;
  int sites_;
  const Byte* t_;
  int s_;
  int n_;
  std::unique_ptr<std::uint64_t[]> memo_;
  bool memoUnavailable_ = false;
  Frame stack_[kMaxpat / 2 + 1];
};

inline bool Matcher::matchAt(int trial, int* end) {
  int depth = 0;
  int k = 0;
  int p = trial;
  for (;;) {
    // Go forward from (k, p) until the pattern ends (success) or an element fails.
    bool ok = true;
    while (ok) {
      if (k == m_) {
        *end = p;
        return true;
      }
      const Element& e = el_[k];
      switch (e.repeat) {
        case rOnce:
          if (!one(e, p)) {
            ok = false;
            break;
          }
          p += width(e);
          ++k;
          break;
        case rOption:
          if (one(e, p)) p += width(e);
          ++k;
          break;
        case rPlus:
        case rStar: {
          if (e.repeat == rPlus) {
            if (!one(e, p)) {
              ok = false;
              break;
            }
            ++p;
          }
          if (failed(e.site, p)) {
            ok = false;
            break;
          }
          // Take as many as match, but stop where a later start of this site is known to
          // fail: every child position beyond it has already failed.
          int q = p;
          while (q < n_ && one(e, q) && !failed(e.site, q + 1)) ++q;
          stack_[depth++] = Frame{k, p, q, q};
          k += 1;
          p = q;
          break;
        }
      }
    }
    // Back up to the innermost repetition that can give a character back.
    for (;;) {
      if (depth == 0) return false;
      Frame& f = stack_[depth - 1];
      if (f.next > f.lo) {
        --f.next;
        k = f.k + 1;
        p = f.next;
        break;
      }
      // Every child failed, so this site fails from each start in [lo, top] as well.
      for (int q = f.lo; q <= f.top; ++q) setFailed(el_[f.k].site, q);
      --depth;
    }
  }
}

inline int search(const Byte* code, const char* text, unsigned length, int start, int* matchLength) {
  if (matchLength) *matchLength = 0;
  if (code == nullptr || text == nullptr || start < 0 || static_cast<unsigned>(start) > length) return -1;
  // Positions are ints: a text beyond INT_MAX characters is searched in its first INT_MAX - 1.
  unsigned limit = length < static_cast<unsigned>(INT_MAX) ? length : static_cast<unsigned>(INT_MAX) - 1;
  if (static_cast<unsigned>(start) > limit) return -1;
  const void* nul = std::memchr(text + start, '\0', limit - static_cast<unsigned>(start));
  const int end = nul ? static_cast<int>(static_cast<const char*>(nul) - text) : static_cast<int>(limit);

  if (start == end) {
    // An empty text is matched only by "$", "^" and "^$".
    const bool anchorsOnly = (code[0] == ZtRegexp::lineEnd && code[1] == 0) ||
                             (code[0] == ZtRegexp::lineStart && code[1] == 0) ||
                             (code[0] == ZtRegexp::lineStart && code[1] == ZtRegexp::lineEnd && code[2] == 0);
    return anchorsOnly ? start : -1;
  }

  Element elements[kMaxpat];
  int sites = 0;
  const int m = decode(code, elements, sites);
  Matcher matcher(elements, m, sites, reinterpret_cast<const Byte*>(text), start, end);
  const bool anchored = m > 0 && elements[0].kind == kStart && elements[0].repeat == rOnce;
  for (int trial = start; trial < end; ++trial) {
    int after = 0;
    if (matcher.matchAt(trial, &after)) {
      if (matchLength) *matchLength = after - trial;
      return trial;
    }
    if (anchored) break;  // "^" holds only at the search start
  }
  return -1;
}


}  // namespace zt::test::regexp_oracle
