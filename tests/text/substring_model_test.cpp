// Substrings and the string searches they come from, checked against a plain reference model.
//
// The model keeps each string as a std::string with its capacity and says:
//   first/last of a character and first of a set: the first (last) position, by length;
//   index(pat, start): the first window at or after start whose characters equal the
//     pattern's, on upper-case copies of both sides when the case setting is 0 (the paranoid
//     check setting changes nothing);
//   strip(t, c): the leading/trailing scans, with the null substring when nothing is left;
//   a span (start, extent) is inside when 0 <= start and start + extent <= length; any
//   operation on a span outside reports MAIN_SUBSTRING (start, extent, length) and does
//   nothing; the null substring is left alone by every changing operation;
//   assignment splices the new text over the span (clone first when shared, then the capacity
//   rules of a splice), toLower/toUpper map the span's ASCII letters, operator[] checks the
//   index against the extent (MAIN_INDEX i, extent - 1), operator() only against the string.
// Random strings with blanks, tabs, newlines, NULs and high bytes, random spans and random
// settings; after every step each handle's text and capacity and the reports made must agree.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "support/error_capture.h"
#include "support/hex.h"
#include "support/string_settings.h"
#include "support/xorshift.h"
#include "zt/text/c_string.h"

namespace {

using SettingsGuard = zt::test::StringSettingsGuard;

class Rng : public zt::test::Xorshift {
 public:
  explicit Rng(std::uint64_t seed) : Xorshift(seed, 11) {}
  // A small alphabet so that searches and strips find things.
  char ch() {
    static const char kMix[] = {' ', '\t', '\n', '\0', 'a', 'b', 'A', 'B', 'x', 'X', '[', '`', 'z'};
    return oneIn(8) ? static_cast<char>(in(0, 255)) : kMix[in(0, sizeof kMix - 1)];
  }
  std::string text(unsigned maxLen) {
    std::string s(oneIn(8) ? in(100, 400) : in(0, maxLen), ' ');
    for (auto& c : s) c = ch();
    return s;
  }
};

std::string bytes(const ZtCString& s) { return std::string(s.data(), s.length()); }
std::string cstr(const std::string& s) { return s.substr(0, s.find('\0')); }

// ---- the model ------------------------------------------------------------------------------

struct Settings {
  unsigned initial = 63, increment = 64, waste = 63;
  int caseSensitive = 1, paranoid = 0;
  unsigned roundCapacity(unsigned n) const {
    const auto n16 = static_cast<std::uint16_t>(n);
    const auto span = static_cast<std::uint16_t>(n16 - initial + increment - 1);
    return static_cast<std::uint16_t>(initial + static_cast<std::uint16_t>(span / increment) * increment);
  }
};

struct Rep {
  std::string chars;
  unsigned capacity;
};
using Handle = std::shared_ptr<Rep>;

struct Report {
  std::uint16_t code;
  std::string text;
};

char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 0x20) : c; }
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 0x20) : c; }
std::string upper(std::string s) {
  for (auto& c : s) c = upper(c);
  return s;
}

struct Model {
  Settings set;
  std::vector<Report> reports;

  Handle make(const std::string& s) const {
    return std::make_shared<Rep>(Rep{s, set.roundCapacity(static_cast<unsigned>(s.size()))});
  }
  void clone(Handle& h) const {
    if (h.use_count() > 1) h = make(h->chars);
  }
  void splice(Rep& r, unsigned pos, unsigned cut, const std::string& add) const {
    r.chars.replace(pos, cut, add);
    const unsigned newCap = set.roundCapacity(static_cast<unsigned>(r.chars.size()));
    if (r.capacity < newCap || set.waste < r.capacity - newCap) r.capacity = newCap;
  }

  static int first(const std::string& s, char c) {
    const auto k = s.find(c);
    return k == std::string::npos ? -1 : static_cast<int>(k);
  }
  static int last(const std::string& s, char c) {
    const auto k = s.rfind(c);
    return k == std::string::npos ? -1 : static_cast<int>(k);
  }
  static int firstOf(const std::string& s, const std::string& set) {
    for (std::size_t k = 0; k < s.size(); ++k)
      if (set.find(s[k]) != std::string::npos) return static_cast<int>(k);
    return -1;
  }

