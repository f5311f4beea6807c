#include "http/connection_deadlines.h"

#include <sys/ioctl.h>
#include <sys/socket.h>

#include <algorithm>
#include <utility>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace {

using Clock = ConnectionDeadlines::Clock;
using Phase = ConnectionDeadlines::Phase;

constexpr auto NEVER = Clock::time_point::max().time_since_epoch().count();
constexpr auto relaxed = std::memory_order_relaxed;

// Whether bytes wait unread on the socket: a connection idle by its own account whose next
// request has arrived (its coroutine has not read it yet) would lose that request.
bool has_unread_bytes(int fd) {
  int unread = 0;
  return ::ioctl(fd, FIONREAD, &unread) == 0 && unread > 0;
}

}  // namespace

ConnectionDeadlines::Watch::Watch(Watch&& other) noexcept
    : owner_(other.owner_), entry_(other.entry_) {
  other.owner_ = nullptr;
}

void ConnectionDeadlines::Watch::expires_after(Clock::duration timeout, Clock::time_point now) {
  if (owner_ == nullptr) return;
  entry_->deadline.store((now + timeout).time_since_epoch().count(), relaxed);
}

void ConnectionDeadlines::Watch::expires_never() {
  if (owner_ == nullptr) return;
  entry_->deadline.store(NEVER, relaxed);
}

void ConnectionDeadlines::Watch::enter(Phase phase, Clock::time_point now) {
  if (owner_ == nullptr) return;
  entry_->since.store(now.time_since_epoch().count(), relaxed);
  if (phase == Phase::request) entry_->moved.store(0, relaxed);
  entry_->phase.store(phase, relaxed);
}

void ConnectionDeadlines::Watch::idle(Clock::time_point now) { enter(Phase::idle, now); }

void ConnectionDeadlines::Watch::draining(Clock::time_point now) { enter(Phase::draining, now); }

void ConnectionDeadlines::Watch::request_began(Clock::time_point now) { enter(Phase::request, now); }

void ConnectionDeadlines::Watch::moved(std::uint64_t bytes) {
  if (owner_ == nullptr) return;
  // Only this connection's thread writes it: no read-modify-write needed.
  entry_->moved.store(entry_->moved.load(relaxed) + bytes, relaxed);
}

void ConnectionDeadlines::Watch::busy(Clock::time_point now) {
  if (owner_ == nullptr) return;
  entry_->busy_since.store(now.time_since_epoch().count(), relaxed);
  entry_->phase.store(Phase::busy, relaxed);
}

void ConnectionDeadlines::Watch::answering(Clock::time_point now) {
  if (owner_ == nullptr) return;
  if (entry_->phase.load(relaxed) == Phase::busy) {
    const Clock::rep handled = now.time_since_epoch().count() - entry_->busy_since.load(relaxed);
    entry_->since.store(entry_->since.load(relaxed) + std::max<Clock::rep>(handled, 0), relaxed);
  }
  entry_->phase.store(Phase::request, relaxed);
}

void ConnectionDeadlines::Watch::release() {
  if (owner_ == nullptr) return;
  std::lock_guard lock(owner_->mutex_);
  owner_->entries_.erase(entry_);
  owner_ = nullptr;
}

ConnectionDeadlines::Watch ConnectionDeadlines::watch(int fd) {
  std::lock_guard lock(mutex_);
  auto entry = entries_.emplace(entries_.end(), fd, registered_++);
  entry->deadline.store(NEVER, relaxed);
  return Watch(this, entry);
}

std::size_t ConnectionDeadlines::sweep(Clock::time_point now) {
  const auto limit = now.time_since_epoch().count();
  std::size_t expired = 0;
  // The lock is held across the shutdowns: a watch leaves the registry before its
  // descriptor is closed, so no descriptor shut down here can belong to a newer connection.
  std::lock_guard lock(mutex_);
  for (Entry& e : entries_) {
    if (e.deadline.load(relaxed) < limit) {
      e.deadline.store(NEVER, relaxed);
      if (e.shut.exchange(true, relaxed)) continue;
      ::shutdown(e.fd, SHUT_RDWR);
      ++expired;
    }
  }
  return expired;
}

std::size_t ConnectionDeadlines::shed(Clock::time_point now, std::size_t most) {
  // What each candidate showed when looked at: the order must not change while it is sorted.
  struct Candidate {
    Entry* entry;
    std::uint64_t arrival;
    Clock::rep since;
    std::uint64_t moved;
  };
  const Clock::rep at = now.time_since_epoch().count();
  // Under the lock, as in sweep: the descriptors still belong to their connections.
  std::lock_guard lock(mutex_);
  std::vector<Candidate> idle, requests;
  for (Entry& e : entries_) {
    if (e.shut.load(relaxed)) continue;
    const Candidate c{&e, e.arrival, e.since.load(relaxed), e.moved.load(relaxed)};
    switch (e.phase.load(relaxed)) {
      case Phase::idle:
      case Phase::draining:
        idle.push_back(c);
        break;
      case Phase::request:
        requests.push_back(c);
        break;
      case Phase::starting:
      case Phase::busy:
        break;
    }
  }
  // The longest idle first.
  std::sort(idle.begin(), idle.end(), [](const Candidate& a, const Candidate& b) {
    return a.since != b.since ? a.since < b.since : a.arrival < b.arrival;
  });
  // The fewest bytes per second first: a/ta < b/tb compared as a*tb < b*ta, exactly. A
  // request begun this very tick counts as begun a nanosecond ago.
  auto elapsed = [at](const Candidate& c) -> unsigned __int128 {
    return static_cast<unsigned __int128>(std::max<Clock::rep>(at - c.since, 1));
  };
  std::sort(requests.begin(), requests.end(), [&](const Candidate& a, const Candidate& b) {
    const unsigned __int128 left = a.moved * elapsed(b);
    const unsigned __int128 right = b.moved * elapsed(a);
    return left != right ? left < right : a.arrival < b.arrival;
  });
  std::size_t shed = 0;
  auto take = [&shed](Entry& e) {
    e.shut.store(true, relaxed);
    ::shutdown(e.fd, SHUT_RDWR);
    ++shed;
  };
  for (const Candidate& c : idle) {
    if (shed == most) return shed;
    if (c.entry->phase.load(relaxed) == Phase::idle && has_unread_bytes(c.entry->fd)) continue;
    take(*c.entry);
  }
  for (const Candidate& c : requests) {
    if (shed == most) return shed;
    take(*c.entry);
  }
  return shed;
}

std::size_t ConnectionDeadlines::size() const {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

ConnectionDeadlines::Census ConnectionDeadlines::census() const {
  Census counts;
  std::lock_guard lock(mutex_);
  for (const Entry& e : entries_) {
    switch (e.phase.load(relaxed)) {
      case Phase::idle:
      case Phase::draining:
        ++counts.idle;
        break;
      case Phase::request:
        ++counts.requests;
        break;
      case Phase::busy:
        ++counts.busy;
        break;
      case Phase::starting:
        break;
    }
  }
  return counts;
}

boost::asio::awaitable<void> sweep_deadlines(std::shared_ptr<ConnectionDeadlines> deadlines,
                                             std::chrono::milliseconds period,
                                             std::shared_ptr<std::atomic<bool>> accepting) {
  namespace asio = boost::asio;
  asio::steady_timer timer(co_await asio::this_coro::executor);
  while (accepting->load() || deadlines->size() > 0) {
    timer.expires_after(period);
    auto [ec] = co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
    if (ec) co_return;
    deadlines->sweep(ConnectionDeadlines::Clock::now());
  }
}
