#include "zt/stream/journal.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include <cerrno>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "support/error_capture.h"
#include "support/hex.h"
#include "support/temp_dir.h"
#include "zt/stream/disk_btree.h"
#include "zt/stream/file.h"
#include "zt/stream/file_manager.h"

using zt::test::readFileBytes;
using zt::test::writeFileBytes;

// Failing syncs on demand: this program's own fsync and fdatasync count every call and fail
// (EIO) those from the `first`-th to the `last`-th after arming; the others reach the system.
namespace {
struct SyncFaults {
  static inline unsigned long calls = 0, first = 0, last = 0;
  static void arm(unsigned long from, unsigned long to) {
    calls = 0;
    first = from;
    last = to;
  }
  static void off() { first = last = 0; }
  static bool failNow() {
    if (first == 0) return false;
    ++calls;
    if (calls < first || calls > last) return false;
    errno = EIO;
    return true;
  }
};
using SyncFn = int (*)(int);
SyncFn realSync(const char* name) { return reinterpret_cast<SyncFn>(dlsym(RTLD_NEXT, name)); }
}  // namespace

// A power loss at any moment of a synced change, replayed: once armed with a file, every write
// to it is followed by what the device could hold if power failed just then (every write of
// the file made so far, the journal only as of its last sync), and the check that opening
// that pair gives back the file as it was when armed. Every sync and write is counted.
namespace {
struct PowerLoss {
  static inline std::string path, journal, before, durableJournal, copy;
  static inline bool armed = false, busy = false;
  static inline unsigned long fileWrites = 0, journalSyncs = 0, failures = 0;
  static void arm(const std::string& file, const std::string& copyPath) {
    path = file;
    journal = file + "-journal";
    copy = copyPath;
    before = readFileBytes(path);
    durableJournal.clear();
    fileWrites = journalSyncs = failures = 0;
    armed = true;
  }
  static void off() { armed = false; }
  static bool isFile(int fd, const std::string& name) {
    struct stat a {}, b {};
    return ::fstat(fd, &a) == 0 && ::stat(name.c_str(), &b) == 0 && a.st_ino == b.st_ino && a.st_dev == b.st_dev;
  }
  static void synced(int fd) {
    if (!armed || busy || !isFile(fd, journal)) return;
    ++journalSyncs;
    durableJournal = readFileBytes(journal);
  }
  static bool writingFile(int fd) { return armed && !busy && isFile(fd, path); }
  static void afterFileWrite() {
    busy = true;
    ++fileWrites;
    writeFileBytes(copy, readFileBytes(path));
    writeFileBytes(copy + "-journal", durableJournal);
    { ZtFile reopened(copy.c_str()); }
    if (readFileBytes(copy) != before) ++failures;
    std::remove((copy + "-journal").c_str());
    busy = false;
  }
};
}  // namespace

extern "C" {
int fsync(int fd) {
  static const SyncFn real = realSync("fsync");
  if (SyncFaults::failNow()) return -1;
  const int r = real(fd);
  if (r == 0) PowerLoss::synced(fd);
  return r;
}
int fdatasync(int fd) {
  static const SyncFn real = realSync("fdatasync");
  if (SyncFaults::failNow()) return -1;
  const int r = real(fd);
  if (r == 0) PowerLoss::synced(fd);
  return r;
}
ssize_t pwrite(int fd, const void* p, std::size_t n, off_t at) {
  using Fn = ssize_t (*)(int, const void*, std::size_t, off_t);
  static const Fn real = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, "pwrite"));
  const bool watched = PowerLoss::writingFile(fd);
  const ssize_t r = real(fd, p, n, at);
  if (watched) PowerLoss::afterFileWrite();
  return r;
}
ssize_t pwrite64(int fd, const void* p, std::size_t n, off_t at) { return pwrite(fd, p, n, at); }
}

// A look at a journal's name that the system cannot answer: while `failing` is set, access()
// on a path ending in "-journal" fails with EIO.
namespace {
struct AccessFaults {
  static inline bool failing = false;
};
}  // namespace

