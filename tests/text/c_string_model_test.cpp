// String capacities and hash values checked against a plain reference model.
//
// The model keeps, for each handle, the characters and the capacity of the representation it
// shares, and applies the capacity rules as they read, in 16-bit unsigned arithmetic:
//   roundCapacity(n) = I + ((n - I + R - 1) div R) * R     (I initial capacity, R increment)
//   a new string of n characters gets roundCapacity(n); the empty string gets I exactly;
//   a change to a shared representation first clones it (capacity roundCapacity(length));
//   a splice to length L grows the capacity to roundCapacity(L) when it is below that, and
//   shrinks it to that when more than the maximum waste W would be spare;
//   reading grows a full buffer to roundCapacity(length + R), and checkFreeboard ends it;
//   restoring n characters sets the capacity to roundCapacity(n).
// Random sequences of constructions, copies, changes, reads and settings changes run on both,
// and after every step each handle's characters and capacity must agree. Hash values of
// random strings are compared with the word-by-word definition, with and without case.
//
// Settings are drawn with I and R from 1 to 300 and W from 0 to 300, and strings stay short,
// so that every capacity fits the 16-bit arithmetic.
#include "zt/text/c_string.h"

#include <gtest/gtest.h>

#include "support/string_settings.h"
#include "support/xorshift.h"

#include <cstdint>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "zt/frame/client_settings.h"
#include "zt/stream/pstream.h"

namespace {

using SettingsGuard = zt::test::StringSettingsGuard;

class Rng : public zt::test::Xorshift {
 public:
  explicit Rng(std::uint64_t seed) : Xorshift(seed, 7) {}
  std::string text(unsigned maxLen) {
    std::string s(in(0, maxLen), ' ');
    for (auto& c : s) c = static_cast<char>(oneIn(4) ? in(1, 255) : in('a', 'z') - (oneIn(2) ? 0x20 : 0));
    return s;
  }
};

// ---- the model ----------------------------------------------------------------------------

struct ModelSettings {
  std::uint16_t initial = 63, increment = 64, waste = 63;

  std::uint16_t roundCapacity(unsigned n) const {
    const auto n16 = static_cast<std::uint16_t>(n);
    const auto span = static_cast<std::uint16_t>(n16 - initial + increment - 1);
    return static_cast<std::uint16_t>(initial + static_cast<std::uint16_t>(span / increment) * increment);
  }
};

struct ModelRep {
  std::string chars;
  std::uint16_t capacity;
};
using ModelHandle = std::shared_ptr<ModelRep>;

struct Model {
  ModelSettings set;

  ModelHandle make(const std::string& s) const {
    return std::make_shared<ModelRep>(ModelRep{s, set.roundCapacity(static_cast<unsigned>(s.size()))});
  }
  ModelHandle makeEmpty() const { return std::make_shared<ModelRep>(ModelRep{"", set.initial}); }

  // Copy on write: a shared representation is replaced by a private one.
  void clone(ModelHandle& h) const {
    if (h.use_count() > 1) h = make(h->chars);
  }

  // The capacity part of a splice that leaves `newLength` characters.
  void splice(ModelRep& r, unsigned newLength) const {
    const std::uint16_t newCap = set.roundCapacity(newLength);
    if (r.capacity < newCap)
      r.capacity = newCap;
    else if (set.waste < static_cast<std::uint16_t>(r.capacity - newCap))
      r.capacity = newCap;
  }

  void checkFreeboard(ModelRep& r) const {
    const std::uint16_t newCap = set.roundCapacity(static_cast<unsigned>(r.chars.size()));
    if (set.waste < static_cast<std::uint16_t>(r.capacity - newCap)) r.capacity = newCap;
  }

