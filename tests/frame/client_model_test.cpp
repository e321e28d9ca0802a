// Per-client state checked against a plain model: the process table's slots, an instance
// manager's pairs and the threads' dependents, the settings record of each client and each
// client's factory, driven by seeded random operation sequences over real threads (a client is
// a thread) and compared after every step.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <thread>
#include <vector>

#include "support/error_capture.h"
#include "zt/calendar/clock_time.h"
#include "zt/calendar/date.h"
#include "zt/frame/client.h"
#include "zt/frame/client_settings.h"
#include "zt/frame/factory.h"
#include "zt/frame/simple_collectables.h"
#include "zt/text/c_string.h"

namespace {

// A thread that runs the closures it is given, one at a time, each to completion before run()
// returns: the test drives several clients in a fixed order.
class Worker {
 public:
  Worker() : thread_([this] { loop(); }) {}
  ~Worker() {
    post(nullptr);
    thread_.join();  // the thread's end (and the library's clean-up for it) is over here
  }
  Worker(const Worker&) = delete;
  Worker& operator=(const Worker&) = delete;

  void run(std::function<void()> f) { post(std::move(f)); }

 private:
  void post(std::function<void()> f) {
    std::unique_lock lock(mutex_);
    stop_ = !f;
    job_ = std::move(f);
    pending_ = true;
    cv_.notify_all();
    cv_.wait(lock, [this] { return !pending_; });
  }
  void loop() {
    std::unique_lock lock(mutex_);
    for (;;) {
      cv_.wait(lock, [this] { return pending_; });
      if (stop_) {
        pending_ = false;
        cv_.notify_all();
        return;
      }
      std::function<void()> job = std::move(job_);
      lock.unlock();
      job();
      lock.lock();
      pending_ = false;
      cv_.notify_all();
    }
  }

  std::mutex mutex_;
  std::condition_variable cv_;
  std::function<void()> job_;
  bool pending_ = false;
  bool stop_ = false;
  std::thread thread_;  // last: starts once the members above exist
};

std::vector<std::unique_ptr<Worker>> makeWorkers(std::size_t n) {
  std::vector<std::unique_ptr<Worker>> w;
  for (std::size_t i = 0; i < n; ++i) w.push_back(std::make_unique<Worker>());
  return w;
}

// Ends the calling client's record as a client does when it finishes: out of the table, then
// destroyed.
void endOwnRecord() {
  if (ZtProcess* p = ZtProcessManager::currentProcess()) {
    ZtProcessManager::removeProcess(p);
    delete p;
  }
}

std::vector<ZtCollectable*> dependentsOf(ZtModel* m) {
  std::vector<ZtCollectable*> out;
  ZtOrdered* d = m->dependents();
  for (unsigned i = 0; i < d->entries(); ++i) out.push_back(d->at(static_cast<int>(i)));
  return out;
}

// ---------------------------------------------------------------------------------------------
// The process table: slots in order, free slots null, a new record in the first free slot,
// growth by 10 when none is free; lookups compare by task and answer the first match.

struct ProcessTableModel {
  struct Slot {
    ZtProcess* record = nullptr;
    ZtTaskHandle task = 0;
  };
  std::vector<Slot> slots;

