/*
 * Exercises the per-client state of the library, where a client is a thread: its process and
 * thread records, its settings and factory, and instances held by managers. The first access to
 * settings, a factory or a manager's instance makes the client's record, and the manager becomes a
 * dependent of the thread record. When that record ends, the managers drop what they held for the
 * client and leave. Most tests therefore run their body in a new thread, since the main thread's
 * record lasts from one test to the next. Counts that the main thread may already have raised are
 * compared with a baseline, not with fixed numbers.
 */
#include "zt/frame/client.h"

#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <thread>
#include <vector>

#include "zt/frame/client_settings.h"
#include "zt/frame/factory.h"

namespace {

// Atomic because tokens are made and destroyed on several client threads at once.
std::atomic<int> liveTokens{0};

// An instance kind for managers made by the tests; counts the live ones.
class Token : public ZtCollectable {
 public:
  Token() { ++liveTokens; }
  ~Token() override { --liveTokens; }
};

// The caller gets a raw pointer and owns it unless a manager enters it. The function's address
// also serves as the value that the factory tests register and look up.
ZtCollectable* newToken() { return new Token; }

// Runs `f` as a client of its own: a new thread, joined before returning.
template <class F>
void asNewClient(F f) {
  // The join lets callers pass lambdas that capture locals by reference, and it means the thread's
  // end has been fully handled before the caller checks any counts.
  std::thread(f).join();
}

// A dependent of a thread record that notes how many dependents the thread still had when it
// was told of the thread's end, and then takes itself off.
class EndWatcher : public ZtModel {
 public:
  void updateFrom(ZtModel* m) override {
    // The cast is unchecked, so a watcher may be added to thread records only.
    auto* t = static_cast<ZtThread*>(m);
    // A live thread record has state 0; notifications with a state other than 2 are passed over.
    if (t->state != 2) return;
    ++notified;
    // Read before the watcher takes itself off, so the count includes the watcher: 1 means nobody
    // else was left.
    dependentsLeft = t->dependents()->entries();
    t->removeDependent(this);
  }
  int notified = 0;
  // Starts at a value no test expects, so a notification that never comes is not mistaken for a
  // good count.
  unsigned dependentsLeft = 99;
};

TEST(Client, AFreshClientsFirstAccessMakesItsRecordAndTheDefaults) {
  asNewClient([] {
    // These three lookups must come before the first access to the settings: they show that merely
    // asking makes no record.
    EXPECT_EQ(ZtProcessManager::currentProcess(), nullptr);
    EXPECT_EQ(ZtProcessManager::currentThread(), nullptr);
    EXPECT_EQ(ztSettingsManager()->instance(), nullptr);

    ZtClientSettings& s = ZtClientSettings::current();
    EXPECT_EQ(s.howToPrint, 0);
    EXPECT_EQ(s.caseSensitive, 1);
    EXPECT_EQ(s.paranoidCheck, 0);
    EXPECT_EQ(s.skipWhitespace, 1);
    EXPECT_EQ(s.initialCapacity, 63u);
    EXPECT_EQ(s.resizeIncrement, 64u);
    EXPECT_EQ(s.maxWaste, 63u);
    EXPECT_EQ(s.printDate, 1);
    EXPECT_EQ(s.milTime, 0);
    ASSERT_NE(s.nilObject, nullptr);
    EXPECT_EQ(s.nilObject->isA(), ZT_ID_COLLECTABLE);

    ZtProcess* p = ZtProcessManager::currentProcess();
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->isA(), ZT_ID_PROCESS);
    EXPECT_EQ(p->task, zt::platform::currentTask());
    EXPECT_EQ(p->state, 0);
    ZtThread* t = ZtProcessManager::currentThread();
    ASSERT_EQ(t, p->thread);
    EXPECT_EQ(t->isA(), ZT_ID_THREAD);
    EXPECT_EQ(t->number, 0u);
    EXPECT_EQ(t->process, p);
    EXPECT_EQ(ztSettingsManager()->instance(), &s);
    EXPECT_EQ(&ZtClientSettings::current(), &s);
    EXPECT_EQ(zt::detail::cachedInstance(zt::detail::ClientSlot::settings), &s);
  });
}

