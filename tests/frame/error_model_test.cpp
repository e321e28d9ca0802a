// The error channel checked against a plain table of its own: every message of both packages
// with its default severity and format, raised with representative arguments through the
// capturing handler and through the default handler, and the 80-byte buffer rule.
#include "zt/frame/error.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "support/error_capture.h"

namespace {

using Raise = void (*)(ZtErrObject);
using US = unsigned short;

// One expected message. The rows are written out by hand, so a change to a registered text or
// severity has to be repeated here before the tests agree again.
struct Row {
  std::uint16_t code;
  // 0 is a warning that returns; 2 is fatal and doubles as the exit status of the default handler.
  unsigned severity;  // the package's default severity
  const char* format;
  // A plain function pointer, so the lambdas in the table capture nothing. Each one fixes the
  // argument types its format needs, because variadic arguments are not converted to match the
  // conversions: %ld gets a long, %u an unsigned.
  Raise raise;           // ZtThrow with the row's representative arguments
  const char* expected;  // the formatted text
};

// clang-format off
const Row rows[] = {
  {0x1000, 2, "[EOF] EOF on input", [](ZtErrObject e) { ZtThrow(e); }, "[EOF] EOF on input"},
  {0x1001, 2, "[GENERIC] Generic error number %d; %s", [](ZtErrObject e) { ZtThrow(e, -42, "disk full"); },
   "[GENERIC] Generic error number -42; disk full"},
  {0x1002, 2, "[INVADDR] Invalid address: %lx", [](ZtErrObject e) { ZtThrow(e, 0x12ab34cdL); },
   "[INVADDR] Invalid address: 12ab34cd"},
  {0x1003, 2, "[LOCK] Unable to lock memory", [](ZtErrObject e) { ZtThrow(e); }, "[LOCK] Unable to lock memory"},
  {0x1004, 2, "[NOINIT] Memory allocated without being initialized", [](ZtErrObject e) { ZtThrow(e); },
   "[NOINIT] Memory allocated without being initialized"},
  {0x1005, 2, "[NOMEM] No memory", [](ZtErrObject e) { ZtThrow(e); }, "[NOMEM] No memory"},
  {0x1006, 2, "[OPERR] Could not open file %s", [](ZtErrObject e) { ZtThrow(e, "data.bin"); },
   "[OPERR] Could not open file data.bin"},
  {0x1007, 2, "[OUTALLOC] Memory released with allocations still outstanding", [](ZtErrObject e) { ZtThrow(e); },
   "[OUTALLOC] Memory released with allocations still outstanding"},
  {0x1008, 2, "[OVFLOW] Overflow error -> \"%.*s\" <- (%u max characters)",
   [](ZtErrObject e) { ZtThrow(e, 5, "abcdefgh", 80u); }, "[OVFLOW] Overflow error -> \"abcde\" <- (80 max characters)"},
  {0x1009, 2, "[STREAM] Bad input stream", [](ZtErrObject e) { ZtThrow(e); }, "[STREAM] Bad input stream"},
  {0x100A, 2, "[SYNSTREAM] Syntax error in input stream: expected %s, got %s",
   [](ZtErrObject e) { ZtThrow(e, "'{'", "'x'"); }, "[SYNSTREAM] Syntax error in input stream: expected '{', got 'x'"},

  {0x2000, 2, "[BADRE] Attempt to use invalid regular expression", [](ZtErrObject e) { ZtThrow(e); },
   "[BADRE] Attempt to use invalid regular expression"},
  {0x2001, 0, "[CRABS] ZtFactory: attempting to create abstract class with ID %hu",
   [](ZtErrObject e) { ZtThrow(e, US(0x801D)); }, "[CRABS] ZtFactory: attempting to create abstract class with ID 32797"},
  {0x2002, 2, "[EOF] EOF on input", [](ZtErrObject e) { ZtThrow(e); }, "[EOF] EOF on input"},
  {0x2003, 2, "[FLIST] Free list size error: expected %ld, got %ld", [](ZtErrObject e) { ZtThrow(e, 1024L, -3L); },
   "[FLIST] Free list size error: expected 1024, got -3"},
  {0x2004, 2, "[GENERIC] Generic error number %d; %s", [](ZtErrObject e) { ZtThrow(e, 0, ""); },
   "[GENERIC] Generic error number 0; "},
  {0x2005, 2, "[ID] Unexpected class ID %hu; should be %hu", [](ZtErrObject e) { ZtThrow(e, US(0x800A), US(0x800B)); },
   "[ID] Unexpected class ID 32778; should be 32779"},
  {0x2006, 2, "[INDEX] Index (%d) out of range [0->%d]", [](ZtErrObject e) { ZtThrow(e, -1, 9); },
   "[INDEX] Index (-1) out of range [0->9]"},
  {0x2007, 2, "[MAGIC] Bad magic number: %ld (should be %ld)", [](ZtErrObject e) { ZtThrow(e, 12345L, 0x8888L); },
   "[MAGIC] Bad magic number: 12345 (should be 34952)"},
  {0x2008, 0, "[NOBIN] No binary store; ascii used instead", [](ZtErrObject e) { ZtThrow(e); },
   "[NOBIN] No binary store; ascii used instead"},
  {0x2009, 2, "[NOCREATE] ZtFactory: no create function for class with ID %hu (0x%hx)",
   [](ZtErrObject e) { ZtThrow(e, US(0xABCD), US(0xABCD)); },
   "[NOCREATE] ZtFactory: no create function for class with ID 43981 (0xabcd)"},
  {0x200A, 2, "[NOMEM] Out of memory", [](ZtErrObject e) { ZtThrow(e); }, "[NOMEM] Out of memory"},
  {0x200B, 2, "[NOTALLOW] Function not allowed for derived class", [](ZtErrObject e) { ZtThrow(e); },
   "[NOTALLOW] Function not allowed for derived class"},
  {0x200C, 2, "[NULSS] Possible improper use of null substring", [](ZtErrObject e) { ZtThrow(e); },
   "[NULSS] Possible improper use of null substring"},
  {0x200D, 2, "[OPERR] Could not open file %s", [](ZtErrObject e) { ZtThrow(e, "/tmp/a b"); },
   "[OPERR] Could not open file /tmp/a b"},
  {0x200E, 2, "[OVFLOW] Overflow error -> \"%.*s\" <- (%u max characters)",
   [](ZtErrObject e) { ZtThrow(e, 0, "zzz", 65535u); }, "[OVFLOW] Overflow error -> \"\" <- (65535 max characters)"},
  {0x200F, 2, "[READERR] Read error", [](ZtErrObject e) { ZtThrow(e); }, "[READERR] Read error"},
  {0x2010, 2, "[SEEKERR] Seek error", [](ZtErrObject e) { ZtThrow(e); }, "[SEEKERR] Seek error"},
  {0x2011, 2, "[STREAM] Bad input stream", [](ZtErrObject e) { ZtThrow(e); }, "[STREAM] Bad input stream"},
  {0x2012, 2, "[SUBSTRING] Illegal substring (%d, %u) from %u element ZtCString",
   [](ZtErrObject e) { ZtThrow(e, 3, 10u, 5u); }, "[SUBSTRING] Illegal substring (3, 10) from 5 element ZtCString"},
  {0x2013, 2, "[SYNSTREAM] Syntax error in input stream: expected %s, got %s",
   [](ZtErrObject e) { ZtThrow(e, "'}'", "EOF"); }, "[SYNSTREAM] Syntax error in input stream: expected '}', got EOF"},
  {0x2014, 2, "[NEVECL] Unequal vector lengths: %u versus %u", [](ZtErrObject e) { ZtThrow(e, 8u, 16u); },
   "[NEVECL] Unequal vector lengths: 8 versus 16"},
  {0x2015, 2, "[WRITEERR] Write error", [](ZtErrObject e) { ZtThrow(e); }, "[WRITEERR] Write error"},
  {0x2016, 0, "[ALLOCOUT] %s destructor called with allocation outstanding",
   [](ZtErrObject e) { ZtThrow(e, "ZtDiskPageHeap"); },
   "[ALLOCOUT] ZtDiskPageHeap destructor called with allocation outstanding"},
  {0x2017, 2, "[INVCHARST] Invalid use of nil char* in %s", [](ZtErrObject e) { ZtThrow(e, "append"); },
   "[INVCHARST] Invalid use of nil char* in append"},
  {0x2018, 0, "[ITERUNDEF] Iterator used when in undefined position", [](ZtErrObject e) { ZtThrow(e); },
   "[ITERUNDEF] Iterator used when in undefined position"},
  {0x2019, 0, "[LOCK] Locked object deleted", [](ZtErrObject e) { ZtThrow(e); }, "[LOCK] Locked object deleted"},
  {0x201A, 2, "[LONGINDEX] Long index (%ld) out of range [0->%ld]", [](ZtErrObject e) { ZtThrow(e, 70000L, 65535L); },
   "[LONGINDEX] Long index (70000) out of range [0->65535]"},
  {0x201B, 0, "[UNLOCK] Improper use of locked object", [](ZtErrObject e) { ZtThrow(e); },
   "[UNLOCK] Improper use of locked object"},
};
// clang-format on

std::string hexName(std::uint16_t code) {
  // Four hex digits and the terminator take 5 of the 8 bytes, since a 16-bit code cannot exceed
  // ffff. 0x100A becomes "100a".
  char buf[8];
  std::snprintf(buf, sizeof buf, "%04x", code);
  return buf;
}

TEST(ErrorModel, BothPackagesHoldExactlyTheirRows) {
  unsigned corePackage = 0, mainPackage = 0;
  for (const Row& r : rows) {
    SCOPED_TRACE(hexName(r.code));
    // Looking a code up needs no handler, so this test reads the registered rows directly and
    // raises nothing.
    const ZtErrEntry* e = ZtErrManager::getErr(r.code);
    // An assertion rather than an expectation, because the next lines read through the pointer.
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->severity, r.severity);
    EXPECT_STREQ(e->text, r.format);
    // The top four bits of a code are its package number and the low twelve its row: 0x100A >> 12
    // is 1, row 10. Whatever is not package 1 counts as main here, so the table must hold codes of
    // these two packages only.
    ++((r.code >> 12) == 1 ? corePackage : mainPackage);
  }
  // Rows 0x1000 to 0x100A make 11 and rows 0x2000 to 0x201B make 28. The counts guard against a
  // row dropped from the table, which the loop alone would not notice.
  ASSERT_EQ(corePackage, 11u);
  ASSERT_EQ(mainPackage, 28u);
  // For each package, the first index after its last row and the largest index twelve bits can
  // hold.
  for (std::uint16_t past : {0x100B, 0x1FFF, 0x201C, 0x2FFF}) EXPECT_EQ(ZtErrManager::getErr(past), nullptr);
}

