// Reports that do not end the program: the recording handler, the scoped guard and the
// calling thread's last-error record.
#include "zt/frame/error_handling.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "zt/zt.h"

namespace {

TEST(ErrorHandling, AFatalReportUnderTheRecordingHandlerReturnsAndIsRecorded) {
  zt::ScopedErrHandler quiet;
  zt::clearLastError();
  EXPECT_FALSE(zt::lastError());

  ZtCString s("short");
  char c = s[10];  // fatal under the default handler
  EXPECT_EQ(c, '\0');
  ASSERT_TRUE(zt::lastError());
  EXPECT_EQ(zt::lastError().code, MAIN_INDEX);
  EXPECT_EQ(zt::lastError().severity, sevFatal);
  EXPECT_EQ(zt::lastError().effective, 2u);
  EXPECT_EQ(zt::lastError().classID, ZT_ID_CSTRING);
  EXPECT_STREQ(zt::lastError().text, "[INDEX] Index (10) out of range [0->4]");
  EXPECT_EQ(s, "short");  // the string is unharmed and usable

  ZtFile f("/nonexistent-directory/of/data.bin");
  EXPECT_EQ(zt::lastError().code, CORE_OPERR);
  EXPECT_STREQ(zt::lastError().text, "[OPERR] Could not open file /nonexistent-directory/of/data.bin");
  EXPECT_EQ(zt::lastError().reports, 2u);
  int v = 0;
  EXPECT_EQ(f.Read(v), 0);  // a file that did not open answers 0 to every call

  zt::clearLastError();
  EXPECT_FALSE(zt::lastError());
  EXPECT_EQ(zt::lastError().reports, 0u);
}

void otherHandler(ZtErrObject, va_list*) {}

TEST(ErrorHandling, TheGuardPutsThePreviousHandlerBack) {
  ZtErrHandler before = setZtErrHandler(&otherHandler);
  {
    zt::ScopedErrHandler quiet;
    EXPECT_EQ(setZtErrHandler(&zt::recordingHandler), &zt::recordingHandler);
  }
  EXPECT_EQ(setZtErrHandler(before), &otherHandler);
}

TEST(ErrorHandling, EveryHandlerSeesTheRecordAndEachThreadHasItsOwn) {
  static std::string seenByHandler;
  zt::ScopedErrHandler mine([](ZtErrObject, va_list*) { seenByHandler = zt::lastError().text; });
  zt::clearLastError();
  ZtThrow(ZtErrObject(MAIN_GENERIC, sevWarning), 7, "seven");
  EXPECT_EQ(seenByHandler, "[GENERIC] Generic error number 7; seven");

  std::thread([] {
    EXPECT_FALSE(zt::lastError());  // the main thread's report is not this thread's
    ZtThrow(ZtErrObject(MAIN_GENERIC, sevWarning), 8, "eight");
    EXPECT_EQ(zt::lastError().reports, 1u);
  }).join();
  EXPECT_STREQ(zt::lastError().text, "[GENERIC] Generic error number 7; seven");
}

}  // namespace
