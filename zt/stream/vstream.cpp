#include "zt/stream/vstream.h"

// The destructors are the classes' key functions: their vtables are emitted here, once.
Ztvostream::~Ztvostream() = default;
Ztvistream::~Ztvistream() = default;
