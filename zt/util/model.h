// ZtModel: a collectable that keeps a list of dependents (other models) and tells them when it
// has changed. A dependent reacts in its updateFrom(), which receives the model that changed.
//
//     class Gauge : public ZtModel {
//       void updateFrom(ZtModel* changed) override { redrawFrom(changed); }
//     };
//     model.addDependent(&gauge);
//     model.changed();                  // gauge.updateFrom(&model)
//
// The per-client records are models: a client's process record has its thread as a dependent,
// and the thread has the per-client instance managers, so the end of a record reaches them.
//
// Notification rule: every dependent that is in the list when changed() begins is notified
// exactly once, in list order, even when dependents remove themselves or others from the list
// during the pass (changed() works from a copy of the list taken at its start). A dependent
// removed during the pass by another one is therefore still notified: a dependent must stay
// alive until the pass is over.
//
// A model is not safe for use by several threads at once; the per-client records are each used
// by their own client.
#pragma once

#include "zt/collections/ordered.h"
#include "zt/frame/collectable.h"
#include "zt/zt_export.h"

class ZT_API ZtModel : public ZtCollectable {
 public:
  /// A model with no dependents.
  ZtModel();
  /// A model with a copy of `m`'s dependents list (the same dependents, in the same order).
  ZtModel(const ZtModel& m);
  ZtModel& operator=(const ZtModel& m);
  /// Releases the dependents list; the dependents are neither notified nor destroyed.
  ~ZtModel() override;

  /// Calls d->updateFrom(this) for every dependent d, as the notification rule above says.
  virtual void changed();
  /// How this model reacts when a model it depends on has changed.
  virtual void updateFrom(ZtModel* changedModel) = 0;

  /// Appends `m` to the dependents (no duplicate check: a model added twice is notified twice).
  void addDependent(ZtModel* m);
  /// Removes the first dependent d with d->isEqual(m); nothing when there is none.
  void removeDependent(ZtModel* m);
  /// The dependents list itself, which the caller may inspect or change. Not owned by the caller.
  ZtOrdered* dependents() noexcept { return &dependentList; }
  const ZtOrdered* dependents() const noexcept { return &dependentList; }

 protected:
  /// A model whose dependents list starts with room for `capacity` dependents (the default
  /// constructor uses ZtCollection::DEFAULT_CAPACITY). For short-lived models that seldom get
  /// dependents, such as lookup probes.
  explicit ZtModel(unsigned capacity);

 private:
  ZtOrdered dependentList;
};
