// The built-in class table: the library's own collectable classes that can be made from their
// class identifier without any registration by the client. ztCreateFromFactory asks it
// whenever the client's factory has no creator for an identifier.
#include <array>

#include "zt/frame/factory.h"

namespace {

struct Row {
  ZtClassID id;
  ZtCreatorFunction create;
};

ZtCollectable* newCollectable() { return new ZtCollectable; }

// One row per class, in identifier order.
constexpr std::array rows{
    Row{ZT_ID_COLLECTABLE, &newCollectable},
};

}  // namespace

ZtCollectable* ztCreateFromDLLFactory(unsigned short id) {
  for (const Row& r : rows) {
    if (r.id == id) return r.create();
  }
  return nullptr;
}
