// The fault driver: runs a workload of allocations, frees, inserts, removes, updates and
// batched changes on a journaled file-space manager and disk B-tree in a child process, either
// with the fault shim failing its N-th file call (N = 1, 2, ... until a run meets no fault) or
// killed with SIGKILL at a random moment, then reopens the file in this process without the
// shim and checks it against a model of what the child acknowledged:
//   - every acknowledged key is there with its value, and nothing else is: the file holds the
//     acknowledged state, or that state plus the one operation that was under way;
//   - every acknowledged block still holds its bytes, and new allocations overlap none of them;
//   - opening left no journal behind and refused nothing.
//
//   fault_driver faults SHIM DIR [--kind eio|enospc|short] [--sticky] [--ops N] [--stride S]
//                                [--seed S] [--durability journal|sync|none] [--verbose]
//   fault_driver kills DIR [--runs R] [--ops N] [--seed S] [--durability ...] [--verbose]
//
// With --ztcheck PATH every file is also given to `ztcheck --btree` after the checks.
// --durability none runs the workload without a journal, to show what the checks catch.
//
// It prints one summary line and exits non-zero when any check failed.
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "support/xorshift.h"
#include "zt/frame/error.h"
#include "zt/stream/disk_btree.h"
#include "zt/stream/file_manager.h"
#include "zt/stream/journal.h"