// The capturing handler gets the error object as raised (severity unresolved, class id kept)
// and the text the default handler would show.
TEST(ErrorModel, CapturedReportsCarryTheObjectAsRaisedAndTheFormattedText) {
  zt::test::ErrorCapture errors;
  for (const Row& r : rows) {
    SCOPED_TRACE(hexName(r.code));
    // Clearing per row keeps the expected count at 2 and the indexes 0 and 1 valid for the current
    // row.
    errors.clear();
    r.raise(ZtErrObject(r.code, sevDefault, US(0x8028)));
    // A fatal severity does not end the program here, because the capturing handler records the
    // report and returns.
    r.raise(ZtErrObject(r.code, sevFatal, "caller's text"));
    auto got = errors.errors();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].code, r.code);
    EXPECT_EQ(got[0].severity, sevDefault);
    EXPECT_EQ(got[0].classID, 0x8028);
    EXPECT_EQ(got[0].text, r.expected);
    EXPECT_EQ(got[1].severity, sevFatal);
    // This object was built with a text instead of a class id, so its class id reads 0.
    EXPECT_EQ(got[1].classID, 0);
    EXPECT_EQ(got[1].text, r.expected);  // the caller's text travels but is not shown
  }
}

// Codes whose package is not registered or whose index is past the package's rows.
TEST(ErrorModel, UnregisteredCodesAreNamedByNumber) {
  // Package 3 has to be unregistered while this runs; a test that inserts a package under that
  // number must take it out again.
  zt::test::ErrorCapture errors;
  const struct {
    std::uint16_t code;
    const char* text;
  } cases[] = {{0x0001, "Error number 0x1"},     {0x0FFF, "Error number 0xfff"},
               {0x100B, "Error number 0x100b"},  {0x201C, "Error number 0x201c"},
               {0x2FFF, "Error number 0x2fff"},  {0x3000, "Error number 0x3000"},
               {0xF00D, "Error number 0xf00d"}};
  for (const auto& c : cases) {
    errors.clear();
    // Arguments are passed although the fallback text has no conversion for them. The number is
    // printed in hex without padding, so code 0x0001 reads 0x1.
    ZtThrow(ZtErrObject(c.code, sevWarning), 1, "unused");
    ASSERT_EQ(errors.count(), 1u);
    EXPECT_EQ(errors.last().code, c.code);
    EXPECT_EQ(errors.last().severity, sevWarning);
    EXPECT_EQ(errors.last().text, c.text);
  }
}