  // Reading `line` (then its delimiter): whenever the buffer is full and another character
  // must be stored, it grows to roundCapacity(length + R); checkFreeboard at the end.
  void read(ModelRep& r, const std::string& line) const {
    r.chars.clear();
    for (char c : line) {
      if (r.chars.size() == r.capacity) r.capacity = set.roundCapacity(r.capacity + set.increment);
      r.chars += c;
    }
    checkFreeboard(r);
  }
};

std::uint16_t modelHashCase(const std::string& s) {
  const std::string buf = s + '\0';
  std::uint16_t mask1 = 0;
  reinterpret_cast<unsigned char*>(&mask1)[0] = 0xFF;  // the first byte in memory
  auto h = static_cast<std::uint16_t>(s.size());
  for (size_t k = 0; k < s.size() / 2; ++k) {
    std::uint16_t w;
    std::memcpy(&w, buf.data() + 2 * k, 2);
    h ^= w;
  }
  if (s.size() % 2 != 0) {
    std::uint16_t w;
    std::memcpy(&w, buf.data() + s.size() - 1, 2);
    h ^= static_cast<std::uint16_t>(w & mask1);
  }
  return h;
}

std::string asciiUpper(std::string s) {
  for (auto& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 0x20);
  return s;
}

std::string bytes(const ZtCString& s) { return std::string(s.data(), s.length()); }

// ---- the differential run -------------------------------------------------------------------

TEST(StringModel, CapacitiesFollowTheRulesThroughRandomSequences) {
  SettingsGuard guard;
  for (std::uint64_t seed : {11u, 12u, 13u, 14u, 15u, 16u}) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    ZtCString::initialCapacity(63);
    ZtCString::resizeIncrement(64);
    ZtCString::maxWaste(63);
    Rng rng(seed);
    Model m;
    constexpr unsigned kHandles = 8;
    std::vector<ZtCString> lib(kHandles);
    std::vector<ModelHandle> mod(kHandles);
    for (auto& h : mod) h = m.makeEmpty();

    for (int step = 0; step < 2000; ++step) {
      const unsigned a = rng.in(0, kHandles - 1);
      const unsigned b = rng.in(0, kHandles - 1);
      std::string what;
      switch (rng.in(0, 17)) {
        case 0:
          what = "default";
          lib[a] = ZtCString();
          mod[a] = m.makeEmpty();
          break;
        case 1: {
          std::string s = rng.text(rng.oneIn(3) ? 300 : 80);
          s = s.substr(0, s.find('\0'));
          what = "from const char* of " + std::to_string(s.size());
          lib[a] = ZtCString(s.c_str());
          mod[a] = m.make(s);
          break;
        }
        case 2: {
          const unsigned n = rng.in(0, 300);
          what = "n copies, n = " + std::to_string(n);
          lib[a] = ZtCString(n, 'k');
          mod[a] = m.make(std::string(n, 'k'));
          break;
        }
        case 3: {
          const std::string s = "abcdefghijklmnopqrstuvwxyz0123456789" + std::string(150, '.');
          const unsigned n = rng.in(0, 220);
          what = "first n of a char array, n = " + std::to_string(n);
          lib[a] = ZtCString(s.c_str(), n);
          mod[a] = m.make(s.substr(0, n));
          break;
        }
        case 4:
          what = "copy construction";
          lib[a] = ZtCString(lib[b]);
          mod[a] = mod[b];
          break;
        case 5: {
          const std::string s = rng.text(90);
          const std::string add = s.substr(0, s.find('\0'));
          const int form = static_cast<int>(rng.in(0, 2));
          what = "concatenation form " + std::to_string(form);
          if (form == 0) {
            lib[a] = lib[b] + add.c_str();
            mod[a] = m.make(mod[b]->chars + add);
          } else if (form == 1) {
            lib[a] = add.c_str() + lib[b];
            mod[a] = m.make(add + mod[b]->chars);
          } else {
            lib[a] = lib[a] + lib[b];
            mod[a] = m.make(mod[a]->chars + mod[b]->chars);
          }
          break;
        }
        case 6:
          what = "copy()";
          lib[a] = lib[b].copy();
          mod[a] = m.make(mod[b]->chars);
          break;
        case 7:
        case 8: {
          const std::string s = rng.text(rng.oneIn(4) ? 200 : 40);
          const bool front = rng.oneIn(3);
          what = std::string(front ? "prepend " : "append ") + std::to_string(s.size());
          if (front)
            lib[a].prepend(s.data(), static_cast<unsigned>(s.size()));
          else
            lib[a].append(s.data(), static_cast<unsigned>(s.size()));
          m.clone(mod[a]);
          mod[a]->chars = front ? s + mod[a]->chars : mod[a]->chars + s;
          m.splice(*mod[a], static_cast<unsigned>(mod[a]->chars.size()));
          break;
        }
        case 9: {
          const std::string s = rng.text(30);
          const std::string add = s.substr(0, s.find('\0'));
          what = "+= " + std::to_string(add.size());
          lib[a] += add.c_str();
          m.clone(mod[a]);
          mod[a]->chars += add;
          m.splice(*mod[a], static_cast<unsigned>(mod[a]->chars.size()));
          break;
        }
        case 10:
        case 11: {
          const unsigned len = lib[a].length();
          const unsigned n = rng.oneIn(2) ? rng.in(0, len) : rng.in(len, len + 200);
          what = "resize " + std::to_string(n);
          lib[a].resize(n);
          m.clone(mod[a]);
          mod[a]->chars.resize(n, ' ');
          m.splice(*mod[a], n);
          break;
        }
        case 12:
          what = "toUpper/toLower in place, operator[]";
          m.clone(mod[a]);
          if (rng.oneIn(2)) {
            lib[a].toUpper();
            mod[a]->chars = asciiUpper(mod[a]->chars);
          } else if (lib[a].length() > 0) {
            lib[a][0] = 'Q';
            mod[a]->chars[0] = 'Q';
          } else {
            lib[a].toLower();
          }
          break;
        case 13: {
          std::string line(rng.in(1, rng.oneIn(3) ? 400 : 100), 'x');
          for (auto& c : line) c = static_cast<char>(rng.in('a', 'z'));
          what = "readLine of " + std::to_string(line.size());
          std::istringstream in(line + "\nrest");
          lib[a].readLine(in);
          m.clone(mod[a]);
          m.read(*mod[a], line);
          break;
        }
        case 14: {
          const std::string s = rng.text(150);
          const std::string stored = s.substr(0, s.find('\0'));
          what = "restoreFrom a portable stream, " + std::to_string(stored.size());
          std::ostringstream out;
          {
            Ztpostream p(out);
            p << static_cast<unsigned>(stored.size()) << stored.c_str();
          }
          std::istringstream in(out.str());
          Ztpistream q(in);
          lib[a].restoreFrom(q);
          ASSERT_TRUE(q.good());
          m.clone(mod[a]);
          mod[a]->chars = stored;
          mod[a]->capacity = m.set.roundCapacity(static_cast<unsigned>(stored.size()));
          break;
        }
        case 15: {
          const unsigned v = rng.in(1, 300);
          what = "initialCapacity " + std::to_string(v);
          EXPECT_EQ(ZtCString::initialCapacity(v), m.set.initial);
          m.set.initial = static_cast<std::uint16_t>(v);
          break;
        }
        case 16: {
          const unsigned v = rng.in(1, 300);
          what = "resizeIncrement " + std::to_string(v);
          EXPECT_EQ(ZtCString::resizeIncrement(v), m.set.increment);
          m.set.increment = static_cast<std::uint16_t>(v);
          break;
        }
        default: {
          // Spare capacity comes in whole increments: a waste of exactly j increments is
          // the edge between keeping and shrinking.
          const unsigned v = rng.oneIn(2) ? rng.in(0, 300) : rng.in(0, 3) * m.set.increment;
          what = "maxWaste " + std::to_string(v);
          EXPECT_EQ(ZtCString::maxWaste(v), m.set.waste);
          m.set.waste = static_cast<std::uint16_t>(v);
          break;
        }
      }
      for (unsigned k = 0; k < kHandles; ++k) {
        ASSERT_EQ(bytes(lib[k]), mod[k]->chars) << "step " << step << " (" << what << "), handle " << k;
        ASSERT_EQ(lib[k].capacity(), mod[k]->capacity)
            << "step " << step << " (" << what << "), handle " << k << ", length " << lib[k].length()
            << ", I/R/W " << m.set.initial << "/" << m.set.increment << "/" << m.set.waste;
      }
    }
  }
}

