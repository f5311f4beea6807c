#include "common/bounded_pool.h"

#include <algorithm>

#include <boost/asio/post.hpp>

BoundedPool::BoundedPool(std::size_t threads, std::size_t queue,
                         std::chrono::steady_clock::duration idle_timeout)
    : pool_(threads, idle_timeout, "vistrel-tools"), queue_(queue) {}

std::size_t BoundedPool::jobs() const {
  std::lock_guard lock(mutex_);
  return jobs_;
}

bool BoundedPool::enter(Kind kind) {
  const std::size_t threads = pool_.max_threads();
  std::lock_guard lock(mutex_);
  if (kind == Kind::background) {
    if (jobs_ >= threads || background_ >= std::max<std::size_t>(1, threads / 2)) return false;
    ++background_;
  } else if (jobs_ >= threads + queue_) {
    return false;
  }
  ++jobs_;
  return true;
}

void BoundedPool::leave(Kind kind) {
  std::lock_guard lock(mutex_);
  --jobs_;
  if (kind == Kind::background) --background_;
}

bool BoundedPool::try_start(std::function<void()> fn) {
  if (!enter(Kind::background)) return false;
  Place place(*this, Kind::background);
  boost::asio::post(pool_.get_executor(), [fn = std::move(fn), place = std::move(place)]() mutable {
    try {
      fn();
    } catch (...) {
      // Nobody awaits the job: it reports by its own means or not at all.
    }
  });
  return true;
}
