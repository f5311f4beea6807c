#pragma once
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "common/result.h"

/// Most threads the blocking pool runs.
inline constexpr std::size_t kBlockingPoolThreads = 512;

/// The process's one runtime: an io_context run by one worker thread per CPU, and a separate
/// pool for blocking jobs. Commands run on the main thread; only `serve` hands work to it.
struct Runtime {
  boost::asio::io_context io;
  std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> work;
  std::vector<std::thread> workers;

  /// The blocking pool, started on first use so that commands that never block pay nothing.
  boost::asio::thread_pool& blocking_pool();

  Runtime() = default;
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;
  /// Stops the workers and the blocking pool and joins their threads.
  ~Runtime();

 private:
  std::once_flag blocking_once_;
  std::unique_ptr<boost::asio::thread_pool> blocking_;
};

/// Starts the workers; the failure text is the operating system's.
Result<std::unique_ptr<Runtime>> build_runtime();