extern "C" int access(const char* path, int mode) {
  using Fn = int (*)(const char*, int);
  static const Fn real = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, "access"));
  const std::size_t n = std::strlen(path);
  if (AccessFaults::failing && n >= 8 && std::strcmp(path + n - 8, "-journal") == 0) {
    errno = EIO;
    return -1;
  }
  return real(path, mode);
}

namespace {

// A journal as a process would have left it, its checks computed: a header for `length`
// and records of (offset, bytes).
std::string forgedJournal(std::uint64_t length, std::uint32_t seal,
                          const std::vector<std::pair<std::uint64_t, std::string>>& records) {
  auto le = [](std::uint64_t v, int n) {
    std::string b;
    for (int i = 0; i < n; ++i) b += static_cast<char>(v >> (8 * i));
    return b;
  };
  std::string j = "ZTJRNL01" + le(length, 8) + le(seal, 4);
  j += le(zt::detail::crc32(j.data(), j.size()), 4);
  for (const auto& [offset, bytes] : records) {
    const std::string head = le(offset, 8) + le(bytes.size(), 4);
    const std::string s = le(seal, 4);
    std::uint32_t crc = zt::detail::crc32(s.data(), 4);
    crc = zt::detail::crc32(head.data(), head.size(), crc);
    crc = zt::detail::crc32(bytes.data(), bytes.size(), crc);
    j += head + le(crc, 4) + bytes;
  }
  return j;
}

class Journal : public testing::TestWithParam<zt::Durability> {
 protected:
  zt::test::TempDir dir;
  std::string path = dir.path("data.bin");
  std::string journal = path + "-journal";
  std::string original = std::string("0123456789abcdefghij");

  void SetUp() override { writeFileBytes(path, original); }

  // What a process killed at this moment leaves: the file and its journal as they are now,
  // under another name.
  std::string crashCopy(ZtFile& f) {
    EXPECT_EQ(f.Flush(), 1);
    const std::string copy = dir.path("crashed.bin");
    writeFileBytes(copy, readFileBytes(path));
    writeFileBytes(copy + "-journal", readFileBytes(journal));
    return copy;
  }

