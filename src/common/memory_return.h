#pragma once
// Memory that the broker gives back once large work is done. glibc's allocator otherwise
// keeps what a burst of large injects freed, in one arena per busy thread (up to eight per
// processor). While injects keep coming, the freed blocks are what the next shot reuses
// without faulting its pages in again; so the memory goes back only once the shots have
// been quiet for a while.
//
// One arena: malloc_trim gives back the free top of the main arena only, and the top of
// another arena may keep tens of megabytes after a burst. Small blocks mostly come from
// the per-thread caches, and the large ones of a shot are few, so the shared lock costs
// nothing measurable (bench/inject.sh, bench/broker_net.sh).

#include <atomic>
#include <chrono>
#include <cstdint>

/// Arenas the broker's allocator uses.
inline constexpr int BROKER_MALLOC_ARENAS = 1;
/// How long no shot may have been stored before the free memory goes back.
inline constexpr std::chrono::milliseconds MEMORY_RETURN_QUIET{1000};

/// Bounds the allocator's arenas for a long-running server. Call before other threads start.
void bound_allocator(int arenas);

/// Gives the allocator's free memory back to the system (malloc_trim). Takes a few
/// milliseconds after a burst: run it off the network threads.
void return_free_memory();

/// When large work last ended, and whether memory was given back since.
class MemoryReturnSchedule {
 public:
  using Clock = std::chrono::steady_clock;

  /// Large work (a shot) has just ended and freed its buffers. Any thread.
  void work_ended(Clock::time_point now = Clock::now());
  /// True, once, when work ended since the last time this was true and none ended within
  /// `quiet` before `now`: the moment to call return_free_memory.
  bool due(Clock::time_point now, Clock::duration quiet);

 private:
  std::atomic<Clock::rep> last_end_{0};
  std::atomic<bool> pending_{false};
};
