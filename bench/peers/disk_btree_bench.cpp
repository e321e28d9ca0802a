// The disk B-tree next to SQLite and LMDB: 15-character keys with 32-bit values in one
// process. Each store is filled from empty (one timed iteration), then looked up (hits and
// misses, one key per iteration), walked in key order, and finally has 100,000 random keys
// removed (all of them at 10^5). Modifications of the peers run in one transaction per batch.
// "bytes" is the file size per key after the fill.
#include <sys/stat.h>

#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <zt/zt.h>

#include "peer_bench.h"

#if ZT_PEER_SQLITE
#include <sqlite3.h>
#endif
#if ZT_PEER_LMDB
#include <lmdb.h>
#endif

namespace {

using ztbench::add;
using ztbench::ops;

// One 'k' and 14 letters. 26^14 is about 6.5 * 10^19, more than 2^64, so 14 base-26 digits hold
// any 64-bit number without loss. SQLite and LMDB are given this length explicitly; the disk
// B-tree gets a C string.
constexpr std::size_t kKeyLength = 15;
constexpr std::size_t kProbes = 1 << 16;
// At n = 100,000 the removal empties the store; at 1,000,000 it takes out a tenth and leaves
// 900,000 keys.
constexpr std::int64_t kMaxRemoved = 100000;

// Key i: 'k' and 14 base-26 letters of a bijective mix of i, so keys are distinct and their
// order is unrelated to i.
std::string key(std::uint64_t i) {
  // Each step can be undone (an addition, xors with a right shift, multiplications by odd
  // constants, all modulo 2^64), so two different i never give the same x.
  std::uint64_t x = i + 0x9E3779B97F4A7C15ull;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
  x ^= x >> 31;
  std::string k(kKeyLength, 'k');
  // Digits are written from the last character backwards, and the loop stops at d = 1 so that k[0]
  // stays 'k'. An x of 27 would end in "bb", with 'a' in the 12 places before.
  for (std::size_t d = kKeyLength - 1; d >= 1; --d, x /= 26) k[d] = static_cast<char>('a' + x % 26);
  return k;
}

// The n stored keys in insertion order, probes of stored keys, absent keys and the keys to
// remove.
struct Keys {
  explicit Keys(std::int64_t n) {
    const auto order = ztbench::permutation(static_cast<std::size_t>(n), 31);
    for (std::uint32_t i : order) stored.push_back(key(i));
    const std::size_t probes = std::min<std::size_t>(kProbes, static_cast<std::size_t>(n));
    const auto probeOrder = ztbench::permutation(static_cast<std::size_t>(n), 37);
    for (std::size_t i = 0; i < probes; ++i) hits.push_back(key(probeOrder[i]));
    // Absent keys come from indices n and up, while stored keys come from indices below n. As the
    // mix is one-to-one, no probe here can equal a stored key.
    for (std::size_t i = 0; i < probes; ++i) misses.push_back(key(static_cast<std::uint64_t>(n) + i));
    const auto removal = ztbench::permutation(static_cast<std::size_t>(n), 41);
    for (std::int64_t i = 0; i < std::min(n, kMaxRemoved); ++i) removed.push_back(key(removal[static_cast<std::size_t>(i)]));
    // Uses the same order as `stored`, so values[j] belongs to stored[j]; both are indexed
    // together by the fills.
    for (std::uint32_t i : order) values.push_back(static_cast<std::int32_t>(i));
  }
  std::vector<std::string> stored, hits, misses, removed;
  std::vector<std::int32_t> values;
};

Keys& keys(std::int64_t n) {
  static ztbench::AllBuilt<std::int64_t, Keys> cache;
  return cache.get(n, [&] { return std::make_unique<Keys>(n); });
}

double fileBytes(const std::string& path) {
  // A failed stat gives 0 instead of an error.
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? static_cast<double>(st.st_size) : 0;
}

// One open store: every implementation answers the same five calls.
struct Store {
  virtual ~Store() = default;
  // True only if every key went in. Implementations carry on after a failure, so the amount of
  // work does not depend on where one happened.
  virtual bool insertAll(const Keys& k) = 0;
  virtual bool find(const std::string& key) = 0;
  // Returns the sum of all values, which forces each implementation to read every entry and gives
  // the caller one result to keep alive.
  virtual long walk() = 0;
  virtual bool removeAll(const std::vector<std::string>& keys) = 0;
  virtual double bytes() = 0;
};

// ---- libzt ----

// The durability settings the disk B-tree is measured with: a name, the journal setting of
// its file, whether a batch of changes (the fill, the removals) is one change between the
// tree's begin() and commit() or each operation is a change of its own, and the cache sizes
// measured. A further setting is one more line here.
struct Durability {
  const char* name;
  zt::Durability setting;
  bool batch;
  std::vector<std::int64_t> caches;
};
// Stores and registered rows keep references to these elements, so the array must live as long as
// the program. It must also stay above `registered`, whose initializer reads it.
const Durability kDurabilities[] = {
    {"no journal", zt::Durability::none, false, {16, 1024, 8192}},
    {"journal, each operation a change: the default", zt::Durability::journal, false, {1024}},
    {"journal, one change per batch", zt::Durability::journal, true, {16, 1024, 8192}},
    {"journal and sync, one change per batch", zt::Durability::journalAndSync, true, {1024}},
};

struct ZtStore final : Store {
  ZtStore(const Durability& d, unsigned cache) : durability(d), path("disk-btree") {
    files = std::make_unique<ZtFileManager>(path.c_str());
    // Set before the tree is created on the manager, so whatever the tree's constructor does to
    // the file already runs under this setting.
    files->setDurability(durability.setting);
    tree = std::make_unique<ZtBTreeOnDisk>(*files, cache);
  }
  ~ZtStore() override {
    // The tree was built on a reference to the file manager, so it goes first. The scratch path is
    // declared before both and is destroyed after them.
    tree.reset();
    files.reset();
  }
  bool insertAll(const Keys& k) override {
    // Without batching no begin() is called and ok starts as true. In the loop the insert stands
    // left of `&& ok`, so it runs even after an earlier failure.
    bool ok = !durability.batch || tree->begin() == 1;
    for (std::size_t i = 0; i < k.stored.size(); ++i)
      ok = tree->insertKeyAndValue(k.stored[i].c_str(), k.values[i]) != nullptr && ok;
    // The fill ends with a commit or a flush, so the cost of writing out is part of the measured
    // time in both modes.
    ok = (durability.batch ? tree->commit() == 1 : files->Flush() == 1) && ok;
    return ok;
  }
  bool find(const std::string& key) override {
    long value = 0;
    return tree->findKeyAndValue(key.c_str(), value) != nullptr;
  }
  long walk() override {
    long sum = 0;
    // The callback captures nothing, so the running sum reaches it through the untyped data
    // pointer.
    tree->apl(tree->rootOffset, [](const char*, long value, void* data) { *static_cast<long*>(data) += value; }, &sum);
    return sum;
  }
  bool removeAll(const std::vector<std::string>& keys) override {
    bool ok = !durability.batch || tree->begin() == 1;
    long value = 0;
    for (const auto& k : keys) ok = tree->removeKeyAndValue(k.c_str(), value) != nullptr && ok;
    ok = (durability.batch ? tree->commit() == 1 : files->Flush() == 1) && ok;
    return ok;
  }
  double bytes() override { return fileBytes(path.path()); }

