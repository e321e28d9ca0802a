/*
 * Turns an error code and its arguments into a message, records it for the calling thread and
 * passes the report to the current handler. ZtThrow formats through ztFormatError, which finds the
 * text with getErr, and then calls the handler; the default one formats again and may end the
 * process. A text is found only while its package is listed, which the registrar objects arrange
 * by counting themselves. The list and both counts share one mutex, the handler is an atomic
 * pointer and the record is thread-local.
 */
#include "zt/frame/error.h"

#include "zt/frame/error_handling.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "zt/platform/message_output.h"

namespace {

// The message texts; each row's severity is the one a raiser gets when it passes sevDefault.
const ZtErrEntry coreMessages[] = {
    {2, "[EOF] EOF on input"},
    {2, "[GENERIC] Generic error number %d; %s"},
    {2, "[INVADDR] Invalid address: %lx"},
    {2, "[LOCK] Unable to lock memory"},
    {2, "[NOINIT] Memory allocated without being initialized"},
    {2, "[NOMEM] No memory"},
    {2, "[OPERR] Could not open file %s"},
    {2, "[OUTALLOC] Memory released with allocations still outstanding"},
    {2, "[OVFLOW] Overflow error -> \"%.*s\" <- (%u max characters)"},
    {2, "[STREAM] Bad input stream"},
    {2, "[SYNSTREAM] Syntax error in input stream: expected %s, got %s"},
};

// A row's position is the low 12 bits of its code, so the order must match the constants in
// error.h: MAIN_INDEX is 0x2006 and its text is row 6. A row inserted in the middle would shift
// the message of every later code.
const ZtErrEntry mainMessages[] = {
    {2, "[BADRE] Attempt to use invalid regular expression"},
    {0, "[CRABS] ZtFactory: attempting to create abstract class with ID %hu"},
    {2, "[EOF] EOF on input"},
    {2, "[FLIST] Free list size error: expected %ld, got %ld"},
    {2, "[GENERIC] Generic error number %d; %s"},
    {2, "[ID] Unexpected class ID %hu; should be %hu"},
    {2, "[INDEX] Index (%d) out of range [0->%d]"},
    {2, "[MAGIC] Bad magic number: %ld (should be %ld)"},
    {0, "[NOBIN] No binary store; ascii used instead"},
    {2, "[NOCREATE] ZtFactory: no create function for class with ID %hu (0x%hx)"},
    {2, "[NOMEM] Out of memory"},
    {2, "[NOTALLOW] Function not allowed for derived class"},
    {2, "[NULSS] Possible improper use of null substring"},
    {2, "[OPERR] Could not open file %s"},
    {2, "[OVFLOW] Overflow error -> \"%.*s\" <- (%u max characters)"},
    {2, "[READERR] Read error"},
    {2, "[SEEKERR] Seek error"},
    {2, "[STREAM] Bad input stream"},
    {2, "[SUBSTRING] Illegal substring (%d, %u) from %u element ZtCString"},
    {2, "[SYNSTREAM] Syntax error in input stream: expected %s, got %s"},
    {2, "[NEVECL] Unequal vector lengths: %u versus %u"},
    {2, "[WRITEERR] Write error"},
    {0, "[ALLOCOUT] %s destructor called with allocation outstanding"},
    {2, "[INVCHARST] Invalid use of nil char* in %s"},
    {0, "[ITERUNDEF] Iterator used when in undefined position"},
    {0, "[LOCK] Locked object deleted"},
    {2, "[LONGINDEX] Long index (%ld) out of range [0->%ld]"},
    {0, "[UNLOCK] Improper use of locked object"},
};

// Pins the row counts that are typed again in the two packages below and bound the index in
// getErr; adding a row stops the build until the number is changed.
static_assert(sizeof coreMessages / sizeof coreMessages[0] == 11);
static_assert(sizeof mainMessages / sizeof mainMessages[0] == 28);

ZtPackage corePackage{1, coreMessages, 11, nullptr};
ZtPackage mainPackage{2, mainMessages, 28, nullptr};

std::mutex& packageMutex() {
  static std::mutex* m = new std::mutex;  // never destroyed: used by static destructors
  return *m;
}

constexpr unsigned bufferSize = 80;  // the default handler's buffer, NUL included

void ztDefaultErrHandler(ZtErrObject err, va_list* args) {
  if (err.code == 0) return;
  char buf[bufferSize];
  unsigned severity = ztFormatError(buf, bufferSize, err, args);
  if (severity == sevWarning) {
    zt::platform::showMessage("Warning", buf);
    return;
  }
  zt::platform::showMessage("Fatal Error", buf);
  // std::exit runs static destructors, and that of a static registrar takes packageMutex. getErr
  // released the mutex before returning, so this thread does not hold it here.
  std::exit(static_cast<int>(severity));
}

std::atomic<ZtErrHandler> currentHandler{&ztDefaultErrHandler};

}  // namespace

ZtPackage* ZtErrManager::packageList = nullptr;
std::uint16_t ZtCOREInit::initCount = 0;
std::uint16_t ZtMAINInit::initCount = 0;

void ZtErrManager::insert(ZtPackage* p) noexcept {
  std::lock_guard lock(packageMutex());
  insertLocked(p);
}

