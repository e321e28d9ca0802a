// Owners of restored graphs.
#include "zt/frame/graph_ptr.h"

#include "zt/frame/error.h"

zt::GraphPtr zt::restore(Ztvistream& s) { return GraphPtr(ZtCollectable::recursiveRestoreFrom(s)); }

zt::GraphPtr zt::restore(ZtFile& f) { return GraphPtr(ZtCollectable::recursiveRestoreFrom(f)); }

void zt::detail::reportForeignRoot(ZtClassID got, ZtClassID expected) noexcept {
  // sevWarning overrides the fatal severity in MAIN_ID's message row, so under the default handler
  // control returns to the caller instead of the program ending.
  ZtThrow(ZtErrObject(MAIN_ID, sevWarning, ZT_ID_COLLECTABLE), static_cast<unsigned short>(got),
          static_cast<unsigned short>(expected));
}
