#pragma once
#include <algorithm>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <chrono>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "common/blocking_pool.h"
#include "common/bounded_pool.h"
#include "common/status.h"

/// Most threads the blocking pool runs.
inline constexpr std::size_t kBlockingPoolThreads = 512;
/// How long a blocking-pool thread waits for work before it ends.
inline constexpr std::chrono::seconds kBlockingPoolIdle{10};
/// Most threads that run outside tools at once, and most awaited tool jobs waiting for one:
/// beyond that a canvas or editor route answers at once that the tools are busy.
inline constexpr std::size_t kToolPoolThreads = 16;
inline constexpr std::size_t kToolQueueJobs = 32;
/// Threads that decode, shrink and write shots at once: half the processors, so that a storm
/// of large injects always leaves processors to the network threads ("/health", viewers).
inline std::size_t shot_pool_threads() { return std::max(1u, std::thread::hardware_concurrency() / 2); }

/// The process's one runtime: an io_context run by one worker thread per CPU, and a separate
/// pool for blocking jobs. Commands run on the main thread; only `serve` hands work to it.
struct Runtime {
  boost::asio::io_context io;
  std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> work;
  std::vector<std::thread> workers;

  /// The blocking pool; its threads start as jobs arrive and end when idle.
  BlockingPool& blocking_pool() { return blocking_; }
  /// The pool that stores shots, with shot_pool_threads() threads at most.
  BlockingPool& shot_pool() { return shots_; }
  /// The pool that runs outside tools.
  BoundedPool& tool_pool() { return tools_; }

  Runtime() = default;
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;
  /// Stops the workers and the blocking pool and joins their threads.
  ~Runtime();

 private:
  BlockingPool blocking_{kBlockingPoolThreads, kBlockingPoolIdle, "vistrel-block"};
  BlockingPool shots_{shot_pool_threads(), kBlockingPoolIdle, "vistrel-shots"};
  BoundedPool tools_{kToolPoolThreads, kToolQueueJobs, kBlockingPoolIdle};
};

/// Starts the workers; the failure text is the operating system's.
Result<std::unique_ptr<Runtime>> build_runtime();
