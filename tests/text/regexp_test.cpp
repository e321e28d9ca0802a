#include "zt/text/regexp.h"

#include <gtest/gtest.h>

#include <chrono>
#include <random>
#include <string>

#include "support/hex.h"
#include "zt/text/c_string.h"
#include "zt/text/substring.h"

namespace {

using Byte = unsigned char;

// The compiled code up to and including its terminating 0, as hex.
std::string code(const char* pattern) {
  ZtRegexp re(pattern);
  const Byte* c = re.pattern();
  std::size_t n = 0;
  while (n < ZtRegexp::maxpat && c[n] != 0) n += (c[n] == ZtRegexp::charClass) ? 17 : 1;
  return zt::test::hex(c, n + 1);
}

struct Found {
  int at;
  int length;
};

Found find(const char* pattern, const std::string& text, int start = 0) {
  ZtRegexp re(pattern);
  Found f{0, -1};
  f.at = re.index(text.data(), static_cast<unsigned>(text.size()), &f.length, start);
  return f;
}

TEST(Regexp, MaxpatIs128) { EXPECT_EQ(ZtRegexp::maxpat, 128); }

TEST(Regexp, CompiledCodeOfStarAndClass) {
  EXPECT_EQ(code("a*"), "aa 61 00");
  // a, b and c are bits 1 to 3 of byte 12 of the bitmap.
  EXPECT_EQ(code("[a-c]x"), "db 00 00 00 00 00 00 00 00 00 00 00 00 0e 00 00 00 78 00");
  EXPECT_EQ(code("^a.b$"), "de 61 ae 62 a4 00");
  EXPECT_EQ(code("a^b$c"), "61 5e 62 24 63 00");  // anchors out of place are literals
  EXPECT_EQ(code("x[ab]?"), "78 bf db 00 00 00 00 00 00 00 00 00 00 00 00 06 00 00 00 00");
  EXPECT_EQ(code("ab\ncd"), "61 62 00");  // a newline ends the pattern
}

TEST(Regexp, EscapesGiveOneByteEach) {
  struct Case {
    const char* pattern;
    const char* bytes;
  } cases[] = {
      {"\\b\\e\\f\\n\\r\\s\\t", "08 1b 0c 0a 0d 20 09 00"},
      {"\\B\\E\\N\\T", "08 1b 0a 09 00"},
      {"\\x41\\x4", "41 04 00"},
      {"\\x4142", "14 32 00"},    // three digits at most, the value kept to a byte (0x414)
      {"\\x7fz", "7f 7a 00"},
      {"\\xg", "00"},             // no digit gives 0, which ends the code
      {"\\^A\\^a\\^[", "01 01 1b 00"},
      {"\\101\\0101", "41 08 31 00"},
      {"\\.\\*\\[\\$\\\\", "2e 2a 5b 24 5c 00"},
      {"a\\", "61 5c 00"},        // a backslash at the end is itself
      {"a\\^", "61 5e 00"},       // and so is an escaped caret with nothing after it
  };
  for (const Case& c : cases) EXPECT_EQ(code(c.pattern), c.bytes) << c.pattern;
}

TEST(Regexp, ClassText) {
  auto members = [](const char* pattern) {
    ZtRegexp re(pattern);
    std::string in;
    for (unsigned c = 1; c < 128; ++c)
      if ((re.pattern()[1 + c / 8] >> (c % 8)) & 1) in += static_cast<char>(c);
    return in;
  };
  EXPECT_EQ(members("[a-c]"), "abc");
  EXPECT_EQ(members("[z-w]"), "xyz");   // written high to low: the low end is not added
  EXPECT_EQ(members("[-x]"), "-x");
  EXPECT_EQ(members("[^-x]").size(), 127u - 2u);
  EXPECT_EQ(members("[a-]"), "-a");     // a trailing '-' is literal
  EXPECT_EQ(members("[a-"), "-a");      // also at the end of the pattern
  EXPECT_EQ(members("[a-c-e]"), "abcde");
  EXPECT_EQ(members("[\\]\\t]"), "\t]");
  // Range ends are the raw characters around the '-': here '1' (of \x41) to 'C'.
  EXPECT_EQ(members("[\\x41-C]"), "23456789:;<=>?@ABC");
  EXPECT_EQ(members("[\xe1]"), "a");     // high characters use their low 7 bits
  EXPECT_EQ(members("[]"), "");
}

TEST(Regexp, StatusValues) {
  struct Case {
    const char* pattern;
    int status;
  } cases[] = {
      {"", 1}, {"*a", 1}, {"+", 1}, {"?x", 1}, {"\nabc", 1},
      {"a**", 3}, {"a*?", 3}, {"^*", 3}, {"a+*", 3},
      {"a$", 0}, {"a?b+c*", 0}, {"$*", 0},  // '$' not last is a literal and can repeat
  };
  for (const Case& c : cases) {
    ZtRegexp re(c.pattern);
    EXPECT_EQ(re.status(), c.status) << c.pattern;
    EXPECT_EQ(re.status(), 0) << "reading the status resets it";
  }
  EXPECT_EQ(ZtRegexp(nullptr).status(), 1);
}

TEST(Regexp, CodeMustFitInto128Bytes) {
  EXPECT_EQ(ZtRegexp(std::string(127, 'a').c_str()).status(), 0);
  EXPECT_EQ(ZtRegexp(std::string(128, 'a').c_str()).status(), 3);
  EXPECT_EQ(ZtRegexp((std::string(126, 'a') + "*").c_str()).status(), 0);
  EXPECT_EQ(ZtRegexp((std::string(127, 'a') + "*").c_str()).status(), 3);
  // A class needs 17 bytes and the terminator after it.
  EXPECT_EQ(ZtRegexp((std::string(110, 'a') + "[b]").c_str()).status(), 0);
  EXPECT_EQ(ZtRegexp((std::string(111, 'a') + "[b]").c_str()).status(), 3);
}

TEST(Regexp, FailedCompilationMatchesNothing) {
  for (const char* p : {"a**", "", "*"}) {
    ZtRegexp re(p);
    re.status();  // clearing the status does not revive the expression
    int len = 7;
    EXPECT_EQ(re.index("aaa", 3, &len), -1) << p;
    EXPECT_EQ(len, 0);
    EXPECT_EQ(re.index("", 0, &len), -1) << p;
  }
}

TEST(Regexp, MatchingTable) {
  struct Case {
    const char* pattern;
    const char* text;
    int start;
    int at;
    int length;
  } cases[] = {
      {"b.", "abcabc", 0, 1, 2},
      {"c$", "abcabc", 0, 5, 1},
      {"^b", "abcabc", 1, 1, 1},       // the anchor is the search start
      {"^b", "abcabc", 0, -1, 0},
      {"^a", "abcabc", 0, 0, 1},
      {"a^b", "xa^b", 0, 1, 3},
      {"a$b", "a$b", 0, 0, 3},
      {"ab*c", "ac", 0, 0, 2},
      {"ab*c", "abc", 0, 0, 3},
      {"ab*c", "abbbc", 0, 0, 5},
      {"ab+c", "ac", 0, -1, 0},
      {"ab+c", "abbc", 0, 0, 4},
      {"a.*c", "xabcbcy", 0, 1, 5},   // longest repetition first
      {"a.*", "xab\ncd", 0, 1, 2},    // '.' stops at a newline
      {"x*", "abc", 0, 0, 0},
      {"a?ab", "ab", 0, -1, 0},       // the option is not given back
      {"a?b", "ab", 0, 0, 2},
      {"a?b", "cb", 0, 1, 1},
      {"[^a-z]", "abcDef", 0, 3, 1},
      {"[-x]", "ab-x", 0, 2, 1},
      {"[-x]+", "ab-x", 0, 2, 2},
      {"\\t", "a\tb", 0, 1, 1},
      {"\\x41", "zzA", 0, 2, 1},
      {"a$", "ba\nc", 0, 1, 1},       // '$' also matches before a newline
      {"a", "abcabc", 1, 3, 1},
      {"b*$", "abb", 0, 1, 2},
      {"a+b+", "xaabbby", 0, 1, 5},
      {"a*a*b", "aaab", 0, 0, 4},
      {"[ab]*b[ab]*b", "abababa", 0, 0, 6},
      {"a\\0b", "ac", 0, 0, 1},       // a 0 from an escape ends the pattern
  };
  for (const Case& c : cases) {
    Found f = find(c.pattern, c.text, c.start);
    EXPECT_EQ(f.at, c.at) << c.pattern << " in " << c.text;
    EXPECT_EQ(f.length, c.length) << c.pattern << " in " << c.text;
  }
}

TEST(Regexp, EmptyTextAndStartPositions) {
  // An empty text is matched only by the anchors alone.
  for (const char* p : {"$", "^", "^$"}) {
    Found f = find(p, "");
    EXPECT_EQ(f.at, 0) << p;
    EXPECT_EQ(f.length, 0) << p;
    f = find(p, "abc", 3);
    EXPECT_EQ(f.at, 3) << p;
  }
  for (const char* p : {"x*", "a?", "[a]*", "^x*"}) EXPECT_EQ(find(p, "").at, -1) << p;
  // A match never starts at the end of a non-empty text.
  EXPECT_EQ(find("$", "abc").at, -1);
  EXPECT_EQ(find("$", "ab\n").at, 2);
  // A start outside the text finds nothing.
  Found f = find("a*", "abc", 4);
  EXPECT_EQ(f.at, -1);
  EXPECT_EQ(f.length, 0);
  EXPECT_EQ(find("a*", "abc", -1).at, -1);
  // The text ends at its first NUL.
  EXPECT_EQ(find("c", std::string("ab\0c", 4)).at, -1);
  EXPECT_EQ(find("c", std::string("ab\0c", 4), 3).at, 3);
}

TEST(Regexp, CopiesAndAssignmentsKeepCodeAndStatus) {
  ZtRegexp bad("a**");
  ZtRegexp copy(bad);
  EXPECT_EQ(copy.status(), 3);
  EXPECT_EQ(copy.index("aa", 2, nullptr), -1);

  ZtRegexp re("b+");
  ZtRegexp other("x");
  other = re;
  const ZtRegexp& same = other;
  other = same;  // self-assignment keeps the code
  int len = 0;
  EXPECT_EQ(other.index("abbc", 4, &len), 1);
  EXPECT_EQ(len, 2);
  other = "c";
  EXPECT_EQ(other.index("abbc", 4, &len), 3);
  EXPECT_EQ(re.index("abbc", 4, &len), 1) << "the source is not changed";
  other = "?";
  EXPECT_EQ(other.status(), 1);
}

// Compiled-code bytes that equal code values are read safely: a literal 0xDB taken as a class
// whose bitmap would run past the buffer, operators before anchors or other operators.
TEST(Regexp, OddCodeBytesAreReadSafely) {
  std::string tail(120, 'a');
  for (const char* suffix : {"\\xdb", "\\xaa", "\\xaa\\xaab", "\\xaa\\xde", "\\xbf\\xa4"}) {
    ZtRegexp re((tail + suffix).c_str());
    EXPECT_EQ(re.status(), 0) << suffix;
    std::string text(200, 'a');
    text += "b\n";
    int len = 0;
    re.index(text.data(), static_cast<unsigned>(text.size()), &len);
  }
  Found f = find("\\xaab", "xbbb");  // a literal 0xAA acts as '*'
  EXPECT_EQ(f.at, 0);
  EXPECT_EQ(f.length, 0);
}

TEST(Regexp, LongSubjectsNeitherRecurseNorBacktrackWithoutBound) {
  const std::string as(1000000, 'a');
  Found f = find("a*", as);
  EXPECT_EQ(f.at, 0);
  EXPECT_EQ(f.length, 1000000);
  f = find(".*a", as);
  EXPECT_EQ(f.length, 1000000);

  const auto before = std::chrono::steady_clock::now();
  EXPECT_EQ(find("a*b", as).at, -1);
  EXPECT_EQ(find("a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*b", as.substr(0, 20000)).at, -1);
  EXPECT_EQ(find("[ab]*a+.*a?a*a+$x", as.substr(0, 20000)).at, -1);
  const auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - before).count();
  EXPECT_LT(seconds, 10.0);
}

