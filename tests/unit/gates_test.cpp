#include "broker/gates.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

TEST(CooldownGate, WindowCountsFromLastFiring) {
  CooldownStamps stamps;
  const auto t0 = std::chrono::steady_clock::time_point{} + 1000s;
  struct Step {
    std::chrono::milliseconds at;
    bool expected;
  } steps[] = {{0ms, true}, {1900ms, false}, {2000ms, true}, {3900ms, false}, {4000ms, true}};
  for (const auto& s : steps)
    EXPECT_EQ(cooldown_ok_at(stamps, "fwd:a", 2, t0 + s.at), s.expected) << s.at.count() << " ms";
}

TEST(CooldownGate, KeysAreIndependentAndZeroSecondsAlwaysFires) {
  CooldownStamps stamps;
  const auto t = std::chrono::steady_clock::time_point{} + 5000s;
  EXPECT_TRUE(cooldown_ok_at(stamps, "fwd:x", 2, t));
  EXPECT_TRUE(cooldown_ok_at(stamps, "fwd:y", 2, t));
  EXPECT_TRUE(cooldown_ok_at(stamps, "zero", 0, t));
  EXPECT_TRUE(cooldown_ok_at(stamps, "zero", 0, t));
}

TEST(CooldownGate, ConcurrentCallersFireOnce) {
  CooldownStamps stamps;
  std::atomic<int> fired{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([&] { fired += cooldown_ok(stamps, "concurrent", 60) ? 1 : 0; });
  for (auto& t : threads) t.join();
  EXPECT_EQ(fired.load(), 1);
}

TEST(HintBudget, GivesExactlyTheBudgetPerKey) {
  HintCounts counts;
  EXPECT_TRUE(hint_budget(counts, "teach:meta:c", 2));
  EXPECT_TRUE(hint_budget(counts, "teach:meta:c", 2));
  EXPECT_FALSE(hint_budget(counts, "teach:meta:c", 2));
  EXPECT_FALSE(hint_budget(counts, "teach:meta:c", 2));
  EXPECT_TRUE(hint_budget(counts, "teach:meta:d", 2));
  EXPECT_FALSE(hint_budget(counts, "never", 0));
}

TEST(HintBudget, ConcurrentCallersNeverExceedTheBudget) {
  HintCounts counts;
  std::atomic<int> given{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([&] {
      for (int j = 0; j < 100; ++j) given += hint_budget(counts, "race", 3) ? 1 : 0;
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(given.load(), 3);
}

}  // namespace

namespace {

// Gates are per broker: two states never share a key's history.
TEST(Gates, EachStateHasItsOwn) {
  CooldownStamps a, b;
  EXPECT_TRUE(cooldown_ok(a, "fwd:c", 60));
  EXPECT_FALSE(cooldown_ok(a, "fwd:c", 60));
  EXPECT_TRUE(cooldown_ok(b, "fwd:c", 60));
  HintCounts x, y;
  EXPECT_TRUE(hint_budget(x, "teach:new-channel:c", 1));
  EXPECT_FALSE(hint_budget(x, "teach:new-channel:c", 1));
  EXPECT_TRUE(hint_budget(y, "teach:new-channel:c", 1));
}

}  // namespace
