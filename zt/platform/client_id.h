// Client identity: the library keeps per-client state (settings, factory, the tables of a running
// save or restore) keyed by the identity of the calling client. Here a client is a thread, and
// its identity is a serial number handed out at the thread's first call and never reused.
//
//     ZtTaskHandle me = zt::platform::currentTask();   // same value for every call on this thread
#pragma once

#include <cstdint>

#include "zt/zt_export.h"

/// Identity of a client. 0 is never a valid identity.
using ZtTaskHandle = std::uint32_t;

namespace zt::platform {

/// The calling thread's identity: a process-unique serial, given at the thread's first call,
/// never reused for another thread during the life of the process.
ZT_API ZtTaskHandle currentTask() noexcept;

}  // namespace zt::platform
