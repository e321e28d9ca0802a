#include "zt/stream/file.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <limits>
#include <new>

#include "zt/frame/collectable.h"
#include "zt/frame/error.h"
#include "zt/platform/file_io.h"
#include "zt/stream/byte_order.h"
#include "zt/stream/journal.h"

using zt::detail::allStoredFit;
using zt::detail::chunkBytes;
using zt::detail::decodeLE;
using zt::detail::encodeLE;
using zt::detail::storedFits;
using zt::detail::storedWidth;
namespace platform = zt::platform;

namespace {

constexpr std::size_t bufferSize = 32 * 1024;
// A read outside the window refills this much around it; a read that continues where the
// window ends refills the whole buffer, so sequential reads cost one call per buffer.
constexpr std::size_t randomFill = 8 * 1024;
constexpr std::uint64_t fillAlign = 4096;

}  // namespace

ZtFile::ZtFile(const char* name) { open(name, zt::FileStart::keep); }

ZtFile::ZtFile(const char* name, zt::FileStart start) { open(name, start); }

void ZtFile::open(const char* name, zt::FileStart start) {
  if (name == nullptr) name = "";
  static constexpr char suffix[] = "-journal";
  const std::size_t length = std::strlen(name);
  name_ = new (std::nothrow) char[length + 1];
  journalName_ = new (std::nothrow) char[length + sizeof suffix];
  buf_ = new (std::nothrow) unsigned char[bufferSize];
  if (name_ == nullptr || journalName_ == nullptr || buf_ == nullptr) {
    delete[] name_;
    delete[] journalName_;
    delete[] buf_;
    name_ = journalName_ = nullptr;
    buf_ = nullptr;
    ZtThrow(ZtErrObject(MAIN_NOMEM, sevFatal, ZT_ID_FILE));
    return;  // the object answers every call as a file that could not be opened
  }
  std::memcpy(name_, name, length + 1);
  std::memcpy(journalName_, name, length);
  std::memcpy(journalName_ + length, suffix, sizeof suffix);
  if (start == zt::FileStart::empty) {
    fd_ = platform::openFile(name_, platform::OpenMode::createEmpty);
    // Cutting the file undoes nothing a journal could restore, so a journal left beside it
    // is void.
    if (fd_ >= 0) platform::removeFile(journalName_);
  } else {
    fd_ = platform::openFile(name_, platform::OpenMode::readWriteCreate);
    // A journal beside the file is a change that was cut short: undo it before anything is
    // read. When it cannot be undone, or the system cannot say whether there is one, the file
    // is not opened, so it is never misread.
    if (fd_ >= 0) {
      const platform::PathState journal = platform::pathState(journalName_);
      if (journal == platform::PathState::unknown ||
          (journal == platform::PathState::present &&
           zt::detail::rollBackJournal(journalName_, fd_, true) == zt::JournalRecovery::failed)) {
        platform::closeFile(fd_);
        fd_ = -1;
      }
    }
  }
  if (fd_ < 0) ZtThrow(ZtErrObject(CORE_OPERR, sevDefault, ZT_ID_FILE), name_);
}

ZtFile::~ZtFile() {
  if (fd_ >= 0) {
    if (inChange_)
      rollback();  // a change never committed is abandoned
    else
      flushBuffer();
    if (journal_ != nullptr) journal_->discard();  // empty between changes
    platform::closeFile(fd_);
  }
  delete journal_;
  delete[] buf_;
  delete[] journalName_;
  delete[] name_;
}

int ZtFile::Exists() const { return Exists(name_); }

int ZtFile::Exists(const char* name) { return platform::fileExists(name) ? 1 : 0; }

// ---- The buffer ----
//
// buf_[0, winLen_) holds the file's current bytes at [winStart_, winStart_ + winLen_): read
// from the file, written by the caller, or both. Bytes the caller wrote and that have not
// reached the file yet are buf_[dirtyLo_, dirtyHi_).

void ZtFile::dropWindow() {
  winStart_ = pos_;
  winLen_ = 0;
  dirtyLo_ = dirtyHi_ = 0;
}

