#include "common/thread_name.h"

#include <pthread.h>

#include <future>
#include <string>
#include <thread>

#include <boost/asio/post.hpp>
#include <gtest/gtest.h>

#include "common/blocking_pool.h"

namespace {

std::string own_thread_name() {
  char name[16] = {};
  ::pthread_getname_np(::pthread_self(), name, sizeof name);
  return name;
}

TEST(ThreadName, NamesTheCallingThreadCutToFifteenBytes) {
  const struct {
    const char* given;
    const char* kept;
  } cases[] = {
      {"vistrel-io", "vistrel-io"},
      {"vistrel-inflate", "vistrel-inflate"},   // 15 bytes: the longest kept whole
      {"vistrel-blocking", "vistrel-blockin"},  // 16: cut
  };
  for (const auto& c : cases) {
    std::string seen;
    std::thread([&] {
      name_this_thread(c.given);
      seen = own_thread_name();
    }).join();
    EXPECT_EQ(seen, c.kept) << c.given;
  }
}

TEST(ThreadName, APoolsThreadsCarryItsName) {
  BlockingPool pool(2, std::chrono::seconds(10), "vistrel-shots");
  std::promise<std::string> seen;
  boost::asio::post(pool.get_executor(), [&seen] { seen.set_value(own_thread_name()); });
  EXPECT_EQ(seen.get_future().get(), "vistrel-shots");
}

}  // namespace
