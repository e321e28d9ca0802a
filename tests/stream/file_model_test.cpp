// ZtFile against the stdio-based implementation it replaced: the same random sequences of
// reads, writes, positionings, flushes and erasures on both give the same answers, the same
// positions, end-of-file and error states, and the same bytes in the file. The earlier
// implementation is kept below as the oracle, with one change: after Error() is set its
// writes write nothing and return 0, as a failed medium now does.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "support/error_capture.h"
#include "support/temp_dir.h"
#include "support/xorshift.h"
#include "zt/frame/collectable.h"
#include "zt/frame/error.h"
#include "zt/stream/byte_order.h"
#include "zt/stream/file.h"

namespace {

using zt::detail::allStoredFit;
using zt::detail::chunkBytes;
using zt::detail::decodeLE;
using zt::detail::encodeLE;
using zt::detail::storedFits;
using zt::detail::storedWidth;

// One stdio stream with a fixed-width little-endian layout on top. The Read and Write overloads
// forward to a few private helpers, and those pass through beginRead or beginWrite before touching
// the stream, which is where the direction rule is kept. Calls answer 1 for success and 0 for
// failure, and CurOffset answers -1. A failed read does not block later reads, but an error state
// blocks writes until Erase succeeds.
class LegacyFile {
 public:
  explicit LegacyFile(const char* name);
  ~LegacyFile();
  int Read(char& c);
  int Read(unsigned char& c);
  int Read(short& v);
  int Read(unsigned short& v);
  int Read(int& v);
  int Read(unsigned& v);
  int Read(long& v);
  int Read(unsigned long& v);
  int Read(float& v);
  int Read(double& v);
  int Read(char* p, int N);
  int Read(short* p, int N);
  int Read(int* p, int N);
  int Read(long* p, int N);
  int Read(float* p, int N);
  int Read(double* p, int N);
  int Read(char* s);
  int Read(char* s, std::size_t size, std::size_t& length);
  int Write(char c);
  int Write(unsigned char c);
  int Write(short v);
  int Write(unsigned short v);
  int Write(int v);
  int Write(unsigned v);
  int Write(long v);
  int Write(unsigned long v);
  int Write(float v);
  int Write(double v);
  int Write(const char* p, int N);
  int Write(const short* p, int N);
  int Write(const int* p, int N);
  int Write(const long* p, int N);
  int Write(const float* p, int N);
  int Write(const double* p, int N);
  int Write(const char* s);
  ZtOffset CurOffset() const;
  int SeekTo(ZtOffset off);
  int SeekToEnd();
  int Flush();
  int Eof() const;
  int Error() const;
  int IsEmpty() const;
  int Erase();

 private:
  // Direction of the last transfer. After a successful SeekTo or SeekToEnd it is none, because a
  // positioning call already permits either direction next.
  enum class Last : unsigned char { none, read, write };
  bool beginRead();
  bool beginWrite();
  int readBytes(void* p, std::size_t size, std::size_t count);
  int writeBytes(const void* p, std::size_t size, std::size_t count);
  int refuse();
  template <class T>
  int readValue(T& v);
  template <class T>
  int writeValue(T v);
  template <class T>
  int readArray(T* p, int N);
  template <class T>
  int writeArray(const T* p, int N);