// The region's original bytes are saved, and with sync on the device, before it is touched.
bool ZtFile::protect(std::uint64_t offset, std::size_t size) {
  if (!journaled_) return true;
  if (journal_->save(fd_, offset, size) && journal_->durableFor(offset, size)) return true;
  // The write this record guards fails either way; a lack of memory is reported as such, as
  // when begin() cannot have the journal itself.
  if (journal_->noMemory) ZtThrow(ZtErrObject(MAIN_NOMEM, sevFatal, ZT_ID_FILE));
  return false;
}

bool ZtFile::writeOut(std::uint64_t offset, const void* p, std::size_t size) {
  if (!protect(offset, size) || !platform::writeAllAt(fd_, p, size, offset)) {
    failed_ = true;
    return false;
  }
  return true;
}

bool ZtFile::flushBuffer() {
  if (dirtyHi_ == dirtyLo_) return !failed_;
  bool ok = false;
  if (!failed_) ok = writeOut(winStart_ + dirtyLo_, buf_ + dirtyLo_, dirtyHi_ - dirtyLo_);
  if (ok) {
    dirtyLo_ = dirtyHi_ = 0;
  } else {
    // What the file holds is unknown now; the window must not answer reads for it.
    dropWindow();
  }
  return ok;
}

bool ZtFile::fillWindow(std::uint64_t at) {
  // Written bytes go out first; when that fails the window is dropped and the file's own
  // bytes are read.
  flushBuffer();
  const bool sequential = winLen_ > 0 && at == winStart_ + winLen_;
  const std::uint64_t start = sequential ? at : at - at % fillAlign;
  const std::size_t want = sequential ? bufferSize : randomFill;
  const std::int64_t n = platform::readAt(fd_, buf_, want, start);
  winStart_ = start;
  dirtyLo_ = dirtyHi_ = 0;
  if (n < 0) {
    winLen_ = 0;
    failed_ = true;
    return false;
  }
  winLen_ = static_cast<std::size_t>(n);
  return true;
}

// Copies up to `size` bytes at the current position and advances it; fewer only at the end of
// the file (which sets eof_) or after a failure (which sets failed_). Once a read met the end,
// reads answer nothing until a positioning call, as a C stream does.
std::size_t ZtFile::readSome(void* p, std::size_t size) {
  auto* out = static_cast<unsigned char*>(p);
  std::size_t got = 0;
  if (eof_) return 0;
  while (got < size) {
    if (pos_ >= winStart_ && pos_ < winStart_ + winLen_) {
      const std::size_t from = static_cast<std::size_t>(pos_ - winStart_);
      const std::size_t n = std::min(size - got, winLen_ - from);
      std::memcpy(out + got, buf_ + from, n);
      got += n;
      pos_ += n;
      continue;
    }
    const std::size_t rest = size - got;
    if (rest >= bufferSize) {
      flushBuffer();
      const std::int64_t n = platform::readAt(fd_, out + got, rest, pos_);
      if (n < 0) {
        failed_ = true;
        return got;
      }
      got += static_cast<std::size_t>(n);
      pos_ += static_cast<std::uint64_t>(n);
      if (static_cast<std::size_t>(n) < rest) eof_ = true;
      return got;
    }
    if (!fillWindow(pos_)) return got;
    if (!(pos_ >= winStart_ && pos_ < winStart_ + winLen_)) {
      eof_ = true;
      return got;
    }
  }
  return got;
}

// A C stream needs a positioning call when the direction changes, and that call clears its
// end-of-file indicator; the file keeps that observable behaviour.
void ZtFile::noteRead() {
  if (last_ == Last::write) eof_ = false;
  last_ = Last::read;
}

bool ZtFile::noteWrite() {
  if (last_ == Last::read) eof_ = false;
  last_ = Last::write;
  return true;
}

int ZtFile::readBytes(void* p, std::size_t size, std::size_t count) {
  if (fd_ < 0) return 0;
  noteRead();
  const std::size_t want = size * count;
  // Most reads of a restore are a few bytes the window already holds.
  if (!eof_ && want > 0 && pos_ >= winStart_ && want <= winLen_ && pos_ - winStart_ <= winLen_ - want) {
    std::memcpy(p, buf_ + (pos_ - winStart_), want);
    pos_ += want;
    return 1;
  }
  return readSome(p, want) == want ? 1 : 0;
}

int ZtFile::readChar() {
  if (!eof_ && pos_ >= winStart_ && pos_ < winStart_ + winLen_) return buf_[pos_++ - winStart_];
  unsigned char c;
  return readSome(&c, 1) == 1 ? c : -1;
}

