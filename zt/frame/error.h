// Error reporting. Every class of the library reports a detected error the same way: it builds
// a ZtErrObject (code, severity, identifier of the raising class) and calls ZtThrow with it and
// the values its message needs. ZtThrow hands both to the one library-wide handler, which looks
// the code up in the registered message packages, formats the message and either returns
// (warning) or ends the program (fatal). No C++ exception leaves the library; a raiser that
// gets control back goes on along its own defined failure path.
//
//     ZtThrow(ZtErrObject(MAIN_INDEX, sevDefault, ZT_ID_ORDERED), 7, 3);
//     // default handler: "Fatal Error: [INDEX] Index (7) out of range [0->3]", exit status 2
//
// Codes are 16 bits: the package number in the high 4 bits, the message index in the low 12.
// The default handler writes "Warning: <text>" or "Fatal Error: <text>" to standard error; a
// fatal message ends the program with std::exit(severity). Messages are formatted into an
// 80-byte buffer: a longer message keeps its first 79 characters.
#pragma once

#include <cstdarg>
#include <cstdint>

#include "zt/zt_export.h"

enum ZtSeverity : std::uint16_t { sevWarning = 0, sevDefault = 1, sevFatal = 2 };

/// The error record passed to the handler, by value.
struct ZT_API ZtErrObject {
  std::uint16_t code;
  ZtSeverity severity;
  std::uint16_t classID;  // class that raised the error; 0 when not given
  const char* text;       // caller-supplied text; null when not given

  ZtErrObject(std::uint16_t c, ZtSeverity s) noexcept : code(c), severity(s), classID(0), text(nullptr) {}
  ZtErrObject(std::uint16_t c, ZtSeverity s, unsigned short id) noexcept
      : code(c), severity(s), classID(id), text(nullptr) {}
  ZtErrObject(std::uint16_t c, ZtSeverity s, const char* t) noexcept
      : code(c), severity(s), classID(0), text(t) {}
};

/// A handler gets the error and a pointer to the argument list of the ZtThrow call.
using ZtErrHandler = void (*)(ZtErrObject, va_list*);

/// Reports `err` through the current handler with the message's arguments; returns when the
/// handler returns.
ZT_API void ZtThrow(ZtErrObject err, ...);

/// Installs `h` and returns the handler that was current. A null `h` reinstates the default
/// handler (the value returned is still the previous handler). Safe from any thread.
ZT_API ZtErrHandler setZtErrHandler(ZtErrHandler h) noexcept;

/// One row of a message package: default severity and printf-style text.
struct ZtErrEntry {
  std::uint16_t severity;
  const char* text;
};

/// A registered message package. The library's two packages are static data.
struct ZtPackage {
  std::uint16_t packageID;
  const ZtErrEntry* messages;
  std::uint16_t count;
  ZtPackage* next;
};

/// The list of registered packages. All operations are serialised by one library mutex.
class ZT_API ZtErrManager {
 public:
  static ZtPackage* packageList;  // first registered package; null when none

  /// Appends `p` at the end of the list. Packages with the same number may be inserted several
  /// times (lookups take the first); inserting a package that is already in the list changes
  /// nothing, since linking it a second time would close the list into a ring.
  static void insert(ZtPackage* p) noexcept;
  /// Unlinks and returns the first package numbered `packageID`; null when there is none.
  static ZtPackage* remove(int packageID) noexcept;
  /// The entry for `code`, or null when its package is not registered or its index is not
  /// below the package's row count. The entry belongs to its package and is read-only.
  static ZtErrEntry* getErr(unsigned short code) noexcept;

 private:
  friend class ZtCOREInit;
  friend class ZtMAINInit;
  // The same, with the library mutex already held by the caller.
  static void insertLocked(ZtPackage* p) noexcept;
  static ZtPackage* removeLocked(int packageID) noexcept;
};

/// Registrar of the core package (number 1): the package is in the list exactly while at
/// least one registrar exists.
class ZT_API ZtCOREInit {
 public:
  static std::uint16_t initCount;
  ZtCOREInit() noexcept;
  ~ZtCOREInit();
  ZtCOREInit(const ZtCOREInit&) = delete;
  ZtCOREInit& operator=(const ZtCOREInit&) = delete;
};

