// Differential check of the clipboard and DDE stream buffers against a plain reference model.
//
// The model keeps the block as a byte vector and the get and put areas as offsets from the
// block's start, and follows the buffer's rules step by step: the first block of `chunk`
// bytes, growth to twice the size (at least `chunk`) copying what was written, reads that see
// what was written, seeks inside the block, the DDE header, freezing and handing the block
// over. Random operation sequences (seeded) and a few fixed ones drive the library and the
// model alike; after every step the results, the block's bytes and size, the positions, the
// buffer's state and the blocks it still holds are compared.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/error_capture.h"
#include "zt/platform/memory_block.h"
#include "zt/stream/memory_stream_buffer.h"

namespace {

namespace mem = zt::platform;
using Traits = std::char_traits<char>;
constexpr int kEof = -1;

// Whether anybody holds a lock on the block (the test's own lock and unlock leave it as it was).
bool isLocked(ZtMemHandle h) {
  if (mem::memLock(h) == nullptr) return false;
  return mem::memUnlock(h);
}

std::vector<unsigned char> bytesOf(ZtMemHandle h) {
  const std::size_t n = mem::memSize(h);
  const auto* p = static_cast<const unsigned char*>(mem::memLock(h));
  std::vector<unsigned char> v;
  if (p != nullptr) v.assign(p, p + n);
  mem::memUnlock(h);
  return v;
}

ZtMemHandle blockOf(const std::vector<unsigned char>& bytes) {
  const ZtMemHandle h = mem::memAlloc(mem::memMoveable, bytes.size());
  if (!bytes.empty()) std::memcpy(mem::memLock(h), bytes.data(), bytes.size());
  else mem::memLock(h);
  mem::memUnlock(h);
  return h;
}

// A handle that names no block: allocated and freed at once (handles are not reused).
ZtMemHandle deadHandle() {
  const ZtMemHandle h = mem::memAlloc(mem::memMoveable, 1);
  mem::memFree(h);
  return h;
}

// The next block asked for: given, refused (getHandle answers 0), or one that cannot be locked.
enum class Supply { give, refuse, unlockable };

// The library's buffer with its areas opened up and its block requests recorded.
template <class Buf>
struct Probe : Buf {
  using Buf::Buf;
  using std::streambuf::eback;
  using std::streambuf::egptr;
  using std::streambuf::epptr;
  using std::streambuf::gptr;
  using std::streambuf::pptr;

  unsigned getHandle(unsigned long size) override {
    const Supply s = next;
    next = Supply::give;
    ZtMemHandle h = 0;
    if (s == Supply::give) h = Buf::getHandle(size);
    else if (s == Supply::unlockable) h = deadHandle();
    asked.push_back(size);
    given.push_back(h);
    return h;
  }

  Supply next = Supply::give;
  std::vector<unsigned long> asked;
  std::vector<ZtMemHandle> given;
};

// ---------------------------------------------------------------------------------------------
// The reference model.

struct Model {
  bool dde = false;
  unsigned chunk = 128;
  bool frozen = true;
  bool locked = false;  // the buffer's own flag
  int locks = 0;        // locks it holds on the block
  ZtMemHandle handle = 0;
  std::vector<unsigned char> bytes;  // the block; its size is the block's size
  bool areas = false;                // get and put areas exist (a locked block)
  std::size_t pp = 0, ep = 0, gp = 0, eg = 0;
  std::uint16_t cfFormat = 0, fResponse = 0, fAckReq = 0, fRelease = 0;

  Supply next = Supply::give;
  std::vector<unsigned long> asked;
  const std::vector<ZtMemHandle>* given = nullptr;  // the handles the library was given, in order

  // A block exists but the buffer does not hold it locked: nothing is read, written or sought.
  bool detached() const { return handle != 0 && !locked; }

  // getHandle: the block the library was given for the same request.
  // The result is 0 as well for a block that cannot be locked (it is freed again at once).
  ZtMemHandle getHandle(unsigned long size) {
    const Supply s = next;
    next = Supply::give;
    asked.push_back(size);
    const std::size_t i = asked.size() - 1;
    if (s != Supply::give || given == nullptr || i >= given->size()) return 0;
    return (*given)[i];
  }