int ZtFile::writeBytes(const void* p, std::size_t size) {
  if (fd_ < 0 || failedMedium()) return 0;
  noteWrite();
  if (size == 0) return 1;
  const bool inWindow = pos_ >= winStart_ && pos_ <= winStart_ + winLen_;
  if (!inWindow || pos_ - winStart_ + size > bufferSize) {
    if (!flushBuffer()) return 0;
    if (size >= bufferSize / 2) {
      if (!writeOut(pos_, p, size)) return 0;
      // A window overlapping what was just written would answer stale bytes.
      if (winLen_ > 0 && pos_ < winStart_ + winLen_ && winStart_ < pos_ + size) {
        pos_ += size;
        dropWindow();
      } else {
        pos_ += size;
      }
      return 1;
    }
    dropWindow();
  }
  const auto from = static_cast<std::size_t>(pos_ - winStart_);
  std::memcpy(buf_ + from, p, size);
  if (dirtyHi_ == dirtyLo_) {
    dirtyLo_ = from;
    dirtyHi_ = from + size;
  } else {
    dirtyLo_ = std::min(dirtyLo_, from);
    dirtyHi_ = std::max(dirtyHi_, from + size);
  }
  winLen_ = std::max(winLen_, from + size);
  pos_ += size;
  return 1;
}

// Records that a value did not fit its stored width. The flag is separate from the stream's own
// error state, because nothing was written and ferror would not show it.
int ZtFile::refuse() {
  refused_ = true;
  return 0;
}

// Decodes only after all the stored bytes have arrived, so v keeps its old value on failure.
template <class T>
int ZtFile::readValue(T& v) {
  unsigned char bytes[storedWidth<T>];
  if (!readBytes(bytes, sizeof bytes, 1)) return 0;
  v = decodeLE<T>(bytes);
  return 1;
}

template <class T>
int ZtFile::writeValue(T v) {
  if (fd_ < 0 || failedMedium()) return 0;
  if (!storedFits(v)) return refuse();
  unsigned char bytes[storedWidth<T>];
  encodeLE(v, bytes);
  return writeBytes(bytes, sizeof bytes);
}

template <class T>
int ZtFile::readArray(T* p, int N) {
  if (N < 0 || fd_ < 0) return 0;
  noteRead();
  constexpr std::size_t w = storedWidth<T>;
  unsigned char chunk[chunkBytes];
  std::size_t i = 0;
  const auto n = static_cast<std::size_t>(N);
  while (i < n) {
    const std::size_t count = std::min(n - i, chunkBytes / w);
    const std::size_t bytes = readSome(chunk, w * count);
    const std::size_t got = bytes / w;
    for (std::size_t k = 0; k < got; ++k) p[i + k] = decodeLE<T>(chunk + k * w);
    if (got != count) return 0;
    i += count;
  }
  return 1;
}

template <class T>
int ZtFile::writeArray(const T* p, int N) {
  if (N < 0) return 0;
  if (fd_ < 0 || failedMedium()) return 0;
  const auto n = static_cast<std::size_t>(N);
  if (!allStoredFit(p, n)) return refuse();
  noteWrite();
  constexpr std::size_t w = storedWidth<T>;
  unsigned char chunk[chunkBytes];
  std::size_t i = 0;
  while (i < n) {
    const std::size_t count = std::min(n - i, chunkBytes / w);
    for (std::size_t k = 0; k < count; ++k) encodeLE(p[i + k], chunk + k * w);
    if (!writeBytes(chunk, w * count)) return 0;
    i += count;
  }
  return 1;
}

int ZtFile::Read(char& c) { return readValue(c); }
int ZtFile::Read(unsigned char& c) { return readValue(c); }
int ZtFile::Read(short& v) { return readValue(v); }
int ZtFile::Read(unsigned short& v) { return readValue(v); }
int ZtFile::Read(int& v) { return readValue(v); }
int ZtFile::Read(unsigned& v) { return readValue(v); }
int ZtFile::Read(long& v) { return readValue(v); }
int ZtFile::Read(unsigned long& v) { return readValue(v); }
int ZtFile::Read(float& v) { return readValue(v); }
int ZtFile::Read(double& v) { return readValue(v); }

