#include "zt/platform/client_id.h"

#include <atomic>

namespace zt::platform {

namespace {
std::atomic<ZtTaskHandle> nextTask{1};
}

ZtTaskHandle currentTask() noexcept {
  // The serial is taken lazily so that threads that never call the library use none.
  thread_local ZtTaskHandle task = nextTask.fetch_add(1, std::memory_order_relaxed);
  return task;
}

}  // namespace zt::platform
