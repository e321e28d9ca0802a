/*
 * Exercises how ZtModel's changed() reaches its dependents through updateFrom. Each Watcher
 * appends its letter to a string shared within the test, so one comparison shows both who was
 * notified and in what order. Its optional action then edits the dependents list in the middle of
 * a pass.
 */
#include "zt/util/model.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace {

// A dependent that writes its name to a shared log when notified and then runs its action.
class Watcher : public ZtModel {
 public:
  Watcher(char n, std::string& log) : name(n), log_(log) {}
  void updateFrom(ZtModel* changed) override {
    log_ += name;
    from = changed;
    if (action) action();
  }
  char name;
  ZtModel* from = nullptr;
  std::function<void()> action;

 private:
  std::string& log_;
};

class Subject : public ZtModel {
 public:
  void updateFrom(ZtModel*) override {}
};

TEST(Model, ChangedNotifiesEveryDependentInOrder) {
  std::string log;
  Subject s;
  s.changed();  // no dependents: nothing happens
  Watcher a('a', log), b('b', log), c('c', log);
  s.addDependent(&a);
  s.addDependent(&b);
  s.addDependent(&c);
  s.changed();
  EXPECT_EQ(log, "abc");
  EXPECT_EQ(b.from, &s);
  EXPECT_EQ(s.dependents()->entries(), 3u);
}

TEST(Model, DependentsThatRemoveThemselvesAreEachNotifiedOnce) {
  std::string log;
  Subject s;
  Watcher a('a', log), b('b', log), c('c', log);
  for (Watcher* w : {&a, &b, &c}) {
    s.addDependent(w);
    // w is captured by value because the loop variable is gone by the time changed() runs the
    // action.
    w->action = [&s, w] { s.removeDependent(w); };
  }
  // Walking the live list by index would log "ac": once a is removed, b moves to index 0 and is
  // skipped.
  s.changed();
  EXPECT_EQ(log, "abc");
  EXPECT_EQ(s.dependents()->entries(), 0u);
}

TEST(Model, TheListAsItWasWhenThePassBeganIsNotified) {
  std::string log;
  Subject s;
  Watcher a('a', log), b('b', log), c('c', log), late('x', log);
  s.addDependent(&a);
  s.addDependent(&b);
  s.addDependent(&c);
  // a takes c out and brings in a newcomer: c is still notified, the newcomer is not.
  a.action = [&] {
    s.removeDependent(&c);
    s.addDependent(&late);
  };
  s.changed();
  EXPECT_EQ(log, "abc");
  log.clear();
  a.action = nullptr;
  s.changed();
  EXPECT_EQ(log, "abx");
}

TEST(Model, RemoveDependentTakesOneMatchAndIgnoresStrangers) {
  std::string log;
  Subject s;
  Watcher a('a', log), stranger('s', log);
  s.addDependent(&a);
  // A second registration is kept as its own entry, so one removal still leaves a single
  // notification.
  s.addDependent(&a);
  s.removeDependent(&stranger);
  EXPECT_EQ(s.dependents()->entries(), 2u);
  s.removeDependent(&a);
  s.changed();
  EXPECT_EQ(log, "a");
}

TEST(Model, ACopyHasTheSameDependentsAndDestructionNotifiesNobody) {
  std::string log;
  Watcher a('a', log);
  {
    Subject s;
    s.addDependent(&a);
    Subject copy(s);
    copy.changed();
    EXPECT_EQ(a.from, &copy);
  }
  // Read after s and copy are destroyed, so a notifying destructor would show up as extra letters.
  EXPECT_EQ(log, "a");
}

}  // namespace
