#include "http/connection_deadlines.h"

#include <sys/socket.h>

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

void ConnectionDeadlines::Watch::expires_after(Clock::duration timeout) {
  if (owner_ == nullptr) return;
  entry_->deadline.store((Clock::now() + timeout).time_since_epoch().count(),
                         std::memory_order_relaxed);
}

void ConnectionDeadlines::Watch::expires_never() {
  if (owner_ == nullptr) return;
  entry_->deadline.store(NEVER, std::memory_order_relaxed);
}

void ConnectionDeadlines::Watch::waiting_for_head() {
  if (owner_ == nullptr) return;
  entry_->head_since.store(NEVER, std::memory_order_relaxed);
  entry_->idle_since.store(Clock::now().time_since_epoch().count(), std::memory_order_relaxed);
}

void ConnectionDeadlines::Watch::head_begun() {
  if (owner_ == nullptr) return;
  entry_->idle_since.store(NEVER, std::memory_order_relaxed);
  entry_->head_since.store(Clock::now().time_since_epoch().count(), std::memory_order_relaxed);
}

void ConnectionDeadlines::Watch::busy() {
  if (owner_ == nullptr) return;
  entry_->idle_since.store(NEVER, std::memory_order_relaxed);
  entry_->head_since.store(NEVER, std::memory_order_relaxed);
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
  entry->idle_since.store(NEVER, std::memory_order_relaxed);
  entry->head_since.store(NEVER, std::memory_order_relaxed);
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
      ::shutdown(e.fd, SHUT_RDWR);
      e.deadline.store(NEVER, std::memory_order_relaxed);
      ++expired;
    }
  }
  return expired;
}

bool ConnectionDeadlines::shed_waiting(Clock::time_point since) {
  // Under the lock, as in sweep: the descriptor still belongs to its connection.
  std::lock_guard lock(mutex_);
  const auto limit = since.time_since_epoch().count();
  // A head begun and left unfinished first: a client sends its head at once, so such a
  // connection is most likely one that only holds its place.
  for (auto Entry::*state : {&Entry::head_since, &Entry::idle_since}) {
    Entry* oldest = nullptr;
    auto oldest_since = limit;
    for (Entry& e : entries_) {
      const auto at = (e.*state).load(std::memory_order_relaxed);
      if (at <= oldest_since) {
        oldest = &e;
        oldest_since = at;
      }
    }
    if (oldest == nullptr) continue;
    ::shutdown(oldest->fd, SHUT_RDWR);
    oldest->idle_since.store(NEVER, std::memory_order_relaxed);
    oldest->head_since.store(NEVER, std::memory_order_relaxed);
    return true;
  }
  return false;
}

std::size_t ConnectionDeadlines::size() const {
  std::lock_guard lock(mutex_);
  return entries_.size();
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