  int firstOf(ZtTaskHandle t) const {
    for (std::size_t i = 0; i < slots.size(); ++i)
      if (slots[i].record && slots[i].task == t) return static_cast<int>(i);
    return -1;
  }
  bool add(ZtProcess* p, ZtTaskHandle t) {
    if (firstOf(t) >= 0) return false;
    for (Slot& s : slots)
      if (!s.record) {
        s = {p, t};
        return true;
      }
    std::size_t at = slots.size();
    slots.resize(slots.size() + 10);
    slots[at] = {p, t};
    return true;
  }
  bool remove(ZtTaskHandle t) {
    int i = firstOf(t);
    if (i < 0) return false;
    slots[static_cast<std::size_t>(i)] = {};
    return true;
  }
  // A destroyed record leaves the table if it is in it (that very record, not an equal one).
  void destroyed(ZtProcess* p) {
    for (Slot& s : slots)
      if (s.record == p) s = {};
  }
  ZtProcess* current(ZtTaskHandle t) const {
    int i = firstOf(t);
    return i < 0 ? nullptr : slots[static_cast<std::size_t>(i)].record;
  }
};

// The process table is library-wide: start from a table in which no client has a record. The
// threads of earlier tests have ended (and their records with them); the main thread's own
// record, if any, is ended here.
ProcessTableModel freshTableModel() {
  endOwnRecord();
  ProcessTableModel m;
  m.slots.resize(ZtProcessManager::slotCount());
  return m;
}

class ProcessTableModelTest : public ::testing::TestWithParam<unsigned> {};

TEST_P(ProcessTableModelTest, SlotsFollowTheModel) {
  constexpr std::size_t kClients = 23;  // enough to grow the table twice from 10
  std::mt19937 rng(GetParam());
  ProcessTableModel model = freshTableModel();
  auto workers = makeWorkers(kClients);

  struct Record {
    ZtProcess* p;
    bool original;
  };
  std::vector<ZtTaskHandle> task(kClients);
  std::vector<std::vector<Record>> recs(kClients);
  for (std::size_t i = 0; i < kClients; ++i) {
    workers[i]->run([&, i] {
      task[i] = zt::platform::currentTask();
      recs[i].push_back({new ZtProcess(), true});
    });
  }
  auto pick = [&](std::size_t n) { return static_cast<std::size_t>(rng() % n); };

  for (int step = 0; step < 1500; ++step) {
    std::size_t c = pick(kClients);
    std::vector<Record>& mine = recs[c];
    unsigned op = static_cast<unsigned>(rng() % 10);
    SCOPED_TRACE(testing::Message() << "step " << step << " client " << c << " op " << op);
    if (op <= 3 && !mine.empty()) {  // addProcess
      ZtProcess* p = mine[pick(mine.size())].p;
      bool got = false;
      workers[c]->run([&] { got = ZtProcessManager::addProcess(p); });
      ASSERT_EQ(got, model.add(p, task[c]));
    } else if (op <= 5 && !mine.empty()) {  // removeProcess (of any record equal to the one given)
      ZtProcess* p = mine[pick(mine.size())].p;
      bool got = false;
      workers[c]->run([&] { got = ZtProcessManager::removeProcess(p); });
      ASSERT_EQ(got, model.remove(task[c]));
    } else if (op == 6 && !mine.empty() && mine.size() < 4) {  // a copy shares the thread
      Record& r = mine[pick(mine.size())];
      ZtProcess* q = nullptr;
      workers[c]->run([&] { q = static_cast<ZtProcess*>(r.p->copy()); });
      ASSERT_NE(q, nullptr);
      EXPECT_EQ(q->thread, r.p->thread);
      EXPECT_EQ(q->task, task[c]);
      EXPECT_TRUE(q->isEqual(r.p));
      EXPECT_FALSE(q->ownsThread());
      EXPECT_EQ(q->dependents()->entries(), 0u);
      mine.push_back({q, false});
    } else if (op == 7 && !mine.empty()) {  // destroy a record (copies before their original)
      std::size_t k = pick(mine.size());
      if (mine[k].original && mine.size() > 1) k = mine[0].original ? 1 : 0;
      ZtProcess* p = mine[k].p;
      workers[c]->run([&] { delete p; });
      model.destroyed(p);
      mine.erase(mine.begin() + static_cast<std::ptrdiff_t>(k));
    } else if (op == 8 && mine.empty()) {
      workers[c]->run([&] { mine.push_back({new ZtProcess(), true}); });
    }
    // The lookups of a client, on its own thread, and the table size.
    ZtProcess* cp = nullptr;
    ZtThread* ct = nullptr;
    workers[c]->run([&] {
      cp = ZtProcessManager::currentProcess();
      ct = ZtProcessManager::currentThread();
    });
    ZtProcess* want = model.current(task[c]);
    ASSERT_EQ(cp, want);
    ASSERT_EQ(ct, want ? want->thread : nullptr);
    ASSERT_EQ(ZtProcessManager::slotCount(), model.slots.size());
  }

  // Every client takes its record out and destroys its records, except for the clients whose
  // original record is in the table: those are left to the library, which ends them with the
  // thread.
  for (std::size_t c = 0; c < kClients; ++c) {
    std::vector<Record>& mine = recs[c];
    ZtProcess* inTable = model.current(task[c]);
    bool leave = inTable && std::any_of(mine.begin(), mine.end(), [&](const Record& r) {
                   return r.p == inTable && r.original;
                 });
    workers[c]->run([&] {
      if (!leave && inTable) ZtProcessManager::removeProcess(inTable);
      std::stable_partition(mine.begin(), mine.end(), [](const Record& r) { return !r.original; });
      for (const Record& r : mine)
        if (!(leave && r.p == inTable)) delete r.p;
    });
    if (!leave) model.remove(task[c]);
  }
  workers.clear();
  for (auto& s : model.slots) s = {};

  // No record is left behind by the threads that ended: a new client fills every slot before
  // the table grows again.
  const std::size_t slots = ZtProcessManager::slotCount();
  ASSERT_EQ(slots, model.slots.size());
  auto fill = makeWorkers(slots + 1);
  for (std::size_t i = 0; i < slots; ++i) {
    fill[i]->run([] { EXPECT_TRUE(ZtProcessManager::addProcess(new ZtProcess())); });
    ASSERT_EQ(ZtProcessManager::slotCount(), slots) << "client " << i;
  }
  fill[slots]->run([] { EXPECT_TRUE(ZtProcessManager::addProcess(new ZtProcess())); });
  EXPECT_EQ(ZtProcessManager::slotCount(), slots + 10);
  for (std::size_t i = 0; i < slots; ++i) {
    fill[i]->run([] { EXPECT_NE(ZtProcessManager::currentProcess(), nullptr); });
  }
}

INSTANTIATE_TEST_SUITE_P(Seeds, ProcessTableModelTest, ::testing::Values(1u, 2u, 3u));

// ---------------------------------------------------------------------------------------------
// Instance managers: pairs in order (first free pair, growth by 10), one instance per thread,
// the manager a dependent of the thread while it holds an instance for it.

std::atomic<int> instanceSerial{0};
ZtCollectable* newNumbered() { return new ZtCollectableInt(++instanceSerial); }

struct ManagerModel {
  struct Pair {
    ZtTaskHandle key = 0;  // the thread of the client with that task
    int instance = 0;      // the instance's number, 0 for a free pair
  };
  std::vector<Pair> pairs = std::vector<Pair>(10);