  // A change that overwrites the start, a region twice, the end, and appends.
  static void change(ZtFile& f) {
    ASSERT_EQ(f.begin(), 1);
    ASSERT_EQ(f.Write("AB", 2), 1);
    ASSERT_EQ(f.WriteAt(5, "XYZ", 3), 1);
    ASSERT_EQ(f.WriteAt(6, "q", 1), 1);
    ASSERT_EQ(f.SeekTo(18), 1);
    ASSERT_EQ(f.Write("tail and more", 13), 1);
  }
  static constexpr const char* changed = "AB234XqZ89abcdefghtail and more";
};

TEST_P(Journal, CommitKeepsTheChangeAndRemovesTheJournal) {
  ZtFile f(path.c_str());
  ASSERT_EQ(f.setDurability(GetParam()), 1);
  change(f);
  EXPECT_TRUE(f.inChange());
  EXPECT_EQ(f.setDurability(zt::Durability::none), 0);  // not while a change is open
  EXPECT_EQ(f.commit(), 1);
  EXPECT_FALSE(f.inChange());
  EXPECT_EQ(readFileBytes(path), changed);
  EXPECT_FALSE(zt::journalPresent(path.c_str()));
  EXPECT_EQ(f.commit(), 0);  // no change open
}

TEST_P(Journal, RollbackPutsBackEveryByteAndTheLength) {
  ZtFile f(path.c_str());
  f.setDurability(GetParam());
  change(f);
  ASSERT_EQ(f.Flush(), 1);
  EXPECT_TRUE(zt::journalPresent(path.c_str()));
  EXPECT_EQ(f.rollback(), 1);
  EXPECT_EQ(readFileBytes(path), original);
  EXPECT_FALSE(zt::journalPresent(path.c_str()));
  // The file goes on as a file: reads see the old bytes, a new change works.
  char c = 0;
  ASSERT_EQ(f.SeekTo(0), 1);
  ASSERT_EQ(f.Read(c), 1);
  EXPECT_EQ(c, '0');
  ASSERT_EQ(f.begin(), 1);
  ASSERT_EQ(f.Erase(), 1);  // inside a change: cut in place, still undoable
  ASSERT_EQ(f.Write("new", 3), 1);
  ASSERT_EQ(f.rollback(), 1);
  EXPECT_EQ(readFileBytes(path), original);
}

TEST_P(Journal, AChangeCutShortIsUndoneWhenTheFileIsOpened) {
  std::string copy;
  {
    ZtFile f(path.c_str());
    f.setDurability(GetParam());
    change(f);
    copy = crashCopy(f);
  }
  ASSERT_NE(readFileBytes(copy), original);
  ZtFile reopened(copy.c_str());
  EXPECT_EQ(readFileBytes(copy), original);
  EXPECT_FALSE(zt::journalPresent(copy.c_str()));
  EXPECT_EQ(reopened.Error(), 0);
}

// When the system cannot say whether a journal is there, the file is not opened (it might
// hold a change cut short); once it can, the change is undone as usual.
TEST_P(Journal, AFileWhoseJournalCannotBeLookedForIsNotOpened) {
  std::string copy;
  {
    ZtFile f(path.c_str());
    f.setDurability(GetParam());
    change(f);
    copy = crashCopy(f);
  }
  const std::string changed = readFileBytes(copy);
  {
    AccessFaults::failing = true;
    zt::test::ErrorCapture errors;
    ZtFile f(copy.c_str());
    AccessFaults::failing = false;
    EXPECT_TRUE(errors.has(CORE_OPERR));
    EXPECT_NE(f.Error(), 0);
    EXPECT_EQ(readFileBytes(copy), changed);
  }
  ZtFile reopened(copy.c_str());
  EXPECT_EQ(reopened.Error(), 0);
  EXPECT_EQ(readFileBytes(copy), original);
}

TEST_P(Journal, DestroyingAFileWithAnOpenChangeAbandonsIt) {
  {
    ZtFile f(path.c_str());
    f.setDurability(GetParam());
    change(f);
  }
  EXPECT_EQ(readFileBytes(path), original);
  EXPECT_FALSE(zt::journalPresent(path.c_str()));
}

INSTANTIATE_TEST_SUITE_P(Settings, Journal,
                         testing::Values(zt::Durability::journal, zt::Durability::journalAndSync));

class JournalFile : public testing::Test {
 protected:
  zt::test::TempDir dir;
  std::string path = dir.path("data.bin");
  std::string journal = path + "-journal";
};

TEST_F(JournalFile, ATornLastRecordIsIgnoredAndTheRestRolledBack) {
  writeFileBytes(path, "0123456789");
  std::string crashed;
  {
    ZtFile f(path.c_str());
    f.setDurability(zt::Durability::journal);
    ASSERT_EQ(f.begin(), 1);
    ASSERT_EQ(f.WriteAt(2, "AB", 2), 1);
    crashed = readFileBytes(journal);
    ASSERT_EQ(f.WriteAt(7, "CD", 2), 1);
    const std::string whole = readFileBytes(journal);
    // The second record half written (the process died inside it, before its region was
    // touched): the file has only the first region changed.
    crashed = whole.substr(0, whole.size() - 1);
    f.rollback();
  }
  writeFileBytes(path, "01AB456789");
  writeFileBytes(journal, crashed);
  ZtFile f(path.c_str());
  EXPECT_EQ(readFileBytes(path), "0123456789");
  EXPECT_FALSE(zt::journalPresent(path.c_str()));
}

TEST_F(JournalFile, DamagedJournalsAreRefusedOrDropped) {
  writeFileBytes(path, "0123456789");
  std::string good;
  {
    ZtFile f(path.c_str());
    f.setDurability(zt::Durability::journal);
    ASSERT_EQ(f.begin(), 1);
    ASSERT_EQ(f.WriteAt(2, "AB", 2), 1);
    good = readFileBytes(journal);
    f.rollback();
  }
  ASSERT_EQ(good.size(), 24u + 16u + 2u);
  // A header that never got written whole: nothing was changed yet, the journal goes.
  for (const std::string& j : {good.substr(0, 10), "XXXXXXXX" + good.substr(8)}) {
    writeFileBytes(journal, j);
    ZtFile f(path.c_str());
    EXPECT_EQ(f.Error(), 0);
    EXPECT_FALSE(zt::journalPresent(path.c_str()));
    EXPECT_EQ(readFileBytes(path), "0123456789");
  }
  // A record that checks out but lies beyond the original file was not written by this
  // library: opening is refused and both files stay as they are.
  {
    std::string forged = good;
    forged[24] = 100;  // offset 100 in a 10-byte file
    // Recompute the record's check so that only its place is wrong.
    const std::uint32_t seal = static_cast<unsigned char>(good[16]) | static_cast<unsigned char>(good[17]) << 8 |
                               static_cast<unsigned char>(good[18]) << 16 |
                               static_cast<std::uint32_t>(static_cast<unsigned char>(good[19])) << 24;
    unsigned char s[4] = {static_cast<unsigned char>(seal), static_cast<unsigned char>(seal >> 8),
                          static_cast<unsigned char>(seal >> 16), static_cast<unsigned char>(seal >> 24)};
    std::uint32_t crc = zt::detail::crc32(s, 4);
    crc = zt::detail::crc32(forged.data() + 24, 12, crc);
    crc = zt::detail::crc32(forged.data() + 40, 2, crc);
    for (int i = 0; i < 4; ++i) forged[36 + i] = static_cast<char>(crc >> (8 * i));
    writeFileBytes(journal, forged);
    zt::test::ErrorCapture errors;
    ZtFile f(path.c_str());
    EXPECT_TRUE(errors.has(CORE_OPERR));
    EXPECT_NE(f.Error(), 0);
    EXPECT_EQ(readFileBytes(journal), forged);
    EXPECT_EQ(readFileBytes(path), "0123456789");
  }
}

TEST_F(JournalFile, AJournalThatWouldGrowTheFileIsRefused) {
  // A change cuts the file only after saving what it cuts: a length beyond the file that the
  // records do not fill would extend it with nothing in it.
  const struct {
    std::uint64_t length;
    std::vector<std::pair<std::uint64_t, std::string>> records;
    bool refused;
  } cases[] = {
      {1u << 20, {}, true},
      {14, {{2, "ab"}, {10, "XY"}}, true},       // 12..13 not put back
      {14, {{10, "XYZ"}, {12, "zW"}}, false},    // 10..13 put back (overlapping records)
      {14, {{0, "0123456789XYZW"}}, false},      // a file cut to 10 after saving it whole
      {6, {{1, "ab"}}, false},                   // a grown file is cut back
  };
  for (const auto& c : cases) {
    writeFileBytes(path, "0123456789");
    const std::string j = forgedJournal(c.length, 0x5EA1, c.records);
    writeFileBytes(journal, j);
    zt::test::ErrorCapture errors;
    ZtFile f(path.c_str());
    EXPECT_EQ(errors.has(CORE_OPERR), c.refused) << c.length;
    if (c.refused) {
      EXPECT_TRUE(readFileBytes(path) == "0123456789") << c.length;  // not printed: it may be long
      EXPECT_EQ(readFileBytes(journal), j);
    } else {
      EXPECT_EQ(f.Error(), 0);
      EXPECT_EQ(readFileBytes(path).size(), c.length);
      EXPECT_FALSE(ZtFile::Exists(journal.c_str()));
    }
  }
  EXPECT_EQ(readFileBytes(path), "0ab345");
}

TEST_F(JournalFile, CommitAnswersWhatASyncFailureLeaves) {
  // With sync, commit() syncs the file (1st sync) and the emptied journal (2nd); when the
  // second fails the journal is removed and its directory synced (3rd).
  const struct {
    unsigned long first, last;  // the syncs that fail
    int answer;
    const char* file;  // after commit(), and after opening it again
    bool kept;         // the emptied journal stays open for the next change
  } cases[] = {
      {1, 1, 0, "0123456789", false},  // the file is not on the device: rolled back
      {2, 2, 1, "01AB456789", false},  // settled by removing the journal
      {2, 3, 0, "01AB456789", false},  // not settled: not acknowledged, and the medium failed
      {3, 3, 1, "01AB456789", true},   // the journal's own sync worked
  };
  for (const auto& c : cases) {
    writeFileBytes(path, "0123456789");
    {
      ZtFile f(path.c_str());
      f.setDurability(zt::Durability::journalAndSync);
      ASSERT_EQ(f.begin(), 1);
      ASSERT_EQ(f.WriteAt(2, "AB", 2), 1);
      SyncFaults::arm(c.first, c.last);
      EXPECT_EQ(f.commit(), c.answer) << c.first << "-" << c.last;
      SyncFaults::off();
      EXPECT_EQ(f.Error(), c.answer == 1 ? 0 : 1) << c.first << "-" << c.last;
      EXPECT_EQ(readFileBytes(path), c.file) << c.first << "-" << c.last;
      // Whatever commit() answered, no journal is left that could undo what the file holds.
      EXPECT_FALSE(zt::journalPresent(path.c_str()));
      EXPECT_EQ(ZtFile::Exists(journal.c_str()), c.kept ? 1 : 0) << c.first << "-" << c.last;
    }
    ZtFile again(path.c_str());
    EXPECT_EQ(again.Error(), 0);
    EXPECT_EQ(readFileBytes(path), c.file);
  }
}

TEST_F(JournalFile, RegionsAreSavedOnceAndOnlyBelowTheOriginalLength) {
  writeFileBytes(path, std::string(100, 'x'));
  ZtFile f(path.c_str());
  f.setDurability(zt::Durability::journal);
  ASSERT_EQ(f.begin(), 1);
  ASSERT_EQ(f.WriteAt(10, "aaaa", 4), 1);
  ASSERT_EQ(f.WriteAt(12, "bbbb", 4), 1);   // overlaps: only 14..15 are new
  ASSERT_EQ(f.WriteAt(10, "cccccc", 6), 1);  // all saved already
  ASSERT_EQ(f.WriteAt(98, "dddd", 4), 1);   // only 98..99 lie below the original length
  ASSERT_EQ(f.WriteAt(500, "e", 1), 1);      // beyond: cutting the file undoes it
  EXPECT_EQ(readFileBytes(journal).size(), 24u + (16 + 4) + (16 + 2) + (16 + 2));
  ASSERT_EQ(f.rollback(), 1);
  EXPECT_EQ(readFileBytes(path), std::string(100, 'x'));
}

TEST_F(JournalFile, WithoutAJournalAChangeIsABracket) {
  writeFileBytes(path, "0123");
  ZtFile f(path.c_str());
  EXPECT_EQ(f.durability(), zt::Durability::none);
  ASSERT_EQ(f.begin(), 1);
  EXPECT_EQ(f.begin(), 0);  // one at a time
  ASSERT_EQ(f.Write("ab", 2), 1);
  EXPECT_FALSE(zt::journalPresent(path.c_str()));
  EXPECT_EQ(f.commit(), 1);
  EXPECT_EQ(readFileBytes(path), "ab23");
  ASSERT_EQ(f.begin(), 1);
  ASSERT_EQ(f.WriteAt(0, "z", 1), 1);
  EXPECT_EQ(f.rollback(), 0);  // nothing to undo with
  EXPECT_EQ(readFileBytes(path), "zb23");
}

TEST(Crc32, KnownValues) {
  EXPECT_EQ(zt::detail::crc32("", 0), 0u);
  EXPECT_EQ(zt::detail::crc32("123456789", 9), 0xCBF43926u);
  const std::string s = "The quick brown fox jumps over the lazy dog";
  EXPECT_EQ(zt::detail::crc32(s.data(), s.size()), 0x414FA339u);
  EXPECT_EQ(zt::detail::crc32(s.data() + 10, s.size() - 10, zt::detail::crc32(s.data(), 10)), 0x414FA339u);
}

}  // namespace

