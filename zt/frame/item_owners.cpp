// The registry of collections that own their items: a few fixed slots filled once each,
// without a lock, so a registration from a constructor cannot fail or block.
#include "zt/frame/item_owners.h"

#include <atomic>
#include <cassert>

namespace {

// Two library classes own their items; the slots leave room to spare.
constexpr int kSlots = 8;
std::atomic<const zt::detail::ItemOwner*> owners[kSlots];

}  // namespace

void zt::detail::addItemOwner(const ItemOwner& owner) noexcept {
  for (auto& slot : owners) {
    const ItemOwner* expected = nullptr;
    if (slot.compare_exchange_strong(expected, &owner, std::memory_order_acq_rel)) return;
    if (expected == &owner) return;
  }
  assert(false && "more owning collection classes than registry slots");
}

bool zt::detail::releaseOwnedItems(ZtCollectable* c) {
  for (auto& slot : owners) {
    const ItemOwner* o = slot.load(std::memory_order_acquire);
    if (o == nullptr) break;
    if (o->releaseItems(c)) return true;
  }
  return false;
}

void zt::detail::ownSelectedItems(ZtCollection* c) {
  for (auto& slot : owners) {
    const ItemOwner* o = slot.load(std::memory_order_acquire);
    if (o == nullptr) break;
    if (o->ownSelection(c)) return;
  }
}
