/*
 * Exercises raising, formatting and handling of errors, together with the package list that codes
 * are looked up in. A raise goes through the current handler, which finds the row by package
 * number and index and formats its text with the arguments. The handler, the package list and the
 * registrar count are shared by the whole program, so a test that changes one puts it back before
 * it ends. The death tests cover the fatal path of the default handler, which ends the process.
 */
#include "zt/frame/error.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "support/error_capture.h"

namespace {

TEST(Error, CodeZeroIsIgnored) {
  zt::test::ErrorCapture errors;
  // Replaces the capturing handler, so the raise below meets the default one. Reaching the next
  // line is part of the check, since sevFatal with a nonzero code would end the program.
  setZtErrHandler(nullptr);  // the default handler: code 0 shows nothing and returns
  testing::internal::CaptureStderr();
  ZtThrow(ZtErrObject(0, sevFatal));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST(Error, EveryMessageTextIsRegistered) {
  struct Case {
    std::uint16_t code;
    unsigned severity;
    const char* text;
  } cases[] = {
      {CORE_EOF, 2, "[EOF] EOF on input"},
      {CORE_OVFLOW, 2, "[OVFLOW] Overflow error -> \"%.*s\" <- (%u max characters)"},
      {CORE_SYNSTREAM, 2, "[SYNSTREAM] Syntax error in input stream: expected %s, got %s"},
      {MAIN_BADRE, 2, "[BADRE] Attempt to use invalid regular expression"},
      {MAIN_CRABS, 0, "[CRABS] ZtFactory: attempting to create abstract class with ID %hu"},
      {MAIN_NOBIN, 0, "[NOBIN] No binary store; ascii used instead"},
      {MAIN_NOCREATE, 2, "[NOCREATE] ZtFactory: no create function for class with ID %hu (0x%hx)"},
      {MAIN_SUBSTRING, 2, "[SUBSTRING] Illegal substring (%d, %u) from %u element ZtCString"},
      {MAIN_ALLOCOUT, 0, "[ALLOCOUT] %s destructor called with allocation outstanding"},
      {MAIN_ITERUNDEF, 0, "[ITERUNDEF] Iterator used when in undefined position"},
      {MAIN_LOCK, 0, "[LOCK] Locked object deleted"},
      {MAIN_LONGINDEX, 2, "[LONGINDEX] Long index (%ld) out of range [0->%ld]"},
      {MAIN_UNLOCK, 0, "[UNLOCK] Improper use of locked object"},
  };
  for (const auto& c : cases) {
    ZtErrEntry* e = ZtErrManager::getErr(c.code);
    ASSERT_NE(e, nullptr) << std::hex << c.code;
    EXPECT_EQ(e->severity, c.severity) << std::hex << c.code;
    EXPECT_STREQ(e->text, c.text);
  }
  // Past the last row of each package, and an unregistered package.
  EXPECT_EQ(ZtErrManager::getErr(0x100B), nullptr);
  // Row 0x1B is the last one of the main package, so 0x1C is the first index without a row.
  EXPECT_EQ(ZtErrManager::getErr(0x201C), nullptr);
  EXPECT_EQ(ZtErrManager::getErr(0x3000), nullptr);
}

TEST(Error, CapturedTextsAreFormattedWithTheirArguments) {
  zt::test::ErrorCapture errors;
  // The row for this code is fatal, but the capturing handler returns, so the second raise is
  // reached.
  ZtThrow(ZtErrObject(MAIN_INDEX, sevDefault, static_cast<unsigned short>(0x8028)), 7, 3);
  // The id is passed twice because the format prints it in decimal and again in hex: 0x8020 is
  // 32800.
  ZtThrow(ZtErrObject(MAIN_NOCREATE, sevWarning), static_cast<unsigned short>(0x8020),
          static_cast<unsigned short>(0x8020));
  auto all = errors.errors();
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0].code, MAIN_INDEX);
  EXPECT_EQ(all[0].classID, 0x8028);
  EXPECT_EQ(all[0].text, "[INDEX] Index (7) out of range [0->3]");
  EXPECT_EQ(all[1].text, "[NOCREATE] ZtFactory: no create function for class with ID 32800 (0x8020)");
}