namespace {

void collectKeys(const char* key, long value, void* data) {
  static_cast<std::vector<std::pair<std::string, long>>*>(data)->emplace_back(key, value);
}

std::vector<std::pair<std::string, long>> keysOf(ZtBTreeOnDisk& tree) {
  std::vector<std::pair<std::string, long>> out;
  if (tree.rootOffset != -1) tree.apl(tree.rootOffset, collectKeys, &out);
  return out;
}

TEST(JournaledTree, GroupsCommitOrRollBackAsOne) {
  zt::test::TempDir dir;
  const std::string path = dir.path("index.dat");
  ZtFileManager file(path.c_str());
  EXPECT_EQ(file.durability(), zt::Durability::journal);  // the default for a manager
  ZtBTreeOnDisk tree(file, 4);
  ASSERT_NE(tree.insertKeyAndValue("kept", 1), nullptr);
  const std::string before = readFileBytes(path);
  EXPECT_FALSE(zt::journalPresent(path.c_str()));  // each operation's journal is gone after it

  // Enough keys to split nodes and grow the tree, then abandoned: file and tree as before.
  ASSERT_EQ(tree.begin(), 1);
  for (int i = 0; i < 300; ++i) ASSERT_NE(tree.insertKeyAndValue(("k" + std::to_string(i)).c_str(), i), nullptr);
  ASSERT_EQ(tree.rollback(), 1);
  EXPECT_EQ(readFileBytes(path), before);
  EXPECT_EQ(keysOf(tree), (std::vector<std::pair<std::string, long>>{{"kept", 1}}));
  long v = 0;
  EXPECT_EQ(tree.findKeyAndValue("k7", v), nullptr);

  ASSERT_EQ(tree.begin(), 1);
  for (int i = 0; i < 300; ++i) ASSERT_NE(tree.insertKeyAndValue(("k" + std::to_string(i)).c_str(), i), nullptr);
  ASSERT_EQ(tree.commit(), 1);
  EXPECT_EQ(keysOf(tree).size(), 301u);
}

TEST(JournaledTree, ARollbackOfTheFileUnderTheTreeIsSeenByLookups) {
  zt::test::TempDir dir;
  const std::string path = dir.path("index.dat");
  ZtFileManager file(path.c_str());
  ZtBTreeOnDisk tree(file, 64);
  const std::vector<std::pair<std::string, long>> kept{{"a", 1}, {"b", 2}, {"c", 3}};
  for (const auto& [k, v] : kept) ASSERT_NE(tree.insertKeyAndValue(k.c_str(), v), nullptr);
  const ZtOffset root = tree.rootOffset;
  // The group is opened and abandoned on the file, not through the tree: the tree's cached
  // nodes and its root (moved by the splits) are behind the file afterwards.
  ASSERT_EQ(file.begin(), 1);
  for (int i = 0; i < 300; ++i) ASSERT_NE(tree.insertKeyAndValue(("k" + std::to_string(i)).c_str(), i), nullptr);
  ASSERT_NE(tree.rootOffset, root);
  ASSERT_EQ(file.rollback(), 1);
  long v = 0;
  EXPECT_EQ(tree.findKeyAndValue("k7", v), nullptr);
  EXPECT_NE(tree.findKeyAndValue("b", v), nullptr);
  EXPECT_EQ(v, 2);
  EXPECT_EQ(tree.rootOffset, root);
  EXPECT_EQ(tree.entries(), 3);
  EXPECT_EQ(tree.height(), 1u);
  EXPECT_EQ(keysOf(tree), kept);
  // And once more, caught by a walk first.
  ASSERT_EQ(file.begin(), 1);
  for (int i = 0; i < 300; ++i) ASSERT_NE(tree.insertKeyAndValue(("k" + std::to_string(i)).c_str(), i), nullptr);
  ASSERT_EQ(file.rollback(), 1);
  std::vector<std::pair<std::string, long>> walked;
  tree.apl(tree.rootOffset, collectKeys, &walked);
  EXPECT_EQ(walked, kept);
  ASSERT_NE(tree.insertKeyAndValue("d", 4), nullptr);
  EXPECT_EQ(tree.entries(), 4);
}

TEST(JournaledTree, WithoutAJournalATreeGroupClosedUnderTheTreeKeepsItsNodes) {
  // A file without a journal cannot undo: the nodes a tree group kept back still go to the
  // file when the group is ended past the tree, and a lookup after it finds them.
  zt::test::TempDir dir;
  const std::string path = dir.path("index.dat");
  {
    ZtFileManager file(path.c_str());
    ASSERT_EQ(file.setDurability(zt::Durability::none), 1);
    ZtBTreeOnDisk tree(file, 64);
    ASSERT_EQ(tree.begin(), 1);
    for (int i = 0; i < 100; ++i) ASSERT_NE(tree.insertKeyAndValue(("k" + std::to_string(i)).c_str(), i), nullptr);
    EXPECT_EQ(file.rollback(), 0);  // nothing to undo with
    zt::test::ErrorCapture errors;
    long v = 0;
    EXPECT_NE(tree.findKeyAndValue("k42", v), nullptr);
    EXPECT_EQ(v, 42);
    EXPECT_EQ(errors.count(), 0u);
  }
  ZtFileManager file(path.c_str());
  ZtBTreeOnDisk tree(file, 64);
  EXPECT_EQ(tree.entries(), 100);
}

TEST(JournaledTree, AGroupCutShortIsUndoneWhenTheFileIsOpened) {
  zt::test::TempDir dir;
  const std::string path = dir.path("index.dat"), copy = dir.path("crashed.dat");
  {
    ZtFileManager file(path.c_str());
    ZtBTreeOnDisk tree(file, 4);
    for (int i = 0; i < 50; ++i) ASSERT_NE(tree.insertKeyAndValue(("a" + std::to_string(i)).c_str(), i), nullptr);
    ASSERT_EQ(tree.begin(), 1);
    for (int i = 0; i < 200; ++i) ASSERT_NE(tree.insertKeyAndValue(("b" + std::to_string(i)).c_str(), i), nullptr);
    long v = 0;
    ASSERT_NE(tree.removeKeyAndValue("a7", v), nullptr);
    ASSERT_EQ(file.Flush(), 1);
    // What a killed process leaves behind.
    writeFileBytes(copy, readFileBytes(path));
    writeFileBytes(copy + "-journal", readFileBytes(path + "-journal"));
    tree.rollback();
  }
  ZtFileManager file(copy.c_str());
  ASSERT_TRUE(file.usable());
  ZtBTreeOnDisk tree(file, 4);
  const auto keys = keysOf(tree);
  ASSERT_EQ(keys.size(), 50u);
  long v = 0;
  EXPECT_NE(tree.findKeyAndValue("a7", v), nullptr);
  EXPECT_EQ(tree.findKeyAndValue("b1", v), nullptr);
}

// With sync, the nodes a tree group keeps back are saved in the journal as they are kept and
// share a sync before the first of them goes out: a power loss after any write of the file
// still finds every region it overwrote in the synced journal, and the group costs far fewer
// syncs than it writes nodes. A cache of 16 nodes, so that nodes go out while the group runs.
TEST(JournaledTree, ASyncedGroupSavesEveryRegionDurablyBeforeItIsOverwritten) {
  zt::test::TempDir dir;
  const std::string path = dir.path("index.dat");
  ZtFileManager file(path.c_str());
  ASSERT_EQ(file.setDurability(zt::Durability::journalAndSync), 1);
  ZtBTreeOnDisk tree(file, 16);
  ASSERT_EQ(tree.begin(), 1);
  for (int i = 0; i < 1500; ++i) ASSERT_NE(tree.insertKeyAndValue(("k" + std::to_string(i)).c_str(), i), nullptr);
  ASSERT_EQ(tree.commit(), 1);
  for (const bool onFile : {false, true}) {
    SCOPED_TRACE(onFile ? "closed on the file" : "closed on the tree");
    PowerLoss::arm(path, dir.path("lost.dat"));
    ASSERT_EQ(tree.begin(), 1);
    long v = 0;
    const int from = onFile ? 1 : 0;
    for (int i = from; i < 1500; i += 3) ASSERT_NE(tree.removeKeyAndValue(("k" + std::to_string(i)).c_str(), v), nullptr);
    for (int i = 0; i < 200; ++i) ASSERT_NE(tree.insertKeyAndValue(("n" + std::to_string(i) + (onFile ? "f" : "t")).c_str(), i), nullptr);
    // Up to here the group's writes are held back or undone by a power loss; so is commit's
    // writing out, until the journal is emptied.
    EXPECT_EQ(onFile ? file.commit() : tree.commit(), 1);
    PowerLoss::off();
    EXPECT_EQ(PowerLoss::failures, 0u);
    EXPECT_GT(PowerLoss::fileWrites, 100u);
    EXPECT_LT(PowerLoss::journalSyncs * 4, PowerLoss::fileWrites);
  }
  EXPECT_EQ(tree.entries(), 500 + 400);
}

}  // namespace
