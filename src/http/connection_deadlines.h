#pragma once
// Deadlines of the open HTTP connections, enforced by one sweeper instead of a timer armed
// and cancelled around every read and write (each cancel hands a completion to another
// worker thread). A connection past its deadline has its socket shut down, which ends
// the read or write in progress with an error; the connection's coroutine then closes it.
// A body past its deadline has only its reading side shut down and is marked timed out,
// so that the connection can still say why before it closes.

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
    /// When the latest byte of a request head that is not complete yet arrived; the never
    /// value otherwise.
    std::atomic<Clock::rep> head_since;
    /// The same for a request body being read.
    std::atomic<Clock::rep> body_since;
    /// Set when a body's deadline passed and its reading side was shut down.
    std::atomic<bool> timed_out{false};
    /// Puts the connection in the waiting state `state` (one of the three above) since
    /// `at`, out of the others; in none for nullptr.
    void wait_in(std::atomic<Clock::rep>* state, Clock::rep at);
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
    /// Part of a request head has arrived, not all of it, the latest byte at `now`: the
    /// connection is among the first closed to make room for a new one.
    void head_begun(Clock::time_point now = Clock::now());
    /// The connection reads a request body, whose latest byte arrived (or which began) at
    /// `now`: ranked with the heads when connections are closed to make room. Its deadline
    /// shuts down only the reading side, and marks it timed_out.
    void body_waits(Clock::time_point now = Clock::now());
    /// Whether the body being read outlived its deadline (see body_waits).
    bool timed_out() const;
    /// The connection runs a handler or answers: it is not closed to make room.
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
  /// Shuts down every registered connection whose deadline is before `now` (a body's
  /// reading side only); returns how many.
  std::size_t sweep(Clock::time_point now);
  /// Shuts down up to `most` connections to make room for new ones: those whose unfinished
  /// head or body has waited longest for its next byte, then those idle longest; only one
  /// in that state since `since` or earlier is taken. Returns how many.
  std::size_t shed_waiting(Clock::time_point since, std::size_t most = 1);
  /// Connections registered now.
  std::size_t size() const;

  /// Connections waiting on their client: for a request of which nothing has come (`idle`),
  /// for the rest of a head (`heads`) or of a body (`bodies`), each counted when waiting
  /// since `since` or earlier.
  struct Waiting {
    std::size_t idle = 0;
    std::size_t heads = 0;
    std::size_t bodies = 0;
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