// Six clients first get their settings, then client 0 alone changes its own, then all look. The
// two barrier waits keep these phases apart; without the second, a client could check before
// client 0 had written, and shared state would go unnoticed.
TEST(Client, ClientsRunningAtOnceKeepTheirOwnSettingsAndFactories) {
  constexpr int n = 6;
  std::barrier sync(n);
  // Declared before the threads and outlives them, as they all use it by reference.
  ZtClientInstanceManager tokens(&newToken);
  std::vector<std::thread> clients;
  for (int i = 0; i < n; ++i) {
    clients.emplace_back([&, i] {
      ZtClientSettings& s = ZtClientSettings::current();
      sync.arrive_and_wait();
      if (i == 0) {
        EXPECT_EQ(s.caseSensitive, 1);
        s.caseSensitive = 0;
        ztAddToFactory(&newToken, 0x0100);
      }
      sync.arrive_and_wait();
      EXPECT_EQ(ZtClientSettings::current().caseSensitive, i == 0 ? 0 : 1);
      EXPECT_EQ(getZtFactory()->getFunction(0x0100), i == 0 ? &newToken : nullptr);
      // Everyone works on their own state at the same time.
      for (unsigned k = 0; k < 500; ++k) {
        ZtClientSettings::current().maxWaste = k + static_cast<unsigned>(i);
        ztAddToFactory(&newToken, static_cast<unsigned short>(0x0200 + k % 8));
        // Removes the id added four rounds earlier: round 4 adds 0x0204 and removes 0x0200. In
        // rounds 0 to 3 the id is not there yet, so removing an absent one is covered too.
        ztRemoveFromFactory(static_cast<unsigned short>(0x0200 + (k + 4) % 8));
        tokens.instanceOrNew();
        // The last drop is at round 496 and round 497 makes a new token, so each thread ends
        // holding one. The zero counts after the joins thus also depend on the cleanup at a
        // thread's end.
        if (k % 16 == 0) tokens.dropInstance();
        EXPECT_EQ(ZtClientSettings::current().maxWaste, k + static_cast<unsigned>(i));
      }
    });
  }
  for (auto& c : clients) c.join();
  EXPECT_EQ(liveTokens, 0);
  EXPECT_EQ(tokens.entries(), 0u);
}

// Ten threads and the main thread make eleven live clients, one more than the ten slots, so both
// tables grow to 20. Since the process table never shrinks, a test that has more than ten clients
// alive at once must not run before this one in the same process.
TEST(Client, TheEleventhClientGrowsTheTablesByTenAndEarlierClientsAreStillFound) {
  ZtClientSettings::current();  // this thread is the first client
  ZtClientInstanceManager tokens(&newToken);
  tokens.instanceOrNew();
  ASSERT_EQ(ZtProcessManager::slotCount(), 10u) << "needs a process whose table never grew";
  ASSERT_EQ(tokens.pairCount(), 10u);

  constexpr int n = 10;
  // One more than the threads, because the main thread takes part in both waits.
  std::barrier sync(n + 1);
  std::atomic<int> found{0};
  std::vector<std::thread> clients;
  for (int i = 0; i < n; ++i) {
    clients.emplace_back([&, i] {
      // A different value per client, 100 to 109, so that finding another client's settings after
      // the growth shows up.
      ZtClientSettings::current().initialCapacity = 100u + static_cast<unsigned>(i);
      ZtCollectable* mine = tokens.instanceOrNew();
      sync.arrive_and_wait();  // eleven clients are live
      // Keeps the threads alive while the main thread reads the counts; a thread that ended early
      // would take its entry out and 11 would not be reached.
      sync.arrive_and_wait();  // the tables have been looked at
      ZtProcess* p = ZtProcessManager::currentProcess();
      // A second instance is refused an entry because the scan finds this client's pair.
      std::unique_ptr<ZtCollectable> extra(tokens.makeInstance());
      if (p != nullptr && p->task == zt::platform::currentTask() && extra.get() != mine &&
          tokens.instance() == mine &&
          ZtClientSettings::current().initialCapacity == 100u + static_cast<unsigned>(i)) {
        ++found;
      }
    });
  }
  sync.arrive_and_wait();
  EXPECT_EQ(ZtProcessManager::slotCount(), 20u);
  EXPECT_EQ(tokens.pairCount(), 20u);
  EXPECT_EQ(tokens.entries(), 11u);
  sync.arrive_and_wait();
  for (auto& c : clients) c.join();
  EXPECT_EQ(found, n);
  // The ten ended threads took their entries with them; the one left belongs to the main thread,
  // which goes on running.
  EXPECT_EQ(tokens.entries(), 1u);
  EXPECT_EQ(ZtProcessManager::slotCount(), 20u);  // the table never shrinks
  tokens.dropInstance();
}

