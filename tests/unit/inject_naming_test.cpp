#include "broker/inject_naming.h"

#include <gtest/gtest.h>

#include <mutex>
#include <set>
#include <thread>

#include "common/whole_file.h"
#include "support/temp_dir.h"

namespace {

TEST(ReserveShotName, ClaimsNamesInTheUsualSequence) {
  TempDir tmp;
  auto dir = tmp.path() / "new" / "chan";
  std::vector<std::string> names;
  for (int i = 0; i < 3; ++i) names.push_back(reserve_shot_name(dir, "a.png"));
  EXPECT_EQ(names, (std::vector<std::string>{"a.png", "a-2.png", "a-3.png"}));
  for (const auto& n : names) EXPECT_EQ(read_whole_file(dir / n), "") << n;
}

TEST(ReserveShotName, ConcurrentCallersNeverShareAName) {
  TempDir tmp;
  std::mutex mu;
  std::set<std::string> names;
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 40; ++i) {
        std::string n = reserve_shot_name(tmp.path(), "same.png");
        std::lock_guard lock(mu);
        names.insert(n);
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(names.size(), 320u);
}

TEST(ReserveShotName, UnclaimableNameIsStillReturned) {
  TempDir tmp;
  ASSERT_TRUE(write_whole_file(tmp.path() / "file", "x").ok());
  EXPECT_EQ(reserve_shot_name(tmp.path() / "file", "a.png"), "a.png");
}

}  // namespace
