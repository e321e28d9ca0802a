// Compiler and matcher of ZtRegexp.
//
// The compiler turns pattern text into at most maxpat bytes of code (see regexp.h). It reads
// the pattern one character at a time and never looks past its end: the NUL, or a newline,
// which ends a pattern as well.
//
// The matcher first decodes the code into an array of elements, checking that every element
// lies inside the buffer, so a code whose bytes came from escapes equal to code values (a
// literal 0xDB taken as a class at the end of the buffer, an operator before an anchor) is
// still read safely. It then runs the backtracking search with an explicit stack:
//   - only `*` and `+` elements (repetition sites) make choices; everything else is decided
//     at once, so the stack holds at most one frame per site (at most 63 in 128 bytes);
//   - whether the rest of a pattern matches from a given element and text position depends
//     only on that pair (the `^` anchor tests the fixed search start), so a failed pair is
//     remembered in a bitmap and never tried again. Each repetition site therefore expands
//     each text position at most once over the whole search, which keeps the search linear
//     in the text length for a given pattern.
#include "zt/text/regexp.h"

#include <climits>
#include <cstring>
#include <memory>
#include <new>

#include "zt/frame/collectable.h"
#include "zt/frame/error.h"
#include "zt/text/c_string.h"
#include "zt/text/substring.h"

namespace {

using Byte = unsigned char;
constexpr unsigned kMaxpat = ZtRegexp::maxpat;

bool endsPattern(char c) { return c == '\0' || c == '\n'; }

bool isOperator(Byte b) {
  return b == ZtRegexp::starOp || b == ZtRegexp::plusOp || b == ZtRegexp::optionOp;
}

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

char asciiUpper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }
char asciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// One pattern character or backslash sequence as a byte; `p` moves past what it used. A
// backslash at the end of the pattern is itself and leaves `p` at the end.
Byte escaped(const char*& p) {
  if (*p != '\\') return static_cast<Byte>(*p++);
  ++p;
  const char c = *p;
  if (endsPattern(c)) return '\\';
  ++p;
  switch (asciiLower(c)) {
    case 'b': return 0x08;
    case 'e': return 0x1B;
    case 'f': return 0x0C;
    case 'n': return 0x0A;
    case 'r': return 0x0D;
    case 's': return 0x20;
    case 't': return 0x09;
    case 'x': {
      unsigned v = 0;
      for (int k = 0; k < 3 && hexDigit(*p) >= 0; ++k) v = v * 16 + static_cast<unsigned>(hexDigit(*p++));
      return static_cast<Byte>(v);
    }
    case '^':
      // "\^" with nothing after it stands for the caret itself.
      if (endsPattern(*p)) return '^';
      return static_cast<Byte>(static_cast<Byte>(asciiUpper(*p++)) - 0x40);
    default:
      if (c >= '0' && c <= '7') {
        unsigned v = static_cast<unsigned>(c - '0');
        for (int k = 0; k < 2 && *p >= '0' && *p <= '7'; ++k) v = v * 8 + static_cast<unsigned>(*p++ - '0');
        return static_cast<Byte>(v);
      }
      return static_cast<Byte>(c);
  }
}

void addToClass(Byte* bits, unsigned c) {
  c &= 0x7F;
  bits[c >> 3] = static_cast<Byte>(bits[c >> 3] | (1u << (c & 7)));
}

// Builds the 16-byte bitmap from the class text after '[' and consumes the closing ']'.
void compileClass(const char*& p, Byte* bits) {
  bool negate = false;
  if (*p == '^') {
    negate = true;
    ++p;
  }
  if (*p == '-') {
    addToClass(bits, '-');
    ++p;
  }
  while (!endsPattern(*p) && *p != ']') {
    if (*p != '-') {
      addToClass(bits, escaped(p));
      continue;
    }
    const char after = p[1];
    if (endsPattern(after) || after == ']') {
      // A '-' with nothing to range to is the character itself.
      addToClass(bits, '-');
      ++p;
      continue;
    }
    // The ends are the raw pattern characters around the '-'; the one before it is already in
    // the class, so the range adds the characters above the lower end up to the upper end.
    unsigned lo = static_cast<Byte>(p[-1]);
    unsigned hi = static_cast<Byte>(after);
    if (lo > hi) {
      const unsigned t = lo;
      lo = hi;
      hi = t;
    }
    for (unsigned c = lo + 1; c <= hi; ++c) addToClass(bits, c);
    p += 2;
  }
  if (*p == ']') ++p;
  if (negate)
    for (unsigned i = 0; i < 16; ++i) bits[i] = static_cast<Byte>(~bits[i]);
}

