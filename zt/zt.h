// libzt: object-based collections, copy-on-write strings with regular expressions, dates and
// times, persistence of object graphs to text, binary streams and files, disk structures and
// utilities. This header includes every public header of the library.
#pragma once

// The library's version. The build reads it from here, so this is its one place; the version
// policy (what a change of each number promises) is in the README.
#define ZT_VERSION_MAJOR 0
#define ZT_VERSION_MINOR 2
#define ZT_VERSION_PATCH 0
#define ZT_VERSION_STRING "0.2.0"
/// The version as one number, major * 10000 + minor * 100 + patch, for `#if` tests.
#define ZT_VERSION (ZT_VERSION_MAJOR * 10000 + ZT_VERSION_MINOR * 100 + ZT_VERSION_PATCH)

#include "zt/zt_export.h"

#include "zt/platform/client_id.h"
#include "zt/platform/file_io.h"
#include "zt/platform/memory_block.h"
#include "zt/platform/message_output.h"

#include "zt/frame/error.h"
#include "zt/frame/collectable.h"
#include "zt/frame/collection.h"

#include "zt/collections/slist.h"

#include "zt/util/bsearch.h"
#include "zt/util/memory_pool.h"
#include "zt/util/bit_vector.h"
#include "zt/util/benchmark.h"
#include "zt/collections/slist_collectables.h"
#include "zt/collections/hash_table.h"
#include "zt/collections/ordered.h"
#include "zt/collections/dlist.h"
#include "zt/collections/intrusive_list.h"

#include "zt/util/model.h"
#include "zt/frame/client.h"
#include "zt/frame/client_settings.h"
#include "zt/frame/factory.h"

#include "zt/text/substring.h"
#include "zt/text/c_string.h"
#include "zt/text/regexp.h"
#include "zt/text/tokenizer.h"

#include "zt/stream/vstream.h"
#include "zt/stream/pstream.h"
#include "zt/stream/bstream.h"
#include "zt/stream/file.h"
#include "zt/stream/memory_stream_buffer.h"
#include "zt/stream/file_manager.h"
#include "zt/stream/block_cache.h"
#include "zt/stream/disk_btree.h"

#include "zt/calendar/date.h"
#include "zt/calendar/clock_time.h"
#include "zt/calendar/chrono.h"

#include "zt/frame/persist.h"
#include "zt/frame/simple_collectables.h"
#include "zt/frame/error_handling.h"
#include "zt/frame/graph_ptr.h"
#include "zt/frame/record.h"

#include "zt/collections/stack_queue.h"
#include "zt/collections/dictionary.h"
#include "zt/collections/bag.h"
#include "zt/collections/binary_tree.h"
#include "zt/collections/btree.h"
#include "zt/collections/views.h"

#include "zt/vmem/page_heap.h"
#include "zt/vmem/virtual_array.h"