  const Durability& durability;
  ztbench::ScratchPath path;
  std::unique_ptr<ZtFileManager> files;
  std::unique_ptr<ZtBTreeOnDisk> tree;
};

// ---- SQLite ----
#if ZT_PEER_SQLITE
struct SqliteStore final : Store {
  explicit SqliteStore(bool durable) : path("sqlite") {
    sqlite3_open(path.c_str(), &db);
    exec(durable ? "PRAGMA journal_mode=DELETE; PRAGMA synchronous=FULL;"
                 : "PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF; PRAGMA locking_mode=EXCLUSIVE;");
    // WITHOUT ROWID keeps the rows in one B-tree ordered by k; an ordinary table would need a
    // second tree for the text key.
    exec("CREATE TABLE t(k TEXT PRIMARY KEY NOT NULL, v INTEGER NOT NULL) WITHOUT ROWID");
    // Statements can be compiled only once the table exists. They are kept and reused, so parsing
    // SQL is not part of any lookup or change.
    sqlite3_prepare_v2(db, "INSERT INTO t(k, v) VALUES(?, ?)", -1, &insertStmt, nullptr);
    sqlite3_prepare_v2(db, "SELECT v FROM t WHERE k = ?", -1, &findStmt, nullptr);
    sqlite3_prepare_v2(db, "SELECT k, v FROM t ORDER BY k", -1, &walkStmt, nullptr);
    sqlite3_prepare_v2(db, "DELETE FROM t WHERE k = ?", -1, &removeStmt, nullptr);
  }
  ~SqliteStore() override {
    // sqlite3_close refuses to close a connection that still has unfinalized statements, so these
    // go first.
    for (sqlite3_stmt* s : {insertStmt, findStmt, walkStmt, removeStmt}) sqlite3_finalize(s);
    sqlite3_close(db);
  }
  void exec(const char* sql) { sqlite3_exec(db, sql, nullptr, nullptr, nullptr); }
  bool insertAll(const Keys& k) override {
    exec("BEGIN");
    bool ok = true;
    for (std::size_t i = 0; i < k.stored.size(); ++i) {
      // SQLITE_STATIC makes SQLite use the caller's characters without a copy; the string must
      // stay unchanged until the step is done.
      sqlite3_bind_text(insertStmt, 1, k.stored[i].data(), static_cast<int>(kKeyLength), SQLITE_STATIC);
      sqlite3_bind_int(insertStmt, 2, k.values[i]);
      ok = sqlite3_step(insertStmt) == SQLITE_DONE && ok;
      // A statement must be reset before new values can be bound to it.
      sqlite3_reset(insertStmt);
    }
    exec("COMMIT");
    return ok;
  }
  bool find(const std::string& key) override {
    sqlite3_bind_text(findStmt, 1, key.data(), static_cast<int>(kKeyLength), SQLITE_STATIC);
    // k is the primary key, so there is at most one row and a single step decides. The reset then
    // ends the read that the open statement would hold.
    const bool hit = sqlite3_step(findStmt) == SQLITE_ROW;
    sqlite3_reset(findStmt);
    return hit;
  }
  long walk() override {
    long sum = 0;
    while (sqlite3_step(walkStmt) == SQLITE_ROW) sum += sqlite3_column_int(walkStmt, 1);
    sqlite3_reset(walkStmt);
    return sum;
  }
  bool removeAll(const std::vector<std::string>& keys) override {
    exec("BEGIN");
    bool ok = true;
    for (const auto& k : keys) {
      sqlite3_bind_text(removeStmt, 1, k.data(), static_cast<int>(kKeyLength), SQLITE_STATIC);
      // Deleting an absent key also ends in SQLITE_DONE; the change count of 1 is what proves that
      // a row was removed.
      ok = sqlite3_step(removeStmt) == SQLITE_DONE && sqlite3_changes(db) == 1 && ok;
      sqlite3_reset(removeStmt);
    }
    exec("COMMIT");
    return ok;
  }
  double bytes() override { return fileBytes(path.path()); }

