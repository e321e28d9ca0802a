// Test support: a capturing error handler. While an ErrorCapture lives, every report made
// through ZtThrow is recorded (code, severity, class id, formatted text) and the handler
// returns, so the raiser's own failure path runs.
//
//     zt::test::ErrorCapture errors;
//     list.at(7);
//     ASSERT_EQ(errors.count(), 1u);
//     EXPECT_EQ(errors.last().code, MAIN_INDEX);
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "zt/frame/error.h"

namespace zt::test {

struct CapturedError {
  std::uint16_t code;
  ZtSeverity severity;     // as raised
  std::uint16_t classID;
  std::string text;        // formatted as the default handler would (80-byte buffer)
};

class ErrorCapture {
 public:
  ErrorCapture();   // installs the capturing handler
  ~ErrorCapture();  // reinstalls the handler that was current before
  ErrorCapture(const ErrorCapture&) = delete;
  ErrorCapture& operator=(const ErrorCapture&) = delete;

  std::vector<CapturedError> errors() const;
  std::size_t count() const;
  CapturedError last() const;  // requires count() > 0
  bool has(std::uint16_t code) const;
  void clear();

 private:
  ZtErrHandler previous_;
};

}  // namespace zt::test
