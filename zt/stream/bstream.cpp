/*
 * Writes and reads values as raw bytes through a std::streambuf, with no text formatting. On the
 * output side, the operators and array forms check that values fit, encode them into a small local
 * buffer and pass it to writeBytes, while single bytes go through putByte. On the input side,
 * readBytes fetches the bytes and decodeLE turns them back into values. No type tags or array
 * counts are stored, so a reader must ask for the same types, in the same order and number, as
 * were written. Failures are reported through the std::ios state bits; output stops once a bit is
 * set, whereas readBytes itself does not consult the state.
 */
#include "zt/stream/bstream.h"

#include <algorithm>
#include <cstring>
#include <streambuf>

#include "zt/stream/byte_order.h"
#include "zt/stream/get_area.h"

using zt::detail::allStoredFit;
using zt::detail::chunkBytes;
using zt::detail::decodeLE;
using zt::detail::encodeLE;
using zt::detail::storedFits;
using zt::detail::storedWidth;

// The buffer operations below may throw (a buffer that cannot grow, a user's buffer); as in
// the standard streams, that is turned into the bad bit.

// ---- Ztbostream ----------------------------------------------------------------------------

Ztbostream::Ztbostream(std::ostream& s) : std::ios(s.rdbuf()) {}
// The buffer is borrowed: std::ios does not delete it, so it must outlive this object. A null
// buffer sets the bad bit from the start.
Ztbostream::Ztbostream(std::streambuf* sb) : std::ios(sb) {}
Ztbostream::~Ztbostream() = default;

bool Ztbostream::writeBytes(const void* p, std::size_t n) {
  // A failed stream writes nothing more, so what it holds ends where the failure began.
  if (!good()) return false;
  std::streambuf* sb = rdbuf();
  if (sb == nullptr) return false;  // the state is already bad
  if (n == 0) return true;
  std::streamsize put;
  try {
    put = sb->sputn(static_cast<const char*>(p), static_cast<std::streamsize>(n));
  } catch (...) {
    setstate(badbit);
    return false;
  }
  // A short count means the buffer took only part of the bytes; those stay written, and the fail
  // bit stops later output.
  if (put != static_cast<std::streamsize>(n)) {
    setstate(failbit);
    return false;
  }
  return true;
}

void Ztbostream::putByte(unsigned char c) {
  if (!good()) return;
  std::streambuf* sb = rdbuf();
  if (sb == nullptr) return;
  try {
    sb->sputc(static_cast<char>(c));  // a failed single byte is not recorded in the state
  } catch (...) {
    setstate(badbit);
  }
}

// The fit check comes before the encoding, so a value too large for its stored width sets the fail
// bit and writes nothing, rather than being cut.
template <class T>
Ztvostream& Ztbostream::putValue(T v) {
  if (!storedFits(v)) {
    setstate(failbit);
    return *this;
  }
  unsigned char bytes[storedWidth<T>];
  encodeLE(v, bytes);
  writeBytes(bytes, sizeof bytes);
  return *this;
}

// The whole array is checked before the first byte goes out, so one value that does not fit means
// none of the array is written.
template <class T>
Ztvostream& Ztbostream::putArray(const T* p, unsigned N) {
  if (!allStoredFit(p, N)) {
    setstate(failbit);
    return *this;
  }
  constexpr std::size_t w = storedWidth<T>;
  unsigned char chunk[chunkBytes];
  std::size_t i = 0;
  while (i < N) {
    // The division rounds down to whole elements, so no element is split between two chunks.
    const std::size_t count = std::min<std::size_t>(N - i, chunkBytes / w);
    for (std::size_t k = 0; k < count; ++k) encodeLE(p[i + k], chunk + k * w);
    if (!writeBytes(chunk, count * w)) break;
    i += count;
  }
  return *this;
}

// Writes a 16-bit length and then the characters, without the terminator: "hello" takes 2 + 5 = 7
// bytes, and an empty string just the 2 length bytes. A null pointer or a string over 65,535
// characters sets the fail bit before anything is written.
Ztvostream& Ztbostream::operator<<(const char* s) {
  if (s == nullptr) {
    setstate(failbit);
    return *this;
  }
  const std::size_t length = std::strlen(s);
  if (length > 0xFFFFu) {  // the length field is 16 bits
    setstate(failbit);
    return *this;
  }
  unsigned char bytes[2];
  encodeLE(static_cast<unsigned short>(length), bytes);
  if (writeBytes(bytes, 2)) writeBytes(s, length);
  return *this;
}

