#include "common/memory_return.h"

#include <chrono>

#include <gtest/gtest.h>

namespace {

using Clock = MemoryReturnSchedule::Clock;
using std::chrono::milliseconds;

constexpr milliseconds kQuiet{1000};

TEST(MemoryReturnSchedule, DueOnceAfterTheWorkHasBeenQuiet) {
  const Clock::time_point t0 = Clock::now();
  MemoryReturnSchedule s;
  EXPECT_FALSE(s.due(t0 + milliseconds(5000), kQuiet)) << "no work ended yet";

  s.work_ended(t0);
  EXPECT_FALSE(s.due(t0 + milliseconds(999), kQuiet)) << "still within the quiet time";
  EXPECT_TRUE(s.due(t0 + milliseconds(1000), kQuiet));
  EXPECT_FALSE(s.due(t0 + milliseconds(2000), kQuiet)) << "given back once per quiet spell";
}

TEST(MemoryReturnSchedule, EachShotOfABurstPutsTheReturnOff) {
  const Clock::time_point t0 = Clock::now();
  MemoryReturnSchedule s;
  for (int i = 0; i < 5; ++i) {
    s.work_ended(t0 + milliseconds(400 * i));
    EXPECT_FALSE(s.due(t0 + milliseconds(400 * i + 300), kQuiet)) << "shot " << i;
  }
  EXPECT_FALSE(s.due(t0 + milliseconds(1600 + 999), kQuiet));
  EXPECT_TRUE(s.due(t0 + milliseconds(1600 + 1000), kQuiet));

  // A later burst is given back again.
  s.work_ended(t0 + milliseconds(9000));
  EXPECT_TRUE(s.due(t0 + milliseconds(10000), kQuiet));
}

}  // namespace
