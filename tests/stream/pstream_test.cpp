/*
 * Checks the text stream pair from both ends: what the writer puts out, character for character,
 * and what the reader makes of good, damaged and oversized text. Most writer cases compare a
 * string stream's contents with literal text, while the round trips hand that text to a reader and
 * expect the values back. The writer carries a column count from item to item, so the expected
 * line breaks depend on what was written before. Where reports matter, an ErrorCapture is set up
 * ahead of the read, and code, severity, class id or text are compared afterwards.
 */
#include "zt/stream/pstream.h"

#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "support/error_capture.h"

namespace {

// Makes a new stream and writer for every call, so the column count starts at 0 and no wrapping
// carries over from an earlier case.
std::string writtenBy(const std::function<void(Ztpostream&)>& write) {
  std::ostringstream out;
  Ztpostream p(out);
  write(p);
  return out.str();
}

// A newline at the very end gives no extra empty element, so the result can't tell whether the
// last line was terminated.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> result;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) result.push_back(line);
  return result;
}

// Space is written as \x20 and braces as \[ and \], so none of them appears raw in the output. The
// table holds unsigned char to keep 0xE9 and 0xFF positive, and each row runs through both the
// char and the unsigned char overload, which must agree.
TEST(Ztpostream, CharacterItemsUseTheEscapeTable) {
  const struct {
    unsigned char c;
    const char* text;
  } cases[] = {
      {0x08, "\\b"}, {0x09, "\\t"}, {0x0A, "\\n"}, {0x0C, "\\f"}, {0x0D, "\\r"},
      {'"', "\\\""}, {'\\', "\\\\"}, {'{', "\\["},  {'}', "\\]"},  {'!', "!"},
      {'A', "A"},    {'~', "~"},     {' ', "\\x20"}, {0x00, "\\x00"}, {0x1F, "\\x1f"},
      {0x0B, "\\x0b"}, {0x7F, "\\x7f"}, {0xE9, "\\xe9"}, {0xFF, "\\xff"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(writtenBy([&](Ztpostream& p) { p << static_cast<char>(c.c); }), c.text) << int{c.c};
    EXPECT_EQ(writtenBy([&](Ztpostream& p) { p << c.c; }), c.text) << int{c.c};
  }
}

// White space bytes survive the trip only because they are written as escapes: >> skips raw white
// space before it takes a character.
TEST(Ztpistream, EveryByteReadsBackAsCharAndUnsignedChar) {
  std::ostringstream out;
  Ztpostream p(out);
  for (int b = 0; b < 256; ++b) p << static_cast<char>(b) << static_cast<unsigned char>(b);
  std::istringstream in(out.str());
  Ztpistream q(in);
  for (int b = 0; b < 256; ++b) {
    char c = 0;
    unsigned char u = 0;
    q >> c >> u;
    ASSERT_TRUE(q.good()) << b;
    EXPECT_EQ(static_cast<unsigned char>(c), b);
    EXPECT_EQ(u, b);
  }
}

// A number is followed by a newline, a string or character by nothing, hence "a\x20b" directly
// before 42. put() writes a character as an integer: 0xE9 gives 233 as unsigned char but 233 - 256
// = -23 as char, which relies on char being signed. A count of 0 writes nothing.
TEST(Ztpostream, StringsAndNumbersMakeTheDocumentedText) {
  EXPECT_EQ(writtenBy([](Ztpostream& p) { p << "a b" << 42; }), "\"a\\x20b\"42\n");
  EXPECT_EQ(writtenBy([](Ztpostream& p) { p << ""; }), "\"\"");
  EXPECT_EQ(writtenBy([](Ztpostream& p) { p << "{x}\n"; }), "\"\\[x\\]\\n\"");
  EXPECT_EQ(writtenBy([](Ztpostream& p) { p.put('\xE9').put(static_cast<unsigned char>(0xE9)); }),
            "-23\n233\n");
  EXPECT_EQ(writtenBy([](Ztpostream& p) { p << 4294967295UL << static_cast<short>(-1); }),
            "4294967295\n-1\n");
  const char bytes[] = {'\x01', '\xff'};
  EXPECT_EQ(writtenBy([&](Ztpostream& p) { p.put(bytes, 2).put(bytes, 0); }), "1\n-1\n");
  EXPECT_EQ(writtenBy([](Ztpostream& p) { p << 2.718281828 << 1.0 << 0.5f; }), "2.71828\n1\n0.5\n");
}

TEST(Ztpostream, NumbersBypassWrapping) {
  std::ostringstream out;
  Ztpostream p(out);
  p << 5 << -7;
  EXPECT_EQ(out.str(), "5\n-7\n");
  EXPECT_EQ(p.column, 0);
}

// The writer shares the given stream's buffer but not its format flags: hex set outside must not
// turn 255 into ff, and it must still be set afterwards.
TEST(Ztpostream, OwnFormatStateLeavesTheGivenStreamAlone) {
  std::ostringstream out;
  out << std::hex;
  Ztpostream p(out);
  p << 255;
  EXPECT_EQ(out.str(), "255\n");
  EXPECT_TRUE(out.flags() & std::ios::hex);
}

// The quote and 79 letters fill exactly 80 columns, which is still allowed; the 80th letter would
// be column 81 and starts a new line. The 21 letters left and the closing quote make column 22. On
// the way back the reader drops the raw newline, so 100 letters and the NUL fit the 101 bytes.
TEST(Ztpostream, HundredLetterStringWrapsAtEightyAndReadsBack) {
  const std::string letters(100, 'q');
  std::ostringstream out;
  Ztpostream p(out);
  p << letters.c_str();
  const auto l = lines(out.str());
  ASSERT_EQ(l.size(), 2u);
  EXPECT_EQ(l[0], '"' + std::string(79, 'q'));
  EXPECT_EQ(l[1], std::string(21, 'q') + "\"");
  EXPECT_EQ(p.column, 22);

  std::istringstream in(out.str());
  Ztpistream q(in);
  char buf[101];
  q.getString(buf, sizeof buf);
  EXPECT_TRUE(q.good());
  EXPECT_EQ(std::string(buf), letters);
}

TEST(Ztpostream, WrappingNeverSplitsAnEscape) {
  // The quote and 77 letters take 78 columns; the 4-character escape would end at 82.
  const std::string s = std::string(77, 'a') + "\x01";
  const auto l = lines(writtenBy([&](Ztpostream& p) { p << s.c_str(); }));
  ASSERT_EQ(l.size(), 2u);
  EXPECT_EQ(l[0], '"' + std::string(77, 'a'));
  EXPECT_EQ(l[1], "\\x01\"");
}

// The newline after a number does not reset the count, so the second string goes on from 42
// although it starts a fresh line. Its quote and 37 letters reach 80, and the line breaks there
// after only 38 visible characters.
TEST(Ztpostream, ColumnCountRunsOnAcrossNumbers) {
  const std::string forty(40, 'a');
  const std::string text = writtenBy([&](Ztpostream& p) { p << forty.c_str() << 5 << forty.c_str(); });
  // 42 columns, the number, then the second string breaks after 38 more units.
  EXPECT_EQ(text, std::string("\"") + forty + "\"5\n\"" + std::string(37, 'a') + "\n" + std::string(3, 'a') + "\"");
}

TEST(Ztpostream, PutwrapCountsWhatItIsTold) {
  std::ostringstream out;
  Ztpostream p(out);
  p.column = 79;
  p.putwrap("xyz", 2);  // 81 > 80: a newline first, then the whole text
  EXPECT_EQ(out.str(), "\nxyz");
  EXPECT_EQ(p.column, 2);
  // One column for c, four for \x20 and two for \[ take the count from 2 to 9.
  p.putwrap('c').putCChars(" {");
  EXPECT_EQ(out.str(), "\nxyzc\\x20\\[");
  EXPECT_EQ(p.column, 9);
  // A count that would wrap the 16-bit column round still breaks the line.
  p.column = 79;
  // 79 + 65500 is 65579, which cut to 16 bits would be 43 and seem to fit, so the comparison with
  // 80 has to be made in a wider type.
  p.putwrap("w", 65500);
  EXPECT_EQ(out.str(), "\nxyzc\\x20\\[\nw");
  EXPECT_EQ(p.column, 65500);
}

TEST(Ztpistream, IntegerItemsComeBackThroughGet) {
  std::istringstream in("-23\n233\n-23\n-23\n");
  Ztpistream q(in);
  EXPECT_EQ(q.get(), -23);
  EXPECT_EQ(q.get(), 233);
  char c = 0;
  unsigned char u = 0;
  q.get(c).get(u);
  EXPECT_EQ(static_cast<unsigned char>(c), 0xE9);
  EXPECT_EQ(u, 0xE9);
  // The newline after the last number stops the extraction before the end of input, so the state
  // is still good here.
  EXPECT_TRUE(q.good());
  // The same -1 can also be a value that was read; only the stream state tells the two apart.
  EXPECT_EQ(q.get(), -1);  // end of input
}

TEST(Ztpistream, RealsReadBackRoundedToSixDigits) {
  std::ostringstream out;
  Ztpostream p(out);
  p << 2.718281828;
  std::istringstream in(out.str());
  Ztpistream q(in);
  double d = 0;
  q >> d;
  // Exact equality holds because the text written is 2.71828, which parses to the same double as
  // the literal.
  EXPECT_EQ(d, 2.71828);
}

// Limits follow the stored width, not the C++ type: int and unsigned are read as 16 bits, long and
// unsigned long as 32. So 32768 fails for int even where int is wider. get() into a char or an int
// array goes through the same 16-bit read, which is why 40000 fails there too.
TEST(Ztpistream, DecimalTextOutsideTheWidthSetsTheFailBit) {
  const struct {
    const char* text;
    std::function<void(Ztpistream&)> read;
    bool fails;
  } cases[] = {
      {"32767", [](Ztpistream& q) { int v; q >> v; }, false},
      {"32768", [](Ztpistream& q) { int v; q >> v; }, true},
      {"-32769", [](Ztpistream& q) { int v; q >> v; }, true},
      {"-32769", [](Ztpistream& q) { short v; q >> v; }, true},
      {"65535", [](Ztpistream& q) { unsigned v; q >> v; }, false},
      {"65536", [](Ztpistream& q) { unsigned v; q >> v; }, true},
      {"65536", [](Ztpistream& q) { unsigned short v; q >> v; }, true},
      {"-2147483648", [](Ztpistream& q) { long v; q >> v; }, false},
      {"2147483648", [](Ztpistream& q) { long v; q >> v; }, true},
      {"4294967295", [](Ztpistream& q) { unsigned long v; q >> v; }, false},
      {"4294967296", [](Ztpistream& q) { unsigned long v; q >> v; }, true},
      {"40000", [](Ztpistream& q) { int v[2]; q.get(v, 1); }, true},
      {"40000", [](Ztpistream& q) { char c; q.get(c); }, true},
      {"x", [](Ztpistream& q) { long v; q >> v; }, true},
  };
  for (const auto& c : cases) {
    std::istringstream in(std::string(c.text) + "\n");
    Ztpistream q(in);
    c.read(q);
    EXPECT_EQ(q.fail(), c.fails) << c.text;
  }
  std::istringstream in("40000\n");
  Ztpistream q(in);
  EXPECT_EQ(q.get(), -1);
  EXPECT_TRUE(q.fail());
}

// getString with a buffer of N bytes: the buffer is followed by guard bytes that must survive.
TEST(Ztpistream, GetStringKeepsWithinItsBuffer) {
  // N includes the terminating NUL. "abc" fits in 4, while "abcd" loses its last character to the
  // NUL and is reported. Longer text is still reported just once. With N = 0 even an empty string
  // overflows, as there is no room for the NUL.
  const struct {
    const char* text;
    unsigned N;
    const char* stored;  // null: nothing may be stored
    const char* report;  // null: no report
  } cases[] = {
      {"\"\"", 1, "", nullptr},
      {"\"abc\"", 4, "abc", nullptr},
      {"\"abcd\"", 4, "abc", "[OVFLOW] Overflow error -> \"abc\" <- (4 max characters)"},
      {"\"abcdefghi\"", 4, "abc", "[OVFLOW] Overflow error -> \"abc\" <- (4 max characters)"},
      {"\"a\\\"\n\\x20\"", 4, "a\" ", nullptr},
      {"\"ab\"", 0, nullptr, "[OVFLOW] Overflow error -> \"\" <- (0 max characters)"},
      {"\"\"", 0, nullptr, "[OVFLOW] Overflow error -> \"\" <- (0 max characters)"},
  };
  for (const auto& c : cases) {
    zt::test::ErrorCapture errors;
    std::istringstream in(std::string(c.text) + "7\n");
    Ztpistream q(in);
    // Four '#' bytes past N show any write beyond the buffer; for N = 0 that includes the NUL.
    std::string buf(c.N + 4, '#');
    q.getString(buf.data(), c.N);
    if (c.stored != nullptr) {
      EXPECT_STREQ(buf.c_str(), c.stored) << c.text;
    }
    EXPECT_EQ(buf.substr(c.N), "####") << c.text;
    if (c.report == nullptr) {
      EXPECT_EQ(errors.count(), 0u) << c.text;
    } else {
      ASSERT_EQ(errors.count(), 1u) << c.text;
      EXPECT_EQ(errors.last().code, CORE_OVFLOW);
      EXPECT_EQ(errors.last().severity, sevWarning);
      EXPECT_EQ(errors.last().classID, 0xF007);
      EXPECT_EQ(errors.last().text, c.report);
    }
    // The whole string was consumed: the next item follows.
    int next = 0;
    q >> next;
    EXPECT_EQ(next, 7) << c.text;
    EXPECT_TRUE(q.good()) << c.text;
  }
}

TEST(Ztpistream, GetStringOnBadInputEndsTerminatedAndFailed) {
  // A failed \x ends the string at once, so the b after \xzz is never stored. A raw newline is
  // skipped between characters but not between \x and its digits, so the 5 on the next line
  // doesn't count.
  const struct {
    const char* text;
    unsigned N;
    const char* stored;
  } cases[] = {
      {"\"abc", 8, "abc"},               // no closing quote
      {"\"ab\\", 8, "ab"},               // backslash at the end of input
      {"\"a\\x", 8, "a"},                // \x at the end of input
      {"\"a\\xzzb\"", 8, "a"},           // \x and no hex digit
      {"\"a\\x\n5\"", 8, "a"},           // \x and a newline
      {"\"abcdefgh", 4, "abc"},          // cut, and no closing quote
  };
  for (const auto& c : cases) {
    zt::test::ErrorCapture errors;
    std::istringstream in(c.text);
    Ztpistream q(in);
    std::string buf(c.N + 4, '#');
    q.getString(buf.data(), c.N);
    EXPECT_STREQ(buf.c_str(), c.stored) << c.text;
    EXPECT_EQ(buf.substr(c.N), "####") << c.text;
    EXPECT_TRUE(q.fail()) << c.text;
  }
}

// One digit is enough: \x4g gives 4. The sign and space rows rule out a general number parser,
// which would accept -1 or a leading blank.
TEST(Ztpistream, HexEscapeTakesItsLeadingDigits) {
  const struct {
    const char* text;
    int value;  // -1: fails
  } cases[] = {
      {"\\x41", 0x41}, {"\\xFf", 0xFF}, {"\\x4g", 0x04}, {"\\x7\n", 0x07},
      {"\\xg1", -1},   {"\\x-1", -1},   {"\\x 5", -1},   {"\\x", -1},
  };
  for (const auto& c : cases) {
    std::istringstream in(c.text);
    Ztpistream q(in);
    char got = '#';
    q >> got;
    if (c.value < 0) {
      EXPECT_TRUE(q.fail()) << c.text;
      EXPECT_EQ(got, '#') << c.text;  // nothing stored
    } else {
      EXPECT_FALSE(q.fail()) << c.text;
      EXPECT_EQ(static_cast<unsigned char>(got), c.value) << c.text;
    }
  }
}

// Raw newlines are skipped, but the escape \n yields one. The final NUL means end of input only
// together with the fail bit, since \x00 returns the same character.
TEST(Ztpistream, GetCCharSkipsNewlinesAndDropsUnknownEscapes) {
  std::istringstream in("\n\n\\nA\\q\\\\");
  Ztpistream q(in);
  EXPECT_EQ(q.getCChar(), '\n');
  EXPECT_EQ(q.getCChar(), 'A');
  EXPECT_EQ(q.getCChar(), 'q');
  EXPECT_EQ(q.getCChar(), '\\');
  EXPECT_TRUE(q.good());
  EXPECT_EQ(q.getCChar(), '\0');
  EXPECT_TRUE(q.eof() && q.fail());
}

TEST(Ztpistream, CheckReadReportsEndOfInputThenBadStream) {
  zt::test::ErrorCapture errors;
  std::istringstream in("");
  Ztpistream q(in);
  // checkRead looks at the state bits and doesn't peek ahead, so empty input passes until a read
  // or setstate marks the end.
  EXPECT_EQ(q.checkRead(), 1);
  EXPECT_EQ(errors.count(), 0u);

  q.setstate(std::ios::eofbit);
  EXPECT_EQ(q.checkRead(), 0);
  auto all = errors.errors();
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0].code, CORE_EOF);
  EXPECT_EQ(all[0].text, "[EOF] EOF on input");
  EXPECT_EQ(all[1].code, CORE_STREAM);
  EXPECT_EQ(all[1].text, "[STREAM] Bad input stream");
  for (const auto& e : all) {
    EXPECT_EQ(e.severity, sevWarning);
    EXPECT_EQ(e.classID, 0xF007);
  }

  errors.clear();
  // clear() with an argument replaces the whole state, which drops the end-of-file bit and leaves
  // just the bad stream report.
  q.clear(std::ios::failbit);
  EXPECT_EQ(q.checkRead(), 0);
  ASSERT_EQ(errors.count(), 1u);
  EXPECT_EQ(errors.last().code, CORE_STREAM);
}

