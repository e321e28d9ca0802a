/*
 * Binary file access over a C stdio stream, with numbers stored in a fixed little-endian form
 * whatever the host uses. The typed Read and Write overloads funnel into a few helpers for single
 * values, arrays and raw bytes, which answer 1 for success and 0 for failure. Before touching the
 * stream, reads pass through beginRead() and writes through beginWrite(); these share last_, the
 * direction of the last transfer, which successful seeks reset. A value too wide for its stored
 * form sets refused_, which Error() reports until Erase() succeeds.
 */
#include "zt/stream/file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <limits>

#include "zt/frame/collectable.h"
#include "zt/frame/error.h"
#include "zt/stream/byte_order.h"

using zt::detail::allStoredFit;
using zt::detail::chunkBytes;
using zt::detail::decodeLE;
using zt::detail::encodeLE;
using zt::detail::storedFits;
using zt::detail::storedWidth;

// Keeps its own copy of the name, since Erase() needs it later to remove and reopen the file.
ZtFile::ZtFile(const char* name) : name_(nullptr), fp_(nullptr) {
  if (name == nullptr) name = "";
  const std::size_t length = std::strlen(name);
  name_ = new char[length + 1];
  std::memcpy(name_, name, length + 1);
  fp_ = std::fopen(name_, "rb+");
  // The order matters: "rb+" keeps existing content but fails when the file is missing, while
  // "wb+" creates the file and would empty one that was already there.
  if (fp_ == nullptr) fp_ = std::fopen(name_, "wb+");
  if (fp_ == nullptr) ZtThrow(ZtErrObject(CORE_OPERR, sevDefault, ZT_ID_FILE), name_);
}

// fp_ is null here after a failed open or a failed Erase(), and fclose must not be given null.
ZtFile::~ZtFile() {
  if (fp_ != nullptr) std::fclose(fp_);
  delete[] name_;
}

int ZtFile::Exists() const { return Exists(name_); }

int ZtFile::Exists(const char* name) { return name != nullptr && ::access(name, F_OK) == 0 ? 1 : 0; }

// The C library requires a positioning call between writing and reading on one stream (in
// either order); a zero seek from the current position is inserted when the direction
// changes, so the caller never needs one.
bool ZtFile::beginRead() {
  // last_ is updated only after the seek succeeds, so a failed switch is tried again by the next
  // call.
  if (fp_ == nullptr) return false;
  if (last_ == Last::write && std::fseek(fp_, 0, SEEK_CUR) != 0) return false;
  last_ = Last::read;
  return true;
}

bool ZtFile::beginWrite() {
  if (fp_ == nullptr) return false;
  if (last_ == Last::read && std::fseek(fp_, 0, SEEK_CUR) != 0) return false;
  last_ = Last::write;
  return true;
}

// Succeeds only when all count items arrive; a count of zero succeeds without moving the position.
int ZtFile::readBytes(void* p, std::size_t size, std::size_t count) {
  if (!beginRead()) return 0;
  return std::fread(p, size, count, fp_) == count ? 1 : 0;
}

int ZtFile::writeBytes(const void* p, std::size_t size, std::size_t count) {
  if (!beginWrite()) return 0;
  return std::fwrite(p, size, count, fp_) == count ? 1 : 0;
}

// Records that a value did not fit its stored width. The flag is separate from the stream's own
// error state, because nothing was written and ferror would not show it.
int ZtFile::refuse() {
  refused_ = true;
  return 0;
}

// Decodes only after all the stored bytes have arrived, so v keeps its old value on failure.
template <class T>
int ZtFile::readValue(T& v) {
  unsigned char bytes[storedWidth<T>];
  if (!readBytes(bytes, sizeof bytes, 1)) return 0;
  v = decodeLE<T>(bytes);
  return 1;
}

template <class T>
int ZtFile::writeValue(T v) {
  if (!storedFits(v)) return refuse();
  unsigned char bytes[storedWidth<T>];
  encodeLE(v, bytes);
  return writeBytes(bytes, sizeof bytes, 1);
}