namespace {

// ---- The workload, the same in the child and in the checking parent ----

// The tests' seeded source, salted and stepped once so the workloads stay the ones
// docs/reliability.md reports.
class Rng : public zt::test::Xorshift {
 public:
  explicit Rng(std::uint64_t seed) : Xorshift(seed, 0x632BE59BD9B4E019ull) { next(); }
};

struct Block {
  ZtOffset offset;
  unsigned size;
  unsigned fill;  // the byte pattern's seed
};

struct Model {
  std::map<std::string, long> keys;
  std::map<int, Block> blocks;  // by the operation that allocated it
};

struct Step {
  enum Kind { insert, remove, update, allocate, release } kind;
  std::string key;
  long value = 0;
  unsigned size = 0;
  int block = -1;  // release: the block's operation
};

// One operation: a single step, or a batch of several in one change.
std::vector<Step> makeOperation(std::uint64_t seed, int index, const Model& m) {
  Rng r(seed * 1000003u + static_cast<std::uint64_t>(index));
  const unsigned steps = r.in(0, 99) < 15 ? r.in(2, 25) : 1;
  std::vector<Step> out;
  std::map<std::string, long> keys = m.keys;  // as the batch goes
  std::map<int, Block> blocks = m.blocks;
  for (unsigned s = 0; s < steps; ++s) {
    Step st;
    const unsigned pick = r.in(0, 99);
    char key[16];
    std::snprintf(key, sizeof key, "key%05u", r.in(0, 599));
    st.key = key;
    if (pick < 10 && blocks.size() < 40) {
      st.kind = Step::allocate;
      st.size = r.in(1, 300);
      blocks[index * 100 + static_cast<int>(s)] = Block{0, st.size, 0};
    } else if (pick < 16 && !blocks.empty()) {
      st.kind = Step::release;
      auto it = blocks.begin();
      std::advance(it, static_cast<long>(r.in(0, static_cast<unsigned>(blocks.size()) - 1)));
      st.block = it->first;
      blocks.erase(it);
    } else if (keys.count(st.key) == 0) {
      st.kind = Step::insert;
      st.value = static_cast<long>(r.in(0, 0x7FFFFFFF));
      keys[st.key] = st.value;
    } else if (pick < 60) {
      st.kind = Step::remove;
      keys.erase(st.key);
    } else {
      st.kind = Step::update;
      st.value = static_cast<long>(r.in(0, 0x7FFFFFFF));
      keys[st.key] = st.value;
    }
    out.push_back(st);
  }
  return out;
}

int blockId(int index, std::size_t step) { return index * 100 + static_cast<int>(step); }

unsigned char patternByte(unsigned fill, unsigned i) { return static_cast<unsigned char>((fill * 131u + i * 7u) ^ (i >> 3)); }

// Applies an acknowledged operation; `offsets` holds the offset of each block it allocated
// (null for the operation under way, whose blocks are unknown).
void apply(Model& m, int index, const std::vector<Step>& op, const std::vector<ZtOffset>* offsets) {
  std::size_t allocated = 0;
  for (std::size_t s = 0; s < op.size(); ++s) {
    const Step& st = op[s];
    switch (st.kind) {
      case Step::insert:
      case Step::update: m.keys[st.key] = st.value; break;
      case Step::remove: m.keys.erase(st.key); break;
      case Step::allocate:
        if (offsets != nullptr && allocated < offsets->size())
          m.blocks[blockId(index, s)] = Block{(*offsets)[allocated], st.size, static_cast<unsigned>(blockId(index, s))};
        ++allocated;
        break;
      case Step::release: m.blocks.erase(st.block); break;
    }
  }
}

// ---- Messages from the child ----

struct Message {
  std::int32_t type;  // 1 acknowledged, 2 failed, 3 end
  std::int32_t index;
  std::int32_t count;  // offsets that follow (acknowledged) or whether a fault was met (end)
  ZtOffset offsets[28];
};

void send(int fd, const Message& msg) {
  const char* p = reinterpret_cast<const char*>(&msg);
  std::size_t n = sizeof msg;
  while (n > 0) {
    const ssize_t w = ::write(fd, p, n);
    if (w <= 0) _exit(3);
    p += w;
    n -= static_cast<std::size_t>(w);
  }
}

std::vector<std::string> errorsSeen;

void recordingHandler(ZtErrObject err, va_list*) {
  if (errorsSeen.size() < 8) errorsSeen.push_back(std::to_string(err.code));
}

std::string dataPath(const std::string& dir) { return dir + "/data.zt"; }

// ---- The child ----

// Each single tree operation is one change of the file by itself; an allocation and the
// filling of its block, and a batch, are grouped with begin() and commit().
bool perform(ZtFileManager& mgr, ZtBTreeOnDisk& tree, const Model& m, int index, const std::vector<Step>& op,
             std::vector<ZtOffset>& offsets) {
  const bool group = op.size() > 1 || op[0].kind == Step::allocate;
  if (group && tree.begin() != 1) return false;
  bool ok = true;
  std::map<int, ZtOffset> fresh;  // blocks allocated in this batch
  for (std::size_t s = 0; s < op.size() && ok; ++s) {
    const Step& st = op[s];
    long old = 0;
    switch (st.kind) {
      case Step::insert: ok = tree.insertKeyAndValue(st.key.c_str(), st.value) != nullptr; break;
      case Step::remove: ok = tree.removeKeyAndValue(st.key.c_str(), old) != nullptr; break;
      case Step::update: ok = tree.findValue(st.key.c_str(), st.value) >= 0; break;
      case Step::allocate: {
        const ZtOffset off = mgr.allocate(st.size);
        ok = off >= 0 && mgr.SeekTo(off) == 1;
        const auto fill = static_cast<unsigned>(blockId(index, s));
        for (unsigned i = 0; ok && i < st.size; ++i) ok = mgr.Write(static_cast<char>(patternByte(fill, i))) == 1;
        offsets.push_back(off);
        fresh[blockId(index, s)] = off;
        break;
      }
      case Step::release: {
        auto it = m.blocks.find(st.block);
        const ZtOffset off = it != m.blocks.end() ? it->second.offset : fresh.at(st.block);
        mgr.deallocate(off);
        break;
      }
    }
    ok = ok && mgr.Error() == 0;
  }
  if (!group) return ok;
  if (!ok) {
    tree.rollback();
    return false;
  }
  return tree.commit() == 1;
}

int runWorkload(const std::string& dir, std::uint64_t seed, int ops, int ackFd, zt::Durability durability) {
  setZtErrHandler(recordingHandler);
  if (auto arm = reinterpret_cast<void (*)()>(dlsym(RTLD_DEFAULT, "zt_fault_arm"))) arm();
  auto hit = reinterpret_cast<int (*)()>(dlsym(RTLD_DEFAULT, "zt_fault_hit"));
  Message msg{};
  {
    // Opening sets up a new file in one change, and the tree its anchor block in another.
    ZtFileManager mgr(dataPath(dir).c_str());
    mgr.setDurability(durability);
    bool ok = mgr.usable();
    if (ok) {
      ZtBTreeOnDisk tree(mgr, 16);
      ok = tree.usable() && mgr.Error() == 0;
      msg = Message{ok ? 1 : 2, -1, 0, {}};
      send(ackFd, msg);
      Model m;
      for (int i = 0; ok && i < ops; ++i) {
        const std::vector<Step> op = makeOperation(seed, i, m);
        std::vector<ZtOffset> offsets;
        ok = perform(mgr, tree, m, i, op, offsets);
        msg = Message{ok ? 1 : 2, i, static_cast<std::int32_t>(offsets.size()), {}};
        for (std::size_t k = 0; k < offsets.size() && k < 28; ++k) msg.offsets[k] = offsets[k];
        send(ackFd, msg);
        if (ok) apply(m, i, op, &offsets);
      }
    } else {
      msg = Message{2, -1, 0, {}};
      send(ackFd, msg);
    }
  }
  msg = Message{3, 0, hit != nullptr ? hit() : 0, {}};
  send(ackFd, msg);
  return 0;
}

// ---- The parent ----

struct Tally {
  long runs = 0;
  long lost = 0;          // acknowledged keys missing or with another value, over all runs
  long extra = 0;         // keys present that no acknowledged or current operation made
  long badRuns = 0;       // runs whose file matched neither acceptable state
  long refused = 0;       // openings that failed or left the structures unusable
  long journalsLeft = 0;  // journals still there after opening
  long blockFaults = 0;   // acknowledged blocks damaged, or overlapped by a new allocation
  long failedApplied = 0; // a failed operation that is in the file all the same
  long notStarted = 0;    // runs stopped before the tree was set up
  long leftByChild = 0;   // journals holding a change when the child was gone (rolled back on opening)
  long checkerFaults = 0; // runs whose file ztcheck --btree found at fault after the opening
};

const char* ztcheckPath = nullptr;  // --ztcheck: run on every file after it was opened

void collect(const char* key, long value, void* data) { (*static_cast<std::map<std::string, long>*>(data))[key] = value; }

long differences(const std::map<std::string, long>& want, const std::map<std::string, long>& got, long* extra) {
  long n = 0;
  for (const auto& [k, v] : want) {
    auto it = got.find(k);
    if (it == got.end() || it->second != v) ++n;
  }
  if (extra != nullptr)
    for (const auto& [k, v] : got)
      if (want.count(k) == 0) ++*extra;
  return n;
}

struct ChildResult {
  std::vector<Message> messages;
  bool faultHit = false;
  bool ended = false;
};

// Reads one message; false at the end of the pipe.
bool readMessage(int fd, Message& msg) {
  std::size_t got = 0;
  char* p = reinterpret_cast<char*>(&msg);
  while (got < sizeof msg) {
    const ssize_t n = ::read(fd, p + got, sizeof msg - got);
    if (n <= 0) return false;
    got += static_cast<std::size_t>(n);
  }
  return true;
}

void take(ChildResult& r, const Message& msg) {
  if (msg.type == 3) {
    r.ended = true;
    r.faultHit = msg.count != 0;
  } else {
    r.messages.push_back(msg);
  }
}

ChildResult readAll(int fd, ChildResult r = {}) {
  Message msg;
  while (readMessage(fd, msg)) take(r, msg);
  return r;
}

// Answers whether the child had set the tree up.
bool checkOpened(const std::string& dir, std::uint64_t seed, int ops, const ChildResult& child, Tally& t, bool verbose) {
  // Rebuild what was acknowledged.
  Model acked;
  bool setup = false;
  int next = 0;  // the operation under way when the child stopped
  bool failed = false;
  for (const Message& msg : child.messages) {
    if (msg.index == -1) {
      setup = msg.type == 1;
      continue;
    }
    const std::vector<Step> op = makeOperation(seed, msg.index, acked);
    if (msg.type == 1) {
      std::vector<ZtOffset> offsets(msg.offsets, msg.offsets + std::min<std::int32_t>(msg.count, 28));
      apply(acked, msg.index, op, &offsets);
      next = msg.index + 1;
    } else {
      failed = true;
      next = msg.index;
    }
  }
  Model current = acked;
  if (next < ops) apply(current, next, makeOperation(seed, next, acked), nullptr);

  errorsSeen.clear();
  setZtErrHandler(recordingHandler);
  if (zt::journalPresent(dataPath(dir).c_str())) ++t.leftByChild;
  ZtFileManager mgr(dataPath(dir).c_str());
  if (zt::journalPresent(dataPath(dir).c_str())) ++t.journalsLeft;
  if (!setup) {
    ++t.notStarted;  // nothing was acknowledged: any sound or refused file will do
    return false;
  }
  ZtBTreeOnDisk tree(mgr, 16);
  if (!mgr.usable() || !tree.usable()) {
    ++t.refused;
    ++t.badRuns;
    if (verbose) std::fprintf(stderr, "run %ld: refused on opening\n", t.runs);
    return true;
  }
  std::map<std::string, long> found;
  if (tree.rootOffset != -1) tree.apl(tree.rootOffset, collect, &found);
  const bool asAcked = found == acked.keys;
  const bool asCurrent = found == current.keys;
  if (!asAcked && !asCurrent) {
    ++t.badRuns;
    long extra = 0;
    t.lost += differences(acked.keys, found, &extra);
    t.extra += extra;
    if (verbose)
      std::fprintf(stderr, "run %ld: %zu keys found, %zu acknowledged; op %d under way\n", t.runs, found.size(),
                   acked.keys.size(), next);
  } else if (failed && asCurrent && !asAcked) {
    ++t.failedApplied;
  }
  // Blocks: acknowledged ones keep their bytes (unless the operation under way freed them).
  std::vector<std::pair<ZtOffset, unsigned>> live;
  for (const auto& [id, b] : acked.blocks) {
    if (current.blocks.count(id) == 0) continue;
    live.emplace_back(b.offset, b.size);
    std::vector<char> bytes(b.size);
    bool ok = mgr.SeekTo(b.offset) == 1 && mgr.Read(bytes.data(), static_cast<int>(b.size)) == 1;
    for (unsigned i = 0; ok && i < b.size; ++i) ok = static_cast<unsigned char>(bytes[i]) == patternByte(b.fill, i);
    if (!ok) {
      ++t.blockFaults;
      if (verbose) std::fprintf(stderr, "run %ld: block at %d damaged\n", t.runs, b.offset);
    }
  }
  Rng r(seed + 77);
  for (int k = 0; k < 12; ++k) {
    const unsigned n = r.in(1, 300);
    const ZtOffset off = mgr.allocate(n);
    if (off < 0) break;
    for (const auto& [lo, size] : live)
      if (off < lo + static_cast<ZtOffset>(size) && lo < off + static_cast<ZtOffset>(n)) {
        ++t.blockFaults;
        if (verbose) std::fprintf(stderr, "run %ld: new block at %d overlaps %d\n", t.runs, off, lo);
      }
    live.emplace_back(off, n);
  }
  return true;
}

// The checks above on the reopened file, then (with the structures closed) ztcheck --btree
// on it.
void check(const std::string& dir, std::uint64_t seed, int ops, const ChildResult& child, Tally& t, bool verbose) {
  ++t.runs;
  const bool started = checkOpened(dir, seed, ops, child, t, verbose);
  if (ztcheckPath == nullptr || !std::filesystem::exists(dataPath(dir))) return;
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int devnull = ::open("/dev/null", O_WRONLY);
    if (devnull >= 0) {
      ::dup2(devnull, 1);
      ::dup2(devnull, 2);
    }
    const std::string file = dataPath(dir);
    // Before the tree was set up there is no tree to check, only the manager.
    const char* argv[] = {ztcheckPath, started ? "--btree" : file.c_str(), started ? file.c_str() : nullptr, nullptr};
    ::execv(ztcheckPath, const_cast<char* const*>(argv));
    _exit(2);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    ++t.checkerFaults;
    if (verbose) std::fprintf(stderr, "run %ld: ztcheck found a fault\n", t.runs);
  }
}