TEST(Error, LongMessagesKeepTheirLeadingPart) {
  zt::test::ErrorCapture errors;
  std::string name(200, 'x');
  ZtThrow(ZtErrObject(CORE_OPERR, sevDefault), name.c_str());
  std::string text = errors.last().text;
  // The fixed part takes 28 characters, so 51 of the 200 letters are kept.
  EXPECT_EQ(text.size(), 79u);
  EXPECT_EQ(text.substr(0, 30), "[OPERR] Could not open file xx");
}

TEST(Error, SetHandlerReturnsThePreviousOneAndNullRestoresTheDefault) {
  // A lambda without captures converts to a plain function pointer, which is what the handler slot
  // holds and what the comparison below relies on.
  auto mine = [](ZtErrObject, va_list*) {};
  ZtErrHandler original = setZtErrHandler(mine);
  EXPECT_NE(original, nullptr);
  // Passing null answers with the handler being replaced, so this returns the lambda and makes the
  // default current.
  EXPECT_EQ(setZtErrHandler(nullptr), static_cast<ZtErrHandler>(mine));
  // The default is current again: it is what the next call returns.
  EXPECT_EQ(setZtErrHandler(original), original);
}

TEST(Error, PackageListKeepsInsertionOrderAndRemoveUnlinksTheFirstMatch) {
  // Both packages use number 5 and differ in the text of their row 0, so looking up 0x5000 tells
  // which of them is found first.
  static const ZtErrEntry rows[] = {{0, "first"}, {0, "second"}};
  ZtPackage a{5, rows, 1, nullptr};
  ZtPackage b{5, rows + 1, 1, nullptr};
  ZtErrManager::insert(&a);
  ZtErrManager::insert(&b);
  ZtErrManager::insert(&a);  // already listed: the list stays as it is
  EXPECT_STREQ(ZtErrManager::getErr(0x5000)->text, "first");
  // With a gone, the same code reaches b, which was hidden behind it.
  EXPECT_EQ(ZtErrManager::remove(5), &a);
  EXPECT_STREQ(ZtErrManager::getErr(0x5000)->text, "second");
  EXPECT_EQ(ZtErrManager::remove(5), &b);
  // Null here also shows that the repeated insert of a added no second entry. Both local packages
  // are off the list before they go out of scope.
  EXPECT_EQ(ZtErrManager::remove(5), nullptr);
  EXPECT_NE(ZtErrManager::getErr(MAIN_INDEX), nullptr);  // the list is otherwise unchanged
}

TEST(Error, RegistrarsCountAndThePackageGoesWithTheLast) {
  // Registrars already exist when the test starts, so their number is read and later checks are
  // relative to it.
  const std::uint16_t live = ZtMAINInit::initCount;
  ASSERT_GT(live, 0);
  {
    ZtMAINInit extra;
    EXPECT_EQ(ZtMAINInit::initCount, live + 1);
  }
  EXPECT_EQ(ZtMAINInit::initCount, live);
  EXPECT_NE(ZtErrManager::getErr(MAIN_INDEX), nullptr);

  // Take the package out as if every registrar were gone, then register it again.
  ZtPackage* mainPackage = ZtErrManager::remove(2);
  // The pointer is needed to put the package back; without it the remaining tests would find no
  // main messages.
  ASSERT_NE(mainPackage, nullptr);
  EXPECT_EQ(ZtErrManager::getErr(MAIN_INDEX), nullptr);
  ZtErrManager::insert(mainPackage);
  EXPECT_NE(ZtErrManager::getErr(MAIN_INDEX), nullptr);

  // The same through the registrars themselves: with the count taken down to 0, the last
  // registrar to go takes the package with it and the next one brings it back.
  ZtMAINInit::initCount = 0;
  { ZtMAINInit only; }
  EXPECT_EQ(ZtErrManager::getErr(MAIN_INDEX), nullptr);
  {
    ZtMAINInit again;
    EXPECT_NE(ZtErrManager::getErr(MAIN_INDEX), nullptr);
    // Set while this registrar is still alive: its destructor then lowers the count to live. Left
    // at 1, the count would fall to 0 and the package would be removed again.
    ZtMAINInit::initCount = live + 1;  // the library's registrars, and this one
  }
  EXPECT_EQ(ZtMAINInit::initCount, live);
  EXPECT_NE(ZtErrManager::getErr(MAIN_INDEX), nullptr);
}