// ---- comparison with a matcher written straight from the definition ----

bool refOne(const Byte* e, const std::string& t, int p, int s) {
  const int n = static_cast<int>(t.size());
  switch (*e) {
    case ZtRegexp::lineStart: return p == s;
    case ZtRegexp::lineEnd: return p == n || t[p] == '\n';
    case ZtRegexp::anyChar: return p < n && t[p] != '\n';
    case ZtRegexp::charClass: {
      if (p >= n) return false;
      const unsigned c = static_cast<Byte>(t[p]) & 0x7F;
      return (e[1 + c / 8] >> (c % 8)) & 1;
    }
    default: return p < n && static_cast<Byte>(t[p]) == *e;
  }
}
int refWidth(const Byte* e) { return (*e == ZtRegexp::lineStart || *e == ZtRegexp::lineEnd) ? 0 : 1; }
const Byte* refNext(const Byte* e) { return e + (*e == ZtRegexp::charClass ? 17 : 1); }

bool refMatch(const Byte* c, const std::string& t, int p, int s, int* end) {
  const int n = static_cast<int>(t.size());
  if (*c == 0) {
    *end = p;
    return true;
  }
  if (*c == ZtRegexp::optionOp) {
    const Byte* x = c + 1;
    if (refOne(x, t, p, s)) p += refWidth(x);
    return refMatch(refNext(x), t, p, s, end);
  }
  if (*c == ZtRegexp::starOp || *c == ZtRegexp::plusOp) {
    const Byte* x = c + 1;
    if (*c == ZtRegexp::plusOp) {
      if (!refOne(x, t, p, s)) return false;
      ++p;
    }
    int q = p;
    while (q < n && refOne(x, t, q, s)) ++q;
    for (int r = q; r >= p; --r)
      if (refMatch(refNext(x), t, r, s, end)) return true;
    return false;
  }
  if (!refOne(c, t, p, s)) return false;
  return refMatch(refNext(c), t, p + refWidth(c), s, end);
}

