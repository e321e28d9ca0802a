// String input and stored forms: the stream readers (lines, fields, words) that read straight
// into the string's buffer, and saving to and restoring from virtual streams and files.
#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstring>
#include <istream>
#include <ostream>

#include "zt/platform/ascii.h"
#include "zt/stream/file.h"
#include "zt/stream/vstream.h"
#include "zt/text/c_string.h"
#include "zt/text/string_detail.h"

using namespace zt::detail::strings;
using zt::detail::asciiSpace;

// The readers take characters from the stream buffer straight into the string's own buffer
// (the line and field readers a buffer-load at a time, the word reader one at a time). The capacity figure grows by one resize increment whenever it is reached and
// another character has to be stored, and is trimmed once at the end; the buffer itself grows
// geometrically, so a long line costs a logarithmic number of copies. As with the standard
// line reader, a field that yields no character at all (not even the delimiter) sets the fail
// bit; an empty line reads as the empty string with its newline consumed and the stream still
// good.
// The readers' place in the buffer. Made at the start of a read, it empties the string; put()
// stores one character, growing the capacity figure by one increment when it is reached and
// the buffer when it is full; finish() ends the characters.
struct ZtStringRef::ReadCursor {
  ZtStringRef& rep;
  unsigned n = 0;
  char* to;
  unsigned room;
  unsigned increment;

  explicit ReadCursor(ZtStringRef& r) : rep(r) {
    rep.setLength(0);
    rep.buf()[0] = '\0';
    to = rep.buf();
    room = rep.bufferBytes();
    increment = settings().resizeIncrement;
  }
  // False after a reported failure to grow, with nothing stored.
  bool put(char c) {
    if (n == rep.capacity() || n + 1 >= room) {
      rep.setLength(n);
      if (!rep.growForMore(increment)) return false;
      to = rep.buf();
      room = rep.bufferBytes();
    }
    to[n++] = c;
    return true;
  }
  // Stores the len characters at p as len calls of put() would, growing at the same points;
  // answers how many were stored (fewer than len only after a reported failure to grow).
  std::size_t putMany(const char* p, std::size_t len) {
    std::size_t done = 0;
    while (done < len) {
      if ((n == rep.capacity() || n + 1 >= room) && !growWithinBuffer(len - done)) {
        rep.setLength(n);
        if (!rep.growForMore(increment)) return done;
        to = rep.buf();
        room = rep.bufferBytes();
      }
      const std::size_t fit = std::min<std::size_t>(rep.capacity() - n, room - 1 - n);
      const std::size_t k = std::min(fit, len - done);
      std::memcpy(to + n, p + done, k);
      n += static_cast<unsigned>(k);
      done += k;
    }
    return done;
  }
  // The capacity steps that storing `more` further characters one at a time would take while
  // the buffer already holds them: each step is the one growForMore takes when the length
  // reaches the capacity figure, worked out here without the call. Only for a string on the
  // heap (where storing a figure cannot fail) and only up to the buffer's end (where a step
  // would also grow the buffer, which may fail and report: that step is growForMore's own).
  // False when no step was taken.
  bool growWithinBuffer(std::size_t more) {
    if (!rep.onHeap() || n != rep.capacity() || std::size_t{n} + 2 > room) return false;
    const std::size_t upto = std::min<std::size_t>(std::size_t{n} + more, room - 1);
    const ZtClientSettings& cs = settings();
    const unsigned step = increment != 0 ? increment : 1;
    unsigned cap = n;
    while (cap < upto && cap < maxLength) {
      unsigned want = roundWith(step > maxLength - cap ? maxLength : cap + step, cs.initialCapacity, cs.resizeIncrement);
      if (want <= cap) want = cap + 1;  // never stall, whatever the settings
      cap = want;
    }
    if (cap == n) return false;
    rep.storeCapacity(cap);  // on the heap: cannot fail
    return true;
  }
  void finish() {
    to[n] = '\0';
    rep.setLength(n);
  }
};

namespace {

// The characters a stream buffer holds ready to read, and taking some of them: its get area
// through the protected members every stream buffer has, reached by pointers to members so
// the buffer's own class need not be known.
struct GetArea : std::streambuf {
  static const char* next(std::streambuf* sb) { return (sb->*&GetArea::gptr)(); }
  static const char* end(std::streambuf* sb) { return (sb->*&GetArea::egptr)(); }
  static void take(std::streambuf* sb, std::size_t k) {
    while (k != 0) {
      const int step = static_cast<int>(std::min<std::size_t>(k, INT_MAX));
      (sb->*&GetArea::gbump)(step);
      k -= static_cast<std::size_t>(step);
    }
  }
};

}  // namespace

std::istream& ZtStringRef::readToDelim(std::istream& s, char delim) {
  ReadCursor cur(*this);
  std::ios_base::iostate state = std::ios_base::goodbit;
  const std::istream::sentry ok(s, true);
  if (ok) {
    bool delimited = false;
    try {
      std::streambuf* sb = s.rdbuf();
      for (;;) {
        const int c = sb->sgetc();
        if (c == std::char_traits<char>::eof()) {
          state |= std::ios_base::eofbit;
          break;
        }
        // What the buffer holds is searched for the delimiter and copied in one piece; a
        // buffer that holds nothing ready (an unbuffered one) gives one character at a time.
        const char* from = GetArea::next(sb);
        const char* upto = GetArea::end(sb);
        if (from != nullptr && from < upto) {
          const auto* d = static_cast<const char*>(std::memchr(from, delim, static_cast<std::size_t>(upto - from)));
          const std::size_t len = static_cast<std::size_t>((d != nullptr ? d : upto) - from);
          const std::size_t stored = cur.putMany(from, len);
          if (stored < len) {
            GetArea::take(sb, stored + 1);  // as one at a time: the refused character is taken
            state |= std::ios_base::badbit;  // reported: no room for another character
            break;
          }
          GetArea::take(sb, len);
          if (d != nullptr) {
            sb->sbumpc();
            delimited = true;
            break;
          }
          continue;
        }
        sb->sbumpc();
        if (static_cast<char>(c) == delim) {
          delimited = true;
          break;
        }
        if (!cur.put(static_cast<char>(c))) {
          state |= std::ios_base::badbit;  // reported: no room for another character
          break;
        }
      }
    } catch (...) {
      state |= std::ios_base::badbit;
    }
    cur.finish();
    if (!delimited && cur.n == 0) state |= std::ios_base::failbit;
  }
  checkFreeboard();
  if (state) s.setstate(state);
  return s;
}

std::istream& ZtStringRef::readToken(std::istream& s) {
  ReadCursor cur(*this);
  std::ios_base::iostate state = std::ios_base::goodbit;
  const std::istream::sentry ok(s, true);
  if (ok) {
    try {
      std::streambuf* sb = s.rdbuf();
      const bool skip = (s.flags() & std::ios_base::skipws) != 0;
      int c = sb->sgetc();
      while (skip && c != std::char_traits<char>::eof() && asciiSpace(static_cast<unsigned char>(c)))
        c = sb->snextc();
      for (;;) {
        if (c == std::char_traits<char>::eof()) {
          state |= std::ios_base::eofbit;
          break;
        }
        if (asciiSpace(static_cast<unsigned char>(c))) break;
        if (!cur.put(static_cast<char>(c))) {
          state |= std::ios_base::badbit;  // reported: no room for another character
          break;
        }
        c = sb->snextc();
      }
    } catch (...) {
      state |= std::ios_base::badbit;
    }
    cur.finish();
    if (cur.n == 0) state |= std::ios_base::failbit;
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