int compile(Byte* buf, const char* p) {
  if (p == nullptr) p = "";
  if (endsPattern(*p) || *p == '*' || *p == '+' || *p == '?') return ZtRegexp::statusEmpty;
  if (buf == nullptr) return ZtRegexp::statusNoBuffer;
  std::memset(buf, 0, kMaxpat);
  Byte* w = buf;
  Byte* e = buf;  // start of the previous element
  Byte* const last = buf + kMaxpat - 1;
  while (!endsPattern(*p)) {
    if (w >= last) return ZtRegexp::statusTooLong;
    switch (*p) {
      case '.':
        e = w;
        *w++ = ZtRegexp::anyChar;
        ++p;
        break;
      case '^':
        e = w;
        *w = (w == buf) ? Byte{ZtRegexp::lineStart} : Byte{'^'};
        ++w;
        ++p;
        break;
      case '$':
        e = w;
        ++p;
        *w++ = endsPattern(*p) ? Byte{ZtRegexp::lineEnd} : Byte{'$'};
        break;
      case '[':
        if (w + 17 + 1 > buf + kMaxpat) return ZtRegexp::statusTooLong;
        e = w;
        *w++ = ZtRegexp::charClass;
        ++p;
        compileClass(p, w);
        w += 16;
        break;
      case '*':
      case '+':
      case '?': {
        const Byte prev = *e;
        if (prev == ZtRegexp::lineEnd || prev == ZtRegexp::lineStart || isOperator(prev))
          return ZtRegexp::statusTooLong;
        std::memmove(e + 1, e, static_cast<std::size_t>(w - e));
        *e = (*p == '*') ? Byte{ZtRegexp::starOp} : (*p == '+') ? Byte{ZtRegexp::plusOp} : Byte{ZtRegexp::optionOp};
        ++w;
        ++p;
        break;
      }
      default:
        e = w;
        *w++ = escaped(p);
        break;
    }
  }
  *w = 0;
  return ZtRegexp::statusOk;
}

// The code left behind by a failed compilation: a class with no members, which matches no
// character, so the expression matches nothing (also on an empty text).
void neverMatch(Byte* buf) {
  std::memset(buf, 0, kMaxpat);
  buf[0] = ZtRegexp::charClass;
}

// ---- matcher ----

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
int decode(const Byte* code, Element* out, int& sites) {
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

bool Matcher::matchAt(int trial, int* end) {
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

int search(const Byte* code, const char* text, unsigned length, int start, int* matchLength) {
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

}  // namespace

ZtRegexp::ZtRegexp(const char* pattern) : pattern_(nullptr), status_(0) {
  pattern_ = new (std::nothrow) unsigned char[maxpat]();
  if (pattern_ == nullptr) ZtThrow(ZtErrObject(MAIN_NOMEM, sevFatal, ZT_ID_REGEXP));
  genPattern(pattern);
}

ZtRegexp::ZtRegexp(const ZtRegexp& r) : pattern_(nullptr), status_(0) { copyPattern(r); }

ZtRegexp::~ZtRegexp() { delete[] pattern_; }

ZtRegexp& ZtRegexp::operator=(const ZtRegexp& r) {
  copyPattern(r);
  return *this;
}

ZtRegexp& ZtRegexp::operator=(const char* pattern) {
  delete[] pattern_;
  pattern_ = new (std::nothrow) unsigned char[maxpat]();
  if (pattern_ == nullptr) ZtThrow(ZtErrObject(MAIN_NOMEM, sevFatal, ZT_ID_REGEXP));
  genPattern(pattern);
  return *this;
}

int ZtRegexp::genPattern(const char* pattern) {
  const int st = compile(pattern_, pattern);
  if (st != statusOk && pattern_ != nullptr) neverMatch(pattern_);
  status_ = static_cast<std::uint16_t>(st);
  return st;
}

void ZtRegexp::copyPattern(const ZtRegexp& r) {
  if (this == &r) return;
  delete[] pattern_;
  pattern_ = new (std::nothrow) unsigned char[maxpat]();
  if (pattern_ == nullptr) {
    ZtThrow(ZtErrObject(MAIN_NOMEM, sevFatal, ZT_ID_REGEXP));
    status_ = statusNoBuffer;
    return;
  }
  if (r.pattern_ != nullptr)
    std::memcpy(pattern_, r.pattern_, maxpat);
  else
    neverMatch(pattern_);
  status_ = r.status_;
}

int ZtRegexp::status() {
  const int st = status_;
  status_ = 0;
  return st;
}

int ZtRegexp::index(const char* text, unsigned n, int* length, int start) const {
  return search(pattern_, text, n, start, length);
}

int ZtRegexp::index(const ZtCString& s, int* length, int start) const {
  return search(pattern_, s.data(), s.length(), start, length);
}

// ---- the string's searches with an expression ----

int ZtCString::index(const ZtRegexp& re, int start) const { return re.index(*this, nullptr, start); }

int ZtCString::index(const ZtRegexp& re, int* length, int start) const { return re.index(*this, length, start); }

ZtCSubString ZtCString::operator()(const ZtRegexp& re, int start) {
  int len = 0;
  const int at = re.index(*this, &len, start);
  return ZtCSubString(this, at, at < 0 ? 0u : static_cast<unsigned>(len));
}

const ZtCSubString ZtCString::operator()(const ZtRegexp& re, int start) const {
  int len = 0;
  const int at = re.index(*this, &len, start);
  return ZtCSubString(this, at, at < 0 ? 0u : static_cast<unsigned>(len));
}

ZtCSubString ZtCString::operator()(const ZtRegexp& re) { return (*this)(re, 0); }

const ZtCSubString ZtCString::operator()(const ZtRegexp& re) const { return (*this)(re, 0); }
