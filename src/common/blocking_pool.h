#pragma once
// A pool for blocking jobs (file reads, outside programs) that starts threads only as
// work arrives, never more than a cap, and lets a thread go once it has been idle for a
// while. It is an Asio execution context: `asio::post(pool.get_executor(), f)` and
// `co_await asio::co_spawn(pool.get_executor(), task(), asio::use_awaitable)` both work,
// and a co_spawn completion comes back on the awaiting coroutine's executor.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <list>
#include <memory>
#include <mutex>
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
/// The coroutine that calls `fn` where it is resumed (a named function rather than a
/// coroutine lambda: g++ 12 mishandles the captures of those).
template <typename F>
boost::asio::awaitable<std::invoke_result_t<F>> call(F fn) {
  co_return fn();
}
}  // namespace blocking_detail

/// Runs `fn` on `pool` and resumes the awaiting coroutine on its own executor with what
/// `fn` returned; an exception thrown by `fn` (or a job the pool dropped) is rethrown there.
template <typename F>
boost::asio::awaitable<std::invoke_result_t<F>> run_blocking(BlockingPool& pool, F fn) {
  return boost::asio::co_spawn(pool.get_executor(), blocking_detail::call(std::move(fn)),
                               boost::asio::use_awaitable);
}