// Characters are single bytes with no byte order, so they go straight to the stream without the
// chunked decoding.
int ZtFile::Read(char* p, int N) {
  if (N < 0) return 0;
  return readBytes(p, 1, static_cast<std::size_t>(N));
}
int ZtFile::Read(short* p, int N) { return readArray(p, N); }
int ZtFile::Read(int* p, int N) { return readArray(p, N); }
int ZtFile::Read(long* p, int N) { return readArray(p, N); }
int ZtFile::Read(float* p, int N) { return readArray(p, N); }
int ZtFile::Read(double* p, int N) { return readArray(p, N); }

int ZtFile::Read(char* s) {
  if (fd_ < 0) {
    if (s != nullptr) s[0] = '\0';
    return 0;
  }
  noteRead();
  std::size_t n = 0;
  int c;
  while ((c = readChar()) != -1 && c != '\0') s[n++] = static_cast<char>(c);
  s[n] = '\0';
  return 1;
}

int ZtFile::Read(char* s, std::size_t size, std::size_t& length) {
  length = 0;
  if (fd_ < 0) {
    if (size > 0) s[0] = '\0';
    return 0;
  }
  noteRead();
  bool whole = size > 0;
  // A string that ends inside the window is copied in one step.
  if (!eof_ && pos_ >= winStart_ && pos_ < winStart_ + winLen_) {
    const unsigned char* from = buf_ + (pos_ - winStart_);
    const std::size_t held = winLen_ - static_cast<std::size_t>(pos_ - winStart_);
    if (const void* nul = std::memchr(from, '\0', held)) {
      const auto n = static_cast<std::size_t>(static_cast<const unsigned char*>(nul) - from);
      length = size > 0 ? std::min(n, size - 1) : 0;
      if (length > 0) std::memcpy(s, from, length);
      if (size > 0) s[length] = '\0';
      pos_ += n + 1;
      return n == length && whole && !failed_ ? 1 : 0;
    }
  }
  int c;
  while ((c = readChar()) != -1 && c != '\0') {
    if (length + 1 < size)
      s[length++] = static_cast<char>(c);
    else
      whole = false;
  }
  if (size > 0) s[length] = '\0';
  return whole && !failed_ ? 1 : 0;
}

int ZtFile::Write(char c) { return writeValue(c); }
int ZtFile::Write(unsigned char c) { return writeValue(c); }
int ZtFile::Write(short v) { return writeValue(v); }
int ZtFile::Write(unsigned short v) { return writeValue(v); }
int ZtFile::Write(int v) { return writeValue(v); }
int ZtFile::Write(unsigned v) { return writeValue(v); }
int ZtFile::Write(long v) { return writeValue(v); }
int ZtFile::Write(unsigned long v) { return writeValue(v); }
int ZtFile::Write(float v) { return writeValue(v); }
int ZtFile::Write(double v) { return writeValue(v); }

int ZtFile::Write(const char* p, int N) {
  if (N < 0) return 0;
  return writeBytes(p, static_cast<std::size_t>(N));
}
int ZtFile::Write(const short* p, int N) { return writeArray(p, N); }
int ZtFile::Write(const int* p, int N) { return writeArray(p, N); }
int ZtFile::Write(const long* p, int N) { return writeArray(p, N); }
int ZtFile::Write(const float* p, int N) { return writeArray(p, N); }
int ZtFile::Write(const double* p, int N) { return writeArray(p, N); }

int ZtFile::Write(const char* s) {
  if (s == nullptr || fd_ < 0 || failedMedium()) return 0;
  const std::size_t n = std::strlen(s) + 1;
  if (n > static_cast<std::size_t>(INT_MAX)) return refuse();  // the count is an int
  return writeBytes(s, n);
}

ZtOffset ZtFile::CurOffset() const {
  if (fd_ < 0) return -1;
  if (pos_ > static_cast<std::uint64_t>(std::numeric_limits<ZtOffset>::max())) return -1;
  return static_cast<ZtOffset>(pos_);
}

int ZtFile::SeekTo(ZtOffset off) {
  if (fd_ < 0 || off < 0) return 0;
  pos_ = static_cast<std::uint64_t>(off);
  eof_ = false;
  last_ = Last::none;
  return 1;
}