// A client package under its own number is looked up like the library's, up to its count.
TEST(ErrorModel, AClientPackageIsFormattedUpToItsRowCount) {
  static const ZtErrEntry clientRows[] = {{0, "[MINE] %d of %s"}, {2, "[OTHER] fatal %u"}, {0, "[HIDDEN] past count"}};
  // The count of 2 is smaller than the array's 3 rows, which puts code 0x3002 past the end of the
  // package although a row exists there.
  ZtPackage mine{3, clientRows, 2, nullptr};
  // The manager keeps this very pointer, as the removal below shows, so the local package must be
  // removed before it goes out of scope.
  ZtErrManager::insert(&mine);
  {
    // The inner block bounds the capture: the default handler has to be current again for the
    // stderr check after it.
    zt::test::ErrorCapture errors;
    ZtThrow(ZtErrObject(0x3000, sevDefault), 4, "five");
    // Raised as a warning over a row of severity 2; the captured text depends on the row's format,
    // not on either severity.
    ZtThrow(ZtErrObject(0x3001, sevWarning), 9u);
    ZtThrow(ZtErrObject(0x3002, sevWarning));
    auto got = errors.errors();
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0].text, "[MINE] 4 of five");
    EXPECT_EQ(got[1].text, "[OTHER] fatal 9");
    EXPECT_EQ(got[2].text, "Error number 0x3002");
  }
  // The default handler resolves sevDefault through the client's row as well.
  testing::internal::CaptureStderr();
  // Row 0 has severity 0, so sevDefault turns into a warning and the call returns. A fatal result
  // would end the test program here.
  ZtThrow(ZtErrObject(0x3000, sevDefault), 1, "x");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Warning: [MINE] 1 of x\n");
  // Getting the same address back confirms that the package was linked, not copied, and frees
  // number 3 for the tests that expect it to be unknown.
  EXPECT_EQ(ZtErrManager::remove(3), &mine);
}

