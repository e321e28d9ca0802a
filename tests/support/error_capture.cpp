/*
 * Collects reported errors in one process-wide list, which a mutex guards because the handler is a
 * plain function with no object to store into. Every ErrorCapture reads that same list, so
 * constructing a nested one empties what the outer had gathered. Captures must end in reverse
 * order to restore the right handler.
 */
#include "support/error_capture.h"

#include <mutex>

namespace zt::test {

namespace {
std::mutex captureMutex;
std::vector<CapturedError> captured;

void captureHandler(ZtErrObject err, va_list* args) {
  char buf[80];
  ztFormatError(buf, sizeof buf, err, args);
  std::lock_guard lock(captureMutex);
  captured.push_back({err.code, err.severity, err.classID, buf});
}
}  // namespace

ErrorCapture::ErrorCapture() {
  clear();
  previous_ = setZtErrHandler(&captureHandler);
}

ErrorCapture::~ErrorCapture() { setZtErrHandler(previous_); }

std::vector<CapturedError> ErrorCapture::errors() const {
  std::lock_guard lock(captureMutex);
  return captured;
}

std::size_t ErrorCapture::count() const {
  std::lock_guard lock(captureMutex);
  return captured.size();
}

CapturedError ErrorCapture::last() const {
  std::lock_guard lock(captureMutex);
  // back() on an empty vector is undefined, so a zeroed entry stands in.
  return captured.empty() ? CapturedError{0, sevWarning, 0, {}} : captured.back();
}

bool ErrorCapture::has(std::uint16_t code) const {
  std::lock_guard lock(captureMutex);
  for (const auto& e : captured)
    if (e.code == code) return true;
  return false;
}

void ErrorCapture::clear() {
  std::lock_guard lock(captureMutex);
  captured.clear();
}

}  // namespace zt::test