  int doallocate() {
    const ZtMemHandle h = getHandle(chunk);
    if (h == 0) return kEof;
    handle = h;
    bytes.assign(chunk, 0);
    areas = true;
    pp = 0;
    ep = bytes.size();
    gp = eg = 0;
    locks = 1;
    locked = true;
    frozen = false;
    if (!dde) return 0;
    const unsigned flags = (fResponse ? 0x1000u : 0) | (fRelease ? 0x2000u : 0) | (fAckReq ? 0x8000u : 0);
    const unsigned char header[5] = {static_cast<unsigned char>(flags), static_cast<unsigned char>(flags >> 8),
                                     static_cast<unsigned char>(cfFormat),
                                     static_cast<unsigned char>(cfFormat >> 8), 0};
    int written = 0;
    for (unsigned char c : header) {
      if (sputc(c) == kEof) break;
      ++written;
    }
    seekoff(4, std::ios_base::beg, std::ios_base::in | std::ios_base::out);
    return written == 5 ? 0 : kEof;
  }

  bool grow() {
    if (frozen || chunk == 0) return false;
    const unsigned long size = std::max<unsigned long>(2 * bytes.size(), chunk);
    const ZtMemHandle h = getHandle(size);
    if (h == 0) return false;
    std::vector<unsigned char> nb(size, 0);
    std::copy(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(pp), nb.begin());
    bytes.swap(nb);
    handle = h;
    ep = bytes.size();
    eg = pp;
    return true;
  }

  int overflow(int c) {
    if (detached()) return kEof;
    if (handle == 0) {
      doallocate();
      if (handle == 0) return kEof;
    } else if (!grow()) {
      return kEof;
    }
    if (c == kEof) return kEof;
    if (pp == ep) return overflow(c);
    bytes[pp++] = static_cast<unsigned char>(c);
    return c;
  }

  int sputc(unsigned char c) {
    if (areas && !detached() && pp < ep) {
      bytes[pp++] = c;
      return c;
    }
    return overflow(c);
  }

  int underflow() {
    if (!areas || detached()) return kEof;
    if (gp < eg) return bytes[gp];
    if (eg >= pp) return kEof;
    eg = pp;
    return gp < eg ? bytes[gp] : kEof;
  }

  int sgetc() { return areas && !detached() && gp < eg ? bytes[gp] : underflow(); }
  int sbumpc() {
    const int c = sgetc();
    if (c != kEof) ++gp;
    return c;
  }

  long seekoff(long off, std::ios_base::seekdir dir, std::ios_base::openmode mode) {
    if (!areas || detached()) return -1;
    long from = 0;
    if (dir == std::ios_base::cur) {
      from = static_cast<long>((mode & std::ios_base::in) ? gp : pp);
    } else if (dir == std::ios_base::end) {
      if (gp <= eg && eg > pp) from = static_cast<long>(eg);
      else from = static_cast<long>(pp);
    }
    const long target = from + off;
    if (target < 0 || target >= static_cast<long>(bytes.size())) return -1;
    if (mode & std::ios_base::out) pp = static_cast<std::size_t>(target);
    if (mode & std::ios_base::in) gp = static_cast<std::size_t>(target);
    return target;
  }

  bool setbuf(bool nullP, long n) {
    if (!nullP || (handle != 0 && chunk == 0)) return false;
    chunk = static_cast<unsigned>(n);
    return true;
  }

  void freeze(int n) {
    if ((n != 0) == frozen) return;
    frozen = n != 0;
    // Only a block this buffer does not hold locked is locked again (a caller's block is
    // locked from the start), so the locks stay balanced.
    if (handle == 0 || locked != frozen) return;
    locks += frozen ? -1 : 1;
    locked = !frozen;
  }

