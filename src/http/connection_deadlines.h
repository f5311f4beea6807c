#pragma once
// Deadlines of the open HTTP connections, enforced by one sweeper instead of a timer armed
// and cancelled around every read and write (each cancel hands a completion to another
// worker thread). A connection past its deadline has its socket shut down, which ends
// the read or write in progress with an error; the connection's coroutine then closes it.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <list>
#include <memory>
#include <mutex>

#include <boost/asio/awaitable.hpp>

#include "common/coarse_clock.h"

class ConnectionDeadlines {
 public:
  /// Read on every request: a coarse clock is precise enough for deadlines of seconds.
  using Clock = CoarseClock;

 private:
  struct Entry {
    explicit Entry(int descriptor) : fd(descriptor) {}
    int fd;
    std::atomic<Clock::rep> deadline;
    /// When the connection began waiting for a request with nothing of it received yet;
    /// the never value otherwise.
    std::atomic<Clock::rep> idle_since;
    /// When the first byte of a request head that is not complete yet arrived; the never
    /// value otherwise.
    std::atomic<Clock::rep> head_since;
  };

 public:
  /// One connection's registration; leaves the registry when destroyed or released.
  class Watch {
   public:
    Watch() = default;
    Watch(Watch&& other) noexcept;
    Watch& operator=(Watch&& other) = delete;
    ~Watch() { release(); }

    /// The connection's current operation must end within `timeout` from `now`. (Marks
    /// made together may share one reading of the clock.)
    void expires_after(Clock::duration timeout, Clock::time_point now = Clock::now());
    /// No deadline until the next `expires_after`.
    void expires_never();
    /// The connection waits for a request of which nothing has arrived yet: it may be
    /// closed to make room for a new one.
    void waiting_for_head(Clock::time_point now = Clock::now());
    /// Part of a request head has arrived, not all of it: the connection is among the first
    /// closed to make room for a new one.
    void head_begun(Clock::time_point now = Clock::now());
    /// The connection reads a body or answers: it is not closed to make room.
    void busy();
    /// Leaves the registry: from then on the sweeper never touches the descriptor, which
    /// may be closed or handed on.
    void release();

   private:
    friend class ConnectionDeadlines;
    Watch(ConnectionDeadlines* owner, std::list<Entry>::iterator entry)
        : owner_(owner), entry_(entry) {}
    ConnectionDeadlines* owner_ = nullptr;
    std::list<Entry>::iterator entry_;
  };

  /// Registers the open descriptor `fd` with no deadline. The registry must outlive the watch.
  Watch watch(int fd);
  /// Shuts down every registered connection whose deadline is before `now`; returns how many.
  std::size_t sweep(Clock::time_point now);
  /// Shuts down up to `most` connections to make room for new ones: those whose incomplete
  /// request head began longest ago, then those idle longest; only one in that state since
  /// `since` or earlier is taken. Returns how many.
  std::size_t shed_waiting(Clock::time_point since, std::size_t most = 1);
  /// Connections registered now.
  std::size_t size() const;

  /// Connections waiting for a request: with nothing of its head received (`idle`) and
  /// with its head begun and not finished (`heads`), each counted when in that state since
  /// `since` or earlier.
  struct Waiting {
    std::size_t idle = 0;
    std::size_t heads = 0;
    bool operator==(const Waiting&) const = default;
  };
  Waiting waiting(Clock::time_point since) const;

 private:
  mutable std::mutex mutex_;
  std::list<Entry> entries_;
};

/// Sweeps `deadlines` every `period` while `*accepting` holds or connections remain.
boost::asio::awaitable<void> sweep_deadlines(std::shared_ptr<ConnectionDeadlines> deadlines,
                                             std::chrono::milliseconds period,
                                             std::shared_ptr<std::atomic<bool>> accepting);
