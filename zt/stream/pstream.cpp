#include "zt/stream/pstream.h"

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <locale>
#include <type_traits>

#include "zt/frame/collectable.h"
#include "zt/frame/error.h"
#include "zt/stream/byte_order.h"

const int Ztpostream::MAXCOL;

namespace {

using zt::detail::allStoredFit;
using zt::detail::storedFits;
using zt::detail::storedWidth;

// The two-character escape of `c`, or null when it has none.
const char* namedEscape(unsigned char c) {
  switch (c) {
    case 0x08: return "\\b";
    case 0x09: return "\\t";
    case 0x0A: return "\\n";
    case 0x0C: return "\\f";
    case 0x0D: return "\\r";
    case '"': return "\\\"";
    case '\\': return "\\\\";
    case '{': return "\\[";
    case '}': return "\\]";
    default: return nullptr;
  }
}

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The fixed-width type in which a native integer kind is read from text.
template <class T>
using StoredInt = std::conditional_t<
    storedWidth<T> == 2, std::conditional_t<std::is_signed_v<T>, std::int16_t, std::uint16_t>,
    std::conditional_t<std::is_signed_v<T>, std::int32_t, std::uint32_t>>;

// ---- The direct integer reader ----
//
// Every integer item is read by the standard formatted extraction, whose per-call setup (the
// prefix step, the locale's facets, the extraction through stream iterators) costs more than
// the digits themselves. When nothing can make that extraction differ from plain decimal text
// (a good state, no tied stream, no exceptions asked for, skipping of white space and decimal
// base set, the classic locale), the reader below does the same steps on the buffer directly:
// the same characters consumed, the same values stored, the same state bits. It follows the
// extraction of the standard library this is built with; elsewhere every read takes the
// standard path.
#if defined(__GLIBCXX__)

// The stream's settings leave the prefix step and the number parsing as the classic decimal
// ones. `flagsMatter` is false for a caller that skips white space whatever the flags.
bool plainInput(std::istream& in, bool flagsMatter) {
  if (in.rdstate() != std::ios_base::goodbit || in.exceptions() != std::ios_base::goodbit ||
      in.tie() != nullptr || in.rdbuf() == nullptr)
    return false;
  if (flagsMatter) {
    const std::ios_base::fmtflags f = in.flags() & (std::ios_base::basefield | std::ios_base::skipws);
    if (f != (std::ios_base::dec | std::ios_base::skipws)) return false;
  }
  return in.getloc() == std::locale::classic();
}

bool classicSpace(int c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// The prefix step that skips white space: the first other character, or end of input (then
// the end-of-file and fail bits are set). A failure of the buffer sets the bad and fail bits.
// False when the step failed.
bool skipSpaceDirect(std::istream& in) {
  std::streambuf* sb = in.rdbuf();
  try {
    int c = sb->sgetc();
    while (c != std::char_traits<char>::eof() && classicSpace(c)) c = sb->snextc();
    if (c != std::char_traits<char>::eof()) return true;
    in.setstate(std::ios_base::eofbit | std::ios_base::failbit);
  } catch (...) {
    in.setstate(std::ios_base::badbit | std::ios_base::failbit);
  }
  return false;
}

// The decimal text at the buffer's position into `t`, with the error bits the extraction of
// S gives: the signed kinds are read as a long and then limited to S, the unsigned ones in S
// itself (a minus sign then wraps the value).
template <class S>
std::ios_base::iostate parseDirect(std::streambuf* sb, S& t) {
  constexpr int eof = std::char_traits<char>::eof();
  using Read = std::conditional_t<std::is_signed_v<S>, long, S>;
  int c = sb->sgetc();
  bool negative = false;
  if (c == '-' || c == '+') {
    negative = c == '-';
    c = sb->snextc();
  }
  bool digits = false;
  while (c == '0') {
    digits = true;
    c = sb->snextc();
  }
  const unsigned long max = negative && std::is_signed_v<Read>
                                ? static_cast<unsigned long>(std::numeric_limits<Read>::max()) + 1u
                                : static_cast<unsigned long>(std::numeric_limits<Read>::max());
  const unsigned long step = max / 10u;
  unsigned long result = 0;
  bool overflow = false;
  for (; c >= '0' && c <= '9'; c = sb->snextc()) {
    const auto digit = static_cast<unsigned long>(c - '0');
    digits = true;
    if (result > step) {
      overflow = true;
    } else {
      result *= 10u;
      overflow = overflow || result > max - digit;
      result += digit;
    }
  }
  std::ios_base::iostate err = std::ios_base::goodbit;
  Read value;
  if (!digits) {
    value = 0;
    err = std::ios_base::failbit;
  } else if (overflow) {
    value = negative && std::is_signed_v<Read> ? std::numeric_limits<Read>::min() : std::numeric_limits<Read>::max();
    err = std::ios_base::failbit;
  } else {
    value = static_cast<Read>(negative ? 0u - result : result);
  }
  if (c == eof) err |= std::ios_base::eofbit;
  if constexpr (std::is_signed_v<S>) {
    if (value < std::numeric_limits<S>::min()) {
      err |= std::ios_base::failbit;
      t = std::numeric_limits<S>::min();
    } else if (value > std::numeric_limits<S>::max()) {
      err |= std::ios_base::failbit;
      t = std::numeric_limits<S>::max();
    } else {
      t = static_cast<S>(value);
    }
  } else {
    t = value;
  }
  return err;
}

#endif

// Answers true when the extraction of extractStored was done directly (its effects included).
template <class T>
bool extractDirect(std::istream& in, T& v);

// A formatted extraction in the stored width of T, widened into `v`. As for the standard
// extractions: text outside the width sets the fail bit and stores the nearest limit, text
// that is no number stores 0, and `v` is left alone when the input prefix step fails.
template <class T>
void extractStored(std::istream& in, T& v) {
  if (extractDirect(in, v)) return;
  std::istream::sentry ok(in);
  if (!ok) return;
  StoredInt<T> t{};
  in >> t;
  v = static_cast<T>(t);
}

template <class T>
bool extractDirect([[maybe_unused]] std::istream& in, [[maybe_unused]] T& v) {
#if defined(__GLIBCXX__)
  if (!plainInput(in, true)) return false;
  if (!skipSpaceDirect(in)) return true;
  StoredInt<T> t{};
  std::ios_base::iostate err = std::ios_base::goodbit;
  try {
    err = parseDirect(in.rdbuf(), t);
  } catch (...) {
    // As the extraction: the buffer's failure sets the bad bit, and nothing was parsed.
    in.setstate(std::ios_base::badbit);
  }
  if (err != std::ios_base::goodbit) in.setstate(err);
  v = static_cast<T>(t);
  return true;
#else
  return false;
#endif
}

// As extractStored, but `v` is set only when a value was read.
template <class T>
bool readStored(std::istream& in, T& v) {
  T t{};
  extractStored(in, t);
  if (in.fail()) return false;
  v = t;
  return true;
}

// Repeats `one` N times, stopping as soon as the stream can yield nothing more (a further
// extraction would only set the fail bit, which is what happens here too).
template <class One>
void repeatRead(std::istream& in, unsigned N, One one) {
  for (unsigned i = 0; i < N; ++i) {
    if (!in.good()) {
      in.setstate(std::ios_base::failbit);
      return;
    }
    one(i);
  }
}

}  // namespace

// ---- Ztpostream ----------------------------------------------------------------------------

Ztpostream::Ztpostream(std::ostream& s) : std::ostream(s.rdbuf()) {}
Ztpostream::Ztpostream(std::streambuf* sb) : std::ostream(sb) {}
Ztpostream::~Ztpostream() = default;

void Ztpostream::wrapFor(unsigned n) {
  unsigned long total = static_cast<unsigned long>(column) + n;
  if (total > static_cast<unsigned long>(MAXCOL)) {
    std::ostream::put('\n');
    total = n;
  }
  column = static_cast<std::uint16_t>(total > 0xFFFFu ? 0xFFFFu : total);
}

Ztpostream& Ztpostream::putwrap(const char* s, unsigned n) {
  if (s == nullptr) {
    setstate(failbit);
    return *this;
  }
  wrapFor(n);
  std::ostream::write(s, static_cast<std::streamsize>(std::strlen(s)));
  return *this;
}

Ztpostream& Ztpostream::putwrap(char c) {
  wrapFor(1);
  std::ostream::put(c);
  return *this;
}

Ztpostream& Ztpostream::putwrap(unsigned char c) { return putwrap(static_cast<char>(c)); }

void Ztpostream::putEscaped(unsigned char c) {
  if (const char* esc = namedEscape(c)) {
    putwrap(esc, 2);
  } else if (c >= 0x21 && c <= 0x7E) {
    putwrap(static_cast<char>(c));
  } else {
    char hex[5];
    std::snprintf(hex, sizeof hex, "\\x%02x", static_cast<unsigned>(c));
    putwrap(hex, 4);
  }
}

Ztpostream& Ztpostream::putCChars(const char* s) {
  if (s == nullptr) {
    setstate(failbit);
    return *this;
  }
  for (; *s != '\0'; ++s) putEscaped(static_cast<unsigned char>(*s));
  return *this;
}

void Ztpostream::signedItem(long v) {
  std::ostream::operator<<(v);
  std::ostream::put('\n');
}

void Ztpostream::unsignedItem(unsigned long v) {
  std::ostream::operator<<(v);
  std::ostream::put('\n');
}

void Ztpostream::realItem(long double v) {
  std::ostream::operator<<(v);
  std::ostream::put('\n');
}

template <class T>
Ztvostream& Ztpostream::integerItem(T v) {
  if (!storedFits(v)) {
    setstate(failbit);
  } else if constexpr (std::is_signed_v<T>) {
    signedItem(v);
  } else {
    unsignedItem(v);
  }
  return *this;
}

Ztvostream& Ztpostream::operator<<(const char* s) {
  if (s == nullptr) {
    setstate(failbit);
    return *this;
  }
  putwrap('"');
  putCChars(s);
  putwrap('"');
  return *this;
}

Ztvostream& Ztpostream::operator<<(char c) {
  putEscaped(static_cast<unsigned char>(c));
  return *this;
}

Ztvostream& Ztpostream::operator<<(unsigned char c) {
  putEscaped(c);
  return *this;
}

Ztvostream& Ztpostream::operator<<(double v) {
  realItem(v);
  return *this;
}

Ztvostream& Ztpostream::operator<<(float v) {
  realItem(v);
  return *this;
}

Ztvostream& Ztpostream::operator<<(int v) { return integerItem(v); }

Ztvostream& Ztpostream::operator<<(unsigned v) { return integerItem(v); }

Ztvostream& Ztpostream::operator<<(long v) { return integerItem(v); }

Ztvostream& Ztpostream::operator<<(unsigned long v) { return integerItem(v); }

Ztvostream& Ztpostream::operator<<(short v) { return integerItem(v); }

Ztvostream& Ztpostream::operator<<(unsigned short v) { return integerItem(v); }

Ztvostream& Ztpostream::put(char c) {
  signedItem(static_cast<signed char>(c));
  return *this;
}

Ztvostream& Ztpostream::put(const char* p, unsigned N) {
  for (unsigned i = 0; i < N; ++i) signedItem(static_cast<signed char>(p[i]));
  return *this;
}

Ztvostream& Ztpostream::put(unsigned char c) {
  unsignedItem(c);
  return *this;
}

Ztvostream& Ztpostream::put(const unsigned char* p, unsigned N) {
  for (unsigned i = 0; i < N; ++i) unsignedItem(p[i]);
  return *this;
}

namespace {
// N integer items, or none at all (and the fail bit) when one of them does not fit.
template <class T, class Item>
void putIntegers(std::ostream& out, const T* p, unsigned N, Item item) {
  if (!allStoredFit(p, N)) {
    out.setstate(std::ios_base::failbit);
    return;
  }
  for (unsigned i = 0; i < N; ++i) item(p[i]);
}
}  // namespace

Ztvostream& Ztpostream::put(const short* p, unsigned N) {
  putIntegers(*this, p, N, [this](short v) { signedItem(v); });
  return *this;
}

Ztvostream& Ztpostream::put(const unsigned short* p, unsigned N) {
  putIntegers(*this, p, N, [this](unsigned short v) { unsignedItem(v); });
  return *this;
}

Ztvostream& Ztpostream::put(const int* p, unsigned N) {
  putIntegers(*this, p, N, [this](int v) { signedItem(v); });
  return *this;
}

Ztvostream& Ztpostream::put(const unsigned* p, unsigned N) {
  putIntegers(*this, p, N, [this](unsigned v) { unsignedItem(v); });
  return *this;
}

Ztvostream& Ztpostream::put(const long* p, unsigned N) {
  putIntegers(*this, p, N, [this](long v) { signedItem(v); });
  return *this;
}

Ztvostream& Ztpostream::put(const unsigned long* p, unsigned N) {
  putIntegers(*this, p, N, [this](unsigned long v) { unsignedItem(v); });
  return *this;
}

Ztvostream& Ztpostream::put(const float* p, unsigned N) {
  for (unsigned i = 0; i < N; ++i) realItem(p[i]);
  return *this;
}

Ztvostream& Ztpostream::put(const double* p, unsigned N) {
  for (unsigned i = 0; i < N; ++i) realItem(p[i]);
  return *this;
}

// ---- Ztpistream ----------------------------------------------------------------------------

Ztpistream::Ztpistream(std::istream& s) : std::istream(s.rdbuf()) {}
Ztpistream::Ztpistream(std::streambuf* sb) : std::istream(sb) {}
Ztpistream::~Ztpistream() = default;

int Ztpistream::get() {
  int v = 0;
  if (!readStored(*this, v) || eof()) return -1;
  return v;
}

Ztvistream& Ztpistream::get(char& c) {
  int v;
  if (readStored(*this, v)) c = static_cast<char>(static_cast<unsigned char>(v & 0xFF));
  return *this;
}

Ztvistream& Ztpistream::get(unsigned char& c) {
  unsigned v;
  if (readStored(*this, v)) c = static_cast<unsigned char>(v & 0xFFu);
  return *this;
}

Ztvistream& Ztpistream::get(char* p, unsigned N) {
  repeatRead(*this, N, [&](unsigned i) { Ztpistream::get(p[i]); });
  return *this;
}

Ztvistream& Ztpistream::get(double* p, unsigned N) {
  repeatRead(*this, N, [&](unsigned i) { std::istream::operator>>(p[i]); });
  return *this;
}

Ztvistream& Ztpistream::get(float* p, unsigned N) {
  repeatRead(*this, N, [&](unsigned i) { std::istream::operator>>(p[i]); });
  return *this;
}

Ztvistream& Ztpistream::get(int* p, unsigned N) {
  repeatRead(*this, N, [&](unsigned i) { extractStored(*this, p[i]); });
  return *this;
}

Ztvistream& Ztpistream::get(long* p, unsigned N) {
  repeatRead(*this, N, [&](unsigned i) { extractStored(*this, p[i]); });
  return *this;
}

Ztvistream& Ztpistream::get(short* p, unsigned N) {
  repeatRead(*this, N, [&](unsigned i) { extractStored(*this, p[i]); });
  return *this;
}

Ztvistream& Ztpistream::get(unsigned char* p, unsigned N) {
  repeatRead(*this, N, [&](unsigned i) { Ztpistream::get(p[i]); });
  return *this;
}

Ztvistream& Ztpistream::get(unsigned short* p, unsigned N) {
  repeatRead(*this, N, [&](unsigned i) { extractStored(*this, p[i]); });
  return *this;
}

Ztvistream& Ztpistream::get(unsigned* p, unsigned N) {
  repeatRead(*this, N, [&](unsigned i) { extractStored(*this, p[i]); });
  return *this;
}

Ztvistream& Ztpistream::get(unsigned long* p, unsigned N) {
  repeatRead(*this, N, [&](unsigned i) { extractStored(*this, p[i]); });
  return *this;
}

int Ztpistream::nextChar() {
#if defined(__GLIBCXX__)
  // The unformatted get() of one character, done on the buffer when the state is good, no
  // stream is tied and no exception is asked for (its prefix step then only checks the
  // state), with the same count, value and state bits.
  if (rdstate() == goodbit && exceptions() == goodbit && tie() == nullptr && rdbuf() != nullptr) {
    int c = std::char_traits<char>::eof();
    _M_gcount = 0;
    try {
      c = rdbuf()->sbumpc();
    } catch (...) {
      setstate(badbit | failbit);
      return std::char_traits<char>::eof();
    }
    if (c == std::char_traits<char>::eof()) {
      setstate(eofbit | failbit);
    } else {
      _M_gcount = 1;
    }
    return c;
  }
#endif
  return std::istream::get();
}

char Ztpistream::decodeEscape(int first) {
  if (first != '\\') return static_cast<char>(first);
  const int e = nextChar();
  switch (e) {
    case std::char_traits<char>::eof(): return '\0';  // eof and fail are set
    case 'b': return '\b';
    case 'f': return '\f';
    case 'n': return '\n';
    case 'r': return '\r';
    case 't': return '\t';
    case '[': return '{';
    case ']': return '}';
    case 'x': {
      // Up to two characters, never past a newline; their leading hex digits are the value.
      // As with a bounded line read, running into the end of input before two characters
      // sets the end-of-file bit (an escape of one digit that ends the input still yields
      // that digit); no hex digit at all also sets the fail bit.
      char digits[2] = {'\0', '\0'};
      int taken = 0;
      bool atEnd = false;
      try {
        std::streambuf* sb = rdbuf();
        while (taken < 2) {
          const int ch = sb->sgetc();
          atEnd = ch == std::char_traits<char>::eof();
          if (atEnd || ch == '\n') break;
          digits[taken++] = static_cast<char>(ch);
          sb->sbumpc();
        }
      } catch (...) {
        setstate(badbit);
        return '\0';
      }
      const int high = taken > 0 ? hexDigit(digits[0]) : -1;
      const std::ios_base::iostate ended = atEnd ? eofbit : goodbit;
      if (high < 0) {
        setstate(ended | failbit);
        return '\0';
      }
      if (atEnd) setstate(ended);
      const int low = taken > 1 ? hexDigit(digits[1]) : -1;
      return static_cast<char>(static_cast<unsigned char>(low < 0 ? high : high * 16 + low));
    }
    default: return static_cast<char>(e);  // backslash and double quote among them
  }
}

char Ztpistream::getCChar() {
  int c;
  do {
    c = nextChar();
  } while (c == '\n');
  if (c == std::char_traits<char>::eof()) return '\0';
  return decodeEscape(c);
}

Ztvistream& Ztpistream::getString(char* s, unsigned N) {
  skipWhite(*this);
  const int first = nextChar();
  checkRead();
  if (first != '"') syntaxErr("\"", static_cast<char>(first));

  unsigned room = N;        // free places left in s
  unsigned stored = 0;      // characters stored in s
  bool reported = false;    // overflowErr already called for this string
  for (;;) {
    const int r = nextChar();
    if (r == std::char_traits<char>::eof()) break;  // no closing quote: the state shows it
    if (r == '\n') continue;                         // inserted by wrapping
    if (r == '"') {
      if (room == 0 && !reported) overflowErr(N, s);  // exactly N characters
      break;
    }
    const char ch = decodeEscape(r);
    if (fail()) break;  // the input ended inside an escape, or the escape is malformed
    if (room == 0) {
      if (!reported) overflowErr(N, s);
      reported = true;
    } else {
      s[stored++] = ch;
      --room;
    }
  }
  if (N > 0) s[stored < N ? stored : N - 1] = '\0';
  return *this;
}

Ztvistream& Ztpistream::operator>>(char& c) {
  skipWhite(*this);
  const char r = getCChar();
  if (!fail()) c = r;
  return *this;
}

Ztvistream& Ztpistream::operator>>(unsigned char& c) {
  skipWhite(*this);
  const char r = getCChar();
  if (!fail()) c = static_cast<unsigned char>(r);
  return *this;
}

Ztvistream& Ztpistream::operator>>(double& v) {
  std::istream::operator>>(v);
  return *this;
}

Ztvistream& Ztpistream::operator>>(float& v) {
  std::istream::operator>>(v);
  return *this;
}

Ztvistream& Ztpistream::operator>>(int& v) {
  extractStored(*this, v);
  return *this;
}

Ztvistream& Ztpistream::operator>>(long& v) {
  extractStored(*this, v);
  return *this;
}

Ztvistream& Ztpistream::operator>>(short& v) {
  extractStored(*this, v);
  return *this;
}

Ztvistream& Ztpistream::operator>>(unsigned short& v) {
  extractStored(*this, v);
  return *this;
}

Ztvistream& Ztpistream::operator>>(unsigned& v) {
  extractStored(*this, v);
  return *this;
}

Ztvistream& Ztpistream::operator>>(unsigned long& v) {
  extractStored(*this, v);
  return *this;
}

int Ztpistream::checkRead() {
  if (good()) return 1;
  if (eof()) ZtThrow(ZtErrObject(CORE_EOF, sevWarning, ZT_ID_PISTREAM));
  ZtThrow(ZtErrObject(CORE_STREAM, sevWarning, ZT_ID_PISTREAM));
  return 0;
}

void Ztpistream::syntaxErr(const char* expected, char got) {
  // At end of input there is no character to put back.
  if (good()) std::istream::putback(got);
  char rest[31];
  std::istream::get(rest, sizeof rest, '\n');
  ZtThrow(ZtErrObject(CORE_SYNSTREAM, sevWarning, ZT_ID_PISTREAM), expected != nullptr ? expected : "",
          rest);
}

void Ztpistream::overflowErr(unsigned N, const char* s) {
  // The precision bounds what the message reads of `s`, which need not be terminated yet.
  const int shown = N == 0 ? 0 : (N - 1 > static_cast<unsigned>(INT_MAX) ? INT_MAX : static_cast<int>(N - 1));
  ZtThrow(ZtErrObject(CORE_OVFLOW, sevWarning, ZT_ID_PISTREAM), shown,
          N == 0 || s == nullptr ? "" : s, N);
}

std::istream& skipWhite(std::istream& s) {
#if defined(__GLIBCXX__)
  if (plainInput(s, false)) {
    skipSpaceDirect(s);
    return s;
  }
#endif
  const std::ios_base::fmtflags saved = s.flags();
  s.setf(std::ios_base::skipws);
  { std::istream::sentry prefix(s); }
  s.flags(saved);
  return s;
}