Ztvostream& Ztbostream::operator<<(char c) {
  putByte(static_cast<unsigned char>(c));
  return *this;
}
Ztvostream& Ztbostream::operator<<(unsigned char c) {
  putByte(c);
  return *this;
}
Ztvostream& Ztbostream::operator<<(double v) { return putValue(v); }
Ztvostream& Ztbostream::operator<<(float v) { return putValue(v); }
Ztvostream& Ztbostream::operator<<(int v) { return putValue(v); }
Ztvostream& Ztbostream::operator<<(unsigned v) { return putValue(v); }
Ztvostream& Ztbostream::operator<<(long v) { return putValue(v); }
Ztvostream& Ztbostream::operator<<(unsigned long v) { return putValue(v); }
Ztvostream& Ztbostream::operator<<(short v) { return putValue(v); }
Ztvostream& Ztbostream::operator<<(unsigned short v) { return putValue(v); }

Ztvostream& Ztbostream::put(char c) {
  putByte(static_cast<unsigned char>(c));
  return *this;
}
// Raw bytes with no length in front, unlike operator<< for a string; getString cannot read these
// back.
Ztvostream& Ztbostream::put(const char* p, unsigned N) {
  writeBytes(p, N);
  return *this;
}
Ztvostream& Ztbostream::put(unsigned char c) {
  putByte(c);
  return *this;
}
Ztvostream& Ztbostream::put(const unsigned char* p, unsigned N) {
  writeBytes(p, N);
  return *this;
}
Ztvostream& Ztbostream::put(const short* p, unsigned N) { return putArray(p, N); }
Ztvostream& Ztbostream::put(const unsigned short* p, unsigned N) { return putArray(p, N); }
Ztvostream& Ztbostream::put(const int* p, unsigned N) { return putArray(p, N); }
Ztvostream& Ztbostream::put(const unsigned* p, unsigned N) { return putArray(p, N); }
Ztvostream& Ztbostream::put(const long* p, unsigned N) { return putArray(p, N); }
Ztvostream& Ztbostream::put(const unsigned long* p, unsigned N) { return putArray(p, N); }
Ztvostream& Ztbostream::put(const float* p, unsigned N) { return putArray(p, N); }
Ztvostream& Ztbostream::put(const double* p, unsigned N) { return putArray(p, N); }

// ---- Ztbistream ----------------------------------------------------------------------------

namespace {
constexpr std::size_t kDirectRead = 4096;  // reads up to this size are taken from the get area
}

Ztbistream::Ztbistream(std::istream& s) : std::ios(s.rdbuf()) {}
Ztbistream::Ztbistream(std::streambuf* sb) : std::ios(sb) {}
Ztbistream::~Ztbistream() = default;

// Returns the number of bytes obtained. Callers compare it with n, since a short read still
// consumes what it got and sets the eof and fail bits together. Asking for 0 bytes succeeds and
// leaves the state alone.
std::size_t Ztbistream::readBytes(void* p, std::size_t n) {
  std::streambuf* sb = rdbuf();
  // A value or a short string is most often already in the buffer's get area.
  if (sb != nullptr && n > 0 && n <= kDirectRead && zt::detail::GetArea::copy(sb, p, n)) return n;
  std::streamsize got = 0;
  if (sb != nullptr && n > 0) {
    try {
      got = sb->sgetn(static_cast<char*>(p), static_cast<std::streamsize>(n));
    } catch (...) {
      setstate(badbit);
      return 0;
    }
  }
  if (static_cast<std::size_t>(got) != n) setstate(eofbit | failbit);
  return static_cast<std::size_t>(got);
}

// Skips by reading into a scratch buffer, so the stream buffer need not support seeking. A short
// read ends the loop, with the state already set by readBytes.
void Ztbistream::skipBytes(std::size_t n) {
  char scratch[chunkBytes];
  while (n > 0) {
    const std::size_t step = std::min(n, sizeof scratch);
    if (readBytes(scratch, step) != step) return;
    n -= step;
  }
}

// Bytes come back as 0 to 255, so a stored 0xFF gives 255 and stays distinct from the -1 for end
// of data. Reaching the end sets no state bit here.
int Ztbistream::getByte() {
  std::streambuf* sb = rdbuf();
  if (sb == nullptr) return -1;
  try {
    const int c = sb->sbumpc();
    return c == std::char_traits<char>::eof() ? -1 : c;
  } catch (...) {
    setstate(badbit);
    return -1;
  }
}

// On a short read v keeps its old value, though the bytes that did arrive are consumed.
template <class T>
Ztvistream& Ztbistream::getValue(T& v) {
  unsigned char bytes[storedWidth<T>];
  if (readBytes(bytes, sizeof bytes) == sizeof bytes) v = decodeLE<T>(bytes);
  return *this;
}

