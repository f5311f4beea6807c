#pragma once
// Memory that the broker gives back once large work is done. glibc's allocator otherwise
// keeps what a burst of large injects freed: one arena per busy thread (up to eight per
// processor), and large blocks served from those arenas once the mapping threshold has
// risen to the largest block ever freed. So the arenas are bounded, large blocks are
// mapped on their own (and unmapped when freed), and what the arenas hold free goes back
// once the shots have been quiet for a while (trimming after every shot would only take
// the arenas' locks away from the network threads in the middle of a burst).
//
// Four arenas: with fewer, the network threads wait on each other's allocations ("/health"
// at 0.35 of nginx with one or two, 0.6 with four).

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>

/// Arenas the broker's allocator uses.
inline constexpr int BROKER_MALLOC_ARENAS = 4;
/// Blocks of this size and more are mapped on their own and unmapped when freed.
inline constexpr std::size_t BROKER_MMAP_THRESHOLD = 1 << 20;
/// How long no shot may have been stored before the free memory goes back.
inline constexpr std::chrono::milliseconds MEMORY_RETURN_QUIET{1000};

/// Bounds the allocator's arenas and fixes its mapping threshold for a long-running server.
/// Call before other threads start.
void bound_allocator(int arenas, std::size_t mmap_threshold);

/// Gives the allocator's free memory and the spare buffers back to the system (malloc_trim).
/// Takes a few milliseconds after a burst: run it off the network threads.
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
