#include "common/run_blocking.h"

#include <future>
#include <stdexcept>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include "common/status.h"

namespace asio = boost::asio;
using namespace std::chrono_literals;

namespace {

struct Seen {
  std::thread::id caller, worker, resumed;
  Result<int> value = Status::Failed("not run");
  bool threw = false;
};

// Awaits `fn` through run_blocking from a coroutine on `io`.
asio::awaitable<Seen> await_through(BlockingPool* pool, bool throw_it) {
  Seen seen;
  seen.caller = std::this_thread::get_id();
  try {
    // A result type without a default constructor, as the handlers use.
    seen.value = co_await run_blocking(pool, [&seen, throw_it]() -> Result<int> {
      seen.worker = std::this_thread::get_id();
      if (throw_it) throw std::runtime_error("boom");
      return 42;
    });
  } catch (const std::runtime_error&) {
    seen.threw = true;
  }
  seen.resumed = std::this_thread::get_id();
  co_return seen;
}

Seen run(BlockingPool* pool, bool throw_it) {
  asio::io_context io;
  std::future<Seen> result = asio::co_spawn(io, await_through(pool, throw_it), asio::use_future);
  io.run();
  return result.get();
}

TEST(RunBlocking, RunsOnThePoolAndResumesOnTheCaller) {
  BlockingPool pool(2, 1s);
  Seen seen = run(&pool, false);
  ASSERT_TRUE(seen.value.ok());
  EXPECT_EQ(*seen.value, 42);
  EXPECT_NE(seen.worker, seen.caller);
  EXPECT_EQ(seen.resumed, seen.caller);
}

TEST(RunBlocking, ExceptionsReachTheCaller) {
  BlockingPool pool(2, 1s);
  Seen seen = run(&pool, true);
  EXPECT_TRUE(seen.threw);
  EXPECT_EQ(seen.resumed, seen.caller);
}

TEST(RunBlocking, WithoutAPoolTheWorkRunsInline) {
  Seen seen = run(nullptr, false);
  ASSERT_TRUE(seen.value.ok());
  EXPECT_EQ(seen.worker, seen.caller);
}

}  // namespace