// Appends in place skip the rounding when the capacity already is the rounded new length.
// Power-of-two increments (where that shortcut applies) and settings that move between
// appends, leaving capacities off the new grid, above it and below it.
TEST(StringModel, AppendsInPlaceFollowTheCapacityRule) {
  SettingsGuard guard;
  const std::uint16_t initials[] = {1, 7, 63, 64, 100};
  const std::uint16_t increments[] = {1, 2, 16, 64, 128, 96};
  const std::uint16_t wastes[] = {0, 15, 63, 200};
  for (std::uint64_t seed : {21u, 22u, 23u}) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    Rng rng(seed);
    Model m;
    ZtCString::initialCapacity(m.set.initial);
    ZtCString::resizeIncrement(m.set.increment);
    ZtCString::maxWaste(m.set.waste);
    ZtCString lib;
    ModelHandle mod = m.makeEmpty();
    for (int step = 0; step < 3000; ++step) {
      if (rng.oneIn(25)) {
        m.set.initial = initials[rng.in(0, 4)];
        m.set.increment = increments[rng.in(0, 5)];
        m.set.waste = wastes[rng.in(0, 3)];
        ZtCString::initialCapacity(m.set.initial);
        ZtCString::resizeIncrement(m.set.increment);
        ZtCString::maxWaste(m.set.waste);
      }
      if (lib.length() > 1500) {
        lib.resize(rng.in(0, 40));
        mod->chars.resize(lib.length(), ' ');
        m.splice(*mod, lib.length());
      }
      const std::string piece(rng.in(1, 40), static_cast<char>(rng.in('a', 'z')));
      lib.append(piece.data(), static_cast<unsigned>(piece.size()));
      mod->chars += piece;
      m.splice(*mod, static_cast<unsigned>(mod->chars.size()));
      ASSERT_EQ(bytes(lib), mod->chars) << "step " << step;
      ASSERT_EQ(lib.capacity(), mod->capacity)
          << "step " << step << ", length " << lib.length() << ", I/R/W " << m.set.initial << "/"
          << m.set.increment << "/" << m.set.waste;
    }
  }
}

