// Movable memory blocks: the library's stand-in for the platform's global memory. A block is
// allocated by size and named by a handle; its address is obtained by locking it and released
// by unlocking it. Blocks never move here, so locking the same handle twice yields the same
// address (the clipboard and DDE stream buffers rely on that).
//
//     ZtMemHandle h = zt::platform::memAlloc(zt::platform::memMoveable, 256);
//     auto* p = static_cast<char*>(zt::platform::memLock(h));   // 256 zero bytes
//     zt::platform::memUnlock(h);
//     zt::platform::memFree(h);
#pragma once

#include <cstddef>
#include <cstdint>

#include "zt/zt_export.h"

/// Handle of a movable memory block; 0 names no block.
using ZtMemHandle = std::uint32_t;

namespace zt::platform {

// Allocation flags, with the values the stream buffers and the fixed memory pool pass.
inline constexpr unsigned memFixed = 0x0000;
inline constexpr unsigned memMoveable = 0x0002;
inline constexpr unsigned memZeroInit = 0x0040;
inline constexpr unsigned memDdeShare = 0x2000;

/// Allocates a zero-filled block of `size` bytes (every block is zero-filled, whatever the
/// flags say). Returns 0 when the memory cannot be had. A size of 0 gives a valid, empty block.
ZT_API ZtMemHandle memAlloc(unsigned flags, std::size_t size) noexcept;

/// Locks the block and returns its address; null for an unknown handle.
ZT_API void* memLock(ZtMemHandle h) noexcept;

/// Undoes one lock. Returns true while the block stays locked by an earlier lock, false when
/// it is now unlocked or the handle is unknown.
ZT_API bool memUnlock(ZtMemHandle h) noexcept;

/// The block's size in bytes; 0 for an unknown handle.
ZT_API std::size_t memSize(ZtMemHandle h) noexcept;

/// The flags the block was allocated with; 0 for an unknown handle.
ZT_API unsigned memFlags(ZtMemHandle h) noexcept;

/// Frees the block, locked or not. Returns 0 on success, the handle itself when it is unknown.
ZT_API ZtMemHandle memFree(ZtMemHandle h) noexcept;

/// The handle of the block whose address is `p`; 0 when `p` is not the address of a block.
ZT_API ZtMemHandle memHandle(const void* p) noexcept;

}  // namespace zt::platform
