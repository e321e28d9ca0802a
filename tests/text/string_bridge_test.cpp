// ZtCString beside std::string and std::string_view: comparisons under both case settings,
// concatenation, assignment, hashing and printing substrings.
#include "zt/text/string_bridge.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "support/string_settings.h"
#include "zt/zt.h"

namespace {

// Reduces a comparison result to -1, 0 or 1, so that the int from compareTo and the ordering from
// <=> can be checked against each other by sign alone: 5 and 1 both give 1.
int sign(int v) { return (v > 0) - (v < 0); }
int sign(std::weak_ordering o) { return o < 0 ? -1 : o > 0 ? 1 : 0; }

TEST(StringBridge, ComparisonsAgreeWithCompareToUnderBothCaseSettings) {
  // In "a_" / "aB" the '_' (0x5F) lies between 'B' (0x42) and 'b' (0x62), so folding to upper or
  // to lower case would order the pair differently. The NUL pair needs its explicit length 3, or
  // the literals would end at "a".
  const std::string cases[][2] = {{"abc", "abc"}, {"abc", "ABC"}, {"abc", "abd"}, {"ab", "abc"},
                                  {"", ""},       {"a_", "aB"},   {std::string("a\0b", 3), std::string("a\0c", 3)},
                                  {"Zeta", "alpha"}};
  for (int sensitive : {1, 0}) {
    zt::test::StringSettingsGuard keep;
    ZtCString::setCaseSensitive(sensitive);
    for (const auto& c : cases) {
      const ZtCString a(c[0]);
      const ZtCString b(c[1]);
      const std::string bs = c[1];
      const std::string_view bv = bs;
      SCOPED_TRACE(c[0] + " / " + c[1] + " case " + std::to_string(sensitive));
      EXPECT_EQ(a == bs, a == b);
      EXPECT_EQ(bs == a, a == b);
      EXPECT_EQ(a != bv, !(a == b));
      EXPECT_EQ(sign(a <=> bs), sign(a.compareTo(b)));
      EXPECT_EQ(a < bs, a < b);
      EXPECT_EQ(bv > a, b > a);
      // Only equal strings must hash alike; unequal ones may collide, so nothing is asserted for
      // them.
      if (a == b) {
        EXPECT_EQ(std::hash<ZtCString>{}(a), std::hash<ZtCString>{}(b));
      }
    }
  }
}

TEST(StringBridge, ConcatenationAndAssignmentWithStandardStrings) {
  const ZtCString name("Ada");
  // The count 4 keeps the NUL and the 'v' after it; with the 3 of "Ada" that gives 7.
  const std::string tail(" L\0v", 4);
  ZtCString full = name + tail;
  EXPECT_EQ(full.length(), 7u);  // every character, the NUL included
  EXPECT_EQ(full.str(), std::string("Ada L\0v", 7));
  EXPECT_EQ((std::string_view("Dr ") + name).str(), "Dr Ada");
  full += std::string_view("!");
  EXPECT_EQ(full.length(), 8u);

  std::string s;
  s = name;  // one conversion to take: the characters up to a NUL
  EXPECT_EQ(s, "Ada");
  s = full.str();
  EXPECT_EQ(s.size(), 8u);
  EXPECT_EQ(std::string(full.data()), "Ada L");
}

TEST(StringBridge, StringsWorkAsKeysOfStandardHashContainers) {
  std::unordered_map<ZtCString, int> ages;
  ages[ZtCString("ada")] = 36;
  ages[ZtCString("alan")] = 41;
  EXPECT_EQ(ages.at(ZtCString("ada")), 36);
  EXPECT_EQ(ages.count(ZtCString("grace")), 0u);
  {
    zt::test::StringSettingsGuard keep;
    ZtCString::setCaseSensitive(0);
    // Hashing and equality follow the global case setting, so it is set before the set is filled
    // and restored only after the set is destroyed, as keep is declared first.
    std::unordered_set<ZtCString> names{ZtCString("Ada"), ZtCString("ADA"), ZtCString("bob")};
    EXPECT_EQ(names.size(), 2u);  // equal strings hash alike under either setting
    EXPECT_EQ(names.count(ZtCString("aDa")), 1u);
  }
}

TEST(StringBridge, SubstringsPrintTheirCharacters) {
  ZtCString s("hello world");
  std::ostringstream out;
  out << s(6, 5) << '|' << s(0, 0) << '|' << s.subString("zzz");  // a span, an empty one, the null one
  EXPECT_EQ(out.str(), "world||");
}

}  // namespace