int ZtFile::SeekToEnd() {
  if (fd_ < 0) return 0;
  const std::int64_t end = Length();
  if (end < 0) return 0;
  eof_ = false;
  last_ = Last::none;
  if (end > std::numeric_limits<ZtOffset>::max()) return 0;
  pos_ = static_cast<std::uint64_t>(end);
  return 1;
}

int ZtFile::Flush() {
  if (fd_ < 0) return 0;
  if (last_ == Last::read) {
    eof_ = false;
    last_ = Last::none;
  }
  return flushBuffer() ? 1 : 0;
}

int ZtFile::Eof() const { return fd_ < 0 ? 1 : (eof_ ? 1 : 0); }

int ZtFile::Error() const {
  if (fd_ < 0) return 1;
  return failedMedium() ? 1 : 0;
}

int ZtFile::IsEmpty() const {
  if (fd_ < 0) return 0;
  std::uint64_t length = 0;
  if (!platform::fileLength(fd_, length)) return 0;
  return length == 0 ? 1 : 0;
}

int ZtFile::Erase() {
  if (fd_ >= 0 && journaled_) {
    // Inside a journaled change the bytes are saved and the file cut in place, so the change
    // can still be undone.
    dirtyLo_ = dirtyHi_ = 0;
    dropWindow();
    if (!protect(0, static_cast<std::size_t>(journal_->originalLength)) || !platform::truncateFile(fd_, 0)) {
      failed_ = true;
      return 0;
    }
    pos_ = 0;
    dropWindow();
    eof_ = false;
    last_ = Last::none;
    refused_ = failed_ = false;
    return 1;
  }
  if (fd_ >= 0) {
    // What is still buffered goes out first, as closing a stream does; the handle is gone
    // whatever closing answers.
    const bool flushed = flushBuffer();
    const bool closed = platform::closeFile(fd_);
    fd_ = -1;
    last_ = Last::none;
    if (!flushed || !closed) return 0;
  }
  pos_ = 0;
  dropWindow();
  eof_ = false;
  if (std::remove(name_) != 0) return 0;
  fd_ = platform::openFile(name_, platform::OpenMode::createEmpty);
  if (fd_ < 0) return 0;
  refused_ = failed_ = false;
  return 1;
}

// ---- Additions ----

int ZtFile::ReadAt(std::uint64_t offset, void* p, std::size_t size) {
  if (fd_ < 0) return 0;
  // Bytes still in the buffer are the file's current bytes: they go out first.
  if (dirtyHi_ != dirtyLo_ && !flushBuffer()) return 0;
  if (platform::readAllAt(fd_, p, size, offset)) return 1;
  if (errno != 0) failed_ = true;
  return 0;
}

int ZtFile::WriteAt(std::uint64_t offset, const void* p, std::size_t size) {
  if (fd_ < 0 || failedMedium()) return 0;
  if (size == 0) return 1;
  if (winLen_ > 0 && offset < winStart_ + winLen_ && winStart_ < offset + size) {
    if (!flushBuffer()) return 0;
    dropWindow();
  }
  return writeOut(offset, p, size) ? 1 : 0;
}

std::int64_t ZtFile::Length() const {
  if (fd_ < 0) return -1;
  std::uint64_t length = 0;
  if (!platform::fileLength(fd_, length)) return -1;
  if (dirtyHi_ != dirtyLo_) length = std::max<std::uint64_t>(length, winStart_ + dirtyHi_);
  return static_cast<std::int64_t>(length);
}

int ZtFile::Sync() {
  if (fd_ < 0 || !flushBuffer()) return 0;
  if (!platform::syncFile(fd_)) {
    failed_ = true;
    return 0;
  }
  return 1;
}

int ZtFile::setDurability(zt::Durability d) {
  if (inChange_) return 0;
  durability_ = d;
  return 1;
}

int ZtFile::begin() {
  if (fd_ < 0 || inChange_ || failedMedium()) return 0;
  // What was written before the change is not part of it.
  if (!flushBuffer()) return 0;
  if (durability_ != zt::Durability::none) {
    std::uint64_t length = 0;
    if (!platform::fileLength(fd_, length)) {
      failed_ = true;
      return 0;
    }
    if (journal_ == nullptr) {
      journal_ = new (std::nothrow) zt::detail::FileJournal;
      if (journal_ == nullptr) {
        failed_ = true;  // nothing may be written unjournaled now
        ZtThrow(ZtErrObject(MAIN_NOMEM, sevFatal, ZT_ID_FILE));
        return 0;
      }
      journal_->path = journalName_;
    }
    journal_->start(length, durability_ == zt::Durability::journalAndSync);
    journaled_ = true;
  }
  inChange_ = true;
  return 1;
}

