#include "http/connection_limit.h"

#include <algorithm>
#include <utility>

#include <sys/resource.h>

std::uint64_t raise_descriptor_limit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return 0;
  if (limit.rlim_cur != limit.rlim_max) {
    rlimit raised = limit;
    raised.rlim_cur = limit.rlim_max;
    if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
  }
  return limit.rlim_cur == RLIM_INFINITY ? UINT64_MAX : limit.rlim_cur;
}

std::uint64_t descriptor_limit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return 0;
  return limit.rlim_cur == RLIM_INFINITY ? UINT64_MAX : limit.rlim_cur;
}

std::size_t connection_cap(std::uint64_t descriptors) {
  if (descriptors == 0) return MAX_OPEN_CONNECTIONS;
  const std::uint64_t reserve = std::max<std::uint64_t>(RESERVED_DESCRIPTORS, descriptors / 10);
  if (descriptors <= reserve) return 1;
  return static_cast<std::size_t>(
      std::min<std::uint64_t>(descriptors - reserve, MAX_OPEN_CONNECTIONS));
}

ConnectionLimits connection_limits(std::uint64_t descriptors) {
  const std::size_t cap = connection_cap(descriptors);
  ConnectionLimits limits;
  limits.sessions = std::max<std::size_t>(1, cap / VIEWER_SESSION_SHARE);
  limits.requests = std::max<std::size_t>(1, cap - std::min(cap, limits.sessions));
  return limits;
}

std::optional<ConnectionCount::Slot> ConnectionCount::try_take() {
  std::size_t now = open_.load(std::memory_order_relaxed);
  do {
    if (now >= cap_) return std::nullopt;
  } while (!open_.compare_exchange_weak(now, now + 1, std::memory_order_relaxed));
  return Slot(shared_from_this(), Slot::Counted{});
}

ConnectionCount::Slot::Slot(std::shared_ptr<ConnectionCount> count) : count_(std::move(count)) {
  count_->open_.fetch_add(1, std::memory_order_relaxed);
}

ConnectionCount::Slot& ConnectionCount::Slot::operator=(Slot&& other) noexcept {
  if (this != &other) {
    reset();
    count_ = std::move(other.count_);
  }
  return *this;
}

void ConnectionCount::Slot::reset() {
  if (count_) count_->open_.fetch_sub(1, std::memory_order_relaxed);
  count_.reset();
}
