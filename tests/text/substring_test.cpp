/*
 * Checks how a span of a ZtCString behaves when it is read, written, compared, indexed or
 * assigned. A test takes a span by position or by search, acts through it, then reads the whole
 * string back through bytes() to see what changed. Assigning text to a span edits its string,
 * while assigning another span only makes it name other text. Tests of bad indexes and spans set
 * up an ErrorCapture before the faulty call and count the reports, which do not end the test.
 */
#include "zt/text/substring.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "zt/text/tokenizer.h"

#include "support/error_capture.h"

namespace {

// The length is passed so that text after an embedded NUL is kept.
std::string bytes(const ZtCString& s) { return std::string(s.data(), s.length()); }

TEST(CSubString, AssignmentReplacesTheSpan) {
  struct Case {
    const char* text;
    int start;
    unsigned extent;
    const char* with;
    const char* expected;
  } cases[] = {
      {"hello world", 6, 5, "there", "hello there"},
      {"hello world", 0, 5, "X", "X world"},
      {"hello world", 11, 0, "!", "hello world!"},
      {"hello world", 5, 6, "", "hello"},
      {"abc", 1, 1, "1234567890", "a1234567890c"},
      {"abc", -1, 0, "zzz", "abc"},  // the null substring changes nothing
  };
  for (const auto& c : cases) {
    ZtCString s(c.text);
    ZtCSubString ss = s(c.start, c.extent);
    ss = c.with;
    EXPECT_EQ(bytes(s), c.expected) << c.text << " (" << c.start << ", " << c.extent << ")";
    // Assignment does not refit the span: (1, 1) of "abc" takes ten characters, the string grows
    // to twelve, and ss still says (1, 1).
    EXPECT_EQ(ss.start(), c.start < 0 ? -1 : c.start);  // the span itself stays as it was
    EXPECT_EQ(ss.length(), c.extent);
  }

  ZtCString s("abcabc");
  ZtCSubString found = s.subString("ca");
  EXPECT_EQ(found.start(), 2);
  EXPECT_EQ(found.length(), 2u);
  ZtCSubString missing = s.subString("zz");
  EXPECT_TRUE(missing.isNull());
  missing = "anything";
  EXPECT_EQ(bytes(s), "abcabc");
  // The search starts at index 1, so the match at 0 is passed over and the one at 3 is found.
  EXPECT_EQ(s.subString("abc", 1).start(), 3);
}

TEST(CSubString, AssignmentChangesOnlyTheStringItBelongsTo) {
  ZtCString a("hello world");
  ZtCString b = a;
  b(0, 5) = ZtCString("HOWDY");
  EXPECT_EQ(bytes(a), "hello world");
  EXPECT_EQ(bytes(b), "HOWDY world");
  b(0, 1).toLower();
  EXPECT_EQ(bytes(b), "hOWDY world");
  EXPECT_EQ(bytes(a), "hello world");
}

TEST(CSubString, ReplaceWithCopiesTextBetweenSpansOfOneString) {
  ZtCString s("abcdef");
  // The source lies in the string being changed. The longer replacement shifts it from index 3 to
  // 4, so what goes in must be the "def" from before the edit.
  s(0, 2).replaceWith(s(3, 3));
  EXPECT_EQ(bytes(s), "defcdef");
  ZtCString t("xyz");
  t(1, 1) = t;
  EXPECT_EQ(bytes(t), "xxyzz");
  ZtCString u(std::string_view("a\0b", 3));
  ZtCString v("--");
  v(1, 0) = u;  // all characters of the string, NULs included
  EXPECT_EQ(bytes(v), std::string("-a\0b-", 5));
  EXPECT_EQ(bytes(ZtCString(v(1, 3))), std::string("a\0b", 3));
}

// Assigning one substring object to another names the other span, as a copy does; no text
// moves. The usual token loop, containers of spans and std::swap depend on it.
TEST(CSubString, AssigningASubstringRebindsItAndChangesNoText) {
  zt::test::ErrorCapture errors;
  const ZtCString line("alpha beta gamma");
  ZtTokenizer tok(line);
  std::vector<std::string> words;
  for (ZtCSubString t = tok(); !t.isNull(); t = tok()) words.push_back(bytes(ZtCString(t)));
  EXPECT_EQ(words, (std::vector<std::string>{"alpha", "beta", "gamma"}));
  EXPECT_EQ(bytes(line), "alpha beta gamma");
  EXPECT_EQ(errors.count(), 0u);

  ZtCString s("one two three");
  ZtCString other("xyz");
  std::vector<ZtCSubString> spans{s(0, 3), s(4, 3), s(8, 5)};
  // erase moves the later spans down by assignment, leaving (4, 3) and (8, 5), and the swap then
  // puts (8, 5) first. If assignment copied text, both steps would rewrite s.
  spans.erase(spans.begin());
  std::swap(spans[0], spans[1]);
  EXPECT_EQ(bytes(s), "one two three");
  EXPECT_TRUE(spans[0] == "three");
  EXPECT_TRUE(spans[1] == "two");

  ZtCSubString a = s(0, 3);
  a = other(1, 2);
  EXPECT_EQ(a.string(), &other);
  EXPECT_EQ(a.start(), 1);
  EXPECT_EQ(a.extent(), 2u);
  EXPECT_EQ(bytes(s), "one two three");
  a = "Q";  // text still goes in through the defined assignments
  EXPECT_EQ(bytes(other), "xQ");
}

TEST(CSubString, ComparisonFollowsTheCaseSetting) {
  const int old = ZtCString::setCaseSensitive(1);
  ZtCString s("ABCdef");
  EXPECT_FALSE(s(0, 3) == "abc");
  EXPECT_TRUE(s(0, 3) == "ABC");
  EXPECT_FALSE(s(0, 3) == "ABCd");
  EXPECT_TRUE(s(3, 3) == ZtCString("def"));
  ZtCString::setCaseSensitive(0);
  EXPECT_TRUE(s(0, 3) == "abc");
  EXPECT_TRUE(s(0, 3) == ZtCString("aBc"));
  // The setting governs the search as well: "CDE" is found as "Cde" at index 2.
  EXPECT_TRUE(s.subString("CDE") == "cde");
  ZtCString::setCaseSensitive(old);
  EXPECT_TRUE(s.subString("x") == "");  // the null substring has no characters
}

TEST(CSubString, CaseMappingAndCharacters) {
  ZtCString s("abcde");
  s(1, 3).toUpper();
  EXPECT_EQ(bytes(s), "aBCDe");
  s(0, 5).toLower();
  EXPECT_EQ(bytes(s), "abcde");

  ZtCSubString ss = s(1, 3);
  // Indexes count from the start of the span, so ss[0] is s[1] and ss(2) is s[3].
  ss[0] = 'X';
  ss(2) = 'Y';
  EXPECT_EQ(bytes(s), "aXcYe");
  EXPECT_EQ(ss(3), 'e');  // unchecked access may pass the extent inside the string
  const ZtCSubString& cs = ss;
  EXPECT_EQ(cs[1], 'c');
}

TEST(CSubString, IndexBeyondTheExtentReports) {
  zt::test::ErrorCapture errors;
  ZtCString s("abcdef");
  ZtCSubString ss = s(1, 3);
  char& r = ss[3];
  ASSERT_EQ(errors.count(), 1u);
  EXPECT_EQ(errors.last().code, MAIN_INDEX);
  EXPECT_EQ(errors.last().severity, sevFatal);
  EXPECT_EQ(errors.last().classID, 0x802F);
  EXPECT_EQ(errors.last().text, "[INDEX] Index (3) out of range [0->2]");
  // The reference handed back after the report must not lead into s, or this write would change
  // it.
  r = '!';
  EXPECT_EQ(bytes(s), "abcdef");

  ss.assertElement(-1);
  EXPECT_EQ(errors.count(), 2u);
  s.subString("zz")[0];  // the null substring has no element at all
  EXPECT_EQ(errors.count(), 3u);
}

TEST(CSubString, SpanOutsideItsStringIsNeverTouched) {
  zt::test::ErrorCapture errors;
  ZtCString s("abc");
  ZtCSubString ss = s(2, 5);
  EXPECT_EQ(errors.count(), 0u);  // making it is not checked

  ss = "x";
  ASSERT_EQ(errors.count(), 1u);
  EXPECT_EQ(errors.last().code, MAIN_SUBSTRING);
  EXPECT_EQ(errors.last().severity, sevFatal);
  EXPECT_EQ(errors.last().classID, 0x802F);
  EXPECT_EQ(errors.last().text, "[SUBSTRING] Illegal substring (2, 5) from 3 element ZtCString");
  EXPECT_EQ(bytes(s), "abc");

  errors.clear();
  EXPECT_TRUE(ZtCString(ss).isNull());
  EXPECT_FALSE(ss == "cdefg");
  ss.toUpper();
  char& r = ss[0];
  r = 'Q';
  EXPECT_EQ(ss(1), '\0');
  // One report for each use above: the conversion, the comparison, toUpper, ss[0] and ss(1). Index
  // 0 is within the extent, yet it fails because 2 + 5 goes past the 3 characters.
  EXPECT_EQ(errors.count(), 5u);
  EXPECT_EQ(bytes(s), "abc");

  // A span that was fine becomes outside when its string shrinks.
  ZtCString t("hello world");
  ZtCSubString world = t(6, 5);
  t.resize(5);
  errors.clear();
  world = "there";
  EXPECT_TRUE(errors.has(MAIN_SUBSTRING));
  EXPECT_EQ(bytes(t), "hello");

  // Unchecked access may pass the extent but never the string.
  errors.clear();
  ZtCSubString head = t(0, 2);
  EXPECT_EQ(head(4), 'o');
  EXPECT_EQ(head(5), '\0');
  EXPECT_EQ(head(-1), '\0');
  // Only head(5) and head(-1) report; index 4 is past the extent of 2 but is still the last
  // character of "hello".
  EXPECT_EQ(errors.count(), 2u);

  // The message is built from the arguments, not from ss, whose own span is (2, 5).
  ss.subStringError(10, 4, 7);
  EXPECT_EQ(errors.last().text, "[SUBSTRING] Illegal substring (4, 7) from 10 element ZtCString");
}

}  // namespace