// The capacity rule for any length: exact steps at or above the initial capacity (a zero
// increment counts as one, a figure beyond 32 bits gives the length itself), the 16-bit rule
// below it (the initial capacity when that rule has no answer of at least n).
unsigned exactRound(unsigned n, unsigned initial, unsigned increment) {
  if (increment == 0) increment = 1;
  if (n >= initial) {
    const std::uint64_t cap = initial + (std::uint64_t{n} - initial + increment - 1) / increment * increment;
    return cap >= 0xFFFFFFFFu ? n : static_cast<unsigned>(cap);
  }
  if (initial <= 0xFFFF && increment <= 0xFFFF) {
    ModelSettings set;
    set.initial = static_cast<std::uint16_t>(initial);
    set.increment = static_cast<std::uint16_t>(increment);
    if (set.roundCapacity(n) >= n) return set.roundCapacity(n);
  }
  return initial;
}

// Appends of every kind against the rule, on strings long enough for the heap and past the
// 16-bit range: pieces from elsewhere of random lengths (none included), null pieces, pieces
// of the string's own characters (its NUL included), +=, appends to a shared string, and the
// settings changed between them through the accessors or in the settings record itself, with
// increments that are and are not powers of two, zero, and 2^31, and wastes up to the largest.
TEST(StringModel, EveryAppendFollowsTheCapacityRule) {
  SettingsGuard guard;
  const unsigned initials[] = {1, 7, 63, 64, 100, 4096, 70000};
  const unsigned increments[] = {1, 2, 16, 64, 64, 64, 128, 96, 0, 1000, 0x80000000u};
  const unsigned wastes[] = {0, 15, 63, 63, 200, 5000, 0xFFFFFFFFu};
  std::string source;  // 6000 random bytes, NULs among them
  for (Rng r(5); source.size() < 6000;) source += r.text(100);
  source.resize(6000);
  for (std::uint64_t seed : {31u, 32u, 33u, 34u}) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    Rng rng(seed);
    unsigned initial = 63, increment = 64, waste = 63;
    ZtCString::initialCapacity(initial);
    ZtCString::resizeIncrement(increment);
    ZtCString::maxWaste(waste);
    ZtCString lib;
    std::string chars;
    unsigned cap = initial;
    // The rule of a change that leaves `newLength` characters.
    auto change = [&](unsigned newLength) {
      const unsigned newCap = exactRound(newLength, initial, increment);
      if (cap < newCap || cap - newCap > waste) cap = newCap;
    };
    ZtCString shared;  // now and then a second handle on lib's characters
    std::string sharedChars;
    for (int step = 0; step < 6000; ++step) {
      std::string what;
      if (rng.oneIn(40)) {
        initial = initials[rng.in(0, 6)];
        increment = increments[rng.in(0, 10)];
        waste = wastes[rng.in(0, 6)];
        if (rng.oneIn(2)) {
          ZtCString::initialCapacity(initial);
          ZtCString::resizeIncrement(increment);
          ZtCString::maxWaste(waste);
        } else {
          ZtClientSettings& cs = ZtClientSettings::current();
          cs.initialCapacity = initial;
          cs.resizeIncrement = increment;
          cs.maxWaste = waste;
        }
      }
      if (chars.size() > 200000 || rng.oneIn(500)) {
        shared = ZtCString();  // unshared, so that the resize keeps the rule of a change
        const unsigned n = rng.in(0, 300);
        lib.resize(n);
        chars.resize(n, ' ');
        change(n);
      }
      if (rng.oneIn(60)) {
        shared = lib;
        sharedChars = chars;
      }
      const unsigned len = static_cast<unsigned>(chars.size());
      const bool sharing = shared.data() == lib.data();
      if (sharing) cap = exactRound(len, initial, increment);  // the change first copies
      switch (rng.in(0, 9)) {
        case 0: {
          // Often the last characters, to the end or through the NUL after it.
          const bool tail = rng.oneIn(2);
          const unsigned at = tail ? len - rng.in(0, len < 100 ? len : 100) : rng.in(0, len);
          const unsigned n = tail ? len - at + rng.in(0, 1) : rng.in(0, len - at + 1 < 200 ? len - at + 1 : 200);
          what = "own characters at " + std::to_string(at) + ", " + std::to_string(n);
          const std::string piece(lib.data() + at, n);  // may take the NUL after the last
          lib.append(lib.data() + at, n);
          chars += piece;
          break;
        }
        case 1:
          what = "a null piece";
          lib.append(nullptr, rng.in(0, 50));
          break;
        case 2: {
          const std::string piece = source.substr(rng.in(0, 5000), rng.in(0, 30));
          const std::string upToNul = piece.substr(0, piece.find('\0'));
          what = "+= characters " + std::to_string(upToNul.size());
          lib += upToNul.c_str();
          chars += upToNul;
          break;
        }
        case 3:
          what = "+= itself";
          if (len > 100000) {
            lib.append(nullptr, 0);  // long enough already: a change that adds nothing
            break;
          }
          lib += lib;
          chars += chars;
          break;
        case 4: {
          const ZtCString other(std::string_view(source).substr(rng.in(0, 100), rng.in(0, 60)));
          what = "+= another string";
          lib += other;
          chars += other.str();
          break;
        }
        default: {
          const unsigned n = rng.oneIn(20) ? rng.in(0, 5000) : rng.in(0, 40);
          const unsigned at = rng.in(0, 6000 - n);
          what = "append " + std::to_string(n);
          lib.append(source.data() + at, n);
          chars.append(source, at, n);
          break;
        }
      }
      change(static_cast<unsigned>(chars.size()));
      ASSERT_EQ(lib.length(), chars.size()) << "step " << step << " (" << what << ")";
      ASSERT_TRUE(bytes(lib) == chars) << "step " << step << " (" << what << ")";
      ASSERT_EQ(lib.data()[lib.length()], '\0') << "step " << step << " (" << what << ")";
      ASSERT_EQ(lib.capacity(), cap) << "step " << step << " (" << what << "), length " << lib.length()
                                     << ", I/R/W " << initial << "/" << increment << "/" << waste;
      if (sharing) {
        ASSERT_TRUE(bytes(shared) == sharedChars) << "step " << step << " (" << what << ")";
      }
    }
  }
}