// A message longer than the 80-byte buffer keeps its first 79 characters, whatever the
// conversions that make it long, and nothing past the buffer is written.
TEST(ErrorModel, LongMessagesKeepTheirFirstSeventyNineCharacters) {
  zt::test::ErrorCapture errors;
  // substr takes what is there when the text is shorter than 79, so one model covers both whole
  // and cut messages.
  auto model = [](const std::string& full) { return full.substr(0, 79); };
  // The range moves the cut across the different parts of each message. The OPERR text has 28
  // characters before the name, so n = 51 fills the 79 exactly and n = 52 loses its last letter;
  // the OVFLOW text has 60 around the name, so there the limit is n = 19.
  for (unsigned n = 0; n <= 120; ++n) {
    // The letter changes with the length, so text left over from the previous round would show up
    // as a mismatch; n = 27 gives a run of 'b'.
    std::string name(n, static_cast<char>('a' + n % 26));
    errors.clear();
    ZtThrow(ZtErrObject(CORE_OPERR, sevDefault), name.c_str());
    // The precision of %.*s is read as an int, hence the cast. It equals the length of the name,
    // so the name is printed whole and any loss comes from the buffer.
    ZtThrow(ZtErrObject(MAIN_OVFLOW, sevDefault), static_cast<int>(n), name.c_str(), 4000000000u);
    ZtThrow(ZtErrObject(MAIN_SYNSTREAM, sevDefault), name.c_str(), "'}'");
    // The smallest int is written as a subtraction because 2147483648 does not fit an int before
    // the minus sign is applied. With it, 44 characters stand before the name.
    ZtThrow(ZtErrObject(MAIN_GENERIC, sevDefault), -2147483647 - 1, name.c_str());
    auto got = errors.errors();
    ASSERT_EQ(got.size(), 4u);
    EXPECT_EQ(got[0].text, model("[OPERR] Could not open file " + name)) << n;
    EXPECT_EQ(got[1].text, model("[OVFLOW] Overflow error -> \"" + name + "\" <- (4000000000 max characters)")) << n;
    EXPECT_EQ(got[2].text, model("[SYNSTREAM] Syntax error in input stream: expected " + name + ", got '}'")) << n;
    EXPECT_EQ(got[3].text, model("[GENERIC] Generic error number -2147483648; " + name)) << n;
  }
}

