#pragma once
// A steady clock read at the kernel's tick (a few milliseconds) for a fraction of the
// cost of the precise one: enough for timeouts counted in seconds, read several times per
// request.

#include <chrono>
#include <ctime>

struct CoarseClock {
  using duration = std::chrono::nanoseconds;
  using rep = duration::rep;
  using period = duration::period;
  using time_point = std::chrono::time_point<CoarseClock>;
  static constexpr bool is_steady = true;

  static time_point now() noexcept {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
    return time_point(std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec));
  }
};