// A string's own characters appended to it keep the capacity a change of an unshared string
// keeps: the figure a shrink left within the maximum waste stays.
TEST(StringModel, AppendingAStringToItselfKeepsItsCapacity) {
  SettingsGuard guard;
  ZtCString::maxWaste(200);
  ZtCString s(150, 'x');
  ASSERT_EQ(s.capacity(), 191u);
  s.resize(10);
  ASSERT_EQ(s.capacity(), 191u);  // 128 spare: within the waste
  s += s;
  EXPECT_EQ(bytes(s), std::string(20, 'x'));
  EXPECT_EQ(s.capacity(), 191u);
  ZtCString other = s;  // shared: the change first copies (capacity of the length, 63)
  s += s;
  EXPECT_EQ(bytes(s), std::string(40, 'x'));
  EXPECT_EQ(s.capacity(), 63u);
  EXPECT_EQ(bytes(other), std::string(20, 'x'));
}

// The settings are the calling client's: a string handed to another thread follows that
// thread's settings, whether its record already exists or the append makes it.
TEST(StringModel, AppendsFollowTheCallingClientsSettings) {
  SettingsGuard guard;
  ZtCString::initialCapacity(63);
  ZtCString::resizeIncrement(64);
  ZtCString::maxWaste(63);
  ZtCString s(300, 'a');  // on the heap, capacity 319
  ASSERT_EQ(s.capacity(), 319u);
  unsigned fresh = 0, changed = 0;
  std::thread([&] {
    s.append("bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb", 30);  // a new record: 63/64
    fresh = s.capacity();
    ZtCString::resizeIncrement(16);
    ZtCString::maxWaste(0);
    s.append("cc", 2);
    changed = s.capacity();
  }).join();
  EXPECT_EQ(fresh, 383u);
  EXPECT_EQ(changed, 335u);
  ZtCString::resizeIncrement(1024);  // back here: this client's own setting
  s.append("d", 1);
  EXPECT_EQ(s.capacity(), 1087u);
  EXPECT_EQ(bytes(s), std::string(300, 'a') + std::string(30, 'b') + "ccd");
}