  ztbench::ScratchPath path;
  sqlite3* db = nullptr;
  sqlite3_stmt *insertStmt = nullptr, *findStmt = nullptr, *walkStmt = nullptr, *removeStmt = nullptr;
};
#endif

// ---- LMDB ----
#if ZT_PEER_LMDB
struct LmdbStore final : Store {
  explicit LmdbStore(bool durable) : path("lmdb") {
    mdb_env_create(&env);
    // The map size is the upper limit for the data and is set before opening: 4 GiB, shifted as a
    // size_t so that it does not overflow an int.
    mdb_env_set_mapsize(env, std::size_t{4} << 30);
    // MDB_NOSUBDIR makes the path name the data file itself, not a directory.
    mdb_env_open(env, path.c_str(), MDB_NOSUBDIR | (durable ? 0u : static_cast<unsigned>(MDB_NOSYNC)), 0644);
    MDB_txn* txn = nullptr;
    // The handle is opened in a write transaction and committed, which makes it usable by later
    // transactions.
    mdb_txn_begin(env, nullptr, 0, &txn);
    mdb_dbi_open(txn, nullptr, 0, &dbi);
    mdb_txn_commit(txn);
  }
  ~LmdbStore() override {
    // An open transaction must be ended before the environment is closed.
    if (reader != nullptr) mdb_txn_abort(reader);
    mdb_dbi_close(env, dbi);
    mdb_env_close(env);
  }
  static MDB_val val(const std::string& s) { return {kKeyLength, const_cast<char*>(s.data())}; }
  // Lookups and walks share one read transaction, renewed after each batch of changes.
  MDB_txn* read() {
    if (reader == nullptr) mdb_txn_begin(env, nullptr, MDB_RDONLY, &reader);
    return reader;
  }
  // A read transaction sees the data as of its start, and a thread may hold only one transaction
  // at a time, so this must run before each write transaction. The next read() then opens a fresh
  // view.
  void endRead() {
    if (reader != nullptr) mdb_txn_abort(reader);
    reader = nullptr;
  }
  bool insertAll(const Keys& k) override {
    endRead();
    MDB_txn* txn = nullptr;
    mdb_txn_begin(env, nullptr, 0, &txn);
    bool ok = true;
    for (std::size_t i = 0; i < k.stored.size(); ++i) {
      MDB_val kv = val(k.stored[i]);
      std::int32_t v = k.values[i];
      MDB_val vv{sizeof v, &v};
      // MDB_NOOVERWRITE turns a duplicate key into an error, so it shows up as a failed fill.
      ok = mdb_put(txn, dbi, &kv, &vv, MDB_NOOVERWRITE) == 0 && ok;
    }
    return mdb_txn_commit(txn) == 0 && ok;
  }
  bool find(const std::string& key) override {
    MDB_val kv = val(key), vv{};
    return mdb_get(read(), dbi, &kv, &vv) == 0;
  }
  long walk() override {
    MDB_cursor* c = nullptr;
    mdb_cursor_open(read(), dbi, &c);
    MDB_val kv{}, vv{};
    long sum = 0;
    // On an empty database MDB_FIRST already fails, so the loop is skipped and the sum is 0.
    for (int rc = mdb_cursor_get(c, &kv, &vv, MDB_FIRST); rc == 0; rc = mdb_cursor_get(c, &kv, &vv, MDB_NEXT)) {
      std::int32_t v = 0;
      // LMDB hands back a pointer into its map with no promise of alignment for an int32, hence
      // the copy.
      std::memcpy(&v, vv.mv_data, sizeof v);
      sum += v;
    }
    mdb_cursor_close(c);
    return sum;
  }
  bool removeAll(const std::vector<std::string>& keys) override {
    endRead();
    MDB_txn* txn = nullptr;
    mdb_txn_begin(env, nullptr, 0, &txn);
    bool ok = true;
    for (const auto& k : keys) {
      MDB_val kv = val(k);
      ok = mdb_del(txn, dbi, &kv, nullptr) == 0 && ok;
    }
    return mdb_txn_commit(txn) == 0 && ok;
  }
  double bytes() override {
    MDB_envinfo info{};
    MDB_stat st{};
    mdb_env_info(env, &info);
    mdb_env_stat(env, &st);
    // Page numbers start at 0, hence the + 1: a last page of 99 with 4,096-byte pages gives
    // 409,600 bytes.
    return static_cast<double>(info.me_last_pgno + 1) * st.ms_psize;
  }