ZtPackage* ZtErrManager::remove(int packageID) noexcept {
  std::lock_guard lock(packageMutex());
  return removeLocked(packageID);
}

void ZtErrManager::insertLocked(ZtPackage* p) noexcept {
  if (p == nullptr) return;
  // link addresses the pointer to change, packageList itself or some package's next, so an empty
  // list needs no special case.
  ZtPackage** link = &packageList;
  for (; *link != nullptr; link = &(*link)->next) {
    if (*link == p) return;
  }
  p->next = nullptr;
  *link = p;
}

ZtPackage* ZtErrManager::removeLocked(int packageID) noexcept {
  for (ZtPackage** link = &packageList; *link != nullptr; link = &(*link)->next) {
    if ((*link)->packageID == packageID) {
      ZtPackage* p = *link;
      *link = p->next;
      p->next = nullptr;
      return p;
    }
  }
  return nullptr;
}

ZtErrEntry* ZtErrManager::getErr(unsigned short code) noexcept {
  // 0x2006 gives package 2 and index 6. 0x201C gives index 28, which is not below the main
  // package's 28 rows, so the answer is null.
  const unsigned package = code >> 12;
  const unsigned index = code & 0x0FFFu;
  std::lock_guard lock(packageMutex());
  for (const ZtPackage* p = packageList; p != nullptr; p = p->next) {
    // The rows are handed out as the package's own entries; callers only read them.
    if (p->packageID == package) return index < p->count ? const_cast<ZtErrEntry*>(&p->messages[index]) : nullptr;
  }
  return nullptr;
}

ZtCOREInit::ZtCOREInit() noexcept {
  // The count and the list change under one lock, so a registrar made while the last other
  // one goes never finds its package taken away behind it.
  std::lock_guard lock(packageMutex());
  // Calls insertLocked because std::mutex is not recursive and this thread already holds it. Only
  // the step from 0 to 1 links the package; later registrars just raise the count.
  if (initCount++ == 0) ZtErrManager::insertLocked(&corePackage);
}

ZtCOREInit::~ZtCOREInit() {
  std::lock_guard lock(packageMutex());
  if (--initCount == 0) ZtErrManager::removeLocked(1);
}

ZtMAINInit::ZtMAINInit() noexcept {
  // Under one lock, as for the core registrar.
  std::lock_guard lock(packageMutex());
  if (initCount++ == 0) ZtErrManager::insertLocked(&mainPackage);
}

ZtMAINInit::~ZtMAINInit() {
  std::lock_guard lock(packageMutex());
  if (--initCount == 0) ZtErrManager::removeLocked(2);
}

namespace {
// The calling thread's last report (zt/frame/error_handling.h).
thread_local zt::ErrorRecord lastReport;
}  // namespace

// The reference is to the thread's live record: the next ZtThrow or clearLastError on this thread
// changes what it shows.
const zt::ErrorRecord& zt::lastError() noexcept { return lastReport; }

void zt::clearLastError() noexcept { lastReport = zt::ErrorRecord{}; }

void zt::recordingHandler(ZtErrObject, va_list*) noexcept {
  // ZtThrow has filled the record before calling any handler.
}

void ZtThrow(ZtErrObject err, ...) {
  va_list args;
  va_start(args, err);
  zt::ErrorRecord& r = lastReport;
  r.code = err.code;
  r.severity = err.severity;
  r.classID = err.classID;
  r.effective = ztFormatError(r.text, sizeof r.text, err, &args);  // formats from a copy
  ++r.reports;
  // Loaded once per report: a handler that another thread installs after this point takes effect
  // from the next report on.
  ZtErrHandler h = currentHandler.load(std::memory_order_acquire);
  h(err, &args);
  va_end(args);
}

ZtErrHandler setZtErrHandler(ZtErrHandler h) noexcept {
  if (h == nullptr) h = &ztDefaultErrHandler;
  return currentHandler.exchange(h, std::memory_order_acq_rel);
}

unsigned ztFormatError(char* buf, unsigned size, ZtErrObject err, va_list* args) noexcept {
  if (buf == nullptr || size == 0) return sevFatal;
  const ZtErrEntry* entry = ZtErrManager::getErr(err.code);
  unsigned severity;
  if (entry != nullptr) {
    // vsnprintf cuts an overlong message to its leading part; it never writes past `size`.
    if (args != nullptr) {
      // vsnprintf leaves the list it reads unusable, yet the default handler formats the same
      // arguments again after ZtThrow has done so for the record. Each pass therefore reads its
      // own copy.
      va_list copy;
      va_copy(copy, *args);
      std::vsnprintf(buf, size, entry->text, copy);
      va_end(copy);
    } else {
      // Without arguments the text is printed as data, so a %d in it appears literally instead of
      // reading a missing argument.
      std::snprintf(buf, size, "%s", entry->text);
    }
    // Raised with sevDefault, MAIN_CRABS takes the 0 of its row and is a warning; raised with
    // sevFatal it gives 2 whatever the row says.
    severity = err.severity == sevDefault ? unsigned{entry->severity} : unsigned{err.severity};
  } else {
    std::snprintf(buf, size, "Error number 0x%hx", static_cast<unsigned short>(err.code));
    severity = sevFatal;
  }
  return severity;
}

