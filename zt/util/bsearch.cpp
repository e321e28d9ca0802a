#include "zt/util/bsearch.h"

#include <cstddef>

void* _Ztbsearch(const void* key, const void* base, unsigned n, unsigned width,
                 ZtBsearchCompare compare) {
  if (compare == nullptr) return nullptr;
  const auto* bytes = static_cast<const unsigned char*>(base);
  auto at = [&](long i) { return static_cast<const void*>(bytes + static_cast<std::size_t>(i) * width); };

  // Signed positions: hi starts at -1 for an empty array. long holds any unsigned n.
  long lo = 0;
  long hi = static_cast<long>(n) - 1;
  long mid = 0;
  while (lo <= hi) {
    mid = (lo + hi) / 2;
    const int r = compare(key, at(mid));
    if (r < 0) {
      hi = mid - 1;
    } else if (r > 0) {
      lo = mid + 1;
    } else {
      while (mid > 0 && compare(at(mid - 1), key) == 0) --mid;
      return const_cast<void*>(at(mid));
    }
  }
  // Nothing equal: the last probe is next to the insertion point; step over what is not
  // greater than the key.
  while (mid < static_cast<long>(n) && compare(at(mid), key) <= 0) ++mid;
  return const_cast<void*>(at(mid));
}
