#include "http/io_threads.h"

#include <pthread.h>
#include <sched.h>

#include <future>
#include <set>
#include <thread>
#include <vector>

#include <boost/asio/post.hpp>
#include <gtest/gtest.h>

namespace {

// The processors the calling thread may run on.
std::vector<int> this_thread_cpus() {
  cpu_set_t set;
  CPU_ZERO(&set);
  std::vector<int> cpus;
  if (::pthread_getaffinity_np(::pthread_self(), sizeof set, &set) != 0) return cpus;
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (CPU_ISSET(cpu, &set)) cpus.push_back(cpu);
  }
  return cpus;
}

// What `fn` returns when run on context `i` of `threads`.
template <typename F>
auto run_on(IoThreads& threads, std::size_t i, F fn) {
  std::packaged_task<decltype(fn())()> task(std::move(fn));
  auto result = task.get_future();
  boost::asio::post(threads.context(i), [&task] { task(); });
  return result.get();
}

}  // namespace

TEST(AllowedCpus, FollowsTheAffinityMask) {
  const std::vector<int> all = allowed_cpus();
  ASSERT_FALSE(all.empty());
  EXPECT_EQ(all, this_thread_cpus());
  // A thread narrowed to one processor sees that one alone.
  std::thread narrowed([&] {
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(all.back(), &one);
    ASSERT_EQ(::pthread_setaffinity_np(::pthread_self(), sizeof one, &one), 0);
    EXPECT_EQ(allowed_cpus(), std::vector<int>{all.back()});
  });
  narrowed.join();
}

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
