// _Ztbsearch: binary search over a sorted array of fixed-size elements. Unlike std::bsearch it
// answers the first of several equal elements, and when no element is equal it answers where
// the key would be inserted to keep the order: the first element greater than the key, or one
// past the end. The sorted vector uses it both to find and to insert.
//
//     int a[] = {1, 3, 3, 3, 7};
//     auto* p = static_cast<int*>(_Ztbsearch(&key, a, 5, sizeof(int), cmp));
//     // key 3 -> &a[1], key 4 -> &a[4], key 9 -> a + 5, key 0 -> &a[0]
#pragma once

#include "zt/zt_export.h"

/// Comparison for _Ztbsearch: negative, 0 or positive as for std::qsort. It is called both as
/// compare(key, element) and as compare(element, key), so it must agree in both orders.
using ZtBsearchCompare = int (*)(const void*, const void*);

/// Searches the `n` elements of `width` bytes at `base`, sorted by `compare`. Returns the
/// address of the first element equal to `key`; with none equal, the address of the first
/// element greater than `key` (possibly base + n * width). An empty array answers `base`;
/// without a comparison there is no answer (null).
ZT_API void* _Ztbsearch(const void* key, const void* base, unsigned n, unsigned width,
                        ZtBsearchCompare compare);