  int findCase(const std::string& s, const std::string& pat, int start) const {
    const auto m = static_cast<long>(pat.size());
    if (start < 0) start = 0;
    if (m == 0 || static_cast<long>(s.size()) - start < m) return -1;
    for (long at = start; at <= static_cast<long>(s.size()) - m; ++at) {
      if (s.compare(static_cast<std::size_t>(at), pat.size(), pat) == 0) return static_cast<int>(at);
    }
    return -1;
  }
  int index(const std::string& s, const std::string& pat, int start) const {
    return set.caseSensitive != 0 ? findCase(s, pat, start) : findCase(upper(s), upper(pat), start);
  }

  // (start, extent) of strip; start -1 is the null substring.
  static std::pair<int, unsigned> strip(const std::string& s, int t, char c) {
    int i = static_cast<int>(s.size()) - 1, j = 0;
    if (t == 0 || t == 2) {
      while (j <= i && s[static_cast<std::size_t>(j)] == c) ++j;
      if (j > i) return {-1, 0};
    }
    if (t == 1 || t == 2) {
      while (i >= j && s[static_cast<std::size_t>(i)] == c) --i;
      // Nothing left of a run of c; the empty string itself keeps its (0, 0) span.
      if (i < j && !s.empty()) return {-1, 0};
    }
    if (t < 0 || t > 2) return {0, static_cast<unsigned>(s.size())};
    return {j, static_cast<unsigned>(i - j + 1)};
  }

  // The span check every operation on a span makes; false (with the report) when outside.
  bool inside(const std::string& s, int start, unsigned extent) {
    if (start >= 0 && static_cast<std::size_t>(start) + extent <= s.size()) return true;
    subStringError(static_cast<unsigned>(s.size()), start, extent);
    return false;
  }
  void subStringError(unsigned length, int start, unsigned extent) {
    char buf[100];
    std::snprintf(buf, sizeof buf, "[SUBSTRING] Illegal substring (%d, %u) from %u element ZtCString", start, extent,
                  length);
    reports.push_back({MAIN_SUBSTRING, buf});
  }
  bool assertElement(int i, unsigned extent) {
    if (i >= 0 && static_cast<unsigned>(i) < extent) return true;
    char buf[100];
    std::snprintf(buf, sizeof buf, "[INDEX] Index (%d) out of range [0->%d]", i, static_cast<int>(extent) - 1);
    reports.push_back({MAIN_INDEX, buf});
    return false;
  }
};

Settings randomSettings(Rng& rng) {
  Settings set;
  set.initial = rng.in(0, 100);
  set.increment = rng.in(1, 100);
  set.waste = rng.oneIn(3) ? rng.in(0, 2) * set.increment : rng.in(0, 150);
  set.caseSensitive = static_cast<int>(rng.in(0, 2));
  set.paranoid = static_cast<int>(rng.in(0, 1)) * 7;
  ZtCString::initialCapacity(set.initial);
  ZtCString::resizeIncrement(set.increment);
  ZtCString::maxWaste(set.waste);
  ZtCString::setCaseSensitive(set.caseSensitive);
  ZtCString::setParanoidCheck(set.paranoid);
  return set;
}

// A pattern: mostly a piece of the text itself (so it is found), sometimes its case turned,
// sometimes anything.
std::string pattern(Rng& rng, const std::string& s) {
  std::string p;
  if (!s.empty() && !rng.oneIn(4)) {
    const unsigned from = rng.in(0, static_cast<unsigned>(s.size()) - 1);
    p = s.substr(from, rng.in(0, 8));
  } else {
    p = rng.text(5);
  }
  if (rng.oneIn(3))
    for (auto& c : p) c = rng.oneIn(2) ? upper(c) : lower(c);
  return cstr(p);
}

