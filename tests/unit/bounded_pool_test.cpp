#include "common/bounded_pool.h"

#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include "support/job_gate.h"
#include "support/wait_until.h"

namespace asio = boost::asio;
using namespace std::chrono_literals;

namespace {

// Callers that await the pool from an io_context of their own, as the routes do.
struct Callers {
  asio::io_context io;
  asio::executor_work_guard<asio::io_context::executor_type> work{io.get_executor()};
  std::thread thread{[this] { io.run(); }};
  std::mutex mutex;
  std::vector<std::optional<int>> results;
  std::atomic<int> done{0};

  ~Callers() {
    work.reset();
    thread.join();
  }
  void await(BoundedPool& pool, JobGate& gate, BoundedPool::Kind kind = BoundedPool::Kind::answer) {
    asio::co_spawn(io, call(pool, gate, kind), asio::detached);
  }
  asio::awaitable<void> call(BoundedPool& pool, JobGate& gate, BoundedPool::Kind kind) {
    auto job = [&gate] {
      gate.job();
      return 1;
    };
    std::optional<int> got = co_await pool.try_run(std::move(job), kind);
    std::lock_guard lock(mutex);
    results.push_back(got);
    ++done;
  }
  int refused() {
    std::lock_guard lock(mutex);
    int n = 0;
    for (const auto& r : results) n += r ? 0 : 1;
    return n;
  }
};

asio::awaitable<void> throwing_call(BoundedPool& pool, bool& rethrown) {
  auto job = []() -> int { throw std::runtime_error("tool failed"); };
  try {
    co_await pool.try_run(std::move(job));
  } catch (const std::runtime_error&) {
    rethrown = true;
  }
}

}  // namespace

TEST(BoundedPool, AnswersWaitWithinTheQueueAndTheRestAreRefusedAtOnce) {
  JobGate gate;
  BoundedPool pool(2, 3, 10s);
  Callers callers;
  {
    OpenOnExit guard{gate};
    for (int i = 0; i < 7; ++i) callers.await(pool, gate);
    ASSERT_TRUE(wait_until([&] { return callers.done == 2; })) << "two refused while all hang";
    EXPECT_EQ(callers.refused(), 2);
    ASSERT_TRUE(wait_until([&] { return gate.running == 2; }));
    EXPECT_EQ(pool.jobs(), 5u);
    EXPECT_EQ(pool.thread_count(), 2u);
  }
  ASSERT_TRUE(wait_until([&] { return callers.done == 7; }));
  EXPECT_EQ(callers.refused(), 2) << "the queued ones ran once threads were free";
  EXPECT_EQ(gate.most_running, 2) << "never more than the threads at once";
  ASSERT_TRUE(wait_until([&] { return pool.jobs() == 0; }));
}

TEST(BoundedPool, BackgroundJobsTakeOnlyFreeThreadsAndHalfOfThemAtMost) {
  JobGate gate;
  BoundedPool pool(4, 2, 10s);
  Callers callers;
  {
    OpenOnExit guard{gate};
    const auto background = [&] { return pool.try_start([&gate] { gate.job(); }); };
    EXPECT_TRUE(background());
    EXPECT_TRUE(background());
    EXPECT_FALSE(background()) << "half the threads are theirs already";
    callers.await(pool, gate, BoundedPool::Kind::background);
    ASSERT_TRUE(wait_until([&] { return callers.done == 1; }));
    EXPECT_EQ(callers.refused(), 1) << "an awaited background job counts the same";

    // Answers still find the two other threads and the queue.
    for (int i = 0; i < 5; ++i) callers.await(pool, gate);
    ASSERT_TRUE(wait_until([&] { return callers.done == 2; }));
    EXPECT_EQ(callers.refused(), 2) << "one answer beyond threads and queue";
    ASSERT_TRUE(wait_until([&] { return gate.running == 4; }));
    EXPECT_EQ(pool.jobs(), 6u);
  }
  ASSERT_TRUE(wait_until([&] { return callers.done == 6 && pool.jobs() == 0; }));
  EXPECT_TRUE(pool.try_start([] {})) << "room again once the jobs ended";
}

TEST(BoundedPool, JobsThatThrowGiveTheirPlaceBack) {
  BoundedPool pool(1, 0, 10s);
  asio::io_context io;
  bool rethrown = false;
  asio::co_spawn(io, throwing_call(pool, rethrown), asio::detached);
  io.run();
  EXPECT_TRUE(rethrown);
  EXPECT_EQ(pool.jobs(), 0u);
  EXPECT_TRUE(pool.try_start([] { throw std::runtime_error("quietly"); }));
  ASSERT_TRUE(wait_until([&] { return pool.jobs() == 0; }));
  EXPECT_TRUE(pool.try_start([] {}));
}
