#pragma once
// Handing freed memory back to the system after a very large allocation has been released. The
// allocator otherwise keeps it for reuse, and the process stays as large as its biggest moment.
#include <cstddef>

namespace quorvan::platform {

// What counts as large: after releasing something of at least this size, give memory back.
inline constexpr std::size_t kLargeAllocation = std::size_t{1} << 20;

// Returns the allocator's free memory to the system. Any thread; takes the allocator's locks for
// a moment.
void give_back_free_memory();

}  // namespace quorvan::platform