TEST(Ztpistream, GetStringWithoutOpeningQuoteReportsTheRestOfTheLine) {
  zt::test::ErrorCapture errors;
  std::istringstream in("   abc def\n");
  Ztpistream q(in);
  char buf[8] = "#######";
  q.getString(buf, sizeof buf);
  ASSERT_TRUE(errors.has(CORE_SYNSTREAM));
  const auto first = errors.errors().front();
  EXPECT_EQ(first.code, CORE_SYNSTREAM);
  EXPECT_EQ(first.severity, sevWarning);
  EXPECT_EQ(first.classID, 0xF007);
  EXPECT_EQ(first.text, "[SYNSTREAM] Syntax error in input stream: expected \", got abc def");
  EXPECT_STREQ(buf, "");
  EXPECT_TRUE(q.fail());  // the input ended without any string
}

TEST(Ztpistream, GetStringAtEndOfInputReportsAndTerminates) {
  zt::test::ErrorCapture errors;
  std::istringstream in("  \n");
  Ztpistream q(in);
  char buf[4] = "###";
  q.getString(buf, sizeof buf);
  EXPECT_STREQ(buf, "");
  EXPECT_TRUE(q.eof() && q.fail());
  auto all = errors.errors();
  // A missing-quote report may follow these two, so only the minimum count is fixed.
  ASSERT_GE(all.size(), 2u);
  EXPECT_EQ(all[0].code, CORE_EOF);
  EXPECT_EQ(all[1].code, CORE_STREAM);
}

