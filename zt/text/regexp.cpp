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
//     remembered (a bit per site in a word per visited position) and never tried again.
//     Each repetition site therefore expands each text position at most once over the
//     whole search, which keeps the search linear in the text length for a given pattern;
//   - positions where no match can begin are skipped before the matcher is asked (see
//     Prefilter), and the end of the text is found as it is read.
#include "zt/text/regexp.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "zt/frame/collectable.h"
#include "zt/frame/error.h"
#include "zt/platform/ascii.h"
#include "zt/platform/byte_search.h"
#include "zt/text/c_string.h"
#include "zt/text/substring.h"

namespace {

using Byte = unsigned char;
constexpr unsigned kMaxpat = ZtRegexp::maxpat;

bool endsPattern(char c) { return c == '\0' || c == '\n'; }

bool isOperator(Byte b) {
  return b == ZtRegexp::starOp || b == ZtRegexp::plusOp || b == ZtRegexp::optionOp;
}

int hexDigit(char c) { return zt::detail::asciiHexValue(static_cast<unsigned char>(c)); }

// One pattern character or backslash sequence as a byte; `p` moves past what it used. A
// backslash at the end of the pattern is itself and leaves `p` at the end.
Byte escaped(const char*& p) {
  if (*p != '\\') return static_cast<Byte>(*p++);
  ++p;
  const char c = *p;
  if (endsPattern(c)) return '\\';
  ++p;
  switch (zt::detail::asciiLower(static_cast<unsigned char>(c))) {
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
      return static_cast<Byte>(zt::detail::asciiUpper(static_cast<unsigned char>(*p++)) - 0x40);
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
  int follow;         // the literal that must come right after a repetition, or -1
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
    el.follow = -1;
    ++n;
  }
  for (int k = 0; k + 1 < n; ++k)
    if (out[k].site >= 0 && out[k + 1].kind == kLiteral && out[k + 1].repeat == rOnce) out[k].follow = out[k + 1].ch;
  return n;
}

// Which (repetition site, position) pairs are known to fail, one 64-bit word per text
// position holding a bit per site (a code has at most 63 sites). The words cover only the
// span the search has visited, from `base`: they are zeroed as the search first reaches them,
// and the part behind the current trial, which no later trial can ask about, is dropped as
// trials move on. The storage belongs to the calling thread and is reused by its next search,
// so a search allocates nothing in the common case and costs time in what it reads, not in
// the length of the rest of the text.
class FailureMemory {
 public:
  FailureMemory() : store_(scratch()) {}
  ~FailureMemory() {
    // A very large table from one long search is not kept for the thread's life.
    if (store_.capacity > kKeepWords) {
      std::free(store_.words);
      store_.words = nullptr;
      store_.capacity = 0;
    }
  }
  FailureMemory(const FailureMemory&) = delete;
  FailureMemory& operator=(const FailureMemory&) = delete;

  void startAt(int p) {
    if (used_ == 0) {
      base_ = p;
      return;
    }
    const std::size_t drop = static_cast<std::size_t>(p - base_);
    // Drop the words behind the trial once they are at least half of what is held, so the
    // moves cost no more than the positions visited.
    if (drop < 1024 || 2 * drop < used_) return;
    if (drop >= used_) {
      used_ = 0;
    } else {
      std::memmove(store_.words, store_.words + drop, (used_ - drop) * sizeof(std::uint64_t));
      used_ -= drop;
    }
    base_ = p;
  }

  bool failed(int site, int p) const {
    const std::size_t i = static_cast<std::size_t>(p - base_);
    return i < used_ && ((store_.words[i] >> site) & 1u);
  }

  void setFailed(int site, int p) {
    const std::size_t i = static_cast<std::size_t>(p - base_);
    if (i >= used_ && !extendTo(i + 1)) return;
    store_.words[i] |= std::uint64_t{1} << site;
  }

 private:
  struct Store {
    std::uint64_t* words = nullptr;
    std::size_t capacity = 0;
    ~Store() { std::free(words); }
  };
  static constexpr std::size_t kKeepWords = std::size_t{1} << 16;  // 512 KiB
  static Store& scratch() {
    thread_local Store store;
    return store;
  }

  // Without the room the search still gives the same answer, only more slowly, so a failed
  // allocation here is not an error of the search.
  bool extendTo(std::size_t n) {
    if (n > store_.capacity) {
      std::size_t cap = store_.capacity < 256 ? 256 : store_.capacity;
      while (cap < n) cap *= 2;
      void* p = std::realloc(store_.words, cap * sizeof(std::uint64_t));
      if (!p) return false;
      store_.words = static_cast<std::uint64_t*>(p);
      store_.capacity = cap;
    }
    std::memset(store_.words + used_, 0, (n - used_) * sizeof(std::uint64_t));
    used_ = n;
    return true;
  }