// Reads in chunks through a fixed stack buffer, so no allocation depends on N. N of 0 succeeds, a
// negative N fails.
template <class T>
int ZtFile::readArray(T* p, int N) {
  if (N < 0 || !beginRead()) return 0;
  constexpr std::size_t w = storedWidth<T>;
  unsigned char chunk[chunkBytes];
  std::size_t i = 0;
  const auto n = static_cast<std::size_t>(N);
  while (i < n) {
    const std::size_t count = std::min(n - i, chunkBytes / w);
    const std::size_t got = std::fread(chunk, w, count, fp_);
    // Decodes what did arrive before testing for a short read: if 10 values are asked for and the
    // file ends after 7, p[0] to p[6] are filled and the answer is 0.
    for (std::size_t k = 0; k < got; ++k) p[i + k] = decodeLE<T>(chunk + k * w);
    if (got != count) return 0;
    i += count;
  }
  return 1;
}

template <class T>
int ZtFile::writeArray(const T* p, int N) {
  if (N < 0) return 0;
  const auto n = static_cast<std::size_t>(N);
  // The whole array is checked before the first byte goes out, so one value that does not fit
  // leaves the file unchanged rather than holding a partial array. A stream error in the loop
  // below can still leave earlier chunks written.
  if (!allStoredFit(p, n)) return refuse();
  if (!beginWrite()) return 0;
  constexpr std::size_t w = storedWidth<T>;
  unsigned char chunk[chunkBytes];
  std::size_t i = 0;
  while (i < n) {
    const std::size_t count = std::min(n - i, chunkBytes / w);
    for (std::size_t k = 0; k < count; ++k) encodeLE(p[i + k], chunk + k * w);
    if (std::fwrite(chunk, w, count, fp_) != count) return 0;
    i += count;
  }
  return 1;
}

int ZtFile::Read(char& c) { return readValue(c); }
int ZtFile::Read(unsigned char& c) { return readValue(c); }
int ZtFile::Read(short& v) { return readValue(v); }
int ZtFile::Read(unsigned short& v) { return readValue(v); }
int ZtFile::Read(int& v) { return readValue(v); }
int ZtFile::Read(unsigned& v) { return readValue(v); }
int ZtFile::Read(long& v) { return readValue(v); }
int ZtFile::Read(unsigned long& v) { return readValue(v); }
int ZtFile::Read(float& v) { return readValue(v); }
int ZtFile::Read(double& v) { return readValue(v); }

// Characters are single bytes with no byte order, so they go straight to the stream without the
// chunked decoding.
int ZtFile::Read(char* p, int N) {
  if (N < 0) return 0;
  return readBytes(p, 1, static_cast<std::size_t>(N));
}
int ZtFile::Read(short* p, int N) { return readArray(p, N); }
int ZtFile::Read(int* p, int N) { return readArray(p, N); }
int ZtFile::Read(long* p, int N) { return readArray(p, N); }
int ZtFile::Read(float* p, int N) { return readArray(p, N); }
int ZtFile::Read(double* p, int N) { return readArray(p, N); }

int ZtFile::Read(char* s) {
  if (!beginRead()) {
    if (s != nullptr) s[0] = '\0';
    return 0;
  }
  std::size_t n = 0;
  int c;
  while ((c = std::fgetc(fp_)) != EOF && c != '\0') s[n++] = static_cast<char>(c);
  s[n] = '\0';
  return 1;
}

// Reads a NUL-terminated string into a buffer of size bytes; the end of the file also ends the
// string.
int ZtFile::Read(char* s, std::size_t size, std::size_t& length) {
  length = 0;
  if (!beginRead()) {
    if (size > 0) s[0] = '\0';
    return 0;
  }
  bool whole = size > 0;
  int c;
  while ((c = std::fgetc(fp_)) != EOF && c != '\0') {
    // One byte stays reserved for the NUL. With size 4 and "hello" stored, s becomes "hel", length
    // is 3 and the answer is 0. The loop still consumes the rest, so the next read starts after
    // the stored NUL.
    if (length + 1 < size)
      s[length++] = static_cast<char>(c);
    else
      whole = false;
  }
  if (size > 0) s[length] = '\0';
  return whole && !std::ferror(fp_) ? 1 : 0;
}

int ZtFile::Write(char c) { return writeValue(c); }
int ZtFile::Write(unsigned char c) { return writeValue(c); }
int ZtFile::Write(short v) { return writeValue(v); }
int ZtFile::Write(unsigned short v) { return writeValue(v); }
int ZtFile::Write(int v) { return writeValue(v); }
int ZtFile::Write(unsigned v) { return writeValue(v); }
int ZtFile::Write(long v) { return writeValue(v); }
int ZtFile::Write(unsigned long v) { return writeValue(v); }
int ZtFile::Write(float v) { return writeValue(v); }
int ZtFile::Write(double v) { return writeValue(v); }

