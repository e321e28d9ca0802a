#include "zt/text/c_string.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <functional>
#include <sstream>
#include <string>

#include "support/error_capture.h"
#include "zt/frame/collectable.h"
#include "support/hex.h"
#include "support/string_settings.h"
#include "support/temp_dir.h"
#include "zt/stream/bstream.h"
#include "zt/stream/file.h"
#include "zt/stream/pstream.h"

namespace {

using SettingsGuard = zt::test::StringSettingsGuard;

// The length is passed explicitly because a copy from the bare pointer would end at the first NUL
// and hide differences behind it.
std::string bytes(const ZtCString& s) { return std::string(s.data(), s.length()); }

TEST(CString, SettingsHaveTheirDefaultsAndSettersAnswerThePreviousValue) {
  SettingsGuard guard;
  EXPECT_EQ(ZtCString::getCaseSensitiveFlag(), 1);
  EXPECT_EQ(ZtCString::getParanoidCheckFlag(), 0);
  EXPECT_EQ(ZtCString::getSkipWhitespaceFlag(), 1);
  EXPECT_EQ(ZtCString::getInitialCapacity(), 63u);
  EXPECT_EQ(ZtCString::getResizeIncrement(), 64u);
  EXPECT_EQ(ZtCString::getMaxWaste(), 63u);

  // Setting the flag twice proves both halves of the contract: the second call can only answer 0
  // if the first one took effect.
  EXPECT_EQ(ZtCString::setCaseSensitive(0), 1);
  EXPECT_EQ(ZtCString::setCaseSensitive(1), 0);
  EXPECT_EQ(ZtCString::initialCapacity(10), 63u);
  EXPECT_EQ(ZtCString::getInitialCapacity(), 10u);
  EXPECT_EQ(ZtCString::maxWaste(5), 63u);
  EXPECT_EQ(ZtCString::resizeIncrement(8), 64u);
  EXPECT_EQ(ZtCString::skipWhitespace(0), 1);
  EXPECT_EQ(ZtCString::setParanoidCheck(1), 0);
}

// A capacity is the initial capacity plus as many whole increments as the length needs. With 63
// and 64, length 64 needs one step and gets 127, and length 200 needs three and gets 63 + 3 * 64 =
// 255.
TEST(CString, CapacitiesGrowInStepsOfTheResizeIncrement) {
  EXPECT_EQ(ZtCString().capacity(), 63u);
  EXPECT_EQ(ZtCString("").capacity(), 63u);
  struct Case {
    unsigned length, capacity;
  } cases[] = {{1, 63}, {63, 63}, {64, 127}, {127, 127}, {128, 191}, {191, 191}, {192, 255}, {200, 255}};
  for (const auto& c : cases) {
    EXPECT_EQ(ZtCString(c.length, 'x').capacity(), c.capacity) << c.length;
    EXPECT_EQ(ZtStringRef::roundCapacity(c.length), c.capacity) << c.length;
  }

  SettingsGuard guard;
  ZtCString::initialCapacity(10);
  ZtCString::resizeIncrement(5);
  // From 10 in steps of 5, length 12 needs one step, hence 15.
  EXPECT_EQ(ZtStringRef::roundCapacity(12), 15u);
  EXPECT_EQ(ZtCString().capacity(), 10u);
  ZtCString::resizeIncrement(0);  // taken as 1, never a division by zero
  EXPECT_EQ(ZtStringRef::roundCapacity(12), 12u);
}

TEST(CString, AppendingGrowsAndCuttingShrinksBeyondTheMaximumWaste) {
  ZtCString s;
  for (int i = 0; i < 200; ++i) s += "x";
  EXPECT_EQ(s.length(), 200u);
  EXPECT_EQ(s.capacity(), 255u);

  s.resize(150);  // 191 would do; 64 spare is more than the maximum waste of 63
  EXPECT_EQ(s.capacity(), 191u);
  s.resize(130);  // 191 is still the rounded capacity: nothing to trim
  EXPECT_EQ(s.capacity(), 191u);
  // Five characters round to 63, which is 128 below the current 191 and so over the allowed waste.
  s.resize(5);
  EXPECT_EQ(s.capacity(), 63u);
  EXPECT_EQ(bytes(s), "xxxxx");
}

TEST(CString, ResizePadsWithBlanksOrCuts) {
  ZtCString s("ab");
  s.resize(5);
  EXPECT_EQ(bytes(s), "ab   ");
  s.resize(1);
  EXPECT_EQ(bytes(s), "a");
  // A string cut to length zero counts as null; later tests use isNull in the same sense for reads
  // that yield nothing.
  s.resize(0);
  EXPECT_TRUE(s.isNull());
}

TEST(CString, ConstructorsAndConcatenation) {
  EXPECT_EQ(bytes(ZtCString(3, 'z')), "zzz");
  // The count is an upper limit for a C string: it cuts a longer text, while a shorter one still
  // ends at its own NUL.
  EXPECT_EQ(bytes(ZtCString("hello", 3)), "hel");
  EXPECT_EQ(bytes(ZtCString("hi", 10)), "hi");  // stops at the NUL
  EXPECT_EQ(bytes(ZtCString(nullptr)), "");
  EXPECT_EQ(bytes(ZtCString(ZtCString("ab"), "cd")), "abcd");
  EXPECT_EQ(bytes(ZtCString(ZtCString("ab"), nullptr)), "ab");
  EXPECT_EQ(bytes(ZtCString("ab") + "cd"), "abcd");
  EXPECT_EQ(bytes("ab" + ZtCString("cd")), "abcd");
  EXPECT_EQ(bytes(ZtCString("ab") + ZtCString("cd")), "abcd");
  EXPECT_EQ(ZtCString("abcd").capacity(), 63u);

  ZtCString p("world");
  p.prepend("hello ");
  EXPECT_EQ(bytes(p), "hello world");
  // With a count, only that many characters of the argument are inserted, here one of the three.
  p.prepend("<<<", 1);
  EXPECT_EQ(bytes(p), "<hello world");
}

TEST(CString, NulCharactersAreKeptEverywhere) {
  const std::string raw("a\0b\0", 4);
  ZtCString s{std::string_view(raw)};
  ASSERT_EQ(s.length(), 4u);

  ZtCString joined = s + ZtCString(std::string_view("\0c", 2));
  EXPECT_EQ(bytes(joined), std::string("a\0b\0\0c", 6));
  EXPECT_EQ(bytes(s.copy()), raw);

  ZtCString shared = s;
  shared.toUpper();  // copy on write copies every byte, and the mapping passes NULs
  EXPECT_EQ(bytes(shared), std::string("A\0B\0", 4));
  EXPECT_EQ(bytes(s), raw);
  EXPECT_EQ(bytes(toUpper(s)), std::string("A\0B\0", 4));

  ZtCString z(2, '\0');
  z.append("x\0y", 3);
  EXPECT_EQ(bytes(z), std::string("\0\0x\0y", 5));
  EXPECT_EQ(z.first('x'), 2);
  EXPECT_EQ(z.last('\0'), 3);

  // Conversions to the standard strings keep the length.
  std::string_view view = s;
  std::string copy = s.str();
  EXPECT_EQ(view.size(), 4u);
  EXPECT_EQ(copy, raw);
  EXPECT_FALSE(s == "a");  // the array ends at its NUL; the string does not
  EXPECT_TRUE(ZtCString("a") < s);
}

TEST(CString, CopyOnWriteIsSeenThroughASecondHandle) {
  // Each entry is one way to modify a string. A new modifying operation belongs here too, since
  // one that skips the private copy would silently alter the other handles.
  const std::pair<const char*, std::function<void(ZtCString&)>> changes[] = {
      {"append", [](ZtCString& s) { s += "!"; }},
      {"prepend", [](ZtCString& s) { s.prepend("!"); }},
      {"resize", [](ZtCString& s) { s.resize(2); }},
      {"toUpper", [](ZtCString& s) { s.toUpper(); }},
      {"toLower", [](ZtCString& s) { s.toLower(); }},
      {"index", [](ZtCString& s) { s[0] = '*'; }},
      {"unchecked", [](ZtCString& s) { s(1) = '*'; }},
      {"substring", [](ZtCString& s) { s(0, 2) = "--"; }},
      {"readLine", [](ZtCString& s) {
         std::istringstream in("other\n");
         s.readLine(in);
       }},
  };
  for (const auto& [name, change] : changes) {
    ZtCString a("Hello");
    ZtCString b = a;
    // Sharing has to be confirmed before the change; if the copy already had its own buffer, the
    // check on a below would pass without testing anything.
    EXPECT_EQ(a.data(), b.data()) << name;  // one shared representation
    change(b);
    EXPECT_EQ(bytes(a), "Hello") << name;
    // Guards against an entry that does nothing, which would leave a intact for the wrong reason.
    EXPECT_NE(bytes(b), "Hello") << name;
  }

  ZtCString a("x");
  // The reference makes both sides of the assignment the same object, so releasing the old
  // representation before taking the new one would lose the text.
  const ZtCString& same = a;
  a = same;  // self-assignment keeps the value
  EXPECT_EQ(bytes(a), "x");
}

TEST(CString, AppendingPartOfItselfIsSafe) {
  ZtCString s("abcdef");
  // The results of 9 and 18 characters still fit the capacity of 63, so source and destination lie
  // in the same buffer without a reallocation.
  s.append(s.data() + 1, 3);
  EXPECT_EQ(bytes(s), "abcdefbcd");
  s += s;
  EXPECT_EQ(bytes(s), "abcdefbcdabcdefbcd");
  // 100 characters get a capacity of 127 and 200 need 255, which forces a new buffer while the
  // source pointer still refers to the old one.
  ZtCString t(100, 'q');
  t.prepend(t.data(), 100);  // the buffer moves while the text is inserted
  EXPECT_EQ(bytes(t), std::string(200, 'q'));
}

TEST(CString, ComparisonsFollowTheCaseSetting) {
  SettingsGuard guard;
  ZtCString abc("abc");
  EXPECT_TRUE(abc == "abc");
  EXPECT_FALSE(abc == "ABC");
  EXPECT_TRUE(abc > "ABC");
  EXPECT_TRUE(abc < "abd");
  EXPECT_TRUE(ZtCString("ab") < "abc");
  EXPECT_EQ(ZtCString("b").compareTo(ZtCString("a")), 1);  // the byte difference, not reduced
  EXPECT_EQ(ZtCString("a").compareTo(ZtCString("d")), -3);
  EXPECT_EQ(abc.compareTo(abc), 0);
  // As an unsigned byte 0xe9 is 233 and sorts after 'z' at 122; as a signed char it would be -23
  // and sort before it.
  EXPECT_TRUE(ZtCString("\xe9") > "z");  // bytes compare as unsigned
  // Every ordering operator compares characters, with the array on either side.
  const char* b = "b";
  EXPECT_TRUE(abc <= b && abc <= "abc" && !(abc >= b) && abc >= "abc");
  EXPECT_TRUE(b > abc && b >= abc && !(b < abc) && !(b <= abc));
  EXPECT_TRUE(abc <= ZtCString("abc") && abc >= ZtCString("ab"));

  ZtCString::setCaseSensitive(0);
  EXPECT_TRUE(ZtCString("ABC") == "abc");
  EXPECT_TRUE(ZtCString("ABC") == ZtCString("abc"));
  EXPECT_EQ(ZtCString("ABC").compareTo(abc), 0);
  // The setting governs searching as well as comparing, so index and contains fold case too.
  EXPECT_EQ(ZtCString("ABC").index("b"), 1);
  EXPECT_TRUE(ZtCString("ABC").contains("bC"));
  // Folding is to lower case: the characters between 'Z' and 'a' order before every letter.
  EXPECT_TRUE(ZtCString("_") < "A");
  // '[' is 91 and 'a' is 97. Folding to upper case would turn 'a' into 65 and reverse the order.
  EXPECT_TRUE(ZtCString("[") < "a");
  EXPECT_TRUE(ZtCString("z") > "`");
}

// Comparisons without case fold a word at a time; the answer must be the plain rule's: the
// difference of the first bytes that differ once A-Z are lowered (as unsigned), the end of a
// string counting as a NUL, a string before a longer one it begins. Letters of both cases,
// the six characters between 'Z' and 'a', bytes from 0x80 and NULs, at every offset.
TEST(CString, CaselessComparisonAgreesWithTheByteRule) {
  SettingsGuard guard;
  ZtCString::setCaseSensitive(0);
  const auto lower = [](unsigned char c) { return c >= 'A' && c <= 'Z' ? c + 32 : c; };
  const auto rule = [&](const std::string& a, const std::string& b) {
    const std::size_t n = std::min(a.size(), b.size());
    for (std::size_t i = 0; i <= n; ++i) {
      const int ca = i < a.size() ? lower(static_cast<unsigned char>(a[i])) : 0;
      const int cb = i < b.size() ? lower(static_cast<unsigned char>(b[i])) : 0;
      if (ca != cb) return ca - cb;
      if (i == n) break;
    }
    return a.size() == b.size() ? 0 : a.size() < b.size() ? -1 : 1;
  };
  const std::string alphabet = std::string("aAzZqQ[`_@{\x80\xC1\xE1\xFF") + '\0';
  std::uint64_t x = 88172645463325252ull;
  const auto next = [&x] {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    return x;
  };
  for (int round = 0; round < 4000; ++round) {
    std::string a(next() % 40, ' ');
    for (auto& c : a) c = alphabet[next() % alphabet.size()];
    std::string b = a;
    for (auto& c : b)  // mostly the other case of the same letter
      if (next() % 2 && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) c ^= 0x20;
    if (!b.empty() && next() % 3 == 0) b[next() % b.size()] = alphabet[next() % alphabet.size()];
    if (next() % 4 == 0) b.resize(next() % (b.size() + 2), 'k');
    const ZtCString za(std::string_view{a}), zb(std::string_view{b});
    ASSERT_EQ(za.compareTo(zb), rule(a, b)) << "round " << round;
    ASSERT_EQ(za == zb, rule(a, b) == 0) << "round " << round;
  }
}

TEST(CString, FirstLastAndCharacterSets) {
  ZtCString s("a,b,c");
  EXPECT_EQ(s.first(','), 1);
  EXPECT_EQ(s.last(','), 3);
  // A string argument is a set of characters, not a substring: the answer is the first position
  // holding one of them, here 'c' at 4. An empty set therefore matches nothing.
  EXPECT_EQ(s.first("xyc"), 4);
  EXPECT_EQ(s.first('z'), -1);
  EXPECT_EQ(s.last('z'), -1);
  EXPECT_EQ(s.first("xyz"), -1);
  EXPECT_EQ(s.first(""), -1);
}

TEST(CString, SearchFindsEveryOccurrence) {
  SettingsGuard guard;
  const std::string prefix = "QWERTYUIOPASDFGHJKLZ";  // 20 letters
  const std::string pat = "abcdefghijklmn";           // 14 letters
  // The text has 20 + 14 + 3 = 37 characters, so "xyz" sits at 34 and can still be found from
  // there, while a start at 35 leaves only two characters. A negative start counts as 0, and an
  // empty or null pattern is not found.
  ZtCString text((prefix + pat + "xyz").c_str());
  struct Case {
    const char* pat;
    int start;
    int expected;
  } cases[] = {
      {pat.c_str(), 0, 20}, {"", 0, -1},   {"Q", 0, 0},   {"xyz", 0, 34}, {"xyz", 34, 34},
      {"xyz", 35, -1},      {"Q", 100, -1}, {"Q", -5, 0}, {"zz", 0, -1},  {nullptr, 0, -1},
  };
  for (int paranoid : {0, 1}) {
    ZtCString::setParanoidCheck(paranoid);
    for (const auto& c : cases) {
      EXPECT_EQ(text.index(c.pat, c.start), c.expected) << (c.pat ? c.pat : "null") << " paranoid " << paranoid;
      // The odd starting value shows that findCaseIndex really stores the pattern length, even
      // when the search fails or the pattern is null.
      unsigned m = 99;
      text.findCaseIndex(c.pat, c.start, m);
      EXPECT_EQ(m, c.pat ? static_cast<unsigned>(std::strlen(c.pat)) : 0u);
    }
    EXPECT_FALSE(text.contains(""));
    // Characters with the top bit set enter the hash as negative values.
    EXPECT_EQ(ZtCString("ab\xe9\xff\x80z").index("\xff\x80"), 3);
  }
}

// Every answer is a real occurrence, whatever the paranoid setting says: windows whose
// characters hash alike but differ are not matches.
TEST(CString, SearchesAnswerOnlyRealOccurrences) {
  SettingsGuard guard;
  struct Case {
    const char* text;
    const char* pat;
    int expected;
  } cases[] = {
      {"baaaaS", "aaaaaz", -1},  // 32^5 is 39 more than 2^25 - 39: these two hash alike
      {"baaaaSaaaaaz", "aaaaaz", 6},
      {"the word zesomevi is here", "dalphdzz", -1},
      {"xxaaaabhxxbaaaaa", "baaaaa", 10},
  };
  for (int sensitive : {1, 0}) {
    ZtCString::setCaseSensitive(sensitive);
    for (int paranoid : {0, 1}) {
      ZtCString::setParanoidCheck(paranoid);
      for (const auto& c : cases) {
        ZtCString text(c.text);
        EXPECT_EQ(text.index(c.pat), c.expected) << c.text << " / " << c.pat;
        EXPECT_EQ(text.contains(c.pat), c.expected >= 0) << c.text << " / " << c.pat;
        EXPECT_EQ(text.subString(c.pat).start(), c.expected) << c.text << " / " << c.pat;
      }
      EXPECT_EQ(ZtCString::getParanoidCheckFlag(), paranoid);  // still stored and read
    }
  }
}

// The search, the comparisons and the case-free hash take short cuts (one reduction per
// rolled window, eight bytes compared at a time, no upper-case copy). Each must give exactly
// what the plain definition gives, hash collisions included, so they are checked against it
// on many strings over a small alphabet (collisions and long equal runs are frequent) that
// includes characters with the top bit set.
int referenceSearch(const std::string& text, const std::string& pat, int start, bool fold = false) {
  const auto m = static_cast<std::int64_t>(pat.size());
  const auto n = static_cast<std::int64_t>(text.size());
  if (start < 0) start = 0;
  if (m == 0 || n - start < m) return -1;
  auto f = [fold](char ch) { return fold && ch >= 'a' && ch <= 'z' ? static_cast<char>(ch - 32) : ch; };
  for (std::int64_t pos = start; pos <= n - m; ++pos) {
    std::int64_t k = 0;
    while (k < m && f(text[pos + k]) == f(pat[k])) ++k;
    if (k == m) return static_cast<int>(pos);
  }
  return -1;
}

int referenceCompare(const std::string& a, const std::string& b, bool fold) {
  auto f = [fold](char ch) {
    // Going through unsigned char makes bytes with the top bit set sort above the letters and
    // keeps them out of the folding range.
    auto u = static_cast<unsigned char>(ch);
    return fold && u >= 'A' && u <= 'Z' ? u + 32 : static_cast<unsigned>(u);
  };
  const std::size_t n = std::min(a.size(), b.size());
  // The loop runs one place past the shorter string, where the ended side counts as 0. "ab"
  // against "abc" thus gives 0 - 99 = -99 rather than a plain -1.
  for (std::size_t i = 0; i <= n; ++i) {
    const unsigned ca = i < a.size() ? f(a[i]) : 0, cb = i < b.size() ? f(b[i]) : 0;
    if (ca != cb) return static_cast<int>(ca) - static_cast<int>(cb);
  }
  // Different lengths get this far only if the longer string has a NUL where the shorter one ends,
  // as in "a" against "a\0b", which gives -1.
  return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

unsigned referenceHash(const std::string& t) {
  // The length seeds the hash, cut to 16 bits, so the result never exceeds 16 bits. Then the text
  // is combined in two-byte words, with an odd last byte padded by zero.
  unsigned h = static_cast<unsigned>(t.size()) & 0xFFFF;
  for (std::size_t k = 0; k < t.size(); k += 2) {
    const unsigned char pair[2] = {static_cast<unsigned char>(t[k]),
                                   static_cast<unsigned char>(k + 1 < t.size() ? t[k + 1] : '\0')};
    std::uint16_t w;
    // Copying the pair takes it in the machine's own byte order, so the hash values differ between
    // little-endian and big-endian machines.
    std::memcpy(&w, pair, 2);
    h ^= w;
  }
  return h;
}

// Long strings compare a block at a time: one difference placed anywhere (inside a block, at
// its edges, in the tail after the last whole block), or none, or one string cut short, must
// give the plain rule's answer.
TEST(CString, LongComparisonsAgreeWithTheByteRule) {
  SettingsGuard guard;
  std::uint64_t x = 0x2545F4914F6CDD1Dull;
  auto next = [&x] {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    return x;
  };
  // Letters of both cases and the bytes on either side of each case's range.
  const char alphabet[] = {'a', 'b', 'B', 'z', 'Z', 'A', '@', '[', '`', '{', '\x80', '\xc1', '\xff', '\0'};
  for (int round = 0; round < 3000; ++round) {
    std::string a(next() % 4 == 0 ? next() % 40 : 100 + next() % 600, ' ');
    for (auto& c : a) c = alphabet[next() % sizeof alphabet];
    std::string b = a;
    switch (next() % 4) {
      case 0:
        break;
      case 1:
        if (!b.empty()) b.resize(next() % b.size());
        break;
      default:
        if (!b.empty()) b[next() % b.size()] = alphabet[next() % sizeof alphabet];
        break;
    }
    for (auto& c : b)  // now and then the other case of a letter: equal without case
      if (next() % 8 == 0 && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) c ^= 0x20;
    const ZtCString za(std::string_view{a}), zb(std::string_view{b});
    for (int sensitive : {1, 0}) {
      ZtCString::setCaseSensitive(sensitive);
      ASSERT_EQ(za.compareTo(zb), referenceCompare(a, b, sensitive == 0)) << "round " << round;
      ASSERT_EQ(zb.compareTo(za), referenceCompare(b, a, sensitive == 0)) << "round " << round;
    }
  }
}

TEST(CString, ShortCutsAgreeWithThePlainDefinitions) {
  SettingsGuard guard;
  std::uint32_t seed = 12345;
  auto next = [&seed] { return seed = seed * 1103515245u + 12345u, (seed >> 16) & 0x7FFF; };
  const char alphabet[] = {'a', 'b', 'B', 'S', 'z', '\xe9', '\x80', '!'};
  auto randomText = [&](unsigned n) {
    std::string t;
    for (unsigned i = 0; i < n; ++i) t += alphabet[next() % sizeof alphabet];
    return t;
  };
  for (int round = 0; round < 400; ++round) {
    const std::string text = randomText(next() % 80);
    const std::string pat = randomText(1 + next() % 6);
    const int start = static_cast<int>(next() % 8);
    const ZtCString s(text);
    for (int sensitive : {1, 0}) {
      ZtCString::setCaseSensitive(sensitive);
      EXPECT_EQ(s.index(pat.c_str(), start), referenceSearch(text, pat, start, sensitive == 0))
          << zt::test::hex(text) << " / " << zt::test::hex(pat) << " from " << start;
    }

    // A copy changed at one place (often past the first eight bytes), or cut short.
    std::string other = text;
    if (!other.empty() && next() % 4 != 0) other[next() % other.size()] = alphabet[next() % sizeof alphabet];
    if (next() % 5 == 0) other.resize(next() % (other.size() + 1));
    const ZtCString t(other);
    for (int sensitive : {1, 0}) {
      ZtCString::setCaseSensitive(sensitive);
      const int expected = referenceCompare(text, other, sensitive == 0);
      EXPECT_EQ(s.compareTo(t), expected) << zt::test::hex(text) << " / " << zt::test::hex(other);
      EXPECT_EQ(s == t, expected == 0);
      EXPECT_EQ(s.hash(), sensitive ? s.hashCase() : toUpper(s).hashCase());
    }
  }
  // Hashes over every byte next to the letters' edges ('@' 'A' 'Z' '[' '`' 'a' 'z' '{'), and
  // bytes whose low seven bits are letters.
  const char edges[] = {'@', 'A', 'Z', '[', '`', 'a', 'z', '{', '\xc1', '\xe1', '\xfa', '\xfb', 'm', '\0'};
  for (int round = 0; round < 200; ++round) {
    std::string text, upper;
    for (unsigned i = next() % 40; i > 0; --i) {
      const char c = edges[next() % sizeof edges];
      text += c;
      upper += c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c;
    }
    const ZtCString s(text);
    ZtCString::setCaseSensitive(1);
    EXPECT_EQ(s.hashCase(), referenceHash(text)) << zt::test::hex(text);
    EXPECT_EQ(s.hash(), referenceHash(text));
    ZtCString::setCaseSensitive(0);
    EXPECT_EQ(s.hash(), referenceHash(upper)) << zt::test::hex(text);
  }
  ZtCString::setParanoidCheck(0);
  ZtCString::setCaseSensitive(1);
  // Long texts: the case-free search folds the text a block at a time, so occurrences that
  // straddle the blocks' edges, and long patterns, are checked too.
  const std::string longText = randomText(70000) + "needle";
  const std::string longPat = longText.substr(40000, 700);
  for (int sensitive : {1, 0}) {
    ZtCString::setCaseSensitive(sensitive);
    const ZtCString lt(longText);
    for (const std::string& pat : {std::string("needle"), std::string("zBz!\xe9"), std::string("NEEDLE"), longPat,
                                   longText.substr(16380, 9), longText.substr(32760, 300)})
      for (int start : {0, 5000, 16383, 40001})
        EXPECT_EQ(lt.index(pat.c_str(), start), referenceSearch(longText, pat, start, sensitive == 0))
            << pat.size() << " from " << start << " sensitive " << sensitive;
  }
}

TEST(CString, BuffersMoveBetweenTheRepresentationAndTheHeapIntact) {
  // Short strings keep their characters next to their representation; growing past that
  // room onto the heap, shrinking there and sharing along the way must keep every character.
  std::string expected;
  ZtCString s;
  for (int i = 0; i < 400; ++i) {
    // The added NUL turns the single character into a C string for the append.
    const char piece[] = {static_cast<char>('a' + i % 26), '\0'};
    s += piece;
    expected += piece[0];
  }
  EXPECT_EQ(bytes(s), expected);
  // 400 characters need six steps above 63: 63 + 6 * 64 = 447.
  EXPECT_EQ(s.capacity(), 447u);
  // This handle keeps the long text alive while s shrinks, and serves below as a source outside
  // s's own buffer.
  const ZtCString shared = s;
  s.resize(10);  // private copy, trimmed to the initial capacity
  EXPECT_EQ(s.capacity(), 63u);
  EXPECT_EQ(bytes(s), expected.substr(0, 10));
  EXPECT_EQ(bytes(shared), expected);
  s.prepend(shared.data(), 300);  // back out of the room, from another handle's buffer
  EXPECT_EQ(bytes(s), expected.substr(0, 300) + expected.substr(0, 10));
  s += s;  // from its own buffer, growing
  EXPECT_EQ(s.length(), 620u);
  EXPECT_EQ(bytes(s).substr(310), expected.substr(0, 300) + expected.substr(0, 10));
  s.resize(200);
  // 620 characters round to 639 and 200 to 255, far beyond the permitted waste, so the buffer is
  // replaced.
  EXPECT_EQ(s.capacity(), 255u);
  s.resize(3);
  EXPECT_EQ(bytes(s), "abc");
  EXPECT_EQ(s.capacity(), 63u);

  ZtCString big(1000, 'q');  // a first buffer too long for the room
  big.resize(2);
  EXPECT_EQ(bytes(big), "qq");
  EXPECT_EQ(big.capacity(), 63u);
  big.append("rrr", 3);
  EXPECT_EQ(bytes(big), "qqrrr");
}

// A size that cannot be had reports MAIN_NOMEM and leaves the string as it was; nothing
// wraps around into a short allocation that the fill then overruns.
TEST(CString, SizesThatCannotBeAllocatedReportAndChangeNothing) {
  zt::test::ErrorCapture errors;
  const ZtCString huge(0xFFFFFFFFu, 'a');
  EXPECT_EQ(errors.count(), 1u);
  EXPECT_TRUE(errors.has(MAIN_NOMEM));
  EXPECT_EQ(errors.last().classID, ZT_ID_CSTRING);
  EXPECT_EQ(huge.length(), 0u);
  EXPECT_EQ(huge.data()[0], '\0');
  ZtCString grown = huge;  // the empty string it gave can still be changed
  grown += "ok";
  EXPECT_EQ(bytes(grown), "ok");
  EXPECT_EQ(huge.length(), 0u);

  const char text[] = "0123456789";
  struct Case {
    const char* name;
    void (*change)(ZtCString&, const char*);
  } cases[] = {
      {"resize", [](ZtCString& s, const char*) { s.resize(0xFFFFFFFFu); }},
      {"resize past the limit", [](ZtCString& s, const char*) { s.resize(ZtStringRef::maxLength + 1); }},
      {"append wraps", [](ZtCString& s, const char* p) { s.append(p, 0xFFFFFFFFu - 1); }},
      {"prepend wraps", [](ZtCString& s, const char* p) { s.prepend(p, 0xFFFFFFFFu); }},
  };
  for (const auto& c : cases) {
    for (bool shared : {false, true}) {
      errors.clear();
      ZtCString s("ab");
      const ZtCString other = shared ? s : ZtCString();
      c.change(s, text);
      EXPECT_TRUE(errors.has(MAIN_NOMEM)) << c.name;
      EXPECT_EQ(bytes(s), "ab") << c.name;
      EXPECT_EQ(s.capacity(), 63u) << c.name;
      EXPECT_EQ(bytes(other), shared ? "ab" : "") << c.name;
    }
  }
}

TEST(CString, HashValues) {
  SettingsGuard guard;
  EXPECT_EQ(ZtCString("").hashCase(), 0u);
  // The length 1 combined with 'A', 0x41, gives 0x40; for "AB" the length 2 combined with the
  // little-endian word 0x4241 gives 0x4243.
  EXPECT_EQ(ZtCString("A").hashCase(), 0x40u);
  EXPECT_EQ(ZtCString("AB").hashCase(), 0x4243u);
  EXPECT_EQ(ZtCString::hashMask[0], 0u);
  // The mask keeps the byte that comes first in memory, which is the low half of the word on
  // little-endian machines and the high half on the others.
  EXPECT_EQ(ZtCString::hashMask[1], std::endian::native == std::endian::little ? 0x00FFu : 0xFF00u);
  EXPECT_EQ(ZtCString("ABC").hashCase(), 3u ^ 0x4241u ^ 0x43u);
  EXPECT_EQ(ZtCString("abc").hash(), ZtCString("abc").hashCase());
  EXPECT_NE(ZtCString("abc").hash(), ZtCString("ABC").hash());

  ZtCString::setCaseSensitive(0);
  EXPECT_EQ(ZtCString("abc").hash(), ZtCString("ABC").hash());
  EXPECT_EQ(ZtCString("abc").hash(), ZtCString("ABC").hashCase());
}

TEST(CString, CaseMappingTouchesOnlyAsciiLetters) {
  ZtCString s("Hello, World \xe9!");
  // The free functions return a changed copy and leave s alone, while the member function further
  // down changes s itself.
  EXPECT_EQ(bytes(toUpper(s)), "HELLO, WORLD \xe9!");
  EXPECT_EQ(bytes(toLower(s)), "hello, world \xe9!");
  EXPECT_EQ(bytes(s), "Hello, World \xe9!");
  s.toLower();
  EXPECT_EQ(bytes(s), "hello, world \xe9!");
}

// A start of -1 marks that stripping left nothing. The empty text is the special case: trailing
// answers 0 and both answers -1. Blanks inside stay, so "  a b  " keeps three characters from
// index 2, and an unknown strip type returns the whole string.
TEST(CString, Strip) {
  struct Case {
    const char* text;
    ZtCString::stripType type;
    char c;
    int start;
    unsigned extent;
  } cases[] = {
      {"   ", ZtCString::stripBoth, ' ', -1, 0},
      {"xxab", ZtCString::stripLeading, 'x', 2, 2},
      {"abb", ZtCString::stripTrailing, 'b', 0, 1},
      {"bbb", ZtCString::stripTrailing, 'b', -1, 0},  // nothing is left
      {"bbb", ZtCString::stripLeading, 'b', -1, 0},
      {"  a b  ", ZtCString::stripBoth, ' ', 2, 3},
      {"a", ZtCString::stripBoth, ' ', 0, 1},
      {"", ZtCString::stripTrailing, ' ', 0, 0},
      {"", ZtCString::stripBoth, ' ', -1, 0},
      {" a ", static_cast<ZtCString::stripType>(7), ' ', 0, 3},
  };
  for (const auto& c : cases) {
    ZtCString s(c.text);
    ZtCSubString ss = s.strip(c.type, c.c);
    EXPECT_EQ(ss.start(), c.start) << c.text << " " << c.type;
    EXPECT_EQ(ss.length(), c.extent) << c.text << " " << c.type;
    EXPECT_EQ(bytes(s), c.text);
  }
  // The stripped part is copied into a new string within the same expression, while the temporary
  // it refers to is still alive.
  EXPECT_EQ(bytes(ZtCString(ZtCString("  hi  ").strip(ZtCString::stripBoth))), "hi");
}

TEST(CString, IndexOutOfRangeReportsAndNeverLeavesTheBuffer) {
  zt::test::ErrorCapture errors;
  ZtCString s("abc");
  s[2] = 'C';
  EXPECT_EQ(errors.count(), 0u);
  EXPECT_EQ(bytes(s), "abC");

  // 3 is the length itself, so even the position of the terminator counts as out of range for the
  // checked operator.
  for (int bad : {3, -1, 1000}) {
    errors.clear();
    char& r = s[bad];
    ASSERT_EQ(errors.count(), 1u);
    EXPECT_EQ(errors.last().code, MAIN_INDEX);
    EXPECT_EQ(errors.last().severity, sevFatal);
    EXPECT_EQ(errors.last().classID, 0x802D);
    // The previous pass wrote 'Z' through such a reference, so this also shows that the scratch
    // character is cleared again for each bad access.
    EXPECT_EQ(r, '\0');
    r = 'Z';  // lands in the scratch character
    EXPECT_EQ(bytes(s), "abC");
  }
  errors.clear();
  s[3];
  EXPECT_EQ(errors.last().text, "[INDEX] Index (3) out of range [0->2]");

  const ZtCString& cs = s;
  errors.clear();
  EXPECT_EQ(cs[5], '\0');
  EXPECT_EQ(errors.count(), 1u);
  // A valid index adds no report; only the -2 raises the count to 2.
  s.assertElement(0);
  s.assertElement(-2);
  EXPECT_EQ(errors.count(), 2u);
  ZtCString().assertElement(0);
  // The upper bound is printed as length - 1, which for an empty string is -1.
  EXPECT_EQ(errors.last().text, "[INDEX] Index (0) out of range [0->-1]");
}

TEST(CString, StreamOutputUsesWidthAndFill) {
  std::ostringstream out;
  out << ZtCString("ab") << '|';
  out.width(5);
  out.fill('.');
  out << ZtCString("cd");
  EXPECT_EQ(out.str(), "ab|...cd");
}

// -------------------------------------------------------------------------------------
// Reading from standard streams

TEST(CStringInput, ReadLineSkipsWhiteSpaceAsSet) {
  SettingsGuard guard;
  struct Case {
    const char* input;
    int skip;
    std::vector<std::string> lines;
  } cases[] = {
      {"  abc\ndef", 1, {"abc", "def"}},
      {"  abc\ndef", 0, {"  abc", "def"}},
      {"\n\nabc\n", 1, {"abc"}},
      {"\n\nabc\n", 0, {"", "", "abc"}},
      {"x\n\n", 0, {"x", ""}},
  };
  // With skipping on, leading newlines are white space too, so "\n\nabc\n" yields a single line;
  // with it off, the same input yields two empty lines first.
  for (const auto& c : cases) {
    ZtCString::skipWhitespace(c.skip);
    std::istringstream in(c.input);
    ZtCString s("previous");
    for (const auto& expected : c.lines) {
      s.readLine(in);
      EXPECT_FALSE(in.fail()) << c.input;
      EXPECT_EQ(bytes(s), expected) << c.input;
    }
    // A last line without a newline still succeeds. Only a read that finds nothing at all fails,
    // and it empties the string instead of keeping the old text.
    s.readLine(in);  // nothing left
    EXPECT_TRUE(in.fail()) << c.input;
    EXPECT_TRUE(s.isNull());
  }
}

TEST(CStringInput, EmptyFieldReadsAsEmptyAndLeavesTheStreamGood) {
  std::istringstream in(",abc,");
  ZtCString s("x");
  // The delimiter is consumed, so the field is empty but the read succeeded. The third read
  // differs: it meets the end of input with nothing consumed and fails.
  s.readToDelim(in, ',');
  EXPECT_TRUE(in.good());
  EXPECT_TRUE(s.isNull());
  s.readToDelim(in, ',');
  EXPECT_EQ(bytes(s), "abc");
  EXPECT_TRUE(in.good());
  s.readToDelim(in, ',');  // end of input, nothing read
  EXPECT_TRUE(in.eof() && in.fail());
}

TEST(CStringInput, LongInputGrowsTheBufferInSteps) {
  const std::string line(200, 'L');
  std::istringstream in(line + "\nnext");
  ZtCString s;
  s.readLine(in);
  EXPECT_EQ(bytes(s), line);
  EXPECT_EQ(s.capacity(), 255u);

  // A big buffer is trimmed once the short line is in.
  s.readLine(in);
  EXPECT_EQ(bytes(s), "next");
  EXPECT_EQ(s.capacity(), 63u);
  // The end of input finished the line in place of a newline, which sets eof but is no failure.
  EXPECT_TRUE(in.eof() && !in.fail());

  {
    SettingsGuard guard;
    // A full buffer below what the settings now give its length is brought up to it.
    ZtCString::initialCapacity(100);
    std::istringstream fullIn(std::string(63, 'f') + "\n");
    s.readLine(fullIn);
    EXPECT_EQ(s.length(), 63u);
    EXPECT_EQ(s.capacity(), 100u);
  }

  {
    SettingsGuard guard;
    ZtCString::resizeIncrement(0);  // still grows, one character at a time
    std::istringstream zeroIn(line + "\n" + line);
    s.readLine(zeroIn);
    EXPECT_EQ(bytes(s), line);
    s.readToken(zeroIn);
    EXPECT_EQ(bytes(s), line);
  }

  std::string big(100000, 'b');
  big[500] = '\0';  // kept: only the delimiter ends the field
  std::istringstream bigIn(big + "\n");
  s.readLine(bigIn);
  EXPECT_EQ(bytes(s), big);
}

TEST(CStringInput, ReadTokenReadsOneWordOfAnyLength) {
  std::istringstream in("   hello world");
  ZtCString s;
  s.readToken(in);
  EXPECT_EQ(bytes(s), "hello");
  std::string rest;
  // The rest begins with the blank: readToken stops in front of the white space that ends the word
  // and leaves it in the stream.
  std::getline(in, rest);
  EXPECT_EQ(rest, " world");

  const std::string word(300, 'w');
  std::istringstream longIn("\t" + word + "\n tail");
  longIn >> s;
  EXPECT_EQ(bytes(s), word);
  longIn >> s;
  EXPECT_EQ(bytes(s), "tail");
  EXPECT_TRUE(longIn.eof() && !longIn.fail());
  longIn >> s;
  EXPECT_TRUE(longIn.fail());
  EXPECT_TRUE(s.isNull());

  std::istringstream noskip(" a");
  noskip.unsetf(std::ios_base::skipws);
  // With skipping off, the leading blank ends the word at once, and a word of no characters is a
  // failure.
  noskip >> s;  // the stream's own flags decide about leading white space
  EXPECT_TRUE(noskip.fail());
}

TEST(CStringInput, ReadFileAndReadStringStopAtNul) {
  // The 23 covers 17 characters, the NUL and the 5 after it; without it the input would end at the
  // NUL.
  std::istringstream in(std::string("first part\nsecond\0after", 23));
  ZtCString s;
  s.readFile(in);
  EXPECT_EQ(bytes(s), "first part\nsecond");
  // Starting directly with "after" shows that readFile consumed the NUL, and that a newline does
  // not end either kind of read.
  s.readString(in);
  EXPECT_EQ(bytes(s), "after");
  EXPECT_TRUE(in.eof() && !in.fail());
}

TEST(CStringInput, ReadingIntoASharedStringLeavesTheOtherAlone) {
  // Input must go into a buffer of b's own, since writing into the shared one would change a as
  // well.
  ZtCString a("keep");
  ZtCString b = a;
  std::istringstream in("new");
  in >> b;
  EXPECT_EQ(bytes(a), "keep");
  EXPECT_EQ(bytes(b), "new");
}

// -------------------------------------------------------------------------------------
// Stored form

std::string binaryForm(const ZtCString& s) {
  std::ostringstream out;
  Ztbostream bs(out);
  s.saveOn(bs);
  return out.str();
}

std::string portableForm(const ZtCString& s) {
  std::ostringstream out;
  Ztpostream ps(out);
  s.saveOn(ps);
  return out.str();
}

std::string fileForm(const ZtCString& s, const zt::test::TempDir& dir) {
  const std::string path = dir.path("form.bin");
  // The same path is used for each call, and a longer earlier content could otherwise remain
  // behind a shorter new one.
  std::remove(path.c_str());
  {
    // The inner scope ends the file object before the bytes are read back.
    ZtFile f(path.c_str());
    s.saveOn(f);
  }
  return zt::test::readFileBytes(path);
}

// A file gets a two-byte length, low byte first, and then the characters. The binary stream writes
// the length and then a text item that carries its own length again, so "abc" starts with 03 00
// twice. The portable stream writes a decimal number and a quoted text with escapes.
TEST(CStringStore, FormsAreByteExactOnEveryMedium) {
  zt::test::TempDir dir;
  struct Case {
    const char* text;
    const char* binary;
    const char* portable;
    const char* file;
  } cases[] = {
      {"", "00 00 00 00", "0\n\"\"", "00 00"},
      {"abc", "03 00 03 00 61 62 63", "3\n\"abc\"", "03 00 61 62 63"},
      {"a b\n", "04 00 04 00 61 20 62 0a", "4\n\"a\\x20b\\n\"", "04 00 61 20 62 0a"},
  };
  for (const auto& c : cases) {
    const ZtCString s(c.text);
    const std::string bin = binaryForm(s);
    EXPECT_EQ(zt::test::hex(bin), c.binary) << c.text;
    EXPECT_EQ(portableForm(s), c.portable) << c.text;
    EXPECT_EQ(zt::test::hex(fileForm(s, dir)), c.file) << c.text;
    EXPECT_EQ(fileForm(s, dir).size(), 2 + s.length());

    // The old content makes sure that restoring replaces the text, also when the stored string is
    // empty.
    ZtCString back("old");
    std::istringstream in(bin);
    Ztbistream bs(in);
    back.restoreFrom(bs);
    EXPECT_TRUE(bs.good());
    EXPECT_EQ(bytes(back), c.text);
  }
}

TEST(CStringStore, SequencesRoundTripOnStreamsAndFiles) {
  zt::test::TempDir dir;
  // 9000 characters span three of the 4096-byte chunks in which a file is restored, and the last
  // value holds characters the portable form has to escape.
  const ZtCString values[] = {ZtCString("first"), ZtCString(), ZtCString(300, 'p'), ZtCString(9000, 'f'),
                              ZtCString("\x01\xff{}\"\\ end")};

  std::stringstream text, binary;
  {
    Ztpostream ps(text);
    Ztbostream bs(binary);
    for (const auto& v : values) {
      v.saveOn(ps);
      v.saveOn(bs);
    }
  }
  const std::string path = dir.path("seq.bin");
  {
    ZtFile f(path.c_str());
    for (const auto& v : values) v.saveOn(f);
  }

  Ztpistream ps(text);
  Ztbistream bs(binary);
  ZtFile f(path.c_str());
  // The values must be restored in the order they were saved, since each item starts right where
  // the one before it ended.
  for (const auto& v : values) {
    ZtCString a, b, c;
    a.restoreFrom(ps);
    b.restoreFrom(bs);
    c.restoreFrom(f);
    EXPECT_EQ(bytes(a), bytes(v));
    EXPECT_EQ(bytes(b), bytes(v));
    EXPECT_EQ(bytes(c), bytes(v));
    EXPECT_EQ(c.capacity(), ZtStringRef::roundCapacity(v.length()));
  }
  EXPECT_TRUE(ps.good());
  EXPECT_TRUE(bs.good());
  // The last restore takes exactly the bytes that were saved and never tries to read past them, so
  // the end mark stays unset.
  EXPECT_FALSE(f.Error() || f.Eof());
}

TEST(CStringStore, NulCharactersSurviveAFileButEndAStreamItem) {
  zt::test::TempDir dir;
  const ZtCString s{std::string_view("a\0b", 3)};
  const std::string path = dir.path("nul.bin");
  {
    ZtFile f(path.c_str());
    s.saveOn(f);
  }
  ZtFile f(path.c_str());
  ZtCString back;
  back.restoreFrom(f);
  EXPECT_EQ(bytes(back), bytes(s));

  std::istringstream in(binaryForm(s));
  Ztbistream bs(in);
  back.restoreFrom(bs);
  // The file form relies on the length alone, but a stream item ends at the first NUL. The
  // characters that arrived then set the length, and the stream stays good.
  EXPECT_EQ(bytes(back), "a");
  EXPECT_TRUE(bs.good());
}

TEST(CStringStore, ShortOrCorruptInputEndsWithTheFailureInTheState) {
  zt::test::ErrorCapture errors;  // the portable reader reports its syntax errors
  struct StreamCase {
    const char* name;
    bool portable;
    std::string input;
    std::string expected;
    bool fails;
    bool reported = false;  // by the portable reader
  } streams[] = {
      {"item shorter than its length", false, zt::test::unhex("05 00 05 00 61 62"), "ab", true},
      {"no item", false, zt::test::unhex("05 00"), "", true},
      {"half a length", false, zt::test::unhex("05"), "unchanged", true},
      {"unterminated text", true, "3\n\"ab", "ab", true},
      {"text too long", true, "2\n\"abcdef\"", "ab", false, true},
      {"no quote", true, "3\nabc", "", true, true},
      {"length out of range", true, "70000\n\"a\"", "unchanged", true},
      {"length at the end", true, "3", "unchanged", true},
      {"zero length at the end", true, "0", "unchanged", true},
      // A complete item shorter than the length (as a string holding a NUL is stored): the
      // characters that arrived decide the length.
      {"lengths disagree", false, zt::test::unhex("05 00 02 00 61 62"), "ab", false},
      {"huge length", false, zt::test::unhex("ff ff 01 00 61"), "a", false},
  };
  for (const auto& c : streams) {
    ZtCString s("unchanged");
    std::istringstream in(c.input);
    bool failed;
    if (c.portable) {
      Ztpistream ps(in);
      failed = s.restoreFrom(ps).fail();
      EXPECT_EQ(errors.count() > 0, c.reported) << c.name;
    } else {
      Ztbistream bs(in);
      failed = s.restoreFrom(bs).fail();
    }
    EXPECT_EQ(failed, c.fails) << c.name;
    EXPECT_EQ(bytes(s), c.expected) << c.name;
    EXPECT_EQ(s.data()[s.length()], '\0') << c.name;
    errors.clear();
  }
  {
    ZtCString s;
    std::istringstream in(zt::test::unhex("ff ff 01 00 61"));
    Ztbistream bs(in);
    s.restoreFrom(bs);
    EXPECT_LT(s.capacity(), 1000u);  // the 65535 the length promised is not kept
  }

  zt::test::TempDir dir;
  struct FileCase {
    const char* name;
    std::string input;
    std::string expected;
  } files[] = {
      {"length beyond the file", zt::test::unhex("ff ff 61 62"), "ab"},
      {"half a length", zt::test::unhex("05"), "unchanged"},
      {"empty file", "", "unchanged"},
      {"second chunk missing", zt::test::unhex("00 30") + std::string(5000, 'c'), std::string(5000, 'c')},
  };
  for (const auto& c : files) {
    const std::string path = dir.path("bad.bin");
    zt::test::writeFileBytes(path, c.input);
    ZtFile f(path.c_str());
    ZtCString s("unchanged");
    EXPECT_EQ(&s.restoreFrom(f), &f);
    EXPECT_TRUE(f.Eof() || f.Error()) << c.name;
    EXPECT_EQ(bytes(s), c.expected) << c.name;
    EXPECT_LE(s.capacity(), ZtStringRef::roundCapacity(s.length()) + ZtCString::getMaxWaste()) << c.name;
  }
}

TEST(CStringStore, TooLongForTheLengthFieldIsRefused) {
  zt::test::TempDir dir;
  // The length field has two bytes and holds at most 65535. Saving must fail before anything is
  // written, or a reader would take the remains for a valid item.
  const ZtCString big(70000, 'x');
  std::ostringstream out;
  Ztbostream bs(out);
  big.saveOn(bs);
  EXPECT_TRUE(bs.fail());
  EXPECT_EQ(out.str(), "");

  const std::string path = dir.path("big.bin");
  {
    ZtFile f(path.c_str());
    big.saveOn(f);
    EXPECT_TRUE(f.Error());
  }
  EXPECT_EQ(zt::test::readFileBytes(path), "");
}

TEST(CStringStore, RestoringIntoASharedStringLeavesTheOtherAlone) {
  ZtCString a("keep");
  ZtCString b = a;
  std::istringstream in(binaryForm(ZtCString("new")));
  Ztbistream bs(in);
  b.restoreFrom(bs);
  EXPECT_EQ(bytes(a), "keep");
  EXPECT_EQ(bytes(b), "new");
}

}  // namespace