TEST(SubStringModel, SearchesStripsAndSpansAgreeWithTheModel) {
  SettingsGuard guard;
  zt::test::ErrorCapture errors;
  for (std::uint64_t seed = 1; seed <= 10; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    Rng rng(seed);
    Model m;
    m.set = randomSettings(rng);
    ZtCString str{std::string_view(rng.text(40))};
    Handle h = m.make(bytes(str));
    ZtCString other = str;  // a second handle: it must keep its text when str changes
    Handle otherH = h;
    errors.clear();

    for (int step = 0; step < 3000; ++step) {
      if (rng.oneIn(40)) m.set = randomSettings(rng);
      if (rng.oneIn(15)) {
        str = ZtCString(std::string_view(rng.text(40)));
        h = m.make(bytes(str));
      }
      if (rng.oneIn(5)) {  // share again, so that the next change must copy
        other = str;
        otherH = h;
      }
      const std::string s = h->chars;
      const auto len = static_cast<unsigned>(s.size());
      std::string what;

      // Make a substring: a slice (sometimes outside the string), a search or a strip.
      // (ZtCSubString's own assignment replaces text, so the substring is made in one go.)
      int start = -1;
      unsigned extent = 0;
      ZtCSubString ss = [&]() -> ZtCSubString {
      switch (rng.in(0, 2)) {
        case 0:
          start = rng.oneIn(10) ? -static_cast<int>(rng.in(1, 3)) : static_cast<int>(rng.in(0, len + 2));
          extent = rng.in(0, rng.oneIn(6) ? len + 4 : (start >= 0 && static_cast<unsigned>(start) < len ? len - start : 0));
          what = "slice";
          {
            const int from = start;
            if (start < 0) start = -1, extent = 0;
            return str(from, extent);
          }
        case 1: {
          const std::string pat = pattern(rng, s);
          const int from = rng.oneIn(4) ? static_cast<int>(rng.in(0, len + 1)) : 0;
          start = m.index(s, pat, from);
          extent = start < 0 ? 0 : static_cast<unsigned>(pat.size());
          what = "subString " + zt::test::hex(pat) + " from " + std::to_string(from);
          // The searches the substring came from, on the same text.
          EXPECT_EQ(str.index(pat.c_str(), from), start) << what;
          EXPECT_EQ(str.contains(pat.c_str()), m.index(s, pat, 0) >= 0) << what;
          unsigned patLength = 99;
          EXPECT_EQ(str.findIndex(pat.c_str(), from, patLength), start) << what;
          EXPECT_EQ(patLength, pat.size()) << what;
          EXPECT_EQ(str.findCaseIndex(pat.c_str(), from, patLength), m.findCase(s, pat, from)) << what;
          const char c = rng.ch();
          EXPECT_EQ(str.first(c), Model::first(s, c)) << what << ", first of " << int(c);
          EXPECT_EQ(str.last(c), Model::last(s, c)) << what << ", last of " << int(c);
          EXPECT_EQ(str.first(pat.c_str()), Model::firstOf(s, pat)) << what << ", first of the set";
          return str.subString(pat.c_str(), from);
        }
        default: {
          const int t = rng.oneIn(8) ? 3 : static_cast<int>(rng.in(0, 2));
          const char c = rng.oneIn(2) ? ' ' : rng.ch();
          std::tie(start, extent) = Model::strip(s, t, c);
          what = "strip " + std::to_string(t) + " of " + zt::test::hex(std::string(1, c));
          return str.strip(static_cast<ZtCString::stripType>(t), c);
        }
      }
      }();
      what += " of " + zt::test::hex(s) + " at step " + std::to_string(step);
      ASSERT_EQ(ss.start(), start) << what;
      ASSERT_EQ(ss.extent(), extent) << what;
      ASSERT_EQ(errors.count(), 0u) << what << ": making a substring reports nothing";

      // Then one operation on it.
      const bool isNull = start < 0;
      switch (rng.in(0, 8)) {
        case 0:
        case 1: {
          const std::string add = rng.text(rng.oneIn(3) ? 150 : 10);
          const bool asArray = rng.oneIn(2);
          what += asArray ? ", = char array " : ", = string ";
          what += zt::test::hex(add);
          if (asArray)
            ss = add.c_str();
          else
            ss = ZtCString(std::string_view(add));
          if (!isNull && m.inside(s, start, extent)) {
            m.clone(h);
            m.splice(*h, static_cast<unsigned>(start), extent, asArray ? cstr(add) : add);
          }
          ASSERT_EQ(ss.start(), start) << what;
          ASSERT_EQ(ss.extent(), extent) << what;
          break;
        }
        case 2: {
          std::string arr = rng.oneIn(2) && !isNull && start + extent <= len ? s.substr(static_cast<std::size_t>(start), extent) : rng.text(4);
          if (rng.oneIn(3))
            for (auto& c : arr) c = rng.oneIn(2) ? upper(c) : lower(c);
          arr = cstr(arr);
          what += ", == " + zt::test::hex(arr);
          bool want = false;
          if (isNull) {
            want = arr.empty();
          } else if (m.inside(s, start, extent) && arr.size() == extent) {
            const std::string span = s.substr(static_cast<std::size_t>(start), extent);
            want = m.set.caseSensitive != 0 ? span == arr : upper(span) == upper(arr);
          }
          ASSERT_EQ(ss == arr.c_str(), want) << what;
          break;
        }
        case 3: {
          const bool up = rng.oneIn(2);
          what += up ? ", toUpper" : ", toLower";
          if (up)
            ss.toUpper();
          else
            ss.toLower();
          if (!isNull && m.inside(s, start, extent)) {
            m.clone(h);
            for (unsigned k = 0; k < extent; ++k) {
              char& c = h->chars[static_cast<std::size_t>(start) + k];
              c = up ? upper(c) : lower(c);
            }
          }
          break;
        }
        case 4: {
          const int i = static_cast<int>(rng.in(0, extent + 2)) - 1;
          what += ", [" + std::to_string(i) + "] = '!'";
          ss[i] = '!';
          if (m.assertElement(i, extent) && m.inside(s, start, extent)) {
            m.clone(h);
            h->chars[static_cast<std::size_t>(start + i)] = '!';
          }
          break;
        }
        case 5: {
          const int i = static_cast<int>(rng.in(0, extent + 3)) - 1;
          what += ", (" + std::to_string(i) + ") = '#'";
          ss(i) = '#';
          // The null substring has no character to refer to; otherwise the span must lie in
          // the string, and the character too (reported as the one-character span at it).
          if (isNull || !m.inside(s, start, extent)) break;
          if (start + i >= 0 && static_cast<unsigned>(start + i) < len) {
            m.clone(h);
            h->chars[static_cast<std::size_t>(start + i)] = '#';
          } else {
            m.subStringError(len, start + i, 1);
          }
          break;
        }
        case 6: {
          const int i = static_cast<int>(rng.in(0, extent + 2)) - 1;
          what += ", assertElement(" + std::to_string(i) + ")";
          ss.assertElement(i);
          m.assertElement(i, extent);
          break;
        }
        case 7: {
          what += ", copied into a string";
          const ZtCString copy(ss);
          std::string want;
          if (!isNull && m.inside(s, start, extent)) want = s.substr(static_cast<std::size_t>(start), extent);
          ASSERT_EQ(zt::test::hex(bytes(copy)), zt::test::hex(want)) << what;
          if (isNull) {  // the empty string, as ZtCString() makes it
            ASSERT_EQ(copy.capacity(), m.set.initial) << what;
          } else if (start + extent <= len) {
            ASSERT_EQ(copy.capacity(), m.set.roundCapacity(extent)) << what;
          }
          break;
        }
        default: {
          const unsigned l = rng.in(0, 50), e = rng.in(0, 50);
          const int st = static_cast<int>(rng.in(0, 60)) - 5;
          what += ", subStringError";
          ss.subStringError(l, st, e);
          m.subStringError(l, st, e);
          break;
        }
      }

      // Every report made, with its code, severity, class and text.
      const auto got = errors.errors();
      ASSERT_EQ(got.size(), m.reports.size()) << what;
      for (std::size_t k = 0; k < got.size(); ++k) {
        EXPECT_EQ(got[k].code, m.reports[k].code) << what;
        EXPECT_EQ(got[k].severity, sevFatal) << what;
        EXPECT_EQ(got[k].classID, 0x802F) << what;
        EXPECT_EQ(got[k].text, m.reports[k].text) << what;
      }
      errors.clear();
      m.reports.clear();

      ASSERT_EQ(zt::test::hex(bytes(str)), zt::test::hex(h->chars)) << what;
      ASSERT_EQ(str.capacity(), h->capacity) << what;
      ASSERT_EQ(str.data()[str.length()], '\0') << what;
      ASSERT_EQ(zt::test::hex(bytes(other)), zt::test::hex(otherH->chars)) << what;
      ASSERT_EQ(other.capacity(), otherH->capacity) << what;
    }
  }
}

}  // namespace
