#pragma once
// A pool for blocking jobs (file reads, writes and removals, decoding, outside programs)
// that starts threads only as work arrives, never more than a cap, and lets a thread go
// once it has been idle for a while. A coroutine awaits a job with `co_await pool.run(fn)`;
// the pool is also an Asio execution context, so `asio::post(pool.get_executor(), f)`
// starts a job nobody awaits.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/execution.hpp>
#include <boost/asio/execution_context.hpp>
#include <boost/asio/use_awaitable.hpp>

class BlockingPool : public boost::asio::execution_context {
 public:
  class executor_type;

  /// A pool of at most `max_threads` threads (at least 1), named `thread_name`; a thread
  /// with nothing to do for `idle_timeout` ends.
  BlockingPool(std::size_t max_threads, std::chrono::steady_clock::duration idle_timeout,
               std::string thread_name = "vistrel-pool");
  /// Stops the pool: running jobs finish, queued ones are dropped, every thread is joined.
  ~BlockingPool();
  BlockingPool(const BlockingPool&) = delete;
  BlockingPool& operator=(const BlockingPool&) = delete;

  executor_type get_executor() noexcept;

  /// Runs `fn` on the pool and resumes the awaiting coroutine on its own executor with what
  /// `fn` returned; an exception thrown by `fn` (or a job the pool dropped) is rethrown
  /// there. The broker's code reaches it through the door of its context, which always
  /// has a pool.
  ///
  /// Coroutines and this compiler, said once for the whole code: g++ 12 mishandles class
  /// temporaries in a co_await expression (a temporary argument may be destroyed twice or
  /// before the awaited work ends), so whatever such an expression takes of class type -
  /// a job, a string, a callback - is a named local first. And a coroutine lambda keeps
  /// its captures in the lambda object, not in the coroutine's frame (a language rule,
  /// not this compiler's): a capturing lambda is never a coroutine that outlives it. Work
  /// is handed over as a plain function and runs inside a named coroutine that owns it.
  template <typename F>
  boost::asio::awaitable<std::invoke_result_t<F&>> run(F fn);

  /// Threads alive now (running a job or idle).
  std::size_t thread_count() const;
  /// Threads waiting for a job.
  std::size_t idle_count() const;
  /// Jobs waiting for a thread.
  std::size_t queued_count() const;
  std::size_t max_threads() const { return max_threads_; }

 private:
  struct Job {
    virtual ~Job() = default;
    virtual void run() = 0;
  };
  template <typename F>
  struct JobOf final : Job {
    explicit JobOf(F fn) : f(std::move(fn)) {}
    void run() override { std::move(f)(); }
    F f;
  };

  void submit(std::unique_ptr<Job> job);
  void work(std::list<std::thread>::iterator self);
  void join_finished(std::unique_lock<std::mutex>& lock);

  const std::size_t max_threads_;
  const std::chrono::steady_clock::duration idle_timeout_;
  const std::string thread_name_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;   // a job arrived or the pool stops
  std::condition_variable ended_;  // a thread ended while the pool stops
  std::deque<std::unique_ptr<Job>> queue_;
  std::list<std::thread> running_;   // threads alive
  std::list<std::thread> finished_;  // threads that ended and still need a join
  std::size_t idle_ = 0;             // threads waiting for a job
  bool stopping_ = false;
};

/// Hands jobs to the pool; never runs them inline.
class BlockingPool::executor_type {
 public:
  template <typename F>
  void execute(F&& f) const {
    pool_->submit(std::make_unique<JobOf<std::decay_t<F>>>(std::forward<F>(f)));
  }

  BlockingPool& query(boost::asio::execution::context_t) const noexcept { return *pool_; }
  static constexpr boost::asio::execution::blocking_t::never_t query(
      boost::asio::execution::blocking_t) noexcept {
    return boost::asio::execution::blocking.never;
  }
  executor_type require(boost::asio::execution::blocking_t::never_t) const noexcept {
    return *this;
  }

  friend bool operator==(const executor_type& a, const executor_type& b) noexcept {
    return a.pool_ == b.pool_;
  }
  friend bool operator!=(const executor_type& a, const executor_type& b) noexcept {
    return a.pool_ != b.pool_;
  }

 private:
  friend class BlockingPool;
  explicit executor_type(BlockingPool& pool) noexcept : pool_(&pool) {}
  BlockingPool* pool_;
};

inline BlockingPool::executor_type BlockingPool::get_executor() noexcept {
  return executor_type(*this);
}

namespace blocking_detail {
/// What a job's value travels back in: an optional, since a co_spawn completion needs a
/// default-constructible value and the value a job gives need not be one.
template <typename R>
struct Carried {
  using type = std::optional<R>;
};
template <>
struct Carried<void> {
  using type = void;
};

/// The coroutine that calls `fn` on the pool.
template <typename F>
boost::asio::awaitable<typename Carried<std::invoke_result_t<F&>>::type> call(F fn) {
  using R = std::invoke_result_t<F&>;
  if constexpr (std::is_void_v<R>) {
    fn();
    co_return;
  } else {
    co_return std::optional<R>(fn());
  }
}
}  // namespace blocking_detail

template <typename F>
boost::asio::awaitable<std::invoke_result_t<F&>> BlockingPool::run(F fn) {
  using R = std::invoke_result_t<F&>;
  // The job owns `fn`: a parameter of a named coroutine, moved into its frame.
  auto job = blocking_detail::call(std::move(fn));
  if constexpr (std::is_void_v<R>) {
    co_await boost::asio::co_spawn(get_executor(), std::move(job), boost::asio::use_awaitable);
  } else {
    std::optional<R> result =
        co_await boost::asio::co_spawn(get_executor(), std::move(job), boost::asio::use_awaitable);
    co_return std::move(*result);
  }
}
