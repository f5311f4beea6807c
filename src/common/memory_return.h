#pragma once
// Memory that the broker gives back once large work is done. glibc's allocator otherwise
// keeps what a burst of large injects freed: one arena per busy thread (up to eight per
// processor), and large blocks served from those arenas once the mapping threshold has
// risen to the largest block ever freed.

#include <cstddef>

#include "common/blocking_pool.h"

/// Arenas the broker's allocator uses at most.
inline constexpr int BROKER_MALLOC_ARENAS = 4;
/// Blocks of this size and more are mapped on their own and unmapped when freed (request
/// bodies, decoded images, encoded PNGs).
inline constexpr std::size_t BROKER_MMAP_THRESHOLD = 1 << 20;

/// Sets the allocator up for a long-running server: at most `arenas` arenas, and a fixed
/// `mmap_threshold` (it no longer rises with the blocks freed). Call before other threads
/// start.
void bound_allocator(int arenas, std::size_t mmap_threshold);

/// Gives the allocator's free memory back to the system (malloc_trim) in a job on `pool`.
/// Calls made while such a job waits or runs add none.
void trim_memory_soon(BlockingPool& pool);