int refIndex(const ZtRegexp& re, const std::string& t, int s, int* len) {
  *len = 0;
  const Byte* c = re.pattern();
  if (s == static_cast<int>(t.size())) {
    const std::string code(reinterpret_cast<const char*>(c));
    return (code == "\xa4" || code == "\xde" || code == "\xde\xa4") ? s : -1;
  }
  for (int p = s; p < static_cast<int>(t.size()); ++p) {
    int end = 0;
    if (refMatch(c, t, p, s, &end)) {
      *len = end - p;
      return p;
    }
  }
  return -1;
}

TEST(Regexp, AgreesWithTheDefinitionOnRandomCases) {
  const char* pieces[] = {"a", "b", ".", "[ab]", "[^a]", "^", "$", "*", "+", "?", "\\n"};
  std::mt19937 rng(12345);
  int compared = 0;
  for (int round = 0; round < 20000; ++round) {
    std::string pattern;
    const int np = 1 + static_cast<int>(rng() % 7);
    for (int i = 0; i < np; ++i) pattern += pieces[rng() % std::size(pieces)];
    std::string text;
    const int nt = static_cast<int>(rng() % 10);
    for (int i = 0; i < nt; ++i) text += "ab\n"[rng() % 3];
    ZtRegexp re(pattern.c_str());
    if (re.status() != 0) continue;
    for (int s = 0; s <= nt; ++s) {
      int len = 0;
      int refLen = 0;
      const int got = re.index(text.data(), static_cast<unsigned>(text.size()), &len, s);
      const int want = refIndex(re, text, s, &refLen);
      ASSERT_EQ(got, want) << pattern << " in '" << text << "' from " << s;
      ASSERT_EQ(len, refLen) << pattern << " in '" << text << "' from " << s;
      ++compared;
    }
  }
  EXPECT_GT(compared, 10000);
}

}  // namespace

