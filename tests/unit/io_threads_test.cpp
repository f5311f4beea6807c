#include "http/io_threads.h"

#include <future>
#include <set>
#include <thread>
#include <vector>

#include <boost/asio/post.hpp>
#include <gtest/gtest.h>

namespace {

// What `fn` returns when run on context `i` of `threads`.
template <typename F>
auto run_on(IoThreads& threads, std::size_t i, F fn) {
  std::packaged_task<decltype(fn())()> task(std::move(fn));
  auto result = task.get_future();
  boost::asio::post(threads.context(i), [&task] { task(); });
  return result.get();
}

}  // namespace

TEST(IoThreads, EachContextIsRunByOneThreadOfItsOwn) {
  IoThreads threads(3);
  threads.start("test-io");
  std::set<std::thread::id> seen;
  for (std::size_t i = 0; i < threads.size(); ++i) {
    std::set<std::thread::id> runners;
    for (int job = 0; job < 20; ++job) {
      runners.insert(run_on(threads, i, [] { return std::this_thread::get_id(); }));
    }
    EXPECT_EQ(runners.size(), 1u) << "context " << i;
    seen.insert(runners.begin(), runners.end());
  }
  EXPECT_EQ(seen.size(), 3u);
  EXPECT_EQ(threads.executors().size(), 3u);
}
