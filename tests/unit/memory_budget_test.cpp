#include "common/memory_budget.h"

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;

TEST(MemoryBudget, HoldersNeverExceedTheBudget) {
  MemoryBudget budget(100);
  std::atomic<std::uint64_t> held{0};
  std::atomic<std::uint64_t> most{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 20; ++i) {
        MemoryBudget::Share share = budget.acquire(30);
        const std::uint64_t now = held += share.bytes();
        std::uint64_t seen = most.load();
        while (now > seen && !most.compare_exchange_weak(seen, now)) {
        }
        std::this_thread::sleep_for(100us);
        held -= share.bytes();
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_LE(most.load(), 90u);  // three shares of 30 fit, a fourth never does
  EXPECT_GE(most.load(), 60u);  // and they do run side by side
  EXPECT_EQ(budget.in_use(), 0u);
}

TEST(MemoryBudget, OversizedShareRunsAloneAndInTurn) {
  MemoryBudget budget(100);
  auto small = std::make_unique<MemoryBudget::Share>(budget.acquire(10));
  std::atomic<bool> big_granted{false};
  std::thread big([&] {
    MemoryBudget::Share share = budget.acquire(1000);  // more than the whole budget
    EXPECT_EQ(share.bytes(), 100u);
    big_granted = true;
  });
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(big_granted.load());  // waits for the small share to go
  small.reset();
  big.join();
  EXPECT_TRUE(big_granted.load());
  EXPECT_EQ(budget.in_use(), 0u);
}

}  // namespace
