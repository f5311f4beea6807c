#include "common/memory_return.h"

#include <atomic>

#include <malloc.h>

#include <boost/asio/post.hpp>

namespace {

std::atomic<bool> trim_pending{false};

}  // namespace

void bound_allocator(int arenas, std::size_t mmap_threshold) {
  ::mallopt(M_ARENA_MAX, arenas);
  ::mallopt(M_MMAP_THRESHOLD, static_cast<int>(mmap_threshold));
}

void trim_memory_soon(BlockingPool& pool) {
  if (trim_pending.exchange(true)) return;
  boost::asio::post(pool.get_executor(), [] {
    // Cleared first: memory freed while the trim runs is left for the next one.
    trim_pending.store(false);
    ::malloc_trim(0);
  });
}
