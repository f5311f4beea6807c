#include "http/connection_deadlines.h"

#include <sys/socket.h>

#include <algorithm>
#include <utility>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace {

constexpr auto NEVER = ConnectionDeadlines::Clock::time_point::max().time_since_epoch().count();

}  // namespace

ConnectionDeadlines::Watch::Watch(Watch&& other) noexcept
    : owner_(other.owner_), entry_(other.entry_) {
  other.owner_ = nullptr;
}

void ConnectionDeadlines::Watch::expires_after(Clock::duration timeout, Clock::time_point now) {
  if (owner_ == nullptr) return;
  entry_->deadline.store((now + timeout).time_since_epoch().count(),
                         std::memory_order_relaxed);
}

void ConnectionDeadlines::Watch::expires_never() {
  if (owner_ == nullptr) return;
  entry_->deadline.store(NEVER, std::memory_order_relaxed);
}

void ConnectionDeadlines::Entry::wait_in(std::atomic<Clock::rep>* state, Clock::rep at) {
  for (std::atomic<Clock::rep>* each : {&idle_since, &head_since, &body_since}) {
    each->store(each == state ? at : NEVER, std::memory_order_relaxed);
  }
}

void ConnectionDeadlines::Watch::waiting_for_head(Clock::time_point now) {
  if (owner_ == nullptr) return;
  entry_->wait_in(&entry_->idle_since, now.time_since_epoch().count());
}

void ConnectionDeadlines::Watch::head_begun(Clock::time_point now) {
  if (owner_ == nullptr) return;
  entry_->wait_in(&entry_->head_since, now.time_since_epoch().count());
}

void ConnectionDeadlines::Watch::body_waits(Clock::time_point now) {
  if (owner_ == nullptr) return;
  entry_->wait_in(&entry_->body_since, now.time_since_epoch().count());
}

bool ConnectionDeadlines::Watch::timed_out() const {
  return owner_ != nullptr && entry_->timed_out.load(std::memory_order_relaxed);
}

void ConnectionDeadlines::Watch::busy() {
  if (owner_ == nullptr) return;
  entry_->wait_in(nullptr, NEVER);
}

void ConnectionDeadlines::Watch::release() {
  if (owner_ == nullptr) return;
  std::lock_guard lock(owner_->mutex_);
  owner_->entries_.erase(entry_);
  owner_ = nullptr;
}

ConnectionDeadlines::Watch ConnectionDeadlines::watch(int fd) {
  std::lock_guard lock(mutex_);
  auto entry = entries_.emplace(entries_.end(), fd);
  entry->deadline.store(NEVER, std::memory_order_relaxed);
  entry->wait_in(nullptr, NEVER);
  return Watch(this, entry);
}

std::size_t ConnectionDeadlines::sweep(Clock::time_point now) {
  const auto limit = now.time_since_epoch().count();
  std::size_t expired = 0;
  // The lock is held across the shutdowns: a watch leaves the registry before its
  // descriptor is closed, so no descriptor shut down here can belong to a newer connection.
  std::lock_guard lock(mutex_);
  for (Entry& e : entries_) {
    if (e.deadline.load(std::memory_order_relaxed) < limit) {
      // A body's reader wakes to the end of its stream and finds it timed out; the socket
      // can still carry the answer that says so.
      const bool body = e.body_since.load(std::memory_order_relaxed) != NEVER;
      if (body) e.timed_out.store(true, std::memory_order_relaxed);
      ::shutdown(e.fd, body ? SHUT_RD : SHUT_RDWR);
      e.deadline.store(NEVER, std::memory_order_relaxed);
      ++expired;
    }
  }
  return expired;
}

std::size_t ConnectionDeadlines::shed_waiting(Clock::time_point since, std::size_t most) {
  using Candidate = std::pair<Clock::rep, Entry*>;
  const auto limit = since.time_since_epoch().count();
  // Under the lock, as in sweep: the descriptors still belong to their connections.
  std::lock_guard lock(mutex_);
  std::vector<Candidate> stalled, idle;
  for (Entry& e : entries_) {
    if (const auto at = e.head_since.load(std::memory_order_relaxed); at <= limit) {
      stalled.emplace_back(at, &e);
    } else if (const auto body_at = e.body_since.load(std::memory_order_relaxed); body_at <= limit) {
      stalled.emplace_back(body_at, &e);
    } else if (const auto idle_at = e.idle_since.load(std::memory_order_relaxed); idle_at <= limit) {
      idle.emplace_back(idle_at, &e);
    }
  }
  // Heads and bodies left unfinished first: a client sends its request at once, so such a
  // connection is most likely one that only holds its place. In each kind, the one that
  // has waited longest for its next byte first.
  std::size_t shed = 0;
  for (std::vector<Candidate>* kind : {&stalled, &idle}) {
    const std::size_t take = std::min(most - shed, kind->size());
    std::partial_sort(kind->begin(), kind->begin() + static_cast<std::ptrdiff_t>(take), kind->end());
    for (std::size_t i = 0; i < take; ++i) {
      Entry& e = *(*kind)[i].second;
      ::shutdown(e.fd, SHUT_RDWR);
      e.wait_in(nullptr, NEVER);
    }
    shed += take;
  }
  return shed;
}

std::size_t ConnectionDeadlines::size() const {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

ConnectionDeadlines::Waiting ConnectionDeadlines::waiting(Clock::time_point since) const {
  const auto limit = since.time_since_epoch().count();
  Waiting counts;
  std::lock_guard lock(mutex_);
  for (const Entry& e : entries_) {
    if (e.head_since.load(std::memory_order_relaxed) <= limit) ++counts.heads;
    if (e.idle_since.load(std::memory_order_relaxed) <= limit) ++counts.idle;
    if (e.body_since.load(std::memory_order_relaxed) <= limit) ++counts.bodies;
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