// The default handler: "Warning: <text>" and return for severity 0, whether raised so or
// resolved from the row; the same text, cut at 79 characters, when it is long.
TEST(ErrorModel, DefaultHandlerWarningsReturnWithTheirText) {
  // Grows in step with the calls and is compared once at the end, so the order of the warnings is
  // checked too: 39 rows, 6 of them raised a second time, and the long one make 46 lines.
  std::string expected;
  testing::internal::CaptureStderr();
  for (const Row& r : rows) {
    // Raised as a warning, a row whose own severity is fatal also returns, so the loop can visit
    // the whole table.
    r.raise(ZtErrObject(r.code, sevWarning));
    expected += std::string("Warning: ") + r.expected + "\n";
    // Rows of severity 2 are left out here because sevDefault would resolve to fatal and end the
    // test program.
    if (r.severity == 0) {
      r.raise(ZtErrObject(r.code, sevDefault));
      expected += std::string("Warning: ") + r.expected + "\n";
    }
  }
  std::string longName(100, 'q');
  ZtThrow(ZtErrObject(MAIN_OPERR, sevWarning), longName.c_str());
  // The limit applies to the message alone: the prefix and the newline come on top of its 79
  // characters, of which 51 are the letter q.
  expected += "Warning: " + ("[OPERR] Could not open file " + longName).substr(0, 79) + "\n";
  EXPECT_EQ(testing::internal::GetCapturedStderr(), expected);
}

using ErrorModelDeathTest = testing::Test;

// Every row whose default severity is fatal ends the program with status 2 under sevDefault.
TEST(ErrorModelDeathTest, FatalRowsEndTheProgramWithTheirText) {
  // In this style each death test starts the test program afresh and runs this test up to the
  // statement in question, which avoids forking a process that has threads. It also makes the loop
  // below slow, with 33 fatal rows.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (const Row& r : rows) {
    if (r.severity != 2) continue;
    SCOPED_TRACE(hexName(r.code));
    // The matcher compares the child's whole stderr for equality. A plain string would be taken as
    // a regular expression, and the brackets, parentheses and stars in these texts would change
    // its meaning.
    EXPECT_EXIT(r.raise(ZtErrObject(r.code, sevDefault)), testing::ExitedWithCode(2),
                testing::Matcher<const std::string&>(std::string("Fatal Error: ") + r.expected + "\n"));
  }
}

// The severity carried by the error wins over the one in the row, and its number becomes the exit
// status. A code without a row ends the program whatever severity it was raised with.
TEST(ErrorModelDeathTest, RaisedSeverityOverridesAWarningRow) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(ZtThrow(ZtErrObject(MAIN_NOBIN, sevFatal)), testing::ExitedWithCode(2),
              testing::Matcher<const std::string&>("Fatal Error: [NOBIN] No binary store; ascii used instead\n"));
  // Severity 3 leaves with status 3, which shows that the status is the severity itself and not a
  // fixed 2.
  EXPECT_EXIT(ZtThrow(ZtErrObject(MAIN_LOCK, static_cast<ZtSeverity>(3))), testing::ExitedWithCode(3),
              testing::Matcher<const std::string&>("Fatal Error: [LOCK] Locked object deleted\n"));
  // There is no row to describe this code, so even a warning is treated as fatal and leaves with
  // status 2.
  EXPECT_EXIT(ZtThrow(ZtErrObject(0x0001, sevWarning)), testing::ExitedWithCode(2),
              testing::Matcher<const std::string&>("Fatal Error: Error number 0x1\n"));
  std::string longName(100, 'q');
  // The cut at 79 characters holds on the fatal path as well, again without counting the prefix
  // and the newline.
  EXPECT_EXIT(ZtThrow(ZtErrObject(CORE_OPERR, sevDefault), longName.c_str()), testing::ExitedWithCode(2),
              testing::Matcher<const std::string&>(
                  "Fatal Error: " + ("[OPERR] Could not open file " + longName).substr(0, 79) + "\n"));
}

}  // namespace