TEST(Client, RemovingAndDestroyingTheRecordDropsItsInstancesAndTheNextAccessStartsAfresh) {
  asNewClient([] {
    ZtClientSettings::current().caseSensitive = 0;
    ztAddToFactory(&newToken, 0x0100);
    const unsigned settingsHeld = ztSettingsManager()->entries();
    const unsigned factoriesHeld = ztFactoryManager()->entries();
    ZtProcess* p = ZtProcessManager::currentProcess();
    ASSERT_NE(p, nullptr);
    ZtThread* t = p->thread;
    // Must be checked before the watcher is added, which would make it three.
    EXPECT_EQ(t->dependents()->entries(), 2u);  // the settings and factory managers
    EndWatcher watcher;
    t->addDependent(&watcher);

    // Removal only unregisters the record and makes its state unreachable for lookups. The caller
    // still has to delete it, and it is the deletion that tells the watcher of the end.
    EXPECT_TRUE(ZtProcessManager::removeProcess(p));
    EXPECT_FALSE(ZtProcessManager::removeProcess(p));  // no longer registered
    EXPECT_EQ(ZtProcessManager::currentProcess(), nullptr);
    EXPECT_EQ(ztSettingsManager()->instance(), nullptr);
    EXPECT_EQ(zt::detail::cachedInstance(zt::detail::ClientSlot::settings), nullptr);
    EXPECT_EQ(zt::detail::cachedInstance(zt::detail::ClientSlot::factory), nullptr);
    delete p;

    EXPECT_EQ(watcher.notified, 1);
    EXPECT_EQ(watcher.dependentsLeft, 1u);  // only the watcher: both managers had left
    // Exactly one entry fewer in each manager: this client's went, and those of other clients
    // stayed.
    EXPECT_EQ(ztSettingsManager()->entries(), settingsHeld - 1);
    EXPECT_EQ(ztFactoryManager()->entries(), factoriesHeld - 1);

    EXPECT_EQ(ZtClientSettings::current().caseSensitive, 1);
    EXPECT_EQ(getZtFactory()->getFunction(0x0100), nullptr);
    ASSERT_NE(ZtProcessManager::currentProcess(), nullptr);
    // The two accesses just above, to the settings and the factory, brought both managers back as
    // dependents of the new record.
    EXPECT_EQ(ZtProcessManager::currentThread()->dependents()->entries(), 2u);
  });
}

TEST(Client, DestroyingARecordStillInTheTableTakesItOut) {
  asNewClient([] {
    // Set away from its default, so that reading 0 at the end proves the settings were made anew.
    ZtClientSettings::current().milTime = 1;
    delete ZtProcessManager::currentProcess();
    EXPECT_EQ(ZtProcessManager::currentProcess(), nullptr);
    EXPECT_EQ(ztSettingsManager()->instance(), nullptr);
    EXPECT_EQ(ZtClientSettings::current().milTime, 0);
  });
}

