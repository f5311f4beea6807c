#include "broker/gates.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

TEST(CooldownGate, WindowCountsFromLastFiring) {
  const auto t0 = std::chrono::steady_clock::time_point{} + 1000s;
  struct Step {
    std::chrono::milliseconds at;
    bool expected;
  } steps[] = {{0ms, true}, {1900ms, false}, {2000ms, true}, {3900ms, false}, {4000ms, true}};
  for (const auto& s : steps)
    EXPECT_EQ(cooldown_ok_at("test-fwd:a", 2, t0 + s.at), s.expected) << s.at.count() << " ms";
}

TEST(CooldownGate, KeysAreIndependentAndZeroSecondsAlwaysFires) {
  const auto t = std::chrono::steady_clock::time_point{} + 5000s;
  EXPECT_TRUE(cooldown_ok_at("test-fwd:x", 2, t));
  EXPECT_TRUE(cooldown_ok_at("test-fwd:y", 2, t));
  EXPECT_TRUE(cooldown_ok_at("test-zero", 0, t));
  EXPECT_TRUE(cooldown_ok_at("test-zero", 0, t));
}

TEST(CooldownGate, ConcurrentCallersFireOnce) {
  std::atomic<int> fired{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([&] { fired += cooldown_ok("test-concurrent", 60) ? 1 : 0; });
  for (auto& t : threads) t.join();
  EXPECT_EQ(fired.load(), 1);
}

TEST(HintBudget, GivesExactlyTheBudgetPerKey) {
  EXPECT_TRUE(hint_budget("test-teach:meta:c", 2));
  EXPECT_TRUE(hint_budget("test-teach:meta:c", 2));
  EXPECT_FALSE(hint_budget("test-teach:meta:c", 2));
  EXPECT_FALSE(hint_budget("test-teach:meta:c", 2));
  EXPECT_TRUE(hint_budget("test-teach:meta:d", 2));
  EXPECT_FALSE(hint_budget("test-never", 0));
}

TEST(HintBudget, ConcurrentCallersNeverExceedTheBudget) {
  std::atomic<int> given{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([&] {
      for (int j = 0; j < 100; ++j) given += hint_budget("test-race", 3) ? 1 : 0;
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(given.load(), 3);
}

}  // namespace