bool ZtFile::closeChange(bool keep) {
  releaseParticipants();
  const bool journaled = journaled_;
  journaled_ = false;
  inChange_ = false;
  if (!journaled || !journal_->started) return true;
  if (keep) return journal_->finish() == zt::detail::FileJournal::Finish::done;
  const bool sync = journal_->sync;
  journal_->started = false;
  journal_->fd.reset();  // the file is read back from its path, and removed when done with
  return zt::detail::rollBackJournal(journalName_, fd_, sync) == zt::JournalRecovery::rolledBack;
}

int ZtFile::saveAhead(std::uint64_t offset, std::size_t size) {
  if (fd_ < 0 || failedMedium()) return 0;
  if (!journaled_ || size == 0) return 1;
  // The file holds the region's bytes as of the change's start or as saved already, whatever
  // the buffer holds for it: the buffer's bytes are saved as they go out (protect).
  if (journal_->save(fd_, offset, size)) return 1;
  if (journal_->noMemory) ZtThrow(ZtErrObject(MAIN_NOMEM, sevFatal, ZT_ID_FILE));
  failed_ = true;
  return 0;
}

int ZtFile::join(zt::ChangeParticipant& p) {
  if (fd_ < 0 || !inChange_) return 0;
  if (p.joined_ == this) return 1;
  if (p.joined_ != nullptr) p.joined_->leave(p);
  p.joined_ = this;
  p.next_ = participants_;
  participants_ = &p;
  return 1;
}

void ZtFile::leave(zt::ChangeParticipant& p) {
  if (p.joined_ != this) return;
  for (zt::ChangeParticipant** at = &participants_; *at != nullptr; at = &(*at)->next_) {
    if (*at == &p) {
      *at = p.next_;
      break;
    }
  }
  p.next_ = nullptr;
  p.joined_ = nullptr;
}

// Bytes a participant kept back belong to the change: they are written (and so journaled)
// before the change is settled.
bool ZtFile::writeParticipants() {
  for (zt::ChangeParticipant* p = participants_; p != nullptr;) {
    zt::ChangeParticipant* next = p->next_;
    if (!p->writeHeld()) return false;
    p = next;
  }
  return true;
}

void ZtFile::dropParticipants() {
  for (zt::ChangeParticipant* p = participants_; p != nullptr;) {
    zt::ChangeParticipant* next = p->next_;
    p->dropHeld();
    p = next;
  }
  releaseParticipants();
}

void ZtFile::releaseParticipants() {
  while (participants_ != nullptr) {
    zt::ChangeParticipant* p = participants_;
    participants_ = p->next_;
    p->next_ = nullptr;
    p->joined_ = nullptr;
  }
}

int ZtFile::commit() {
  if (fd_ < 0 || !inChange_) return 0;
  bool ok = writeParticipants() && flushBuffer();
  if (ok && durability_ == zt::Durability::journalAndSync && !platform::syncFile(fd_)) {
    failed_ = true;
    ok = false;
  }
  if (ok && journaled_) {
    switch (journal_->finish()) {
      case zt::detail::FileJournal::Finish::done: break;
      case zt::detail::FileJournal::Finish::intact: ok = false; break;
      case zt::detail::FileJournal::Finish::unsettled:
        // The change is in the file and cannot be undone from here any more, but whether it
        // survives a power loss is not known (the journal that undoes it may come back): it
        // is not acknowledged, and the medium counts as failed.
        failed_ = true;
        closeChange(true);
        return 0;
    }
  }
  if (ok) {
    closeChange(true);
    return 1;
  }
  failed_ = true;
  rollback();
  return 0;
}

int ZtFile::rollback() {
  if (fd_ < 0 || !inChange_) return 0;
  dropParticipants();
  const bool journaled = journaled_;
  ++rollbacks_;
  dirtyLo_ = dirtyHi_ = 0;
  dropWindow();
  eof_ = false;
  const bool ok = closeChange(false);
  if (!ok) failed_ = true;
  return journaled && ok ? 1 : 0;
}