  // The buffer over a caller's block.
  void overHandle(ZtMemHandle h, std::size_t size) {
    chunk = 0;
    frozen = true;
    handle = h;
    if (h == 0) return;
    locks = 1;
    locked = true;
    bytes.assign(size, 0);
    areas = true;
    pp = gp = 0;
    ep = eg = size;
  }
  void ddeOverHandle() {
    if (!locked || bytes.size() < 4) return;
    const unsigned flags = bytes[0] | bytes[1] << 8;
    fResponse = (flags >> 12) & 1;
    fRelease = (flags >> 13) & 1;
    fAckReq = (flags >> 15) & 1;
    cfFormat = static_cast<std::uint16_t>(bytes[2] | bytes[3] << 8);
    // Both positions go to offset 4, also in a block that is only the header (a seek there
    // would fail: it is the block's end).
    pp = gp = 4;
  }
};

// ---------------------------------------------------------------------------------------------
// The driver.

struct Case {
  bool dde;
  int make;  // 0 default, 1 size constructor, 2 over a caller's block
  unsigned seed;
};
void PrintTo(const Case& c, std::ostream* os) {
  static const char* const kMakes[] = {"default", "sized", "over a block"};
  *os << (c.dde ? "dde" : "clipboard") << " buffer, " << kMakes[c.make] << ", seed " << c.seed;
}

template <class Buf>
class Differ {
 public:
  explicit Differ(Probe<Buf>* lib, Model* m) : lib_(lib), m_(m) { m_->given = &lib_->given; }

  // Compares everything observable; `what` names the step.
  void compare(const std::string& what) {
    SCOPED_TRACE(what);
    Probe<Buf>& b = *lib_;
    Model& m = *m_;
    ASSERT_EQ(b.asked, m.asked) << "block sizes asked for";
    ASSERT_EQ(b.handle, m.handle);
    EXPECT_EQ(b.chunk, m.chunk);
    EXPECT_EQ(b.frozen, m.frozen);
    EXPECT_EQ(b.locked, m.locked);
    if (m.handle != 0) {
      EXPECT_EQ(mem::memSize(m.handle), m.bytes.size());
      EXPECT_EQ(bytesOf(m.handle), m.bytes);
      EXPECT_EQ(isLocked(m.handle), m.locks > 0);
      if (std::find(b.given.begin(), b.given.end(), m.handle) != b.given.end()) {
        EXPECT_EQ(mem::memFlags(m.handle), m.dde ? mem::memDdeShare | mem::memMoveable : mem::memMoveable);
      }
    }
    // Every block the buffer was given and no longer holds is freed.
    for (ZtMemHandle h : b.given) {
      if (h != 0 && h != m.handle) {
        EXPECT_EQ(mem::memSize(h), 0u) << "block " << h << " still allocated";
      }
    }
    if (m.areas && !m.detached()) {
      const char* base = static_cast<const char*>(mem::memLock(m.handle));
      mem::memUnlock(m.handle);
      EXPECT_EQ(b.eback(), base);
      EXPECT_EQ(b.gptr() - base, static_cast<long>(m.gp)) << "get position";
      // The stream library needs the get position at or below the end of the get area.
      EXPECT_EQ(b.egptr() - base, static_cast<long>(std::max(m.eg, m.gp))) << "end of the get area";
      EXPECT_EQ(b.pptr() - base, static_cast<long>(m.pp)) << "put position";
      EXPECT_EQ(b.epptr() - base, static_cast<long>(m.ep)) << "end of the put area";
    }
  }