  Store& store_;
  int base_ = 0;
  std::size_t used_ = 0;
};

// The text ends at `end` (the length given) or at its first NUL character, whichever comes
// first; the matcher finds the NUL as it reads, so nothing scans ahead for it.
class Matcher {
 public:
  Matcher(const Element* el, int m, const Byte* text, int start, int end)
      : el_(el), m_(m), t_(text), s_(start), n_(end) {}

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
      case kEnd: return p == n_ || t_[p] == '\n' || t_[p] == '\0';
      case kAny: return p < n_ && t_[p] != '\n' && t_[p] != '\0';
      case kClass: {
        if (p >= n_ || t_[p] == '\0') return false;
        const unsigned c = t_[p] & 0x7Fu;
        return (e.bits[c >> 3] >> (c & 7)) & 1u;
      }
      case kLiteral: return p < n_ && t_[p] == e.ch;  // a literal is never NUL
    }
    return false;
  }
  static int width(const Element& e) { return (e.kind == kStart || e.kind == kEnd) ? 0 : 1; }

  const Element* el_;
  int m_;
  const Byte* t_;
  int s_;
  int n_;

 public:
  FailureMemory memo;

 private:
  Frame stack_[kMaxpat / 2 + 1];
};

bool Matcher::matchAt(int trial, int* end) {
  memo.startAt(trial);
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
          if (memo.failed(e.site, p)) {
            ok = false;
            break;
          }
          // Take as many as match, but stop where a later start of this site is known to
          // fail: every child position beyond it has already failed.
          int q = p;
          while (q < n_ && one(e, q) && !memo.failed(e.site, q + 1)) ++q;
          stack_[depth++] = Frame{k, p, q, q};
          k += 1;
          p = q;
          break;
        }
      }
    }
    // Back up to the innermost repetition that can give a character back. When a literal
    // must follow it, only the places holding that literal are worth trying: the others
    // fail at once and teach the failure memory nothing.
    for (;;) {
      if (depth == 0) return false;
      Frame& f = stack_[depth - 1];
      if (f.next > f.lo) {
        --f.next;
        const int follow = el_[f.k].follow;
        if (follow >= 0) {
          while (f.next > f.lo && (f.next >= n_ || t_[f.next] != follow)) --f.next;
          if (f.next >= n_ || t_[f.next] != follow) {
            f.next = f.lo;  // none left: the site fails from here
            for (int q = f.lo; q <= f.top; ++q) memo.setFailed(el_[f.k].site, q);
            --depth;
            continue;
          }
        }
        k = f.k + 1;
        p = f.next;
        break;
      }
      // Every child failed, so this site fails from each start in [lo, top] as well.
      for (int q = f.lo; q <= f.top; ++q) memo.setFailed(el_[f.k].site, q);
      --depth;
    }
  }
}

// Where a match can begin. A code that starts with literal characters can only match where
// that run occurs, so candidates are found by the exact byte search; otherwise the bytes that
// can begin a match are collected (through leading `*` and `?` elements, up to the first
// element that must consume a character) and positions holding other bytes are skipped. A
// code that can match without consuming anything, or starts with an anchor, tries every
// position (an anchored one only the first).
class Prefilter {
 public:
  void build(const Element* el, int m) {
    *this = Prefilter();
    while (literalLength_ < m && literalLength_ < static_cast<int>(sizeof literal_) && el[literalLength_].kind == kLiteral &&
           el[literalLength_].repeat == rOnce) {
      literal_[literalLength_] = static_cast<char>(el[literalLength_].ch);
      ++literalLength_;
    }
    // The longest run of plain literal elements after the leading one (the last of equally
    // long runs): every match holds those characters, one after another, somewhere at or
    // after where it begins.
    for (int k = literalLength_; k < m;) {
      int run = 0;
      while (k + run < m && el[k + run].kind == kLiteral && el[k + run].repeat == rOnce) ++run;
      if (run > 0 && run >= requiredLength_) {
        requiredLength_ = run;
        for (int j = 0; j < run; ++j) required_[j] = static_cast<char>(el[k + j].ch);
      }
      k += run > 0 ? run : 1;
    }
    if (literalLength_ > 0) {
      mode_ = Mode::literal;
      return;
    }
    bool stop = false;
    for (int k = 0; k < m && !stop; ++k) {
      const Element& e = el[k];
      switch (e.kind) {
        case kStart: return;  // only the search start can match: no skipping
        case kEnd: first_[static_cast<Byte>('\n')] = true; stop = true; break;
        case kAny:
          for (int c = 1; c < 256; ++c)
            if (c != '\n') first_[c] = true;
          break;
        case kClass:
          for (int c = 1; c < 256; ++c)
            if ((e.bits[(c & 0x7F) >> 3] >> (c & 7)) & 1u) first_[c] = true;
          break;
        case kLiteral: first_[e.ch] = true; break;
      }
      if (e.kind != kEnd && (e.repeat == rOnce || e.repeat == rPlus)) stop = true;
    }
    if (!stop) return;  // the code may match while consuming nothing: every position matches
    int members = 0;
    for (int c = 1; c < 256; ++c) members += first_[c] ? 1 : 0;
    if (members == 1) {
      for (int c = 1; c < 256; ++c)
        if (first_[c]) literal_[0] = static_cast<char>(c);
      literalLength_ = 1;
      mode_ = Mode::literal;
    } else if (members < 200) {
      first_[0] = true;  // the end of the text stops the skipping too
      mode_ = Mode::bytes;
    }
  }