  Pair* find(ZtTaskHandle t) {
    for (Pair& p : pairs)
      if (p.instance && p.key == t) return &p;
    return nullptr;
  }
  bool enter(ZtTaskHandle t, int instance) {
    if (find(t)) return false;
    for (Pair& p : pairs)
      if (!p.instance) {
        p = {t, instance};
        return true;
      }
    std::size_t at = pairs.size();
    pairs.resize(pairs.size() + 10);
    pairs[at] = {t, instance};
    return true;
  }
  bool drop(ZtTaskHandle t) {
    Pair* p = find(t);
    if (!p) return false;
    *p = {};
    return true;
  }
  unsigned entries() const {
    return static_cast<unsigned>(
        std::count_if(pairs.begin(), pairs.end(), [](const Pair& p) { return p.instance != 0; }));
  }
};

int numberOf(ZtCollectable* c) { return c ? static_cast<ZtCollectableInt*>(c)->value() : 0; }

class ManagerModelTest : public ::testing::TestWithParam<unsigned> {};

TEST_P(ManagerModelTest, PairsAndDependentsFollowTheModel) {
  constexpr std::size_t kClients = 14;  // more clients than the first 10 pairs
  constexpr std::size_t kManagers = 2;
  std::mt19937 rng(GetParam());
  freshTableModel();
  auto workers = makeWorkers(kClients);
  std::vector<std::unique_ptr<ZtClientInstanceManager>> mgr;
  for (std::size_t m = 0; m < kManagers; ++m)
    mgr.push_back(std::make_unique<ZtClientInstanceManager>(&newNumbered));

  std::vector<ZtTaskHandle> task(kClients);
  for (std::size_t c = 0; c < kClients; ++c)
    workers[c]->run([&, c] { task[c] = zt::platform::currentTask(); });

  std::vector<ManagerModel> model(kManagers);
  // Per client: whether it has a record, and its thread's dependents (manager indexes).
  std::vector<bool> hasRecord(kClients, false);
  std::vector<std::vector<std::size_t>> deps(kClients);
  int serial = instanceSerial.load();

  auto makeIn = [&](std::size_t c, std::size_t m) {
    hasRecord[c] = true;
    int n = ++serial;
    bool entered = model[m].enter(task[c], n);
    if (entered) deps[c].push_back(m);
    return std::pair{n, entered};
  };

  for (int step = 0; step < 1200; ++step) {
    std::size_t c = rng() % kClients;
    std::size_t m = rng() % kManagers;
    ZtClientStateManager* mg = mgr[m].get();
    unsigned op = rng() % 8;
    SCOPED_TRACE(testing::Message() << "step " << step << " client " << c << " manager " << m
                                    << " op " << op);
    if (op <= 1) {  // instance(): no record is made
      ZtCollectable* got = nullptr;
      workers[c]->run([&] { got = mg->instance(); });
      ManagerModel::Pair* p = model[m].find(task[c]);
      ASSERT_EQ(numberOf(got), p ? p->instance : 0);
    } else if (op <= 3) {  // instanceOrNew()
      ZtCollectable* got = nullptr;
      workers[c]->run([&] { got = mg->instanceOrNew(); });
      ManagerModel::Pair* p = model[m].find(task[c]);
      int want = p ? p->instance : makeIn(c, m).first;
      ASSERT_EQ(numberOf(got), want);
    } else if (op == 4) {  // makeInstance(), also when the client already has one
      ZtCollectable* got = nullptr;
      workers[c]->run([&] { got = mg->makeInstance(); });
      auto [want, entered] = makeIn(c, m);
      ASSERT_EQ(numberOf(got), want);
      if (!entered) delete got;  // not entered: the caller's
    } else if (op == 5) {  // dropInstance()
      workers[c]->run([&] { mg->dropInstance(); });
      if (model[m].drop(task[c])) {
        auto& d = deps[c];
        d.erase(std::find(d.begin(), d.end(), m));
      }
    } else if (op == 6 && rng() % 3 == 0) {  // the client ends its record
      workers[c]->run(endOwnRecord);
      for (ManagerModel& mm : model) mm.drop(task[c]);
      deps[c].clear();
      hasRecord[c] = false;
    }
    for (std::size_t k = 0; k < kManagers; ++k) {
      ASSERT_EQ(mgr[k]->pairCount(), model[k].pairs.size()) << "manager " << k;
      ASSERT_EQ(mgr[k]->entries(), model[k].entries()) << "manager " << k;
    }
    // The client's thread has exactly the managers that hold its instance, in the order they
    // made them.
    std::vector<ZtCollectable*> got;
    bool recorded = false;
    workers[c]->run([&] {
      ZtThread* t = ZtProcessManager::currentThread();
      recorded = t != nullptr;
      if (t) got = dependentsOf(t);
    });
    ASSERT_EQ(recorded, static_cast<bool>(hasRecord[c]));
    std::vector<ZtCollectable*> want;
    for (std::size_t k : deps[c]) want.push_back(mgr[k].get());
    ASSERT_EQ(got, want);
  }

  // A manager that goes away destroys its instances and leaves its threads' dependents.
  mgr[0].reset();
  for (std::size_t c = 0; c < kClients; ++c) {
    std::vector<ZtCollectable*> got;
    workers[c]->run([&] {
      if (ZtThread* t = ZtProcessManager::currentThread()) got = dependentsOf(t);
    });
    std::vector<ZtCollectable*> want;
    for (std::size_t k : deps[c])
      if (k != 0) want.push_back(mgr[k].get());
    EXPECT_EQ(got, want) << "client " << c;
  }
  // Threads that end take their instances with them.
  workers.clear();
  EXPECT_EQ(mgr[1]->entries(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Seeds, ManagerModelTest, ::testing::Values(11u, 12u, 13u));

// ---------------------------------------------------------------------------------------------
// Settings: each client's record, made with the defaults at its first access; setters answer
// the previous value; a record that ends takes the client's settings with it.

struct SettingsModel {
  int howToPrint = 0, caseSensitive = 1, paranoid = 0, skipWs = 1;
  unsigned initialCap = 63, resizeInc = 64, maxWaste = 63;
  int printDate = 1, milTime = 0;
};

// The nine settings by index, in the record's field order: read and set on the model and
// through the library's accessors (setters answer the previous value).
long modelGet(const SettingsModel& s, int k) {
  switch (k) {
    case 0: return s.howToPrint;
    case 1: return s.caseSensitive;
    case 2: return s.paranoid;
    case 3: return s.skipWs;
    case 4: return s.initialCap;
    case 5: return s.resizeInc;
    case 6: return s.maxWaste;
    case 7: return s.printDate;
    default: return s.milTime;
  }
}
void modelSet(SettingsModel& s, int k, long v) {
  switch (k) {
    case 0: s.howToPrint = static_cast<int>(v); break;
    case 1: s.caseSensitive = static_cast<int>(v); break;
    case 2: s.paranoid = static_cast<int>(v); break;
    case 3: s.skipWs = static_cast<int>(v); break;
    case 4: s.initialCap = static_cast<unsigned>(v); break;
    case 5: s.resizeInc = static_cast<unsigned>(v); break;
    case 6: s.maxWaste = static_cast<unsigned>(v); break;
    case 7: s.printDate = static_cast<int>(v); break;
    default: s.milTime = static_cast<int>(v); break;
  }
}
long libGet(int k) {
  switch (k) {
    case 0: return ZtDate::getPrintOption();
    case 1: return ZtCString::getCaseSensitiveFlag();
    case 2: return ZtCString::getParanoidCheckFlag();
    case 3: return ZtCString::getSkipWhitespaceFlag();
    case 4: return ZtCString::getInitialCapacity();
    case 5: return ZtCString::getResizeIncrement();
    case 6: return ZtCString::getMaxWaste();
    case 7: return ZtTime::getPrintDateFlag();
    default: return ZtTime::getMilTimeFlag();
  }
}
long libSet(int k, long v) {
  switch (k) {
    case 0: return ZtDate::setPrintOption(static_cast<ZtDate::howToPrint>(v));
    case 1: return ZtCString::setCaseSensitive(static_cast<int>(v));
    case 2: return ZtCString::setParanoidCheck(static_cast<int>(v));
    case 3: return ZtCString::skipWhitespace(static_cast<int>(v));
    case 4: return ZtCString::initialCapacity(static_cast<unsigned>(v));
    case 5: return ZtCString::resizeIncrement(static_cast<unsigned>(v));
    case 6: return ZtCString::maxWaste(static_cast<unsigned>(v));
    case 7: return ZtTime::printDate(static_cast<int>(v));
    default: return ZtTime::milTime(static_cast<int>(v));
  }
}

TEST(SettingsModel, EveryAccessorActsOnTheCallersOwnRecord) {
  constexpr std::size_t kClients = 3;
  std::mt19937 rng(21);
  freshTableModel();
  auto workers = makeWorkers(kClients);
  std::vector<std::optional<SettingsModel>> model(kClients);

  for (int step = 0; step < 2000; ++step) {
    std::size_t c = rng() % kClients;
    int k = static_cast<int>(rng() % 9);
    unsigned op = rng() % 5;
    SCOPED_TRACE(testing::Message() << "step " << step << " client " << c << " setting " << k
                                    << " op " << op);
    if (op == 0 && rng() % 2 == 0) {
      // The record ends, or only the settings are dropped: either way the next access makes
      // fresh defaults (and must not find the dropped record through the per-thread cache).
      if (rng() % 2) workers[c]->run(endOwnRecord);
      else workers[c]->run([] { ztSettingsManager()->dropInstance(); });
      model[c].reset();
      continue;
    }
    long v = k == 0 ? static_cast<long>(rng() % 5)
             : (k >= 4 && k <= 6) ? static_cast<long>(rng() % 1000)
                                  : static_cast<long>(rng() % 2);
    long got = 0;
    workers[c]->run([&] { got = op <= 1 ? libSet(k, v) : libGet(k); });
    if (!model[c]) model[c].emplace();  // the first access makes the record, with the defaults
    ASSERT_EQ(got, modelGet(*model[c], k));
    if (op <= 1) modelSet(*model[c], k, v);
    bool registered = false;
    workers[c]->run([&] {
      ZtThread* t = ZtProcessManager::currentThread();
      registered = t != nullptr && t->number == 0;
    });
    ASSERT_TRUE(registered);
  }
}

// ---------------------------------------------------------------------------------------------
// Factories: each client's own creators, the first registration of an identifier in force until
// it is removed; a lookup asks the client's factory, then the library's built-in table.

template <int N>
ZtCollectable* numberedCreator() {
  return new ZtCollectableInt(1000 + N);
}
constexpr ZtCreatorFunction kCreators[] = {&numberedCreator<0>, &numberedCreator<1>,
                                           &numberedCreator<2>};
// Identifiers of the library's own classes and of none, so that both sides of the lookup show.
constexpr unsigned short kIds[] = {0x800A, 0x8028, 0x805E, 0x802B, 0x8001, 0x1234, 0x0100, 0x0101};

TEST(FactoryModel, ClientFactoryFirstThenBuiltInTable) {
  constexpr std::size_t kClients = 3;
  std::mt19937 rng(31);
  zt::test::ErrorCapture errors;
  freshTableModel();
  auto workers = makeWorkers(kClients);
  std::vector<std::map<unsigned short, ZtCreatorFunction>> model(kClients);

  for (int step = 0; step < 2000; ++step) {
    std::size_t c = rng() % kClients;
    unsigned short id = kIds[rng() % std::size(kIds)];
    ZtCreatorFunction f = kCreators[rng() % std::size(kCreators)];
    unsigned op = rng() % 8;
    SCOPED_TRACE(testing::Message() << "step " << step << " client " << c << " id " << id
                                    << " op " << op);
    auto& mine = model[c];
    auto registered = [&]() -> ZtCreatorFunction {
      auto it = mine.find(id);
      return it == mine.end() ? nullptr : it->second;
    };
    switch (op) {
      case 0:
      case 1:
        workers[c]->run([&] {
          if (op == 0) ztAddToFactory(f, id);
          else getZtFactory()->addFunction(f, id);
        });
        mine.emplace(id, f);  // the first registration stays
        break;
      case 2: {
        bool direct = rng() % 2;
        workers[c]->run([&] {
          if (direct) getZtFactory()->removeFunction(id);
          else ztRemoveFromFactory(id);
        });
        mine.erase(id);
        break;
      }
      case 3: {
        ZtCreatorFunction got = nullptr;
        workers[c]->run([&] { got = getZtFactory()->getFunction(id); });
        ASSERT_EQ(got, registered());
        break;
      }
      case 4:
      case 5: {  // ztCreateFromFactory: the client's creator, else the built-in table
        ZtCollectable* got = nullptr;
        ZtCollectable* builtIn = nullptr;
        workers[c]->run([&] {
          got = op == 4 ? ztCreateFromFactory(id) : getZtFactory()->create(id);
          builtIn = ztCreateFromDLLFactory(id);
        });
        if (ZtCreatorFunction want = registered()) {
          ZtCollectable* expected = want();
          ASSERT_NE(got, nullptr);
          EXPECT_EQ(got->isA(), expected->isA());
          EXPECT_TRUE(got->isEqual(expected));
          delete expected;
        } else if (op == 4 && builtIn) {
          ASSERT_NE(got, nullptr);
          EXPECT_EQ(got->isA(), builtIn->isA());
          if (got->isA() == 0x800A) {  // not one of the client's numbered objects
            EXPECT_EQ(numberOf(got), numberOf(builtIn));
          }
        } else {
          EXPECT_EQ(got, nullptr);
        }
        delete got;
        delete builtIn;
        break;
      }
      case 6:
        if (rng() % 4 == 0) {
          workers[c]->run(endOwnRecord);
          mine.clear();
        }
        break;
      default: {
        unsigned n = 0;
        workers[c]->run([&] { n = getZtFactory()->entries(); });
        ASSERT_EQ(n, mine.size());
      }
    }
  }
  EXPECT_EQ(errors.count(), 0u);  // the factory reports nothing
}

}  // namespace
