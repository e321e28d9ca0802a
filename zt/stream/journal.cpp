#include "zt/stream/journal.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <new>
#include <vector>

#include "zt/stream/byte_order.h"

namespace zt {

namespace {

constexpr char kMagic[8] = {'Z', 'T', 'J', 'R', 'N', 'L', '0', '1'};
constexpr std::size_t kHeaderSize = 24;
constexpr std::size_t kRecordHeader = 16;
// Regions are saved in records of at most this many bytes, so one record's buffer is bounded.
constexpr std::size_t kRecordChunk = 64 * 1024;

struct CrcTable {
  std::uint32_t t[8][256];
  constexpr CrcTable() : t{} {
    for (std::uint32_t i = 0; i < 256; ++i) {
      std::uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[0][i] = c;
    }
    for (std::uint32_t i = 0; i < 256; ++i)
      for (int s = 1; s < 8; ++s) t[s][i] = (t[s - 1][i] >> 8) ^ t[0][t[s - 1][i] & 0xFF];
  }
};
constexpr CrcTable kCrc;

void put64(unsigned char* p, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}
void put32(unsigned char* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}
std::uint64_t get64(const unsigned char* p) {
  std::uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}
std::uint32_t get32(const unsigned char* p) {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

std::uint32_t recordCrc(std::uint32_t seal, const unsigned char* head, const unsigned char* data, std::size_t n) {
  unsigned char s[4];
  put32(s, seal);
  std::uint32_t crc = detail::crc32(s, 4);
  crc = detail::crc32(head, 12, crc);
  return detail::crc32(data, n, crc);
}

std::string journalPathOf(const char* name) { return std::string(name) + "-journal"; }

struct Record {
  std::uint64_t offset;
  std::uint32_t length;
  std::uint64_t at;  // where its data is in the journal
};

// Whether the records together put back every byte of [from, to).
bool covers(std::vector<Record> records, std::uint64_t from, std::uint64_t to) {
  std::sort(records.begin(), records.end(), [](const Record& a, const Record& b) { return a.offset < b.offset; });
  for (const Record& r : records) {
    if (r.offset > from) break;
    if (r.offset + r.length > from) from = r.offset + r.length;
    if (from >= to) return true;
  }
  return from >= to;
}

}  // namespace

namespace detail {

std::uint32_t crc32(const void* p, std::size_t size, std::uint32_t crc) noexcept {
  const auto* b = static_cast<const unsigned char*>(p);
  crc = ~crc;
  while (size >= 8) {
    const std::uint32_t lo = crc ^ (std::uint32_t{b[0]} | std::uint32_t{b[1]} << 8 | std::uint32_t{b[2]} << 16 |
                                    std::uint32_t{b[3]} << 24);
    crc = kCrc.t[7][lo & 0xFF] ^ kCrc.t[6][(lo >> 8) & 0xFF] ^ kCrc.t[5][(lo >> 16) & 0xFF] ^ kCrc.t[4][lo >> 24] ^
          kCrc.t[3][b[4]] ^ kCrc.t[2][b[5]] ^ kCrc.t[1][b[6]] ^ kCrc.t[0][b[7]];
    b += 8;
    size -= 8;
  }
  while (size-- > 0) crc = kCrc.t[0][(crc ^ *b++) & 0xFF] ^ (crc >> 8);
  return ~crc;
}

void FileJournal::start(std::uint64_t length, bool syncFirst) noexcept {
  originalLength = length;
  sync = syncFirst;
  started = false;
  end = 0;
  saved.clear();
  unsynced.clear();
  headerUnsynced = false;
}

bool FileJournal::discard() noexcept {
  started = false;
  if (!fd.valid()) return true;
  fd.reset();
  return platform::removeFile(path);
}

bool FileJournal::writeHeader() noexcept {
  if (!fd.valid()) {
    fd.reset(platform::openFile(path, platform::OpenMode::createEmpty));
    if (!fd.valid()) return false;
    // With sync, the journal's name must be on the device before the file is touched, or a
    // power loss could leave a changed file and no journal.
    if (sync && !platform::syncDirectoryOf(path)) {
      const int e = errno;
      discard();
      errno = e;
      return false;
    }
  }
  // The seal keeps records of an earlier change from passing for this one's.
  const auto now = static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
  seal = static_cast<std::uint32_t>(now ^ (now >> 32) ^ (seal * 2654435761u));
  unsigned char h[kHeaderSize];
  std::memcpy(h, kMagic, 8);
  put64(h + 8, originalLength);
  put32(h + 16, seal);
  put32(h + 20, crc32(h, 20));
  // The header is in the journal (and, with sync, on the device: durableFor) before the file
  // is touched.
  if (!platform::writeAllAt(fd.get(), h, sizeof h, 0)) {
    // The journal may hold a header now: it must not outlive this failed start.
    const int e = errno;
    if (!platform::truncateFile(fd.get(), 0)) discard();
    errno = e;
    return false;
  }
  end = kHeaderSize;
  started = true;
  headerUnsynced = sync;
  unsynced.clear();
  return true;
}

namespace {

// Adds [lo, hi) to a map of disjoint regions, merging the regions it touches.
void addRegion(std::map<std::uint64_t, std::uint64_t>& regions, std::uint64_t lo, std::uint64_t hi) {
  std::uint64_t start = lo, stop = hi;
  auto first = regions.upper_bound(lo);
  if (first != regions.begin() && std::prev(first)->second >= lo) --first;
  auto last = first;
  while (last != regions.end() && last->first <= hi) {
    if (last->first < start) start = last->first;
    if (last->second > stop) stop = last->second;
    ++last;
  }
  regions.erase(first, last);
  regions.emplace(start, stop);
}

bool overlaps(const std::map<std::uint64_t, std::uint64_t>& regions, std::uint64_t lo, std::uint64_t hi) {
  auto it = regions.upper_bound(lo);
  if (it != regions.begin() && std::prev(it)->second > lo) return true;
  return it != regions.end() && it->first < hi;
}

}  // namespace

bool FileJournal::durableFor(std::uint64_t offset, std::size_t size) noexcept {
  if (!sync || !started) return true;
  if (!headerUnsynced && (unsynced.empty() || !overlaps(unsynced, offset, offset + size))) return true;
  if (!platform::syncFile(fd.get())) return false;
  headerUnsynced = false;
  unsynced.clear();
  return true;
}

bool FileJournal::append(int fileFd, std::uint64_t offset, std::uint64_t size) noexcept {
  std::vector<unsigned char> rec;
  try {
    rec.resize(kRecordHeader + static_cast<std::size_t>(size < kRecordChunk ? size : kRecordChunk));
  } catch (const std::bad_alloc&) {
    noMemory = true;
    errno = ENOMEM;
    return false;
  }
  while (size > 0) {
    const std::size_t n = static_cast<std::size_t>(size < kRecordChunk ? size : kRecordChunk);
    if (!platform::readAllAt(fileFd, rec.data() + kRecordHeader, n, offset)) {
      if (errno == 0) errno = EIO;  // the file is shorter than its recorded length
      return false;
    }
    put64(rec.data(), offset);
    put32(rec.data() + 8, static_cast<std::uint32_t>(n));
    put32(rec.data() + 12, recordCrc(seal, rec.data(), rec.data() + kRecordHeader, n));
    if (!platform::writeAllAt(fd.get(), rec.data(), kRecordHeader + n, end)) return false;
    end += kRecordHeader + n;
    offset += n;
    size -= n;
  }
  return true;
}

bool FileJournal::save(int fileFd, std::uint64_t offset, std::size_t size) noexcept {
  noMemory = false;
  if (!started && !writeHeader()) return false;
  const std::uint64_t lo = offset;
  const std::uint64_t hi = offset + size < originalLength ? offset + size : originalLength;
  if (lo >= hi) return true;
  bool appended = false;
  // Save the gaps between regions already saved, then record [lo, hi) as saved.
  auto it = saved.upper_bound(lo);
  if (it != saved.begin() && std::prev(it)->second > lo) --it;
  std::uint64_t at = lo;
  for (; it != saved.end() && it->first < hi; ++it) {
    if (it->first > at) {
      if (!append(fileFd, at, it->first - at)) return false;
      appended = true;
    }
    if (it->second > at) at = it->second;
  }
  if (at < hi) {
    if (!append(fileFd, at, hi - at)) return false;
    appended = true;
  }
  if (appended && sync) {
    try {
      addRegion(unsynced, lo, hi);
    } catch (const std::bad_alloc&) {
      // Without a note of what waits for a sync, sync now.
      if (!platform::syncFile(fd.get())) return false;
      headerUnsynced = false;
      unsynced.clear();
    }
  }
  try {
    addRegion(saved, lo, hi);
  } catch (const std::bad_alloc&) {
    // Forgetting that a region is saved only means it may be saved once more.
  }
  return true;
}

FileJournal::Finish FileJournal::finish() noexcept {
  if (!started) return Finish::done;
  // Emptying the journal is the moment the change stands: until then it can be undone, and an
  // empty journal undoes nothing. It stays open, empty, for the next change.
  if (!platform::truncateFile(fd.get(), 0)) return Finish::intact;
  started = false;
  if (!sync || platform::syncFile(fd.get())) return Finish::done;
  // The file is on the device, but the emptied journal may not be: after a power loss its
  // records could come back and undo the change. Removing the journal and syncing its
  // directory settles that; the next change makes a new one.
  fd.reset();
  if (platform::removeFile(path) && platform::syncDirectoryOf(path)) return Finish::done;
  return Finish::unsettled;
}

}  // namespace detail

bool journalPresent(const char* name) noexcept {
  if (name == nullptr) return false;
  try {
    // An empty journal (kept open between changes, or left by a process stopped between
    // them) undoes nothing.
    struct stat st;
    return ::stat(journalPathOf(name).c_str(), &st) == 0 && st.st_size > 0;
  } catch (const std::bad_alloc&) {
    return false;
  }
}

JournalRecovery recoverJournal(const char* name, int fd, bool sync) noexcept {
  if (name == nullptr) return JournalRecovery::none;
  try {
    return detail::rollBackJournal(journalPathOf(name).c_str(), fd, sync);
  } catch (const std::bad_alloc&) {
    return JournalRecovery::failed;
  }
}

JournalRecovery detail::rollBackJournal(const char* path, int fd, bool sync) noexcept {
  if (path == nullptr) return JournalRecovery::none;
  try {
    platform::FileDescriptor j(platform::openFile(path, platform::OpenMode::readOnly));
    if (!j.valid()) return errno == ENOENT ? JournalRecovery::none : JournalRecovery::failed;
    std::uint64_t size = 0;
    if (!platform::fileLength(j.get(), size)) return JournalRecovery::failed;
    unsigned char h[kHeaderSize];
    if (size >= kHeaderSize && !platform::readAllAt(j.get(), h, kHeaderSize, 0)) return JournalRecovery::failed;
    if (size < kHeaderSize || std::memcmp(h, kMagic, 8) != 0 || get32(h + 20) != detail::crc32(h, 20)) {
      // The header is written (and synced, when asked) before the file is touched: a journal
      // without a whole header belongs to a change that wrote nothing yet.
      j.reset();
      return platform::removeFile(path) ? JournalRecovery::none : JournalRecovery::failed;
    }
    const std::uint64_t originalLength = get64(h + 8);
    const std::uint32_t seal = get32(h + 16);

    std::vector<Record> records;
    std::vector<unsigned char> data;
    std::uint64_t at = kHeaderSize;
    while (size - at >= kRecordHeader) {
      unsigned char rh[kRecordHeader];
      if (!platform::readAllAt(j.get(), rh, kRecordHeader, at)) return JournalRecovery::failed;
      const Record r{get64(rh), get32(rh + 8), at + kRecordHeader};
      if (r.length > kRecordChunk || r.length > size - r.at) break;  // torn
      data.resize(r.length);
      if (!platform::readAllAt(j.get(), data.data(), r.length, r.at)) return JournalRecovery::failed;
      if (recordCrc(seal, rh, data.data(), r.length) != get32(rh + 12)) break;  // torn
      // A record that checks out but lies outside the original file was not written by us.
      if (r.offset > originalLength || r.length > originalLength - r.offset) return JournalRecovery::failed;
      records.push_back(r);
      at = r.at + r.length;
    }
    // A change cuts the file only after saving what it cuts, so the length to restore lies
    // within the file or within what the records put back: a journal asking for more would
    // grow the file with nothing in it, and was not written by this library.
    std::uint64_t fileLength = 0;
    if (!platform::fileLength(fd, fileLength)) return JournalRecovery::failed;
    if (originalLength > fileLength && !covers(records, fileLength, originalLength)) return JournalRecovery::failed;
    for (auto r = records.rbegin(); r != records.rend(); ++r) {
      data.resize(r->length);
      if (!platform::readAllAt(j.get(), data.data(), r->length, r->at) ||
          !platform::writeAllAt(fd, data.data(), r->length, r->offset))
        return JournalRecovery::failed;
    }
    if (!platform::truncateFile(fd, originalLength)) return JournalRecovery::failed;
    if (sync && !platform::syncFile(fd)) return JournalRecovery::failed;
    j.reset();
    if (!platform::removeFile(path)) return JournalRecovery::failed;
    if (sync && !platform::syncDirectoryOf(path)) return JournalRecovery::failed;
    return JournalRecovery::rolledBack;
  } catch (const std::bad_alloc&) {
    return JournalRecovery::failed;
  }
}

}  // namespace zt
