// A second, independent reading of ZtRegexp: a compiler and a plain recursive backtracking
// matcher written straight from the rules of the syntax and of the search, compared with the
// library on fixed tricky cases and on seeded random patterns and subjects over a small
// alphabet of ordinary and special characters. The compiled bytes, the status and every
// search result (position and length) are compared, through ZtRegexp::index and through the
// string's search and extraction operators.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <utility>
#include <random>
#include <string>
#include <vector>

#include "support/hex.h"
#include "text/regexp_oracle.h"
#include "zt/text/c_string.h"
#include "zt/text/regexp.h"
#include "zt/text/substring.h"

namespace {

using Byte = unsigned char;

// ---- the reference model ----

struct ModelRe {
  std::array<Byte, 128> code{};
  std::size_t size = 0;  // bytes written, the terminating 0 included (0 when compilation failed)
  int status = 0;
};

// The pattern text is read as a C string: index i beyond the text reads as NUL.
struct PatternText {
  const std::string& p;
  Byte at(std::size_t i) const { return i < p.size() ? static_cast<Byte>(p[i]) : 0; }
};

bool isOctal(Byte c) { return c >= '0' && c <= '7'; }
int hexValue(Byte c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// One pattern character or backslash sequence at i: its byte value; i moves past it.
Byte escaped(const PatternText& t, std::size_t& i) {
  Byte c = t.at(i);
  if (c != '\\') {
    ++i;
    return c;
  }
  Byte n = t.at(i + 1);
  if (n == 0 || n == '\n') {  // a backslash at the end (a newline ends it too) is itself
    ++i;
    return '\\';
  }
  i += 2;
  switch (n | 0x20) {
    case 'b': return 0x08;
    case 'e': return 0x1B;
    case 'f': return 0x0C;
    case 'n': return 0x0A;
    case 'r': return 0x0D;
    case 's': return 0x20;
    case 't': return 0x09;
    case 'x': {
      unsigned v = 0;
      for (int k = 0; k < 3 && hexValue(t.at(i)) >= 0; ++k) v = v * 16 + static_cast<unsigned>(hexValue(t.at(i++)));
      return static_cast<Byte>(v);
    }
    default: break;
  }
  if (n == '^') {
    Byte after = t.at(i);
    if (after == 0 || after == '\n') return '^';  // nothing to make a control character of
    ++i;
    Byte up = (after >= 'a' && after <= 'z') ? static_cast<Byte>(after - 0x20) : after;
    return static_cast<Byte>(up - 0x40);
  }
  if (isOctal(n)) {
    unsigned v = n - '0';
    for (int k = 1; k < 3 && isOctal(t.at(i)); ++k) v = v * 8 + (t.at(i++) - '0');
    return static_cast<Byte>(v);
  }
  return n;
}

void addToClass(Byte* bitmap, unsigned c) {
  c &= 0x7F;
  bitmap[c / 8] = static_cast<Byte>(bitmap[c / 8] | (1u << (c % 8)));
}

ModelRe modelCompile(const std::string& pattern) {
  ModelRe m;
  PatternText t{pattern};
  Byte first = t.at(0);
  if (first == 0 || first == '\n' || first == '*' || first == '+' || first == '?') {
    m.status = 1;
    return m;
  }
  Byte* b = m.code.data();
  std::size_t w = 0, e = 0, i = 0;
  for (Byte c = t.at(i); c != 0 && c != '\n'; c = t.at(i)) {
    if (w >= 127) {
      m.status = 3;
      return m;
    }
    switch (c) {
      case '.':
        e = w;
        b[w++] = ZtRegexp::anyChar;
        ++i;
        break;
      case '^':
        e = w;
        b[w] = (w == 0) ? Byte(ZtRegexp::lineStart) : Byte('^');
        ++w;
        ++i;
        break;
      case '$': {
        e = w;
        Byte n = t.at(i + 1);
        b[w++] = (n == 0 || n == '\n') ? Byte(ZtRegexp::lineEnd) : Byte('$');
        ++i;
        break;
      }
      case '[': {
        if (w + 17 + 1 > 128) {
          m.status = 3;
          return m;
        }
        e = w;
        b[w++] = ZtRegexp::charClass;
        Byte* bitmap = b + w;
        w += 16;
        ++i;
        bool negate = false;
        if (t.at(i) == '^') {
          negate = true;
          ++i;
        }
        bool firstInClass = true;
        // The class ends at ']' or at the end of the pattern (its NUL or a newline).
        for (Byte k = t.at(i); k != ']' && k != 0 && k != '\n'; k = t.at(i), firstInClass = false) {
          if (k == '-') {
            Byte hi = t.at(i + 1);
            if (firstInClass || hi == ']' || hi == 0 || hi == '\n') {  // a literal '-'
              addToClass(bitmap, '-');
              ++i;
            } else {
              Byte lo = t.at(i - 1);
              if (lo > hi) std::swap(lo, hi);
              for (unsigned ch = lo + 1u; ch <= hi; ++ch) addToClass(bitmap, ch);
              i += 2;
            }
          } else {
            addToClass(bitmap, escaped(t, i));
          }
        }
        if (t.at(i) == ']') ++i;
        if (negate)
          for (int k = 0; k < 16; ++k) bitmap[k] = static_cast<Byte>(~bitmap[k]);
        break;
      }
      case '*':
      case '+':
      case '?': {
        Byte at = b[e];
        if (at == ZtRegexp::lineEnd || at == ZtRegexp::starOp || at == ZtRegexp::plusOp ||
            at == ZtRegexp::optionOp || at == ZtRegexp::lineStart) {
          m.status = 3;
          return m;
        }
        std::memmove(b + e + 1, b + e, w - e);
        b[e] = c == '*' ? ZtRegexp::starOp : c == '+' ? ZtRegexp::plusOp : ZtRegexp::optionOp;
        ++w;
        ++i;
        break;
      }
      default:
        e = w;
        b[w++] = escaped(t, i);
        break;
    }
  }
  b[w++] = 0;
  m.size = w;
  return m;
}

// The matcher: text[begin, end) is the searched text, `start` the search start.
struct ModelSearch {
  const ModelRe& re;
  const std::string& text;
  std::size_t start, end;

  static std::size_t elementSize(Byte op) { return op == ZtRegexp::charClass ? 17 : 1; }

  // Element at pc at position pos: whether it matches (each consuming element takes one).
  bool one(std::size_t pc, std::size_t pos) const {
    Byte op = re.code[pc];
    if (op == ZtRegexp::lineStart) return pos == start;
    if (op == ZtRegexp::lineEnd) return pos == end || text[pos] == '\n';
    if (pos >= end) return false;
    Byte c = static_cast<Byte>(text[pos]);
    if (op == ZtRegexp::anyChar) return c != '\n';
    if (op == ZtRegexp::charClass) return (re.code[pc + 1 + (c & 0x7F) / 8] >> (c % 8)) & 1;
    return c == op;
  }
  static bool isOperator(Byte op) {
    return op == ZtRegexp::starOp || op == ZtRegexp::plusOp || op == ZtRegexp::optionOp;
  }
  static bool consumes(Byte op) { return op != ZtRegexp::lineStart && op != ZtRegexp::lineEnd; }

  // The end position of a match of the code from pc at pos, or -1.
  long from(std::size_t pc, std::size_t pos) const {
    for (;;) {
      Byte op = re.code[pc];
      if (op == 0) return static_cast<long>(pos);
      if (isOperator(op)) {
        // Only a compiled escape can put an operator before the end, an anchor or another
        // operator: the first ends the code there, the others ignore the operator.
        Byte operand = re.code[pc + 1];
        if (operand == 0) return static_cast<long>(pos);
        if (isOperator(operand) || operand == ZtRegexp::lineStart || operand == ZtRegexp::lineEnd) {
          ++pc;
          continue;
        }
        std::size_t x = pc + 1, next = x + elementSize(re.code[x]);
        if (op == ZtRegexp::optionOp) {
          if (one(x, pos)) pos += consumes(re.code[x]);
          pc = next;
          continue;
        }
        if (op == ZtRegexp::plusOp) {
          if (!one(x, pos)) return -1;
          ++pos;
        }
        std::size_t base = pos;
        while (pos < end && one(x, pos)) ++pos;
        if (re.code[next] == 0) return static_cast<long>(pos);
        for (std::size_t q = pos + 1; q-- > base;) {
          long r = from(next, q);
          if (r >= 0) return r;
        }
        return -1;
      }
      if (!one(pc, pos)) return -1;
      pos += consumes(op);
      pc += elementSize(op);
    }
  }
};

struct Found {
  int at;
  int length;
  bool operator==(const Found&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Found& f) {
  return os << "(" << f.at << ", " << f.length << ")";
}

Found modelIndex(const ModelRe& re, const std::string& text, int start) {
  if (re.status != 0 || start < 0 || static_cast<std::size_t>(start) > text.size()) return {-1, 0};
  std::size_t s = static_cast<std::size_t>(start);
  std::size_t end = text.find('\0', s);
  if (end == std::string::npos) end = text.size();
  if (s == end) {
    const Byte* c = re.code.data();
    bool anchorsAlone = (c[0] == ZtRegexp::lineEnd && c[1] == 0) ||
                        (c[0] == ZtRegexp::lineStart && c[1] == 0) ||
                        (c[0] == ZtRegexp::lineStart && c[1] == ZtRegexp::lineEnd && c[2] == 0);
    return anchorsAlone ? Found{start, 0} : Found{-1, 0};
  }
  ModelSearch m{re, text, s, end};
  for (std::size_t p = s; p < end; ++p) {
    long r = m.from(0, p);
    if (r >= 0) return {static_cast<int>(p), static_cast<int>(r - static_cast<long>(p))};
  }
  return {-1, 0};
}

// ---- comparison ----

std::string show(const std::string& s) {
  std::string out;
  for (char ch : s) {
    Byte c = static_cast<Byte>(ch);
    if (c >= 0x20 && c < 0x7F && c != '\\') {
      out += ch;
    } else {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02x", c);
      out += buf;
    }
  }
  return out;
}

// Compiles `pattern` (fresh and by assignment to `reused`) and checks status and code; then
// searches every subject from every start in -1 .. length + 1, through every entry point.
void compare(const std::string& pattern, const std::vector<std::string>& subjects, ZtRegexp& reused) {
  SCOPED_TRACE("pattern \"" + show(pattern) + "\"");
  ModelRe m = modelCompile(pattern);
  ZtRegexp fresh(pattern.c_str());
  reused = pattern.c_str();
  ZtRegexp copy(fresh);
  ZtRegexp regenerated("c+");
  EXPECT_EQ(regenerated.genPattern(pattern.c_str()), m.status);
  ZtRegexp assigned("b*");
  assigned = fresh;
  const ZtRegexp& alias = assigned;
  assigned = alias;  // self-assignment keeps everything
  if (m.status == 0) {
    std::string want = zt::test::hex(m.code.data(), m.size);
    EXPECT_EQ(zt::test::hex(fresh.pattern(), m.size), want);
    EXPECT_EQ(zt::test::hex(reused.pattern(), m.size), want);
    EXPECT_EQ(zt::test::hex(regenerated.pattern(), m.size), want);
  }
  EXPECT_EQ(std::memcmp(copy.pattern(), fresh.pattern(), ZtRegexp::maxpat), 0);
  EXPECT_EQ(std::memcmp(assigned.pattern(), fresh.pattern(), ZtRegexp::maxpat), 0);
  EXPECT_EQ(assigned.status(), m.status);
  EXPECT_EQ(copy.status(), m.status);
  EXPECT_EQ(copy.status(), 0);  // read once, then cleared
  EXPECT_EQ(reused.status(), m.status);
  EXPECT_EQ(fresh.status(), m.status);  // the searches below run with the status cleared

  for (const std::string& text : subjects) {
    SCOPED_TRACE("text \"" + show(text) + "\"");
    ZtCString s(text);  // NULs included
    const ZtCString& cs = s;
    int n = static_cast<int>(text.size());
    for (int start = -1; start <= n + 1; ++start) {
      SCOPED_TRACE("start " + std::to_string(start));
      Found want = modelIndex(m, text, start);
      Found got{0, -1};
      got.at = fresh.index(s, &got.length, start);
      ASSERT_EQ(got, want);
      Found viaReused{0, -1};
      viaReused.at = reused.index(text.data(), static_cast<unsigned>(text.size()), &viaReused.length, start);
      EXPECT_EQ(viaReused, want);
      Found viaString{0, -1};
      viaString.at = s.index(copy, &viaString.length, start);
      EXPECT_EQ(viaString, want);
      EXPECT_EQ(cs.index(fresh, start), want.at);
      ZtCSubString span = s(fresh, start);
      EXPECT_EQ((Found{span.start(), static_cast<int>(span.length())}), want);
      const ZtCSubString cspan = cs(fresh, start);
      EXPECT_EQ((Found{cspan.start(), static_cast<int>(cspan.length())}), want);
    }
    Found whole = modelIndex(m, text, 0);
    ZtCSubString span = s(fresh);
    EXPECT_EQ((Found{span.start(), static_cast<int>(span.length())}), whole);
    const ZtCSubString cspan = cs(fresh);
    EXPECT_EQ((Found{cspan.start(), static_cast<int>(cspan.length())}), whole);
  }
}

const std::vector<std::string> kTrickySubjects = {
    "",         "a",      "abc",     "abcabc",  "xabcbcy", "ac",   "abbbc",  "aab",
    "a\nb",     "ab\n",   "\n",      "a^b",     "a$b",     "-x",   "a.b*c",  "aaa",
    "ba\nc",    "\tA",    "a\\b",    std::string("ab\0ab", 5), "cba", "ABC",  "abab",
};

TEST(RegexpModel, FixedTrickyPatterns) {
  const char* patterns[] = {
      "a*", "[a-c]x", "*a", "+", "?x", "", "a**", "a*?", "^*", "a^b", "b.", "c$", "^b",
      "ab*c", "ab+c", "a.*c", "x*", "a?ab", "[^a-z]", "[-x]", "\\t", "\\x41", "$", "^", "^$",
      "a$", "$a", "$*", "^a*", "a*$", ".*", ".+", ".?", "a+a+", "a*a*b", "[]", "[^]", "[]a]",
      "[a-]", "[a-", "[a", "[", "[^", "[z-w]", "[a-c-e]", "[--/]", "[\\]]", "[\\t-z]",
      "[\\x41-C]", "a\\", "a\\^", "\\^a", "\\^[", "\\101", "\\0", "a\\0b", "\\xg", "\\x4142",
      "\\.", "\\*", "\\\\", "\\$", "\\S\\T\\N", "\\e\\f\\r\\b", "ab\ncd", "\n", "a\\\n",
      "a?", "a?b?c?", "[abc]+c", "a.?c", "b*$", "^.*$", "\\xaab", "\\xae", "\\xa4", "\\xde",
      "\\xbf", "\\xab", "a\\xaa*", "\\^", "[\\", "[a\\", "[^-]", "[^a-]", "\\777", "\\x1ff",
  };
  ZtRegexp reused("a");
  for (const char* p : patterns) compare(p, kTrickySubjects, reused);
}

// Patterns right at the 128-byte limit: literals, a class after them, operators that push the
// code one byte further.
TEST(RegexpModel, PatternsAtTheCodeLimit) {
  std::vector<std::string> patterns;
  for (std::size_t n : {109u, 110u, 111u, 125u, 126u, 127u, 128u}) {
    patterns.push_back(std::string(n, 'a'));
    patterns.push_back(std::string(n, 'a') + "*");
    patterns.push_back(std::string(n, 'a') + "[ab]");
    patterns.push_back(std::string(n, 'a') + "[ab]*");
    patterns.push_back(std::string(n, 'a') + "$");
    patterns.push_back(std::string(n, 'a') + "\\x41");
  }
  std::vector<std::string> subjects = {std::string(130, 'a'), std::string(126, 'a') + "b"};
  ZtRegexp reused("a");
  for (const std::string& p : patterns) compare(p, subjects, reused);
}

// Random pieces: ordinary and special characters, escapes and class texts (possibly open).
std::string randomPattern(std::mt19937& rng) {
  static const char* const pieces[] = {
      "a",    "b",    "c",     "a",    "b",   ".",    "^",    "$",    "*",     "+",    "?",
      "-",    "\\",   "\\t",   "\\n",  "\\.", "\\*",  "\\$",  "\\^a", "\\x61", "\\x6", "\\142",
      "\\s",  "]",    "\n",    "a*",   ".*",  "a+",   "b?",   "[",    "\\^",   "\\0",  "\\xaa",
      "\\xbf", "\xe1", "[ab]*",
  };
  static const char* const classParts[] = {"a", "b", "c", "-", "^", ".", "\\]", "\\t", "\\-", "]", "$", "\\", "\n", "\xe1"};
  auto pick = [&](std::size_t n) { return static_cast<std::size_t>(rng() % n); };
  std::string p;
  std::size_t count = 1 + pick(8);
  for (std::size_t k = 0; k < count; ++k) {
    if (pick(5) == 0) {
      p += '[';
      if (pick(3) == 0) p += '^';
      for (std::size_t j = pick(4); j > 0; --j) p += classParts[pick(std::size(classParts))];
      if (pick(5) != 0) p += ']';
    } else {
      p += pieces[pick(std::size(pieces))];
    }
  }
  return p;
}

std::string randomSubject(std::mt19937& rng) {
  static const char alphabet[] = {'a', 'b', 'c', 'a', 'b', '-', '^', '$', '.', '\n', '\t', '*', ']', '\\', 'A', '\xe1'};
  std::string s;
  for (std::size_t n = rng() % 13; n > 0; --n) s += alphabet[rng() % sizeof alphabet];
  if (rng() % 16 == 0) s.insert(rng() % (s.size() + 1), 1, '\0');
  return s;
}

class RegexpModelRandom : public ::testing::TestWithParam<unsigned> {};

TEST_P(RegexpModelRandom, AgreesWithTheModel) {
  std::mt19937 rng(GetParam());
  ZtRegexp reused("a");
  for (int round = 0; round < 400; ++round) {
    std::string pattern = randomPattern(rng);
    std::vector<std::string> subjects;
    for (int k = 0; k < 6; ++k) subjects.push_back(randomSubject(rng));
    compare(pattern, subjects, reused);
    if (HasFatalFailure()) return;
  }
}

INSTANTIATE_TEST_SUITE_P(Seeds, RegexpModelRandom, ::testing::Values(1u, 2u, 3u, 4u, 5u, 6u, 7u, 8u));

// Long texts, where the searches skip ahead to candidates, find the text's end as they read
// and keep their failure memory over a moving span: every match walked through each text
// (the usual loop over one buffer) and searches from random starts agree with the matcher as
// it was before, which scanned the whole rest of the text first.
TEST(RegexpModel, LongTextsAgreeWithTheFormerMatcher) {
  std::mt19937 rng(99);
  const std::vector<std::string> fixed = {"parsing", "a*a*a*a*b", "q.*x.*z", "[ab]+c", "$", "a$", "^a", "b?c",
                                          "[^a]*a", ".*", "\\xde", "ab*c", "c\\n", "[^\\n]*\\n"};
  static const char alphabet[] = "abcqxz\n.$-\xe1";
  for (int round = 0; round < 120; ++round) {
    const std::string pattern = round < static_cast<int>(fixed.size()) ? fixed[round] : randomPattern(rng);
    SCOPED_TRACE("pattern \"" + show(pattern) + "\"");
    const ZtRegexp re(pattern.c_str());
    std::string text;
    const std::size_t n = 2000 + rng() % 30000;
    for (std::size_t k = 0; k < n; ++k) text += alphabet[rng() % (sizeof alphabet - 1)];
    if (round % 3 == 0) text.replace(rng() % text.size(), 7, "parsing");
    if (round % 4 == 1) text[text.size() / 2 + rng() % (text.size() / 2)] = '\0';  // the text ends there
    const ZtCString s(text);
    auto both = [&](int start) {
      int len = -1, oldLen = -1;
      const int at = re.index(s, &len, start);
      const int was = zt::test::regexp_oracle::search(re.pattern(), text.data(), static_cast<unsigned>(text.size()),
                                                      start, &oldLen);
      EXPECT_EQ(at, was) << "from " << start;
      EXPECT_EQ(len, oldLen) << "from " << start;
      return std::pair<int, int>(at, len);
    };
    int walked = 0;
    for (int start = 0; start <= static_cast<int>(text.size()) && walked < 400; ++walked) {
      const auto [at, len] = both(start);
      if (at < 0 || HasFailure()) break;
      start = at + (len > 0 ? len : 1);
    }
    for (int k = 0; k < 20 && !HasFailure(); ++k) both(static_cast<int>(rng() % (text.size() + 2)));
    if (HasFailure()) return;
  }
}

}  // namespace
