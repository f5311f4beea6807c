#include "common/blocking_pool.h"

#include <atomic>
#include <chrono>
#include <future>
#include <latch>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include "common/status.h"
#include "support/job_gate.h"
#include "support/wait_until.h"

namespace asio = boost::asio;
using namespace std::chrono_literals;

TEST(BlockingPool, StartsNoThreadUntilWorkArrives) {
  BlockingPool pool(512, 10s);
  EXPECT_EQ(pool.thread_count(), 0u);
}

TEST(BlockingPool, GrowsToTheDemandAndNeverAboveTheCap) {
  struct Case {
    const char* name;
    std::size_t cap;
    int jobs;
    int expected_at_once;
  };
  const Case cases[] = {
      {"demand below the cap", 16, 8, 8},
      {"demand at the cap", 4, 4, 4},
      {"demand above the cap queues the rest", 3, 10, 3},
  };
  for (const Case& c : cases) {
    JobGate gate;
    BlockingPool pool(c.cap, 10s);
    OpenOnExit guard{gate};
    for (int i = 0; i < c.jobs; ++i) asio::post(pool.get_executor(), [&gate] { gate.job(); });
    ASSERT_TRUE(wait_until([&] { return gate.running == c.expected_at_once; })) << c.name;
    std::this_thread::sleep_for(20ms);  // room for a wrong extra thread to show up
    EXPECT_EQ(gate.running, c.expected_at_once) << c.name;
    EXPECT_EQ(pool.thread_count(), static_cast<std::size_t>(c.expected_at_once)) << c.name;
    EXPECT_EQ(pool.queued_count(), static_cast<std::size_t>(c.jobs - c.expected_at_once))
        << c.name;
    gate.open();
    // What waited at the cap runs once threads come free.
    ASSERT_TRUE(wait_until([&] { return gate.finished == c.jobs; })) << c.name;
    EXPECT_EQ(gate.most_running, c.expected_at_once) << c.name;
    EXPECT_LE(pool.thread_count(), c.cap) << c.name;
  }
}

TEST(BlockingPool, ReusesAnIdleThreadForSequentialJobs) {
  BlockingPool pool(512, 10s);
  std::set<std::thread::id> ids;
  for (int i = 0; i < 20; ++i) {
    std::promise<std::thread::id> ran;
    asio::post(pool.get_executor(), [&ran] { ran.set_value(std::this_thread::get_id()); });
    ids.insert(ran.get_future().get());
    // The thread has handed over its result; wait until it is idle again.
    ASSERT_TRUE(wait_until([&] { return pool.idle_count() == 1; }));
  }
  EXPECT_EQ(pool.thread_count(), 1u);
  EXPECT_EQ(ids.size(), 1u);
}

TEST(BlockingPool, IdleThreadsEndAndNewWorkStartsThemAgain) {
  JobGate gate;
  BlockingPool pool(8, 50ms);
  OpenOnExit guard{gate};
  for (int i = 0; i < 4; ++i) asio::post(pool.get_executor(), [&gate] { gate.job(); });
  ASSERT_TRUE(wait_until([&] { return gate.running == 4; }));
  gate.open();
  ASSERT_TRUE(wait_until([&] { return pool.thread_count() == 0; }));

  std::promise<void> ran;
  asio::post(pool.get_executor(), [&ran] { ran.set_value(); });
  EXPECT_EQ(ran.get_future().wait_for(10s), std::future_status::ready);
}

TEST(BlockingPool, AThrowingJobLeavesThePoolWorking) {
  BlockingPool pool(1, 10s);
  asio::post(pool.get_executor(), [] { throw std::runtime_error("job failure"); });
  std::promise<void> ran;
  asio::post(pool.get_executor(), [&ran] { ran.set_value(); });
  EXPECT_EQ(ran.get_future().wait_for(10s), std::future_status::ready);
}

TEST(BlockingPool, StopEndsIdleThreads) {
  BlockingPool pool(2, std::chrono::hours(1));
  std::promise<void> ran;
  asio::post(pool.get_executor(), [&ran] { ran.set_value(); });
  ran.get_future().wait();
  EXPECT_EQ(pool.thread_count(), 1u);
  // Leaving the scope must not wait for the hour-long idle timeout.
}

TEST(BlockingPool, StopFinishesRunningJobsAndDropsQueuedOnes) {
  std::atomic<int> ran{0};
  JobGate gate;
  // Opens the gate once the pool below is being destroyed (or a check failed early).
  std::thread opener([&gate] {
    std::this_thread::sleep_for(300ms);
    gate.open();
  });
  {
    BlockingPool pool(2, std::chrono::hours(1));
    for (int i = 0; i < 3; ++i) asio::post(pool.get_executor(), [&gate] { gate.job(); });
    EXPECT_TRUE(wait_until([&] { return gate.running == 2 && pool.queued_count() == 1; }));
    asio::post(pool.get_executor(), [&ran] { ++ran; });
  }
  opener.join();
  EXPECT_EQ(gate.finished, 2);
  EXPECT_EQ(ran, 0);
}

namespace {

struct Hop {
  std::thread::id job_thread;
  std::thread::id resumed_thread;
  bool resumed_on_caller_executor = false;
  // A value without a default constructor, as the handlers' results are.
  Result<int> value = Status::Failed("not run");
  bool threw = false;
};

// Awaits one job through run() from a coroutine of `io`; the job fails when `fail` is set.
asio::awaitable<Hop> hop_through(BlockingPool& pool, bool fail) {
  Hop hop;
  auto caller = co_await asio::this_coro::executor;
  auto job = [&hop, fail]() -> Result<int> {
    hop.job_thread = std::this_thread::get_id();
    if (fail) throw std::runtime_error("job failure");
    return 42;
  };
  try {
    hop.value = co_await pool.run(std::move(job));
  } catch (const std::runtime_error&) {
    hop.threw = true;
  }
  hop.resumed_thread = std::this_thread::get_id();
  hop.resumed_on_caller_executor = (co_await asio::this_coro::executor) == caller;
  co_return hop;
}

}  // namespace

TEST(BlockingPool, RunAwaitsAJobOnThePoolAndResumesOnTheCaller) {
  for (const bool fail : {false, true}) {
    BlockingPool pool(4, 10s);
    asio::io_context io;
    std::future<Hop> result = asio::co_spawn(io, hop_through(pool, fail), asio::use_future);
    std::thread::id io_thread;
    std::thread runner([&] {
      io_thread = std::this_thread::get_id();
      io.run();
    });
    Hop hop = result.get();
    runner.join();
    EXPECT_NE(hop.job_thread, io_thread) << fail;
    EXPECT_EQ(hop.resumed_thread, io_thread) << fail;
    EXPECT_TRUE(hop.resumed_on_caller_executor) << fail;
    EXPECT_EQ(hop.threw, fail) << "what the job throws reaches the caller";
    if (!fail) {
      ASSERT_TRUE(hop.value.ok());
      EXPECT_EQ(*hop.value, 42);
    }
  }
}
