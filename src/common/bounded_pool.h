#pragma once
// Jobs that may block for as long as something outside the process decides (an outside
// tool that hangs), on threads of their own and bounded twice: at most `threads` run at
// once and at most `queue` more wait for one. A job beyond that is refused at once, so its
// caller answers instead of waiting behind jobs that may never end, and the work of other
// pools never waits behind them either.
//
// Background jobs (started and left, or started by events rather than by a caller that
// waits for an answer) only start on a thread that is free, and hold at most half of the
// threads, so that the jobs of answers always find room to run.

#include <chrono>
#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>

#include <boost/asio/awaitable.hpp>

#include "common/blocking_pool.h"

class BoundedPool {
 public:
  /// How a job is let in: one whose caller waits to answer may wait for a thread while
  /// the queue has room; a background one only takes a free thread, within its share.
  enum class Kind { answer, background };

  /// At most `threads` threads (at least 1), each ending after `idle_timeout` without work,
  /// and at most `queue` awaited jobs waiting for one.
  BoundedPool(std::size_t threads, std::size_t queue,
              std::chrono::steady_clock::duration idle_timeout);

  /// Runs `fn` on the pool and resumes the caller on its own executor with its value;
  /// nothing, and `fn` never runs, when the pool has no room for a job of `kind`. An
  /// exception thrown by `fn` is rethrown in the caller.
  template <typename F>
  boost::asio::awaitable<std::optional<std::invoke_result_t<F&>>> try_run(
      F fn, Kind kind = Kind::answer);

  /// Starts `fn` as a background job and leaves it; false (and `fn` dropped) when there is
  /// no room for it. Whatever `fn` throws ends it quietly.
  bool try_start(std::function<void()> fn);

  /// Threads alive now.
  std::size_t thread_count() const { return pool_.thread_count(); }
  /// Jobs taken and not finished (running or waiting).
  std::size_t jobs() const;
  std::size_t max_threads() const { return pool_.max_threads(); }
  std::size_t max_queue() const { return queue_; }

 private:
  /// Gives a job's place back when the job ends, however it ends.
  class Place {
   public:
    Place(BoundedPool& pool, Kind kind) : pool_(&pool), kind_(kind) {}
    Place(Place&& other) noexcept : pool_(std::exchange(other.pool_, nullptr)), kind_(other.kind_) {}
    Place& operator=(Place&&) = delete;
    ~Place() {
      if (pool_ != nullptr) pool_->leave(kind_);
    }

   private:
    BoundedPool* pool_;
    Kind kind_;
  };

  bool enter(Kind kind);
  void leave(Kind kind);

  BlockingPool pool_;
  const std::size_t queue_;
  mutable std::mutex mutex_;
  std::size_t jobs_ = 0;        // taken and not finished
  std::size_t background_ = 0;  // of which background jobs
};

template <typename F>
boost::asio::awaitable<std::optional<std::invoke_result_t<F&>>> BoundedPool::try_run(F fn,
                                                                                    Kind kind) {
  using R = std::invoke_result_t<F&>;
  static_assert(!std::is_void_v<R>, "an awaited job gives a value");
  if (!enter(kind)) co_return std::nullopt;
  // The place goes with the job: given back on the pool's thread as the job ends, or when
  // a stopping pool drops it.
  auto job = [fn = std::move(fn), place = Place(*this, kind)]() mutable {
    return std::optional<R>(fn());
  };
  std::optional<R> result = co_await pool_.run(std::move(job));
  co_return result;
}