TEST(Client, AThreadThatEndsLeavesNoRecordBehind) {
  ZtClientInstanceManager tokens(&newToken);
  const int tokensBefore = liveTokens;
  const unsigned settingsBefore = ztSettingsManager()->entries();
  const unsigned factoriesBefore = ztFactoryManager()->entries();
  std::unique_ptr<ZtProcess> likeness;
  asNewClient([&] {
    tokens.instanceOrNew();
    ZtClientSettings::current();
    getZtFactory();
    // The record itself is gone once the thread has ended, so a copy, which compares equal to it,
    // is carried out for the lookup below.
    likeness.reset(static_cast<ZtProcess*>(ZtProcessManager::currentProcess()->copy()));
    EXPECT_EQ(liveTokens, tokensBefore + 1);
  });
  EXPECT_EQ(liveTokens, tokensBefore);
  EXPECT_EQ(tokens.entries(), 0u);
  EXPECT_EQ(ztSettingsManager()->entries(), settingsBefore);
  EXPECT_EQ(ztFactoryManager()->entries(), factoriesBefore);
  // The copy is equal to the ended thread's record; none such is registered any more.
  EXPECT_FALSE(ZtProcessManager::removeProcess(likeness.get()));
}

TEST(Client, AManagerThatGoesDestroysTheInstancesItStillHolds) {
  asNewClient([] {
    const int before = liveTokens;
    ZtClientSettings::current();
    const unsigned dependents = ZtProcessManager::currentThread()->dependents()->entries();
    {
      ZtClientInstanceManager tokens(&newToken);
      tokens.instanceOrNew();
      EXPECT_EQ(liveTokens, before + 1);
      EXPECT_EQ(ZtProcessManager::currentThread()->dependents()->entries(), dependents + 1);
    }
    EXPECT_EQ(liveTokens, before);
    // The manager has to leave the thread record when it goes first, or the thread's end would
    // notify a destroyed object.
    EXPECT_EQ(ZtProcessManager::currentThread()->dependents()->entries(), dependents);
  });
}

TEST(Client, ASecondRecordForTheSameClientIsRefused) {
  asNewClient([] {
    ZtClientSettings::current();
    ZtProcess* mine = ZtProcessManager::currentProcess();
    ASSERT_NE(mine, nullptr);
    std::unique_ptr<ZtProcess> second(new ZtProcess);
    EXPECT_TRUE(second->isEqual(mine));
    EXPECT_FALSE(ZtProcessManager::addProcess(second.get()));
    EXPECT_FALSE(ZtProcessManager::addProcess(mine));
    EXPECT_FALSE(ZtProcessManager::addProcess(nullptr));
    // The second record equals the registered one, so a destructor that unregistered by equality
    // alone would take out the wrong record.
    second.reset();  // never registered: destroying it leaves the client's record alone
    EXPECT_EQ(ZtProcessManager::currentProcess(), mine);
  });
}

TEST(Client, CopiesOfARecordShareItsThreadWithoutOwningIt) {
  asNewClient([] {
    ZtClientSettings& s = ZtClientSettings::current();
    ZtProcess* p = ZtProcessManager::currentProcess();
    std::unique_ptr<ZtProcess> c(static_cast<ZtProcess*>(p->copy()));
    EXPECT_TRUE(p->ownsThread());
    EXPECT_FALSE(c->ownsThread());
    EXPECT_EQ(c->thread, p->thread);
    EXPECT_EQ(c->hash(), p->hash());
    EXPECT_TRUE(c->isEqual(p));
    EXPECT_EQ(c->dependents()->entries(), 0u);

    std::unique_ptr<ZtThread> tc(static_cast<ZtThread*>(p->thread->copy()));
    EXPECT_TRUE(tc->isEqual(p->thread));
    // Unlike the process copy above, which starts with no dependents, a thread copy reports as
    // many as its source.
    EXPECT_EQ(tc->dependents()->entries(), p->thread->dependents()->entries());
    std::unique_ptr<ZtCollectable> loose(p->thread->newSpecies());
    EXPECT_FALSE(loose->isEqual(p->thread));
    EXPECT_FALSE(p->thread->isEqual(loose.get()));

    // The copies end without taking the client's state with them.
    tc.reset();
    c.reset();
    // Still 0 after both copies are destroyed: neither has ended the shared thread record.
    EXPECT_EQ(p->thread->state, 0);
    EXPECT_EQ(ztSettingsManager()->instance(), &s);
    EXPECT_EQ(&ZtClientSettings::current(), &s);
  });
}

