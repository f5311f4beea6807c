#include "http/io_threads.h"

#include <exception>

#include "common/console.h"
#include "common/thread_name.h"

IoThreads::IoThreads(std::size_t count) {
  if (count == 0) count = 1;
  for (std::size_t i = 0; i < count; ++i) {
    // One thread runs each: the context may skip what only several runners need.
    contexts_.push_back(std::make_unique<boost::asio::io_context>(1));
    guards_.emplace_back(contexts_.back()->get_executor());
  }
}

namespace {

// Runs `io` until it stops. A completion that throws loses its own work only.
void run_context(boost::asio::io_context& io) {
  for (;;) {
    try {
      io.run();
      return;
    } catch (const std::exception& e) {
      console_event(std::string("ERROR: a task failed: ") + e.what());
    } catch (...) {
      console_event("ERROR: a task failed");
    }
  }
}

}  // namespace

void IoThreads::start(const char* name) {
  for (auto& io : contexts_) {
    threads_.emplace_back([io = io.get(), name] {
      name_this_thread(name);
      run_context(*io);
    });
  }
}

void IoThreads::stop() {
  guards_.clear();
  for (auto& io : contexts_) io->stop();
  for (auto& t : threads_) {
    if (t.joinable()) t.join();
  }
  threads_.clear();
}

std::vector<boost::asio::any_io_executor> IoThreads::executors() const {
  std::vector<boost::asio::any_io_executor> out;
  for (const auto& io : contexts_) out.push_back(io->get_executor());
  return out;
}
