#include "broker/broker_context.h"

#include <future>
#include <optional>
#include <stdexcept>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include "common/status.h"
#include "support/temp_dir.h"
#include "support/test_pools.h"

namespace asio = boost::asio;

namespace {

enum class Door { blocking, shots, tools };

struct Passage {
  std::thread::id job_thread;
  std::thread::id resumed_thread;
  // A value without a default constructor, as the handlers' results are.
  Result<int> value = Status::Failed("not run");
  bool threw = false;
};

// Goes through one door from a coroutine of the io context; the job fails when `fail` is set.
asio::awaitable<Passage> go_through(BrokerContext& ctx, Door door, bool fail) {
  Passage seen;
  auto job = [&seen, fail]() -> Result<int> {
    seen.job_thread = std::this_thread::get_id();
    if (fail) throw std::runtime_error("job failure");
    return 42;
  };
  try {
    switch (door) {
      case Door::blocking:
        seen.value = co_await ctx.blocking(std::move(job));
        break;
      case Door::shots:
        seen.value = co_await ctx.shots(std::move(job));
        break;
      case Door::tools: {
        std::optional<Result<int>> done = co_await ctx.tools(std::move(job));
        if (done) seen.value = std::move(*done);
        break;
      }
    }
  } catch (const std::runtime_error&) {
    seen.threw = true;
  }
  seen.resumed_thread = std::this_thread::get_id();
  co_return seen;
}

TEST(BrokerContext, EachDoorRunsItsJobOnItsOwnPoolAndResumesOnTheCaller) {
  const struct {
    const char* name;
    Door door;
    bool fail;
  } cases[] = {
      {"blocking", Door::blocking, false}, {"shots", Door::shots, false},
      {"tools", Door::tools, false},       {"blocking, failing", Door::blocking, true},
      {"shots, failing", Door::shots, true}, {"tools, failing", Door::tools, true},
  };
  for (const auto& c : cases) {
    TempDir root;
    TestPools pools;
    BrokerContext ctx(AppState::create(root.path() / "data"), pools.pools());
    asio::io_context io;
    std::future<Passage> passed = asio::co_spawn(io, go_through(ctx, c.door, c.fail), asio::use_future);
    std::thread::id io_thread;
    std::thread runner([&] {
      io_thread = std::this_thread::get_id();
      io.run();
    });
    const Passage seen = passed.get();
    runner.join();
    EXPECT_NE(seen.job_thread, io_thread) << c.name;
    EXPECT_EQ(seen.resumed_thread, io_thread) << c.name;
    EXPECT_EQ(seen.threw, c.fail) << c.name << ": what the job throws reaches the caller";
    if (!c.fail) {
      ASSERT_TRUE(seen.value.ok()) << c.name;
      EXPECT_EQ(*seen.value, 42) << c.name;
    }
    // Pools start threads only as work arrives: only the door's own pool has any.
    EXPECT_EQ(pools.blocking.thread_count() > 0, c.door == Door::blocking) << c.name;
    EXPECT_EQ(pools.shots.thread_count() > 0, c.door == Door::shots) << c.name;
    EXPECT_EQ(pools.tools.thread_count() > 0, c.door == Door::tools) << c.name;
  }
}

}  // namespace
