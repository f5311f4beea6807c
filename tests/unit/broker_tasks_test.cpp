#include "broker/broker_tasks.h"

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include "common/whole_file.h"
#include "store/retention.h"
#include "support/temp_dir.h"
#include "support/test_pools.h"
#include "support/wait_until.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono;

TEST(BrokerTasks, RetentionRunsItsFirstPassAtOnceOnTheBlockingPool) {
  TempDir home;
  ScopedEnv home_env("HOME", home.path().string());
  ScopedEnv days_env(RETENTION_DAYS_ENV, std::nullopt);
  TempDir root;
  TestPools pools;
  auto ctx = std::make_shared<BrokerContext>(AppState::create(root.path() / "data"), pools.pools());
  // A channel idle for 400 days.
  const fs::path dir = ctx->store->data_dir() / "ancient";
  fs::create_directories(dir);
  ASSERT_TRUE(write_whole_file(dir / "shot.png", "png").ok());
  const auto old = system_clock::to_time_t(system_clock::now() - days(400));
  const struct timespec times[2] = {{old, 0}, {old, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, (dir / "shot.png").c_str(), times, 0), 0);

  boost::asio::io_context io;
  boost::asio::co_spawn(io, retention_task(ctx), boost::asio::detached);
  testing::internal::CaptureStdout();
  std::thread runner([&io] { io.run(); });
  // Done once the pool's threads are all back to waiting: the pass has printed by then.
  const bool pruned = wait_until([&] {
    return !fs::exists(dir) && pools.blocking.idle_count() == pools.blocking.thread_count();
  });
  io.stop();
  runner.join();
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_TRUE(pruned);
  EXPECT_EQ(out, "OK: Retention: pruned 1 idle channel(s): ancient\n");
  // The pass walked and removed on the blocking pool, not on the network thread.
  EXPECT_GT(pools.blocking.thread_count(), 0u);
  EXPECT_EQ(pools.shots.thread_count() + pools.tools.thread_count(), 0u);
}

}  // namespace