  // The first position at or after `p` (and before `n`) where a match may begin, or `n`.
  // With Mode::literal the answer may lie beyond the end of a text cut short by a NUL; the
  // caller checks for that.
  int next(const Byte* t, int p, int n) const {
    switch (mode_) {
      case Mode::every: return p;
      case Mode::bytes:
        while (p < n && !first_[t[p]]) ++p;
        return p;
      case Mode::literal: {
        const char* from = reinterpret_cast<const char*>(t) + p;
        const char* at = zt::platform::findBytes(from, static_cast<std::size_t>(n - p), literal_,
                                                 static_cast<std::size_t>(literalLength_));
        return at ? p + static_cast<int>(at - from) : n;
      }
    }
    return p;
  }

  bool scansForNul() const { return mode_ == Mode::literal; }

  // Where the characters every match must hold next occur at or after `p`, or -1 when they
  // do not (then nothing from `p` on can match). Always `p` when there are none to look for.
  int required(const Byte* t, int p, int n) const {
    if (requiredLength_ == 0) return p;
    const char* from = reinterpret_cast<const char*>(t) + p;
    const char* at = zt::platform::findBytes(from, static_cast<std::size_t>(n - p), required_,
                                             static_cast<std::size_t>(requiredLength_));
    return at ? p + static_cast<int>(at - from) : -1;
  }

 private:
  enum class Mode { every, bytes, literal };
  Mode mode_ = Mode::every;
  bool first_[256] = {};
  char literal_[kMaxpat];
  int literalLength_ = 0;
  char required_[kMaxpat];
  int requiredLength_ = 0;
};

// The decoded elements and the prefilter of the code last searched by this thread: a run of
// searches with one expression (every match through a buffer, every line of a file) decodes
// it once.
struct Decoded {
  Byte code[kMaxpat] = {};
  Element elements[kMaxpat];
  int m = 0;
  bool anchored = false;
  bool valid = false;
  Prefilter filter;
};

const Decoded& decoded(const Byte* code) {
  thread_local Decoded d;
  if (!d.valid || std::memcmp(d.code, code, kMaxpat) != 0) {
    std::memcpy(d.code, code, kMaxpat);
    int sites = 0;
    d.m = decode(d.code, d.elements, sites);  // class bitmaps point into d.code
    d.anchored = d.m > 0 && d.elements[0].kind == kStart && d.elements[0].repeat == rOnce;
    d.filter.build(d.elements, d.anchored ? 0 : d.m);
    d.valid = true;
  }
  return d;
}

int search(const Byte* code, const char* text, unsigned length, int start, int* matchLength) {
  if (matchLength) *matchLength = 0;
  if (code == nullptr || text == nullptr || start < 0 || static_cast<unsigned>(start) > length) return -1;
  // Positions are ints: a text beyond INT_MAX characters is searched in its first INT_MAX - 1.
  const unsigned limit = length < static_cast<unsigned>(INT_MAX) ? length : static_cast<unsigned>(INT_MAX) - 1;
  if (static_cast<unsigned>(start) > limit) return -1;
  const int n = static_cast<int>(limit);
  const auto* t = reinterpret_cast<const Byte*>(text);

  if (start == n || t[start] == '\0') {
    // An empty text is matched only by "$", "^" and "^$".
    const bool anchorsOnly = (code[0] == ZtRegexp::lineEnd && code[1] == 0) ||
                             (code[0] == ZtRegexp::lineStart && code[1] == 0) ||
                             (code[0] == ZtRegexp::lineStart && code[1] == ZtRegexp::lineEnd && code[2] == 0);
    return anchorsOnly ? start : -1;
  }

  const Decoded& d = decoded(code);
  Matcher matcher(d.elements, d.m, t, start, n);
  const bool anchored = d.anchored;
  const Prefilter& filter = d.filter;
  int clear = start;  // every position in [start, clear) holds a character other than NUL
  int needed = -1;    // where the characters every match holds occur next (-1: not looked)
  for (int trial = start;;) {
    trial = filter.next(t, trial, n);
    if (trial >= n) return -1;
    if (filter.scansForNul() && trial > clear) {
      // The candidate lies beyond the text when a NUL comes first.
      if (std::memchr(t + clear, '\0', static_cast<std::size_t>(trial - clear))) return -1;
      clear = trial;
    }
    if (t[trial] == '\0') return -1;  // the end of the text: no position left to try
    if (needed < trial && (needed = filter.required(t, trial, n)) < 0) return -1;
    int after = 0;
    if (matcher.matchAt(trial, &after)) {
      if (matchLength) *matchLength = after - trial;
      return trial;
    }
    if (anchored) return -1;  // "^" holds only at the search start
    ++trial;
  }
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
