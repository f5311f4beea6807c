#include "common/memory_return.h"

#include <future>

#include <boost/asio/post.hpp>
#include <gtest/gtest.h>

#include "support/wait_until.h"

namespace {

TEST(TrimMemorySoon, CallsWhileATrimWaitsAddNone) {
  BlockingPool pool(1, std::chrono::seconds(10));
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  // The pool's one thread is busy, so the trims asked for now wait in its queue.
  boost::asio::post(pool.get_executor(), [released] { released.wait(); });
  ASSERT_TRUE(wait_until([&] { return pool.queued_count() == 0 && pool.idle_count() == 0; }));
  for (int i = 0; i < 5; ++i) trim_memory_soon(pool);
  EXPECT_EQ(pool.queued_count(), 1u);
  release.set_value();
  ASSERT_TRUE(wait_until([&] { return pool.queued_count() == 0 && pool.idle_count() == 1; }));

  // Once it ran, the next call asks for another.
  trim_memory_soon(pool);
  EXPECT_TRUE(wait_until([&] { return pool.queued_count() == 0 && pool.idle_count() == 1; }));
}

}  // namespace