// Destroying the last registrar races with creating a new one, and both orders must end with the
// package listed. Destruction first takes the count from 1 to 0 and back to 1, removing and
// inserting the package; creation first goes 1, 2, 1 and never removes it.
TEST(Error, ARegistrarMadeWhileTheLastOtherGoesKeepsItsPackage) {
  const std::uint16_t live = ZtMAINInit::initCount;
  // Which thread gets there first is up to the scheduler, so the race is repeated to meet
  // different interleavings.
  for (int round = 0; round < 500; ++round) {
    ZtMAINInit::initCount = 0;
    // Brings the count from 0 to 1. It lives on the heap so that another thread can run its
    // destructor.
    auto* last = new ZtMAINInit;  // the one registrar left
    ZtMAINInit* next = nullptr;
    std::thread going([&] { delete last; });
    std::thread coming([&] { next = new ZtMAINInit; });
    going.join();
    // Both threads must have finished before next and the package list are read here.
    coming.join();
    ASSERT_NE(ZtErrManager::getErr(MAIN_INDEX), nullptr) << "round " << round;
    // Restores the real count plus one for next, so that deleting it leaves live and does not take
    // the package out.
    ZtMAINInit::initCount = live + 1;  // the library's registrars, and `next`
    delete next;
  }
  EXPECT_EQ(ZtMAINInit::initCount, live);
}

using ErrorDeathTest = testing::Test;

// Patterns here are regular expressions anchored at both ends, so extra output would fail them;
// the brackets and parentheses of the message are escaped for that reason.
TEST(ErrorDeathTest, DefaultHandlerFatalTextAndStatus) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(ZtThrow(ZtErrObject(MAIN_INDEX, sevDefault), 7, 3), testing::ExitedWithCode(2),
              "^Fatal Error: \\[INDEX\\] Index \\(7\\) out of range \\[0->3\\]\n$");
  EXPECT_EXIT(ZtThrow(ZtErrObject(0x201C, sevWarning)), testing::ExitedWithCode(2),
              "^Fatal Error: Error number 0x201c\n$");
  EXPECT_EXIT(ZtThrow(ZtErrObject(0x3000, sevWarning)), testing::ExitedWithCode(2),
              "^Fatal Error: Error number 0x3000\n$");
  // A severity of 5 becomes exit status 5, although the row's own severity is 2.
  EXPECT_EXIT(ZtThrow(ZtErrObject(MAIN_INDEX, static_cast<ZtSeverity>(5)), 1, 2),
              testing::ExitedWithCode(5), "Fatal Error");
}

TEST(ErrorDeathTest, DefaultHandlerWarningsReturn) {
  // Nothing dies in this test, so stderr is captured in the process itself. The first raise is a
  // warning through its row, the second because it was raised as one.
  testing::internal::CaptureStderr();
  ZtThrow(ZtErrObject(MAIN_CRABS, sevDefault), static_cast<unsigned short>(32797));
  ZtThrow(ZtErrObject(MAIN_NOCREATE, sevWarning), static_cast<unsigned short>(0x8020),
          static_cast<unsigned short>(0x8020));
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Warning: [CRABS] ZtFactory: attempting to create abstract class with ID 32797\n"
            "Warning: [NOCREATE] ZtFactory: no create function for class with ID 32800 (0x8020)\n");
}

}  // namespace