// ---- the string's searches ----

namespace {

TEST(RegexpOnStrings, IndexWithAndWithoutLength) {
  const ZtCString s("abcabc");
  ZtRegexp re("b.");
  int len = -1;
  EXPECT_EQ(s.index(re), 1);
  EXPECT_EQ(s.index(re, 2), 4);
  EXPECT_EQ(s.index(re, &len, 0), 1);
  EXPECT_EQ(len, 2);
  EXPECT_EQ(s.index(ZtRegexp("z"), &len, 0), -1);
  EXPECT_EQ(len, 0);
  EXPECT_EQ(re.index(s, &len, 7), -1);
  EXPECT_EQ(ZtRegexp("^b").index(s, &len, 1), 1);

  // A pattern literal initialises an expression, while a literal 0 still slices.
  ZtRegexp digits = "[0-9]+";
  EXPECT_EQ(ZtCString("ab12").index(digits, &len), 2);
  EXPECT_EQ(len, 2);
  EXPECT_EQ(s(0, 3).length(), 3u);
}

TEST(RegexpOnStrings, ExtractionGivesTheMatchedSpan) {
  ZtCString s("xabcbcy");
  ZtCSubString m = s(ZtRegexp("a.*c"));
  EXPECT_EQ(m.start(), 1);
  EXPECT_EQ(m.length(), 5u);
  EXPECT_EQ(m.string(), &s);
  EXPECT_EQ(std::string(ZtCString(s(ZtRegexp("c"), 4))), "c");
  EXPECT_EQ(s(ZtRegexp("c"), 4).start(), 5);

  const ZtCString cs("key = value");
  const ZtCSubString v = cs(ZtRegexp("[a-z]+$"));
  EXPECT_EQ(std::string(ZtCString(v)), "value");
  EXPECT_EQ(cs(ZtRegexp("=\\s*"), 0).length(), 2u);

  // No match is the null substring; assigning to it changes nothing.
  ZtCSubString none = s(ZtRegexp("q+"));
  EXPECT_TRUE(none.isNull());
  EXPECT_EQ(none.start(), -1);
  EXPECT_EQ(none.length(), 0u);
  none = "zzz";
  EXPECT_EQ(std::string(s), "xabcbcy");
}

TEST(RegexpOnStrings, MatchedSpanCanBeReplaced) {
  ZtCString s("width:  42px");
  ZtCString shared = s;
  s(ZtRegexp("[0-9]+")) = "7";
  EXPECT_EQ(std::string(s), "width:  7px");
  EXPECT_EQ(std::string(shared), "width:  42px");
}

}  // namespace