pid_t spawn(const std::string& dir, std::uint64_t seed, int ops, const std::string& durability, int& readFd,
            const std::vector<std::string>& env) {
  int fds[2];
  if (::pipe(fds) != 0) return -1;
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    for (const auto& e : env) ::putenv(const_cast<char*>(e.c_str()));
    const std::string seedText = std::to_string(seed), opsText = std::to_string(ops), fdText = std::to_string(fds[1]);
    const char* argv[] = {"fault_driver", "workload", dir.c_str(), seedText.c_str(), opsText.c_str(),
                          fdText.c_str(), durability.c_str(), nullptr};
    ::execv("/proc/self/exe", const_cast<char* const*>(argv));
    _exit(4);
  }
  ::close(fds[1]);
  readFd = fds[0];
  return pid;
}

void freshDirectory(const std::string& dir) {
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
}

int report(const char* what, const Tally& t, const std::string& extra) {
  std::printf(
      "%s: %ld runs%s; acknowledged keys lost or changed %ld, keys never acknowledged %ld, runs not matching %ld, "
      "refused openings %ld, journals left after opening %ld, block faults %ld, failed operations found applied %ld, "
      "runs stopped before set-up %ld, journals the workload left for the opening to roll back %ld, files ztcheck "
      "found at fault %ld\n",
      what, t.runs, extra.c_str(), t.lost, t.extra, t.badRuns, t.refused, t.journalsLeft, t.blockFaults,
      t.failedApplied, t.notStarted, t.leftByChild, t.checkerFaults);
  return t.lost == 0 && t.badRuns == 0 && t.journalsLeft == 0 && t.blockFaults == 0 && t.checkerFaults == 0 ? 0 : 1;
}