  ztbench::ScratchPath path;
  MDB_env* env = nullptr;
  MDB_dbi dbi = 0;
  MDB_txn* reader = nullptr;
};
#endif

using MakeStore = std::function<std::unique_ptr<Store>(const benchmark::State&)>;

// The filled store of each (implementation, n, cache size), kept from its fill to its removal
// row; a row run on its own (a filter) fills it untimed.
std::map<std::tuple<std::string, std::int64_t, std::int64_t>, std::unique_ptr<Store>>& stores() {
  static std::map<std::tuple<std::string, std::int64_t, std::int64_t>, std::unique_ptr<Store>> m;
  return m;
}
auto storeKey(const std::string& impl, const benchmark::State& s, bool caches) {
  // Rows without a cache argument have no range(1) to read, so they use 0 in its place.
  return std::make_tuple(impl, s.range(0), caches ? s.range(1) : 0);
}

Store& filled(const std::string& impl, const MakeStore& make, benchmark::State& s, bool caches) {
  // operator[] makes an empty slot on first use, which the test below takes as "not filled yet".
  auto& slot = stores()[storeKey(impl, s, caches)];
  if (!slot) {
    slot = make(s);
    slot->insertAll(keys(s.range(0)));
  }
  return *slot;
}

// Registers the five rows of one store; `cacheSizes` empty for a store without a node cache.
void registerStore(const std::string& impl, const MakeStore& make, const std::vector<std::int64_t>& cacheSizes) {
  const bool caches = !cacheSizes.empty();
  const std::vector<std::string> names = caches ? std::vector<std::string>{"n", "cache"} : std::vector<std::string>{"n"};
  // Adds one row per size, or per size and cache: two without caches, six for {16, 1024, 8192}.
  auto sizes = [caches, cacheSizes](benchmark::internal::Benchmark* b) {
    for (std::int64_t n : {100000, 1000000}) {
      if (!caches) b->Args({n});
      else
        for (std::int64_t c : cacheSizes) b->Args({n, c});
    }
    return b;
  };
  sizes(add("disk_btree", "insert", impl, names, [impl, make, caches](benchmark::State& s) {
          const Keys& k = keys(s.range(0));
          std::unique_ptr<Store> store;
          bool ok = true;
          for (auto _ : s) {
            // Opening the store is inside the timed loop, so the insert time includes creating the
            // file.
            store = make(s);
            ok = store->insertAll(k);
          }
          if (!ok) s.SkipWithError("an insert failed");
          ztbench::bytes(s, store->bytes() / static_cast<double>(k.stored.size()));
          ops(s, static_cast<std::int64_t>(k.stored.size()));
          // Hands the store to the lookup, walk and remove rows; its size must be read before this
          // move.
          stores()[storeKey(impl, s, caches)] = std::move(store);
        }))->Iterations(1);
  for (const bool hit : {true, false})
    sizes(add("disk_btree", hit ? "lookup hit" : "lookup miss", impl, names, [impl, make, hit, caches](benchmark::State& s) {
      Store& store = filled(impl, make, s, caches);
      const Keys& k = keys(s.range(0));
      const auto& probes = hit ? k.hits : k.misses;
      std::size_t i = 0;
      bool ok = true;
      for (auto _ : s) {
        // Comparing with `hit` lets one loop check both rows: a miss row succeeds when nothing is
        // found.
        ok = store.find(probes[i]) == hit && ok;
        if (++i == probes.size()) i = 0;
      }
      if (!ok) s.SkipWithError(hit ? "a stored key was not found" : "an absent key was found");
      ops(s, 1);
    }));
  sizes(add("disk_btree", "ordered walk", impl, names, [impl, make, caches](benchmark::State& s) {
    Store& store = filled(impl, make, s, caches);
    for (auto _ : s) benchmark::DoNotOptimize(store.walk());
    ops(s, s.range(0));
  }));
  // Limited to one iteration, since a second pass would find its keys already gone and report
  // failure. It is registered last because it alone changes the store and then drops it.
  sizes(add("disk_btree", "remove", impl, names, [impl, make, caches](benchmark::State& s) {
          Store& store = filled(impl, make, s, caches);
          const Keys& k = keys(s.range(0));
          bool ok = true;
          for (auto _ : s) ok = store.removeAll(k.removed);
          if (!ok) s.SkipWithError("a removal failed");
          ops(s, static_cast<std::int64_t>(k.removed.size()));
          // Destroys the store, so `store` must not be used after this.
          stores().erase(storeKey(impl, s, caches));
        }))->Iterations(1);
}

// Registration happens as a side effect of initializing this constant, before main starts.
const bool registered = [] {
  for (const Durability& d : kDurabilities)
    registerStore(std::string("ZtBTreeOnDisk (") + d.name + ")",
                  [&d](const benchmark::State& s) { return std::make_unique<ZtStore>(d, static_cast<unsigned>(s.range(1))); },
                  d.caches);
#if ZT_PEER_SQLITE
  registerStore("SQLite (journal off, sync off)", [](const benchmark::State&) { return std::make_unique<SqliteStore>(false); },
                {});
  registerStore("SQLite (rollback journal, full sync)",
                [](const benchmark::State&) { return std::make_unique<SqliteStore>(true); }, {});
#endif
#if ZT_PEER_LMDB
  registerStore("LMDB (NOSYNC)", [](const benchmark::State&) { return std::make_unique<LmdbStore>(false); }, {});
  registerStore("LMDB (default sync)", [](const benchmark::State&) { return std::make_unique<LmdbStore>(true); }, {});
#endif
  return true;
}();

}  // namespace