int ZtFile::Write(const char* p, int N) {
  if (N < 0) return 0;
  return writeBytes(p, 1, static_cast<std::size_t>(N));
}
int ZtFile::Write(const short* p, int N) { return writeArray(p, N); }
int ZtFile::Write(const int* p, int N) { return writeArray(p, N); }
int ZtFile::Write(const long* p, int N) { return writeArray(p, N); }
int ZtFile::Write(const float* p, int N) { return writeArray(p, N); }
int ZtFile::Write(const double* p, int N) { return writeArray(p, N); }

// Stores the terminating NUL as well, because the string forms of Read() stop at it: "abc" takes 4
// bytes.
int ZtFile::Write(const char* s) {
  if (s == nullptr) return 0;
  const std::size_t n = std::strlen(s) + 1;
  if (n > static_cast<std::size_t>(INT_MAX)) return refuse();  // the count is an int
  return writeBytes(s, 1, n);
}

ZtOffset ZtFile::CurOffset() const {
  if (fp_ == nullptr) return -1;
  const long pos = std::ftell(fp_);
  // ftell answers a long, which may exceed what ZtOffset holds; such a position is reported as -1,
  // never cut.
  if (pos < 0 || pos > std::numeric_limits<ZtOffset>::max()) return -1;
  return static_cast<ZtOffset>(pos);
}

int ZtFile::SeekTo(ZtOffset off) {
  if (fp_ == nullptr || off < 0) return 0;
  if (std::fseek(fp_, off, SEEK_SET) != 0) return 0;
  // A seek satisfies the C library's rule for changing direction, so the next read or write needs
  // no extra one.
  last_ = Last::none;
  return 1;
}

int ZtFile::SeekToEnd() {
  if (fp_ == nullptr) return 0;
  const long before = std::ftell(fp_);
  if (std::fseek(fp_, 0, SEEK_END) != 0) return 0;
  last_ = Last::none;
  const long end = std::ftell(fp_);
  // An end that ZtOffset cannot express counts as a failure, and the earlier position is restored
  // so that the caller does not continue from an offset CurOffset() cannot report.
  if (end < 0 || end > std::numeric_limits<ZtOffset>::max()) {
    if (before >= 0) std::fseek(fp_, before, SEEK_SET);
    return 0;
  }
  return 1;
}

int ZtFile::Flush() {
  if (fp_ == nullptr) return 0;
  // Flushing a stream whose last operation was a read is not defined by the C library; a zero
  // seek does the same service there.
  if (last_ == Last::read) {
    if (std::fseek(fp_, 0, SEEK_CUR) != 0) return 0;
    last_ = Last::none;
    return 1;
  }
  return std::fflush(fp_) == EOF ? 0 : 1;
}

// feof becomes true only after a read has run into the end, not on merely reaching the last byte.
// Without a stream the answer is 1, so a loop reading until Eof() stops.
int ZtFile::Eof() const { return fp_ == nullptr ? 1 : (std::feof(fp_) != 0 ? 1 : 0); }

int ZtFile::Error() const {
  if (fp_ == nullptr) return 1;
  return refused_ || std::ferror(fp_) != 0 ? 1 : 0;
}

// An answer of 0 can also mean that there is no stream or that its size could not be obtained.
int ZtFile::IsEmpty() const {
  if (fp_ == nullptr) return 0;
  struct stat st;
  if (::fstat(::fileno(fp_), &st) != 0) return 0;
  return st.st_size == 0 ? 1 : 0;
}

// Closes, removes and recreates the file under the stored name. If a step fails, fp_ stays null
// and later reads, writes and seeks answer failure.
int ZtFile::Erase() {
  if (fp_ != nullptr) {
    const int closed = std::fclose(fp_);  // the handle is gone whatever fclose answers
    fp_ = nullptr;
    last_ = Last::none;
    if (closed != 0) return 0;
  }
  if (std::remove(name_) != 0) return 0;
  fp_ = std::fopen(name_, "wb+");
  if (fp_ == nullptr) return 0;
  // Cleared only once the new empty file is open; the new stream also starts without the old one's
  // error state.
  refused_ = false;
  return 1;
}