 private:
  Probe<Buf>* lib_;
  Model* m_;
};

template <class Buf>
void fillDde(Probe<Buf>&, Model&) {}
template <>
void fillDde(Probe<ZtDDEstreambuf>& b, Model& m) {
  EXPECT_EQ(b.cfFormat, m.cfFormat);
  EXPECT_EQ(b.fResponse, m.fResponse);
  EXPECT_EQ(b.fAckReq, m.fAckReq);
  EXPECT_EQ(b.fRelease, m.fRelease);
}

template <class Buf>
void run(const Case& c) {
  std::mt19937 rng(c.seed);
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  auto byte = [&] { return pick(4) == 0 ? 0xFF : pick(256); };
  zt::test::ErrorCapture errors;

  Model m;
  m.dde = std::is_same_v<Buf, ZtDDEstreambuf>;
  std::vector<ZtMemHandle> callers;
  Probe<Buf>* b = nullptr;
  if (c.make == 2) {
    std::vector<unsigned char> data(static_cast<std::size_t>(pick(4) == 0 ? pick(6) : pick(300)));
    for (auto& x : data) x = static_cast<unsigned char>(byte());
    const ZtMemHandle h = blockOf(data);
    callers.push_back(h);
    b = new Probe<Buf>(static_cast<unsigned>(h));
    m.overHandle(h, data.size());
    m.bytes = data;
    if (m.dde) m.ddeOverHandle();
  } else if constexpr (std::is_same_v<Buf, ZtDDEstreambuf>) {
    m.cfFormat = static_cast<std::uint16_t>(pick(3) == 0 ? 0xC123 : pick(20));
    m.fResponse = static_cast<std::uint16_t>(pick(2));
    m.fAckReq = static_cast<std::uint16_t>(pick(2));
    m.fRelease = static_cast<std::uint16_t>(pick(2));
    b = new Probe<Buf>(m.cfFormat, m.fResponse, m.fAckReq, m.fRelease);
  } else if (c.make == 1) {
    const int n = std::vector<int>{0, -3, 1, 4, 16, 300}[static_cast<std::size_t>(pick(6))];
    b = new Probe<Buf>(n, 7);
    m.chunk = n > 0 ? static_cast<unsigned>(n) : 128;
  } else {
    b = new Probe<Buf>();
  }
  Differ<Buf> differ(b, &m);
  differ.compare("constructed");
  fillDde(*b, m);

  const auto modes = std::vector<std::ios_base::openmode>{
      std::ios_base::in, std::ios_base::out, std::ios_base::in | std::ios_base::out};
  const auto dirs = std::vector<std::ios_base::seekdir>{std::ios_base::beg, std::ios_base::cur, std::ios_base::end};
  for (int step = 0; step < 300 && !::testing::Test::HasFailure(); ++step) {
    std::ostringstream what;
    what << "seed " << c.seed << " step " << step << ": ";
    const int op = pick(100);
    if (op < 3) {
      const Supply s = pick(2) == 0 ? Supply::refuse : Supply::unlockable;
      b->next = m.next = s;
      what << "next block " << (s == Supply::refuse ? "refused" : "unlockable");
    } else if (op < 35) {
      const int ch = byte();
      what << "sputc " << ch;
      const int got = b->sputc(static_cast<char>(ch));
      EXPECT_EQ(got, m.sputc(static_cast<unsigned char>(ch))) << what.str();
    } else if (op < 45) {
      const int n = pick(3) == 0 ? pick(200) : pick(10);
      std::vector<unsigned char> s(static_cast<std::size_t>(n));
      for (auto& x : s) x = static_cast<unsigned char>(byte());
      what << "sputn " << n;
      const auto got = b->sputn(reinterpret_cast<const char*>(s.data()), n);
      int mn = 0;
      while (mn < n && m.sputc(s[static_cast<std::size_t>(mn)]) != kEof) ++mn;
      EXPECT_EQ(got, mn) << what.str();
    } else if (op < 60) {
      what << "sbumpc";
      const int got = b->sbumpc();
      EXPECT_EQ(got, m.sbumpc()) << what.str();
    } else if (op < 65) {
      what << "sgetc";
      const int got = b->sgetc();
      EXPECT_EQ(got, m.sgetc()) << what.str();
    } else if (op < 70) {
      const int n = pick(3) == 0 ? pick(400) : pick(10);
      what << "sgetn " << n;
      std::string got(static_cast<std::size_t>(n), '\0');
      const auto gn = b->sgetn(got.data(), n);
      std::string want;
      for (int i = 0; i < n; ++i) {
        const int ch = m.sbumpc();
        if (ch == kEof) break;
        want += static_cast<char>(ch);
      }
      got.resize(static_cast<std::size_t>(std::max<std::streamsize>(gn, 0)));
      EXPECT_EQ(got, want) << what.str();
    } else if (op < 82) {
      const auto dir = dirs[static_cast<std::size_t>(pick(3))];
      const auto mode = modes[static_cast<std::size_t>(pick(3))];
      long off = pick(3) == 0 ? pick(600) - 300 : pick(9) - 4;
      if (dir == std::ios_base::beg && pick(2) == 0) off = pick(4) == 0 ? static_cast<long>(m.bytes.size()) : pick(8);
      what << "seekoff " << off << " dir " << dir << " mode " << mode;
      const auto got = static_cast<long>(b->pubseekoff(off, dir, mode));
      EXPECT_EQ(got, m.seekoff(off, dir, mode)) << what.str();
    } else if (op < 85) {
      const auto mode = modes[static_cast<std::size_t>(pick(3))];
      const long pos = pick(4) == 0 ? static_cast<long>(m.bytes.size()) : pick(20);
      what << "seekpos " << pos << " mode " << mode;
      const auto got = static_cast<long>(b->pubseekpos(pos, mode));
      EXPECT_EQ(got, m.seekoff(pos, std::ios_base::beg, mode)) << what.str();
    } else if (op < 88) {
      const long n = std::vector<long>{0, 1, 5, 8, 64, 200, 512}[static_cast<std::size_t>(pick(7))];
      const bool nullP = pick(5) != 0;
      char scratch[4];
      what << "setbuf " << (nullP ? "null" : "p") << " " << n;
      const bool got = b->pubsetbuf(nullP ? nullptr : scratch, n) != nullptr;
      EXPECT_EQ(got, m.setbuf(nullP, n)) << what.str();
    } else if (op < 90) {
      what << "overflow(EOF)";
      // Only on a full put area: that is where the stream calls it.
      if (m.handle == 0 || m.detached() || m.pp == m.ep) {
        const int got = b->overflow();
        EXPECT_EQ(got, m.overflow(kEof)) << what.str();
      }
    } else if (op < 92) {
      what << "pubsync";
      EXPECT_EQ(b->pubsync(), 0) << what.str();
    } else if (op < 96) {
      const int n = pick(2);
      what << "freeze " << n;
      b->freeze(n);
      m.freeze(n);
    } else {
      what << "str";
      const unsigned got = b->str();
      m.freeze(1);
      EXPECT_EQ(got, m.handle) << what.str();
    }
    differ.compare(what.str());
  }

  const ZtMemHandle h = m.handle;
  const bool keep = m.frozen;
  delete b;
  if (h != 0) {
    EXPECT_EQ(mem::memSize(h) != 0, keep) << "seed " << c.seed << ": block kept after destruction";
    if (keep) {
      EXPECT_EQ(bytesOf(h), m.bytes);
      const bool caller = std::find(callers.begin(), callers.end(), h) != callers.end();
      if (!caller) {
        EXPECT_FALSE(isLocked(h)) << "seed " << c.seed << ": handed-over block left locked";
      }
      mem::memFree(h);
    }
  }
  for (ZtMemHandle ch : callers) mem::memFree(ch);
  EXPECT_EQ(errors.count(), 0u) << "the buffers report nothing";
}

class ClipBufferModel : public ::testing::TestWithParam<Case> {};

// An input seek past the data moves only the get position: the bytes between the data's end
// and the target never become readable, and the end of the data stays where writing stopped.
TEST(ClipBufferModelFixed, SeekPastTheDataMakesNothingMoreReadable) {
  ZtCLIPstreambuf b;
  ASSERT_EQ(b.sputn("abcdefghij", 10), 10);
  EXPECT_EQ(b.pubseekoff(50, std::ios_base::beg, std::ios_base::in), 50);
  EXPECT_TRUE(Traits::eq_int_type(b.sgetc(), Traits::eof()));
  EXPECT_EQ(b.pubseekoff(0, std::ios_base::end, std::ios_base::out), 10);
  EXPECT_EQ(b.pubseekoff(2, std::ios_base::beg, std::ios_base::in), 2);
  std::string back(64, '\0');
  back.resize(static_cast<std::size_t>(b.sgetn(back.data(), 64)));
  EXPECT_EQ(back, "cdefghij");
}

TEST_P(ClipBufferModel, AgreesWithTheModel) {
  if (GetParam().dde) run<ZtDDEstreambuf>(GetParam());
  else run<ZtCLIPstreambuf>(GetParam());
}

std::vector<Case> cases() {
  std::vector<Case> v;
  for (unsigned s = 0; s < 40; ++s) {
    v.push_back({false, static_cast<int>(s % 3), s});
    v.push_back({true, s % 2 == 0 ? 0 : 2, 1000 + s});
  }
  return v;
}

INSTANTIATE_TEST_SUITE_P(Random, ClipBufferModel, ::testing::ValuesIn(cases()));

}  // namespace
