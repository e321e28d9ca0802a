// Shared by the restore fuzz targets: a handler that records nothing and returns (so that
// fatal reports do not end the run and every failure path of the reader is exercised), the
// creator a client registers for identity associations, and what is done with each object
// a restore hands back: it is sized, saved again on both streams, and then deleted.
#pragma once

#include <cstdarg>
#include <sstream>

#include "zt/frame/collectable.h"
#include "zt/frame/error.h"
#include "zt/frame/factory.h"
#include "zt/frame/persist.h"
#include "zt/frame/simple_collectables.h"
#include "zt/stream/bstream.h"
#include "zt/stream/pstream.h"

namespace zt::fuzz {

inline void quietHandler(ZtErrObject, va_list*) {}

inline void setUp() {
  static const bool done = [] {
    setZtErrHandler(quietHandler);
    return true;
  }();
  (void)done;
}

// Every object read is used as a caller would use it, then freed with everything it reaches.
inline void exercise(ZtCollectable* o) {
  (void)o->recursiveStoreSize();
  (void)o->hash();
  (void)o->isEqual(o);
  std::ostringstream bytes, text;
  Ztbostream b(bytes);
  o->recursiveSaveOn(b);
  Ztpostream p(text);
  o->recursiveSaveOn(p);
  // With wide graphs on, the choice of form is made by a sizing walk first; what is written
  // reads back.
  const int old = ztSetWideGraphs(1);
  (void)o->recursiveStoreSize();
  std::stringstream wide;
  Ztbostream w(wide);
  o->recursiveSaveOn(w);
  ztSetWideGraphs(old);
  zt::detail::destroyGraph(o);
  Ztbistream back(wide);
  zt::detail::destroyGraph(ZtCollectable::recursiveRestoreFrom(back));
}

}  // namespace zt::fuzz