/// Registrar of the main package (number 2).
class ZT_API ZtMAINInit {
 public:
  static std::uint16_t initCount;
  ZtMAINInit() noexcept;
  ~ZtMAINInit();
  ZtMAINInit(const ZtMAINInit&) = delete;
  ZtMAINInit& operator=(const ZtMAINInit&) = delete;
};

// Core package (1).
inline constexpr std::uint16_t CORE_EOF = 0x1000;
inline constexpr std::uint16_t CORE_GENERIC = 0x1001;
inline constexpr std::uint16_t CORE_INVADDR = 0x1002;
inline constexpr std::uint16_t CORE_LOCK = 0x1003;
inline constexpr std::uint16_t CORE_NOINIT = 0x1004;
inline constexpr std::uint16_t CORE_NOMEM = 0x1005;
inline constexpr std::uint16_t CORE_OPERR = 0x1006;
inline constexpr std::uint16_t CORE_OUTALLOC = 0x1007;
inline constexpr std::uint16_t CORE_OVFLOW = 0x1008;
inline constexpr std::uint16_t CORE_STREAM = 0x1009;
inline constexpr std::uint16_t CORE_SYNSTREAM = 0x100A;

// Main package (2).
inline constexpr std::uint16_t MAIN_BADRE = 0x2000;
inline constexpr std::uint16_t MAIN_CRABS = 0x2001;
inline constexpr std::uint16_t MAIN_EOF = 0x2002;
inline constexpr std::uint16_t MAIN_FLIST = 0x2003;
inline constexpr std::uint16_t MAIN_GENERIC = 0x2004;
inline constexpr std::uint16_t MAIN_ID = 0x2005;
inline constexpr std::uint16_t MAIN_INDEX = 0x2006;
inline constexpr std::uint16_t MAIN_MAGIC = 0x2007;
inline constexpr std::uint16_t MAIN_NOBIN = 0x2008;
inline constexpr std::uint16_t MAIN_NOCREATE = 0x2009;
inline constexpr std::uint16_t MAIN_NOMEM = 0x200A;
inline constexpr std::uint16_t MAIN_NOTALLOW = 0x200B;
inline constexpr std::uint16_t MAIN_NULSS = 0x200C;
inline constexpr std::uint16_t MAIN_OPERR = 0x200D;
inline constexpr std::uint16_t MAIN_OVFLOW = 0x200E;
inline constexpr std::uint16_t MAIN_READERR = 0x200F;
inline constexpr std::uint16_t MAIN_SEEKERR = 0x2010;
inline constexpr std::uint16_t MAIN_STREAM = 0x2011;
inline constexpr std::uint16_t MAIN_SUBSTRING = 0x2012;
inline constexpr std::uint16_t MAIN_SYNSTREAM = 0x2013;
inline constexpr std::uint16_t MAIN_NEVECL = 0x2014;
inline constexpr std::uint16_t MAIN_WRITEERR = 0x2015;
inline constexpr std::uint16_t MAIN_ALLOCOUT = 0x2016;
inline constexpr std::uint16_t MAIN_INVCHARST = 0x2017;
inline constexpr std::uint16_t MAIN_ITERUNDEF = 0x2018;
inline constexpr std::uint16_t MAIN_LOCK = 0x2019;
inline constexpr std::uint16_t MAIN_LONGINDEX = 0x201A;
inline constexpr std::uint16_t MAIN_UNLOCK = 0x201B;

/// Formats the message of `err` as the default handler does, into `buf` of `size` bytes (at
/// most size - 1 characters and a NUL; a longer message keeps its leading part), for handlers
/// that show or log reports themselves. `args` is the handler's argument list, or null.
/// Returns the severity to act on: the entry's for sevDefault, 2 for a code that is not
/// registered.
///
///     void logReport(ZtErrObject err, va_list* args) {
///       char text[80];
///       ztFormatError(text, sizeof text, err, args);
///       std::fprintf(logFile, "%s\n", text);
///     }
ZT_API unsigned ztFormatError(char* buf, unsigned size, ZtErrObject err, va_list* args) noexcept;