TEST(Ztpistream, SyntaxErrConsumesAtMostThirtyCharacters) {
  zt::test::ErrorCapture errors;
  const std::string line = "0123456789abcdefghijABCDEFGHIJ+rest";
  std::istringstream in(line + "\nnext");
  Ztpistream q(in);
  // Ztpistream's own get() reads an integer, so single characters are taken through the base
  // class.
  std::istream& raw = q;
  const char got = static_cast<char>(raw.get());
  // The character passed in goes back first and counts among the 30; otherwise the report would
  // take '+' as well and the next read would give 'r'.
  q.syntaxErr("x", got);
  ASSERT_EQ(errors.count(), 1u);
  // The report's text is cut by the 80-byte message buffer; the stream shows the 30 taken.
  EXPECT_EQ(raw.get(), '+');
  std::string rest;
  std::getline(raw, rest);
  EXPECT_EQ(rest, "rest");
}

TEST(SkipWhite, SkipsWhateverTheFlagAndRestoresIt) {
  std::istringstream in(" \t\n x");
  in >> std::noskipws;
  skipWhite(in);
  // get() never skips white space itself, so reaching x proves that skipWhite did it despite
  // noskipws.
  EXPECT_EQ(in.get(), 'x');
  EXPECT_FALSE(in.flags() & std::ios::skipws);
}

}  // namespace
