#pragma once
#include <algorithm>
#include <boost/asio/io_context.hpp>
#include <chrono>
#include <memory>
#include <thread>

#include "common/allowed_cpus.h"
#include "common/blocking_pool.h"
#include "common/bounded_pool.h"
#include "common/status.h"
#include "http/io_threads.h"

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
inline std::size_t shot_pool_threads() { return std::max<std::size_t>(1, allowed_cpus().size() / 2); }

/// The process's one runtime: the network threads, one per processor the process may run
/// on, each with an io_context of its own, and separate pools for blocking jobs. Commands
/// run on the main thread; only `serve` hands work to it.
struct Runtime {
  IoThreads net{allowed_cpus().size()};
  /// The first network thread's context: the broker's listener, timers and tasks.
  boost::asio::io_context& io = net.context(0);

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