// A short string keeps its capacity figure beside its length in a narrow field; figures too
// large for it (huge initial capacities, or settings raised after the string was made) must
// come back exactly, with the characters intact, whichever way the string got them.
TEST(StringModel, LargeCapacityFiguresOfShortStringsAreKept) {
  SettingsGuard guard;
  ZtCString::resizeIncrement(64);
  ZtCString::maxWaste(63);
  for (unsigned initial : {(1u << 23) - 1, 1u << 23, (1u << 24) + 5, 0x7FFFFFFFu}) {
    SCOPED_TRACE("initial capacity " + std::to_string(initial));
    ZtCString::initialCapacity(initial);
    const ZtCString empty;
    EXPECT_EQ(empty.capacity(), initial);
    ZtCString s("fifteen chars!!");
    EXPECT_EQ(s.capacity(), initial);
    ZtCString shared = s;
    shared.append("+", 1);
    EXPECT_EQ(bytes(shared), "fifteen chars!!+");
    EXPECT_EQ(shared.capacity(), initial);
    EXPECT_EQ(bytes(s), "fifteen chars!!");
    s.resize(300);
    EXPECT_EQ(bytes(s), "fifteen chars!!" + std::string(285, ' '));
    EXPECT_EQ(s.capacity(), initial);
    std::istringstream in("a short line\n");
    ZtCString line("x");
    line.readLine(in);
    EXPECT_EQ(bytes(line), "a short line");
    EXPECT_EQ(line.capacity(), initial);
  }
  // Made small, then the settings rise: the next change takes the large figure, and the one
  // after the settings fall again gives it back.
  ZtCString::initialCapacity(63);
  ZtCString s("abc");
  ZtCString::initialCapacity(1u << 24);
  s.append("d", 1);
  EXPECT_EQ(bytes(s), "abcd");
  EXPECT_EQ(s.capacity(), 1u << 24);
  ZtCString::initialCapacity(63);
  s.append("e", 1);
  EXPECT_EQ(bytes(s), "abcde");
  EXPECT_EQ(s.capacity(), 63u);
}

TEST(StringModel, RoundCapacityMatchesTheSixteenBitRule) {
  SettingsGuard guard;
  Rng rng(99);
  for (int i = 0; i < 2000; ++i) {
    ModelSettings set;
    set.initial = static_cast<std::uint16_t>(rng.in(1, 400));
    set.increment = static_cast<std::uint16_t>(rng.in(1, 400));
    ZtCString::initialCapacity(set.initial);
    ZtCString::resizeIncrement(set.increment);
    const unsigned n = rng.in(0, 2000);
    ASSERT_EQ(ZtStringRef::roundCapacity(n), set.roundCapacity(n))
        << "n " << n << ", I " << set.initial << ", R " << set.increment;
  }
}

TEST(StringModel, HashesAgreeWithTheWordByWordDefinition) {
  SettingsGuard guard;
  EXPECT_EQ(ZtCString::hashMask[0], 0);
  std::uint16_t mask1 = 0;
  reinterpret_cast<unsigned char*>(&mask1)[0] = 0xFF;
  EXPECT_EQ(ZtCString::hashMask[1], mask1);

  Rng rng(7);
  for (int i = 0; i < 3000; ++i) {
    std::string s = rng.text(rng.oneIn(500) ? 70000 : 40);
    const ZtCString withNuls{std::string_view(s)};
    ASSERT_EQ(withNuls.hashCase(), modelHashCase(s)) << "length " << s.size();

    // hash() maps case through the upper-case copy, which stops at a NUL: keep to NUL-free.
    s = s.substr(0, s.find('\0'));
    const ZtCString str(s.c_str());
    ZtCString::setCaseSensitive(1);
    ASSERT_EQ(str.hash(), modelHashCase(s));
    ZtCString::setCaseSensitive(0);
    ASSERT_EQ(str.hash(), modelHashCase(asciiUpper(s))) << s;
    ASSERT_EQ(str.hashCase(), modelHashCase(s));
  }
}

}  // namespace