  // Owned copy of the name. Erase needs it to remove and reopen the file long after the
  // constructor's argument may be gone.
  char* name_;
  // Null after a failed open or an Erase that stopped part way. In that state reads and writes
  // answer 0, while Eof and Error answer 1.
  std::FILE* fp_;
  Last last_ = Last::none;
  // Set when a value does not fit its stored width. The stream itself knows nothing of such a
  // refusal, so ferror alone could not report it.
  bool refused_ = false;
};

LegacyFile::LegacyFile(const char* name) : name_(nullptr), fp_(nullptr) {
  if (name == nullptr) name = "";
  const std::size_t length = std::strlen(name);
  name_ = new char[length + 1];
  std::memcpy(name_, name, length + 1);
  // The order matters: "rb+" keeps the contents of an existing file but cannot create one, while
  // "wb+" creates the file and would empty an existing one.
  fp_ = std::fopen(name_, "rb+");
  if (fp_ == nullptr) fp_ = std::fopen(name_, "wb+");
  if (fp_ == nullptr) ZtThrow(ZtErrObject(CORE_OPERR, sevDefault, ZT_ID_FILE), name_);
}

LegacyFile::~LegacyFile() {
  if (fp_ != nullptr) std::fclose(fp_);
  delete[] name_;
}

// The C library requires a positioning call between writing and reading on one stream (in
// either order); a zero seek from the current position is inserted when the direction
// changes, so the caller never needs one.
bool LegacyFile::beginRead() {
  if (fp_ == nullptr) return false;
  // last_ changes only after the seek has worked, so a failed switch is tried again by the next
  // read.
  if (last_ == Last::write && std::fseek(fp_, 0, SEEK_CUR) != 0) return false;
  last_ = Last::read;
  return true;
}

bool LegacyFile::beginWrite() {
  // Error() also covers refused_, so one value that did not fit stops later writes. beginRead has
  // no such test, and reading goes on.
  if (fp_ == nullptr || Error()) return false;  // a failed medium stays failed
  // The zero seek also clears the end-of-file state, so Eof() turns back to 0 when a write follows
  // a read that hit the end.
  if (last_ == Last::read && std::fseek(fp_, 0, SEEK_CUR) != 0) return false;
  last_ = Last::write;
  return true;
}

int LegacyFile::readBytes(void* p, std::size_t size, std::size_t count) {
  if (!beginRead()) return 0;
  // A count of 0 compares equal and answers 1. With size 1, a short read leaves the bytes that did
  // arrive in p although the answer is 0.
  return std::fread(p, size, count, fp_) == count ? 1 : 0;
}

int LegacyFile::writeBytes(const void* p, std::size_t size, std::size_t count) {
  if (!beginWrite()) return 0;
  return std::fwrite(p, size, count, fp_) == count ? 1 : 0;
}

int LegacyFile::refuse() {
  refused_ = true;
  return 0;
}

template <class T>
int LegacyFile::readValue(T& v) {
  // Decoding goes through a local buffer, so v keeps its old value when the file ends inside the
  // item.
  unsigned char bytes[storedWidth<T>];
  if (!readBytes(bytes, sizeof bytes, 1)) return 0;
  v = decodeLE<T>(bytes);
  return 1;
}

template <class T>
int LegacyFile::writeValue(T v) {
  if (Error()) return 0;
  // The fit is tested before anything reaches the stream: a refused value writes no bytes and
  // leaves the position where it was.
  if (!storedFits(v)) return refuse();
  unsigned char bytes[storedWidth<T>];
  encodeLE(v, bytes);
  return writeBytes(bytes, sizeof bytes, 1);
}

template <class T>
int LegacyFile::readArray(T* p, int N) {
  // Even for N equal to 0 the direction is switched to reading, and the answer is then 1.
  if (N < 0 || !beginRead()) return 0;
  constexpr std::size_t w = storedWidth<T>;
  unsigned char chunk[chunkBytes];
  std::size_t i = 0;
  const auto n = static_cast<std::size_t>(N);
  while (i < n) {
    // Whole elements per chunk: the division rounds down, so no element is split between two fread
    // calls.
    const std::size_t count = std::min(n - i, chunkBytes / w);
    const std::size_t got = std::fread(chunk, w, count, fp_);
    // Decodes got elements, not count. When the file ends early, the complete elements before the
    // end are still delivered and the rest of p is untouched.
    for (std::size_t k = 0; k < got; ++k) p[i + k] = decodeLE<T>(chunk + k * w);
    if (got != count) return 0;
    i += count;
  }
  return 1;
}

template <class T>
int LegacyFile::writeArray(const T* p, int N) {
  if (N < 0) return 0;
  const auto n = static_cast<std::size_t>(N);
  if (Error()) return 0;
  // The whole array is checked first, so a misfit in the last element refuses the call before the
  // first element is written.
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

int LegacyFile::Read(char& c) { return readValue(c); }
int LegacyFile::Read(unsigned char& c) { return readValue(c); }
int LegacyFile::Read(short& v) { return readValue(v); }
int LegacyFile::Read(unsigned short& v) { return readValue(v); }
int LegacyFile::Read(int& v) { return readValue(v); }
int LegacyFile::Read(unsigned& v) { return readValue(v); }
int LegacyFile::Read(long& v) { return readValue(v); }
int LegacyFile::Read(unsigned long& v) { return readValue(v); }
int LegacyFile::Read(float& v) { return readValue(v); }
int LegacyFile::Read(double& v) { return readValue(v); }

int LegacyFile::Read(char* p, int N) {
  if (N < 0) return 0;
  return readBytes(p, 1, static_cast<std::size_t>(N));
}
int LegacyFile::Read(short* p, int N) { return readArray(p, N); }
int LegacyFile::Read(int* p, int N) { return readArray(p, N); }
int LegacyFile::Read(long* p, int N) { return readArray(p, N); }
int LegacyFile::Read(float* p, int N) { return readArray(p, N); }
int LegacyFile::Read(double* p, int N) { return readArray(p, N); }

// End of file ends the string just as a zero byte does, and the answer is still 1. A read at the
// very end therefore gives an empty string, with Eof() set.
int LegacyFile::Read(char* s) {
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

// Bounded string read. A string that is too long is still consumed up to its zero byte, so the
// next read starts behind it. With size 4 and "abcdef" stored, s gets "abc", length is 3 and the
// answer is 0.
int LegacyFile::Read(char* s, std::size_t size, std::size_t& length) {
  length = 0;
  if (!beginRead()) {
    if (size > 0) s[0] = '\0';
    return 0;
  }
  // With size 0 there is no room even for the terminator: s is never touched and the answer is 0,
  // but the stored string is still skipped.
  bool whole = size > 0;
  int c;
  while ((c = std::fgetc(fp_)) != EOF && c != '\0') {
    // The extra 1 reserves the place of the terminator written after the loop.
    if (length + 1 < size)
      s[length++] = static_cast<char>(c);
    else
      whole = false;
  }
  if (size > 0) s[length] = '\0';
  return whole && !std::ferror(fp_) ? 1 : 0;
}

int LegacyFile::Write(char c) { return writeValue(c); }
int LegacyFile::Write(unsigned char c) { return writeValue(c); }
int LegacyFile::Write(short v) { return writeValue(v); }
int LegacyFile::Write(unsigned short v) { return writeValue(v); }
int LegacyFile::Write(int v) { return writeValue(v); }
int LegacyFile::Write(unsigned v) { return writeValue(v); }
int LegacyFile::Write(long v) { return writeValue(v); }
int LegacyFile::Write(unsigned long v) { return writeValue(v); }
int LegacyFile::Write(float v) { return writeValue(v); }
int LegacyFile::Write(double v) { return writeValue(v); }

int LegacyFile::Write(const char* p, int N) {
  if (N < 0) return 0;
  return writeBytes(p, 1, static_cast<std::size_t>(N));
}
int LegacyFile::Write(const short* p, int N) { return writeArray(p, N); }
int LegacyFile::Write(const int* p, int N) { return writeArray(p, N); }
int LegacyFile::Write(const long* p, int N) { return writeArray(p, N); }
int LegacyFile::Write(const float* p, int N) { return writeArray(p, N); }
int LegacyFile::Write(const double* p, int N) { return writeArray(p, N); }

int LegacyFile::Write(const char* s) {
  if (s == nullptr || Error()) return 0;
  // The terminator is stored too, so "abc" takes 4 bytes. It is what the string reads stop at.
  const std::size_t n = std::strlen(s) + 1;
  if (n > static_cast<std::size_t>(INT_MAX)) return refuse();  // the count is an int
  return writeBytes(s, 1, n);
}

ZtOffset LegacyFile::CurOffset() const {
  if (fp_ == nullptr) return -1;
  const long pos = std::ftell(fp_);
  // ftell answers a long, which can be wider than ZtOffset. A position that does not fit is
  // reported as -1 instead of being cut.
  if (pos < 0 || pos > std::numeric_limits<ZtOffset>::max()) return -1;
  return static_cast<ZtOffset>(pos);
}

int LegacyFile::SeekTo(ZtOffset off) {
  if (fp_ == nullptr || off < 0) return 0;
  if (std::fseek(fp_, off, SEEK_SET) != 0) return 0;
  // Reached only after a successful seek; a failed one keeps the old direction, and the next
  // transfer still inserts its zero seek if needed.
  last_ = Last::none;
  return 1;
}

int LegacyFile::SeekToEnd() {
  if (fp_ == nullptr) return 0;
  const long before = std::ftell(fp_);
  if (std::fseek(fp_, 0, SEEK_END) != 0) return 0;
  last_ = Last::none;
  const long end = std::ftell(fp_);
  if (end < 0 || end > std::numeric_limits<ZtOffset>::max()) {
    // An end that ZtOffset cannot express counts as failure, so the earlier position is restored.
    // last_ may stay none, since the stream has just been positioned.
    if (before >= 0) std::fseek(fp_, before, SEEK_SET);
    return 0;
  }
  return 1;
}

int LegacyFile::Flush() {
  if (fp_ == nullptr) return 0;
  // Flushing a stream whose last operation was a read is not defined by the C library; a zero
  // seek does the same service there.
  if (last_ == Last::read) {
    // Like any successful seek this clears the end-of-file state, so Flush after a read that hit
    // the end makes Eof() answer 0.
    if (std::fseek(fp_, 0, SEEK_CUR) != 0) return 0;
    last_ = Last::none;
    return 1;
  }
  return std::fflush(fp_) == EOF ? 0 : 1;
}

// Being at the end is not enough: feof is set only once a read has tried to go past it.
int LegacyFile::Eof() const { return fp_ == nullptr ? 1 : (std::feof(fp_) != 0 ? 1 : 0); }

int LegacyFile::Error() const {
  if (fp_ == nullptr) return 1;
  return refused_ || std::ferror(fp_) != 0 ? 1 : 0;
}

int LegacyFile::IsEmpty() const {
  if (fp_ == nullptr) return 0;
  struct stat st;
  // The size comes from the system, not from the stream, so bytes still in the stdio buffer are
  // not counted until they are flushed.
  if (::fstat(::fileno(fp_), &st) != 0) return 0;
  return st.st_size == 0 ? 1 : 0;
}

int LegacyFile::Erase() {
  if (fp_ != nullptr) {
    const int closed = std::fclose(fp_);  // the handle is gone whatever fclose answers
    fp_ = nullptr;
    last_ = Last::none;
    if (closed != 0) return 0;
  }
  // If removing fails, fp_ stays null and the object stays closed. A later Erase skips the close
  // and tries again from here.
  if (std::remove(name_) != 0) return 0;
  fp_ = std::fopen(name_, "wb+");
  if (fp_ == nullptr) return 0;
  // The new stream starts with a clear ferror, but refused_ lives outside it and has to be reset
  // by hand.
  refused_ = false;
  return 1;
}

// Runs one random operation on both files and compares everything the caller can observe.
class Pair {
 public:
  // Opens both files but leaves pathNow and pathOld empty. They must be assigned before the first
  // step, because the flush case reads the files through them.
  Pair(const std::string& a, const std::string& b, std::uint64_t seed) : now(a.c_str()), old(b.c_str()), r(seed) {}

  template <class F>
  void both(const char* what, F&& op) {
    SCOPED_TRACE(what);
    // A fatal assertion inside op returns only from the lambda, so the state comparisons below
    // still run. The test loop checks for fatal failures after each step.
    op(now, old);
    ASSERT_EQ(now.CurOffset(), old.CurOffset());
    ASSERT_EQ(now.Eof(), old.Eof());
    ASSERT_EQ(now.Error(), old.Error());
  }

  template <class T>
  void value(const char* what, T v) {
    both(what, [&](auto& a, auto& b) {
      ASSERT_EQ(a.Write(v), b.Write(v));
    });
  }

  template <class T>
  void readValue(const char* what) {
    both(what, [&](auto& a, auto& b) {
      // Both start from zero, so a short read that leaves them alone compares equal. memcmp
      // compares bits, which also works for a NaN, unequal to itself under ==.
      T x{}, y{};
      ASSERT_EQ(a.Read(x), b.Read(y));
      ASSERT_EQ(std::memcmp(&x, &y, sizeof x), 0);
    });
  }

  template <class T>
  void array(const char* what, bool write, int n) {
    // One element more than asked for: it gives a valid pointer when n is 0 and shows a read that
    // runs past n.
    std::vector<T> x(static_cast<std::size_t>(n) + 1), y(static_cast<std::size_t>(n) + 1);
    for (auto& v : x) v = static_cast<T>(r.in(0, 60000)) - static_cast<T>(r.oneIn(2) ? 30000 : 0);
    // Equal starting contents let the whole buffers be compared after a short read, including the
    // elements it did not reach.
    y = x;
    both(what, [&](auto& a, auto& b) {
      if (write) {
        ASSERT_EQ(a.Write(x.data(), n), b.Write(y.data(), n));
      } else {
        ASSERT_EQ(a.Read(x.data(), n), b.Read(y.data(), n));
        ASSERT_EQ(std::memcmp(x.data(), y.data(), x.size() * sizeof(T)), 0);
      }
    });
  }

  void step() {
    const unsigned op = r.in(0, 37);
    // Mostly short transfers, now and then one of up to tens of thousands, so that single calls
    // also span several chunks.
    const int big = r.oneIn(8) ? static_cast<int>(r.in(0, 70000)) : static_cast<int>(r.in(0, 40));
    switch (op) {
      case 0: case 1: {
        // Drawn once, outside the lambda, so both files get the same offset. It may lie past the
        // end, where a read finds nothing and a write leaves a gap.
        const auto off = static_cast<ZtOffset>(r.in(0, 70000));
        both("SeekTo", [&](auto& a, auto& b) { ASSERT_EQ(a.SeekTo(off), b.SeekTo(off)); });
        break;
      }
      case 2: both("SeekToEnd", [&](auto& a, auto& b) { ASSERT_EQ(a.SeekToEnd(), b.SeekToEnd()); }); break;
      case 3: value("char", static_cast<char>(r.in(0, 255))); break;
      case 4: value("int", static_cast<int>(r.in(0, 70000)) - 32768); break;  // now and then too wide
      // The cast comes before the subtraction; in unsigned arithmetic the lower half of the range
      // would wrap instead of going negative. The result runs from -50000 to 49999.
      case 5: value("long", static_cast<long>(r.next() % 100000) - 50000); break;
      case 6: value("double", static_cast<double>(r.in(0, 1000)) / 7); break;
      case 7: value("unsigned long", static_cast<unsigned long>(r.in(0, 1000000))); break;
      case 8: {
        std::string s(static_cast<std::size_t>(r.in(0, 30)), 'a');
        for (auto& c : s) c = static_cast<char>('a' + r.in(0, 25));
        both("Write(string)", [&](auto& a, auto& b) { ASSERT_EQ(a.Write(s.c_str()), b.Write(s.c_str())); });
        break;
      }
      case 9: {
        std::vector<char> bytes(static_cast<std::size_t>(big) + 1);
        for (auto& c : bytes) c = static_cast<char>(r.in(0, 255));
        both("Write(bytes)", [&](auto& a, auto& b) { ASSERT_EQ(a.Write(bytes.data(), big), b.Write(bytes.data(), big)); });
        break;
      }
      case 10: array<int>("Write(ints)", true, big / 2); break;
      case 11: array<double>("Write(doubles)", true, big / 8); break;
      case 12: case 13: readValue<char>("Read(char)"); break;
      case 14: readValue<int>("Read(int)"); break;
      case 15: readValue<long>("Read(long)"); break;
      case 16: readValue<double>("Read(double)"); break;
      case 17: {
        std::vector<char> x(static_cast<std::size_t>(big) + 1), y(static_cast<std::size_t>(big) + 1);
        both("Read(bytes)", [&](auto& a, auto& b) {
          ASSERT_EQ(a.Read(x.data(), big), b.Read(y.data(), big));
          ASSERT_EQ(x, y);
        });
        break;
      }
      case 18: array<short>("Read(shorts)", false, big / 2); break;
      case 19: array<long>("Read(longs)", false, big / 4); break;
      case 20: {
        char x[80000], y[80000];
        both("Read(string)", [&](auto& a, auto& b) {
          ASSERT_EQ(a.Read(x), b.Read(y));
          // The arrays are not initialised, so only the text up to the terminator can be compared.
          ASSERT_STREQ(x, y);
        });
        break;
      }
      case 21: {
        char x[16], y[16];
        const std::size_t size = r.in(0, 16);
        both("Read(string, size)", [&](auto& a, auto& b) {
          // Different starting values: if either side, or both, failed to set the length, the
          // comparison of m and n would fail.
          std::size_t m = 99, n = 98;
          ASSERT_EQ(a.Read(x, size, m), b.Read(y, size, n));
          ASSERT_EQ(m, n);
          // With size 0 nothing is stored in x or y, so there is no string to compare.
          if (size > 0) {
            ASSERT_STREQ(x, y);
          }
        });
        break;
      }
      case 22: case 23: {
        // Must come before the two comparisons below, which look at the files from outside the
        // streams and would miss buffered bytes.
        both("Flush", [&](auto& a, auto& b) { ASSERT_EQ(a.Flush(), b.Flush()); });
        ASSERT_EQ(now.IsEmpty(), old.IsEmpty());
        ASSERT_EQ(zt::test::readFileBytes(pathNow), zt::test::readFileBytes(pathOld));
        break;
      }
      case 24:
        // Besides emptying the files, this is the step that ends an error state; until it
        // succeeds, writes after a refusal answer 0.
        if (r.oneIn(20)) both("Erase", [&](auto& a, auto& b) { ASSERT_EQ(a.Erase(), b.Erase()); });
        break;
      // Usually 0. If only the first oneIn(30) hits, the value is 0 to 9; if the second hits, the
      // 70000 is not taken off and it is 70000 to 70009.
      case 25: value("refused", 70000 + static_cast<int>(r.in(0, 9)) * (r.oneIn(30) ? 1 : 0) - (r.oneIn(30) ? 0 : 70000)); break;
      case 26: value("short", static_cast<short>(r.in(0, 65535))); break;
      case 27: value("unsigned short", static_cast<unsigned short>(r.in(0, 65535))); break;
      case 28: value("unsigned", r.in(0, 70000)); break;
      case 29: value("float", static_cast<float>(r.in(0, 1000)) / 3); break;
      case 30: value("unsigned char", static_cast<unsigned char>(r.in(0, 255))); break;
      case 31: array<float>("Write(floats)", true, big / 4); break;
      case 32: array<short>("Write(shorts)", true, big / 2); break;
      case 33: array<long>("Write(longs)", true, big / 4); break;
      case 34: array<float>("Read(floats)", false, big / 4); break;
      case 35: array<int>("Read(ints)", false, big / 2); break;
      case 36: readValue<float>("Read(float)"); break;
      default:
        // One draw runs six reads in a row, each compared on its own, so a difference in the width
        // consumed shows at the read that caused it.
        readValue<unsigned char>("Read(unsigned char)");
        readValue<short>("Read(short)");
        readValue<unsigned short>("Read(unsigned short)");
        readValue<unsigned>("Read(unsigned)");
        readValue<unsigned long>("Read(unsigned long)");
        array<double>("Read(doubles)", false, big / 8);
        break;
    }
  }

  ZtFile now;
  LegacyFile old;
  // The only source of randomness for a run, so a seed reported by the trace replays the same
  // sequence.
  zt::test::Xorshift r;
  std::string pathNow, pathOld;
};

TEST(FileModel, MatchesTheStreamImplementationOnRandomSequences) {
  for (std::uint64_t seed = 1; seed <= 60; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    zt::test::TempDir dir;
    const std::string a = dir.path("now.bin"), b = dir.path("old.bin");
    // Half the runs start on an existing file.
    if (seed % 2 == 0) {
      // The length varies with the seed: seed 2 gives 1994 bytes, seed 52 gives 51844 % 50000 =
      // 1844.
      std::string start(static_cast<std::size_t>(seed * 997 % 50000), '\0');
      // 31 is odd, so the bytes pass through all 256 values before repeating, and a full stretch
      // of 256 holds exactly one zero to end a string read.
      for (std::size_t i = 0; i < start.size(); ++i) start[i] = static_cast<char>(i * 31 + seed);
      zt::test::writeFileBytes(a, start);
      zt::test::writeFileBytes(b, start);
    }
    {
      // The inner block destroys the pair before the last comparison, so both files are closed and
      // their buffered bytes written out.
      Pair p(a, b, seed);
      p.pathNow = a;
      p.pathOld = b;
      for (int i = 0; i < 400; ++i) {
        p.step();
        // ASSERT inside step leaves only that function. Without this return, a pair that has
        // already diverged would go on and bury the first difference.
        if (testing::Test::HasFatalFailure()) return;
      }
    }
    ASSERT_EQ(zt::test::readFileBytes(a), zt::test::readFileBytes(b));
  }
}

}  // namespace