TEST(ClientStateManager, DropInstanceDestroysItAndTheNextAccessMakesANewOne) {
  ZtClientInstanceManager tokens(&newToken);
  const int before = liveTokens;
  asNewClient([&] {
    EXPECT_EQ(tokens.instance(), nullptr);
    tokens.dropInstance();  // nothing to drop, and no record is made for it
    EXPECT_EQ(ZtProcessManager::currentProcess(), nullptr);

    ZtCollectable* a = tokens.instanceOrNew();
    EXPECT_EQ(tokens.instanceOrNew(), a);
    EXPECT_EQ(tokens.instance(), a);
    // The client already has an instance, so the new one is only returned and the caller must
    // destroy it.
    std::unique_ptr<ZtCollectable> extra(tokens.makeInstance());  // not entered: ours
    EXPECT_EQ(tokens.instance(), a);
    extra.reset();

    ZtThread* t = ZtProcessManager::currentThread();
    // Only this manager is a dependent here, since the client has not touched its settings or
    // factory.
    EXPECT_EQ(t->dependents()->entries(), 1u);
    tokens.dropInstance();
    EXPECT_EQ(liveTokens, before);
    EXPECT_EQ(tokens.instance(), nullptr);
    EXPECT_EQ(t->dependents()->entries(), 0u);

    // Checked for presence and not against the old pointer, as the allocator may hand out the same
    // address again.
    EXPECT_NE(tokens.instanceOrNew(), nullptr);
    EXPECT_EQ(liveTokens, before + 1);
  });
  EXPECT_EQ(liveTokens, before);  // the thread's end dropped the second one
}

TEST(ClientStateManager, ALibraryManagerPerKind) {
  ZtClientStateManager* kinds[] = {ztFactoryManager(), ztSettingsManager(), ztReadTableManager()};
  for (auto* m : kinds) {
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->isA(), ZT_ID_COLLECTABLE);
  }
  EXPECT_NE(kinds[0], kinds[1]);
  EXPECT_NE(kinds[1], kinds[2]);
  asNewClient([] {
    // Making a new instance this way enters nothing, so the manager still has none and the caller
    // owns the result.
    std::unique_ptr<ZtCollectable> table(ztReadTableManager()->newInstance());
    EXPECT_EQ(table->isA(), ZT_ID_ORDERED);
    EXPECT_EQ(ztReadTableManager()->instance(), nullptr);
    // With none entered yet, the made instance becomes the client's own; it belongs to the manager
    // and must not be deleted here.
    ZtCollectable* running = ztReadTableManager()->makeInstance();
    EXPECT_EQ(ztReadTableManager()->instance(), running);
    ztReadTableManager()->dropInstance();
    EXPECT_EQ(ztReadTableManager()->instance(), nullptr);
  });
}

// Reports its destruction on stderr, which is the stream a death test matches against.
class Announcer : public ZtCollectable {
 public:
  ~Announcer() override { std::fputs("the main thread's instance was dropped\n", stderr); }
};

// The body runs in a child process. The manager is allocated and never deleted, so its own
// destructor cannot be what drops the instance; the message has to come from the main thread's
// record ending during exit.
TEST(ClientDeathTest, TheMainThreadsRecordGoesAtExit) {
  EXPECT_EXIT(
      {
        static auto* announcers = new ZtClientInstanceManager([]() -> ZtCollectable* { return new Announcer; });
        announcers->instanceOrNew();
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "the main thread's instance was dropped");
}

}  // namespace