// The value of the last `name VALUE` among the arguments (a later one overrides).
const char* option(int argc, char** argv, const char* name, const char* fallback) {
  const char* value = fallback;
  for (int i = 0; i + 1 < argc; ++i)
    if (std::strcmp(argv[i], name) == 0) value = argv[i + 1];
  return value;
}

bool flag(int argc, char** argv, const char* name) {
  for (int i = 0; i < argc; ++i)
    if (std::strcmp(argv[i], name) == 0) return true;
  return false;
}

int faults(int argc, char** argv) {
  if (argc < 4) return 2;
  const std::string shim = std::filesystem::absolute(argv[2]).string();
  const std::string dir = std::filesystem::absolute(argv[3]).string();
  const std::string kind = option(argc, argv, "--kind", "eio");
  const bool sticky = flag(argc, argv, "--sticky");
  const std::string durability = option(argc, argv, "--durability", "journal");
  const int ops = std::atoi(option(argc, argv, "--ops", "120"));
  const long stride = std::max(1L, std::atol(option(argc, argv, "--stride", "1")));
  const std::uint64_t seed = std::strtoull(option(argc, argv, "--seed", "1"), nullptr, 10);
  const bool verbose = flag(argc, argv, "--verbose");
  Tally t;
  long lastN = 0;
  for (long n = 1;; n += stride) {
    freshDirectory(dir);
    int fd = -1;
    const pid_t pid = spawn(dir, seed, ops, durability, fd,
                            {"LD_PRELOAD=" + shim, "ZT_FAULT_AT=" + std::to_string(n), "ZT_FAULT_KIND=" + kind,
                             std::string("ZT_FAULT_STICKY=") + (sticky ? "1" : "0"), "ZT_FAULT_DIR=" + dir});
    if (pid < 0) return 2;
    const ChildResult child = readAll(fd);
    ::close(fd);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (!child.ended) {
      std::fprintf(stderr, "fault run %ld: the workload did not finish (status %d)\n", n, status);
      return 1;
    }
    check(dir, seed, ops, child, t, verbose);
    lastN = n;
    if (!child.faultHit) break;
  }
  std::string extra = " (kind " + kind + (sticky ? ", sticky" : ", one-shot") + ", durability " + durability +
                      ", N up to " + std::to_string(lastN) + ", stride " + std::to_string(stride) + ")";
  return report("faults", t, extra);
}

