// Handling reports without ending the program. Every report the library makes goes through
// ZtThrow to the one library-wide handler (zt/frame/error.h); under the default handler a
// fatal report ends the program. A program that must go on installs a handler that returns,
// and then reads what was reported from the calling thread's last-error record:
//
//     zt::ScopedErrHandler quiet;                 // zt::recordingHandler until scope exit
//     zt::clearLastError();
//     ZtFile f("/no/such/dir/data.bin");          // reports CORE_OPERR and returns
//     if (zt::lastError()) std::puts(zt::lastError().text);
//     // "[OPERR] Could not open file /no/such/dir/data.bin"
//
// After a report whose handler returned, the raiser goes on along its own defined failure
// path and answers its defined failure result: a ZtFile that could not be opened answers 0
// to every read and write; s[10] on a short string answers a spare character that belongs to
// no string; at(i) out of range answers a spare slot holding null; a failed restore answers
// null and leaves the stream or file failed. Every such call is safe to continue from; the
// object it was made on stays usable (or, for the file, stays closed).
//
// Every report is recorded in the calling thread's record whichever handler is installed,
// before the handler runs, so a handler of the program's own may also read it.
#pragma once

#include <cstdarg>
#include <cstdint>

#include "zt/frame/error.h"
#include "zt/zt_export.h"

namespace zt {

/// The last report made on the calling thread. Each thread has its own.
struct ErrorRecord {
  std::uint16_t code = 0;           // the error code (CORE_..., MAIN_...)
  ZtSeverity severity = sevWarning;  // as raised (sevDefault: the message's own)
  unsigned effective = 0;           // what the default handler acts on: 0 warning, else fatal
  std::uint16_t classID = 0;        // the class that raised it; 0 when not given
  char text[80] = {};               // the formatted message, as the default handler shows it
  unsigned long reports = 0;        // reports on this thread since the last clearLastError()

  /// True when a report was made since the last clearLastError().
  explicit operator bool() const noexcept { return reports != 0; }
};

/// The calling thread's last report (all zero, with an empty text, when there was none).
ZT_API const ErrorRecord& lastError() noexcept;
/// Forgets the calling thread's last report and its count.
ZT_API void clearLastError() noexcept;

/// A handler that only records (the report is in lastError()) and returns, whatever the
/// severity: the program goes on along the raiser's failure path.
ZT_API void recordingHandler(ZtErrObject err, va_list* args) noexcept;

/// Installs a handler for the life of the guard and puts the previous one back at its end.
/// The handler is library-wide: the guard affects every thread while it lives, so guards on
/// several threads at once restore in whatever order they end.
class ScopedErrHandler {
 public:
  explicit ScopedErrHandler(ZtErrHandler h = &recordingHandler) noexcept : previous_(setZtErrHandler(h)) {}
  ~ScopedErrHandler() { setZtErrHandler(previous_); }
  ScopedErrHandler(const ScopedErrHandler&) = delete;
  ScopedErrHandler& operator=(const ScopedErrHandler&) = delete;

 private:
  ZtErrHandler previous_;
};

}  // namespace zt
