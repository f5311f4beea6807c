#pragma once
// The open HTTP connections: their deadlines, enforced by one sweeper instead of a timer
// armed and cancelled around every read and write (each cancel hands a completion to another
// worker thread), and what each is doing, so that at the cap the one that loses least is
// closed to make room. A connection past its deadline, or closed to make room, has its socket
// shut down, which ends the read or write in progress with an error; the connection's
// coroutine then closes it.
//
// At the cap, first the connections that lose nothing go: those with no request under way
// (waiting for one, or draining what a refused client still sends), the longest idle first.
// Then the request, in its head, its body or its answer, that has moved the fewest bytes per
// second since it began, the broker's own time on it (its handler) not counted. A connection
// whose handler runs is never taken. Ties go by arrival: the connection registered first.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>

#include <boost/asio/awaitable.hpp>

#include "common/coarse_clock.h"

class ConnectionDeadlines {
 public:
  /// Read on every request: a coarse clock is precise enough for deadlines of seconds.
  using Clock = CoarseClock;

  /// What a connection is doing, as the choice of whom to close to make room sees it.
  enum class Phase : std::uint8_t {
    /// Registered, not reading yet.
    starting,
    /// Waiting for a request of which nothing has arrived.
    idle,
    /// Answered a refusal, and reads only to discard what its client still sends.
    draining,
    /// A request on its way in or its answer on its way out: waiting on its client.
    request,
    /// The broker works on the request (its handler runs).
    busy,
  };

 private:
  struct Entry {
    Entry(int descriptor, std::uint64_t order) : fd(descriptor), arrival(order) {}
    const int fd;
    /// The order of registration, which breaks ties.
    const std::uint64_t arrival;
    std::atomic<Clock::rep> deadline;
    std::atomic<Phase> phase{Phase::starting};
    /// idle, draining: since when. request: when the time its client is given began, moved
    /// on past the time its handler took.
    std::atomic<Clock::rep> since{0};
    /// busy: since when.
    std::atomic<Clock::rep> busy_since{0};
    /// request: the bytes it has moved so far, in (head, body) and out (answer).
    std::atomic<std::uint64_t> moved{0};
    /// Shut down by the sweeper or to make room: its coroutine is ending.
    std::atomic<bool> shut{false};
  };

 public:
  /// One connection's registration; leaves the registry when destroyed or released. Its
  /// marks are made by the connection's own thread only.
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

    /// Waits for a request of which nothing has arrived yet.
    void idle(Clock::time_point now = Clock::now());
    /// Has answered a refusal and only discards what its client still sends.
    void draining(Clock::time_point now = Clock::now());
    /// A request's first bytes arrived at `now`.
    void request_began(Clock::time_point now = Clock::now());
    /// `bytes` more of the request moved: of its head or body in, of its answer out.
    void moved(std::uint64_t bytes);
    /// The broker works on the request from `now`: never closed to make room meanwhile.
    void busy(Clock::time_point now = Clock::now());
    /// The answer leaves from `now`: the request waits on its client again, the time it
    /// was busy not counted against it.
    void answering(Clock::time_point now = Clock::now());

    /// Leaves the registry: from then on the sweeper never touches the descriptor, which
    /// may be closed or handed on.
    void release();

   private:
    friend class ConnectionDeadlines;
    /// Enters `phase` at `now`: its time starts, and a request's bytes from nothing.
    void enter(Phase phase, Clock::time_point now);
    Watch(ConnectionDeadlines* owner, std::list<Entry>::iterator entry)
        : owner_(owner), entry_(entry) {}
    ConnectionDeadlines* owner_ = nullptr;
    std::list<Entry>::iterator entry_;
  };

  /// Registers the open descriptor `fd` with no deadline. The registry must outlive the watch.
  Watch watch(int fd);
  /// Shuts down every registered connection whose deadline is before `now`; returns how many.
  std::size_t sweep(Clock::time_point now);
  /// Shuts down up to `most` connections to make room for new ones, in the order the
  /// header says (an idle one whose next request has arrived unread is not idle). Returns
  /// how many.
  std::size_t shed(Clock::time_point now, std::size_t most = 1);
  /// Connections registered now.
  std::size_t size() const;

  /// How many connections are in each phase (draining ones count as idle).
  struct Census {
    std::size_t idle = 0;
    std::size_t requests = 0;
    std::size_t busy = 0;
    bool operator==(const Census&) const = default;
  };
  Census census() const;

 private:
  mutable std::mutex mutex_;
  std::list<Entry> entries_;
  std::uint64_t registered_ = 0;
};

/// Sweeps `deadlines` every `period` while `*accepting` holds or connections remain.
boost::asio::awaitable<void> sweep_deadlines(std::shared_ptr<ConnectionDeadlines> deadlines,
                                             std::chrono::milliseconds period,
                                             std::shared_ptr<std::atomic<bool>> accepting);
