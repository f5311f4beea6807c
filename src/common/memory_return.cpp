#include "common/memory_return.h"

#include <malloc.h>

#include "common/spare_buffers.h"

void bound_allocator(int arenas, std::size_t mmap_threshold) {
  ::mallopt(M_ARENA_MAX, arenas);
  ::mallopt(M_MMAP_THRESHOLD, static_cast<int>(mmap_threshold));
}

void return_free_memory() {
  drop_spare_buffers();
  ::malloc_trim(0);
}

void MemoryReturnSchedule::work_ended(Clock::time_point now) {
  // The time first, so that whoever sees `pending_` also sees when the work ended.
  last_end_.store(now.time_since_epoch().count());
  pending_.store(true);
}

bool MemoryReturnSchedule::due(Clock::time_point now, Clock::duration quiet) {
  if (!pending_.load()) return false;
  const Clock::time_point last{Clock::duration(last_end_.load())};
  if (now - last < quiet) return false;
  return pending_.exchange(false);
}