int kills(int argc, char** argv) {
  if (argc < 3) return 2;
  const std::string dir = std::filesystem::absolute(argv[2]).string();
  const long runs = std::atol(option(argc, argv, "--runs", "200"));
  const int ops = std::atoi(option(argc, argv, "--ops", "300"));
  const std::uint64_t seed = std::strtoull(option(argc, argv, "--seed", "1"), nullptr, 10);
  const bool verbose = flag(argc, argv, "--verbose");
  const std::string durability = option(argc, argv, "--durability", "journal");
  // Most runs are killed while the operations go on: after a random number of them was
  // acknowledged and a random few microseconds more; one run in ten during start-up and set-up.
  Rng r(seed);
  Tally t;
  long finished = 0;
  for (long run = 0; run < runs; ++run) {
    freshDirectory(dir);
    const std::uint64_t runSeed = seed + static_cast<std::uint64_t>(run);
    int fd = -1;
    const pid_t pid = spawn(dir, runSeed, ops, durability, fd, {});
    if (pid < 0) return 2;
    ChildResult child;
    if (r.in(0, 9) == 0) {
      ::usleep(static_cast<useconds_t>(r.next() % 3000));
    } else {
      const unsigned acks = r.in(1, static_cast<unsigned>(ops));  // the set-up's and acks - 1 more
      Message msg;
      for (unsigned k = 0; k < acks && readMessage(fd, msg); ++k) take(child, msg);
      ::usleep(static_cast<useconds_t>(r.next() % 400));
    }
    ::kill(pid, SIGKILL);
    child = readAll(fd, child);
    ::close(fd);
    ::waitpid(pid, nullptr, 0);
    if (child.ended) ++finished;
    check(dir, runSeed, ops, child, t, verbose);
  }
  return report("kills", t, " (durability " + durability + ", " + std::to_string(finished) + " finished before the kill)");
}

}  // namespace

int main(int argc, char** argv) {
  ztcheckPath = option(argc, argv, "--ztcheck", nullptr);
  if (argc >= 7 && std::strcmp(argv[1], "workload") == 0)
    return runWorkload(argv[2], std::strtoull(argv[3], nullptr, 10), std::atoi(argv[4]), std::atoi(argv[5]),
                       std::strcmp(argv[6], "sync") == 0   ? zt::Durability::journalAndSync
                       : std::strcmp(argv[6], "none") == 0 ? zt::Durability::none
                                                           : zt::Durability::journal);
  if (argc >= 2 && std::strcmp(argv[1], "faults") == 0) return faults(argc, argv);
  if (argc >= 2 && std::strcmp(argv[1], "kills") == 0) return kills(argc, argv);
  std::fprintf(stderr,
               "usage: fault_driver faults SHIM DIR [--kind eio|enospc|short] [--sticky] [--ops N] [--stride S] "
               "[--seed S] [--durability journal|sync|none] [--verbose]\n"
               "       fault_driver kills DIR [--runs R] [--ops N] [--seed S] [--durability ...] [--verbose]\n");
  return 2;
}
