#pragma once
// The network threads: one io_context per thread, each run by that thread alone. A
// connection lives on one of them from accept to close, so its reads, writes and
// coroutine resumes never wake or wait for another thread, and nothing is locked on
// the way but what the connections really share.

#include <cstddef>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include "common/allowed_cpus.h"

class IoThreads {
 public:
  /// `count` contexts, each to be run by a thread of its own once started.
  explicit IoThreads(std::size_t count);
  ~IoThreads() { stop(); }
  IoThreads(const IoThreads&) = delete;
  IoThreads& operator=(const IoThreads&) = delete;

  /// Starts one thread per context, named `name`. They are not pinned to processors: with
  /// the blocking pools on the same processors, a pinned thread could not move off a busy
  /// one, and pinned threads measured no faster on "/health".
  /// A completion that throws is written on the console and its thread goes on.
  void start(const char* name);
  /// Stops every context and joins the threads; pending work is dropped.
  void stop();

  std::size_t size() const { return contexts_.size(); }
  boost::asio::io_context& context(std::size_t i) { return *contexts_[i]; }
  /// One executor per context, in order.
  std::vector<boost::asio::any_io_executor> executors() const;

 private:
  using Guard = boost::asio::executor_work_guard<boost::asio::io_context::executor_type>;
  std::vector<std::unique_ptr<boost::asio::io_context>> contexts_;
  std::vector<Guard> guards_;
  std::vector<std::thread> threads_;
};