template <class T>
Ztvistream& Ztbistream::getArray(T* p, unsigned N) {
  constexpr std::size_t w = storedWidth<T>;
  unsigned char chunk[chunkBytes];
  std::size_t i = 0;
  while (i < N) {
    const std::size_t count = std::min<std::size_t>(N - i, chunkBytes / w);
    const std::size_t got = readBytes(chunk, count * w);
    // Only complete elements are stored after a short read: with a width of 4 and 10 bytes
    // received, 10 / 4 = 2 elements are decoded, and the rest of p stays as it was.
    for (std::size_t k = 0; k < got / w; ++k) p[i + k] = decodeLE<T>(chunk + k * w);
    if (got != count * w) break;
    i += count;
  }
  return *this;
}

int Ztbistream::get() { return getByte(); }

// At the end of data the -1 from getByte is masked to 0xFF, so c receives that byte value and the
// state does not show the end; get() without arguments tells the two apart.
Ztvistream& Ztbistream::get(char& c) {
  c = static_cast<char>(static_cast<unsigned char>(getByte() & 0xFF));
  return *this;
}
Ztvistream& Ztbistream::get(unsigned char& c) {
  c = static_cast<unsigned char>(getByte() & 0xFF);
  return *this;
}
// Fills p with raw bytes and adds no terminator.
Ztvistream& Ztbistream::get(char* p, unsigned N) {
  readBytes(p, N);
  return *this;
}
Ztvistream& Ztbistream::get(double* p, unsigned N) { return getArray(p, N); }
Ztvistream& Ztbistream::get(float* p, unsigned N) { return getArray(p, N); }
Ztvistream& Ztbistream::get(int* p, unsigned N) { return getArray(p, N); }
Ztvistream& Ztbistream::get(long* p, unsigned N) { return getArray(p, N); }
Ztvistream& Ztbistream::get(short* p, unsigned N) { return getArray(p, N); }
Ztvistream& Ztbistream::get(unsigned char* p, unsigned N) {
  readBytes(p, N);
  return *this;
}
Ztvistream& Ztbistream::get(unsigned short* p, unsigned N) { return getArray(p, N); }
Ztvistream& Ztbistream::get(unsigned* p, unsigned N) { return getArray(p, N); }
Ztvistream& Ztbistream::get(unsigned long* p, unsigned N) { return getArray(p, N); }

// Reads what operator<< for a string wrote, into a buffer of N characters including the
// terminator. With a stored length of 5 and N = 4, three characters are kept, two are skipped,
// s[3] becomes the terminator and the fail bit is set.
Ztvistream& Ztbistream::getString(char* s, unsigned N) {
  unsigned char bytes[2];
  if (readBytes(bytes, 2) != 2) {
    if (N > 0) s[0] = '\0';
    return *this;
  }
  const unsigned length = decodeLE<unsigned short>(bytes);
  if (N == 0) {
    // No room even for the terminator: the string is skipped and reported as cut.
    if (good()) skipBytes(length);
    setstate(failbit);
    return *this;
  }
  // N is at least 1 here, so N - 1 cannot wrap around.
  const unsigned n = std::min(length, N - 1);
  const std::size_t got = readBytes(s, n);
  if (n < length) {
    // Skip the rest, so the stream stands after the whole string; the fail bit says it was cut.
    if (good()) skipBytes(length - n);
    setstate(failbit);
  }
  // Indexing by got rather than n ends the string after the characters that really arrived when
  // the data runs out early.
  s[got] = '\0';
  return *this;
}

// Takes the next byte whatever it is; white space is not skipped as std::istream does by default.
Ztvistream& Ztbistream::operator>>(char& c) { return get(c); }
Ztvistream& Ztbistream::operator>>(unsigned char& c) { return get(c); }
Ztvistream& Ztbistream::operator>>(double& v) { return getValue(v); }
Ztvistream& Ztbistream::operator>>(float& v) { return getValue(v); }
Ztvistream& Ztbistream::operator>>(int& v) { return getValue(v); }
Ztvistream& Ztbistream::operator>>(long& v) { return getValue(v); }
Ztvistream& Ztbistream::operator>>(short& v) { return getValue(v); }
Ztvistream& Ztbistream::operator>>(unsigned short& v) { return getValue(v); }
Ztvistream& Ztbistream::operator>>(unsigned& v) { return getValue(v); }
Ztvistream& Ztbistream::operator>>(unsigned long& v) { return getValue(v); }
