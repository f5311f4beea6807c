#include "store/broadcast.h"

#include <algorithm>
#include <mutex>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace broadcast_detail {

namespace asio = boost::asio;

// One receiver's wake-up signal: a thread-safe channel holding at most one token. A token
// sent before the receiver starts to wait is kept, so no wake-up is ever lost.
struct Waker {
  explicit Waker(const asio::any_io_executor& ex) : signal(ex, 1) {}
  asio::experimental::concurrent_channel<void(boost::system::error_code)> signal;
};

struct Core {
  explicit Core(std::size_t cap) : capacity(std::max<std::size_t>(cap, 1)), slots(capacity) {}

  const std::size_t capacity;
  mutable std::mutex mu;
  std::vector<std::shared_ptr<const void>> slots;  // value of sequence s at s % capacity
  std::uint64_t tail = 0;                          // sequence of the next value sent
  std::size_t receivers = 0;
  bool closed = false;
  std::vector<std::shared_ptr<Waker>> waiting;  // receivers parked in recv()
};

namespace {

void wake_all(std::vector<std::shared_ptr<Waker>>& wakers) {
  for (auto& w : wakers) w->signal.try_send(boost::system::error_code{});
}

// Caller holds core.mu.
RawItem take_locked(Core& core, std::uint64_t& next) {
  if (next < core.tail) {
    std::uint64_t oldest = core.tail > core.capacity ? core.tail - core.capacity : 0;
    if (next < oldest) {
      RawItem lag{nullptr, oldest - next, false};
      next = oldest;
      return lag;
    }
    RawItem item{core.slots[next % core.capacity], 0, false};
    ++next;
    return item;
  }
  return RawItem{nullptr, 0, core.closed};
}

}  // namespace

std::shared_ptr<Core> make_core(std::size_t capacity) { return std::make_shared<Core>(capacity); }

std::size_t core_send(Core& core, std::shared_ptr<const void> value) {
  std::vector<std::shared_ptr<Waker>> wake;
  std::size_t reached = 0;
  {
    std::lock_guard lock(core.mu);
    if (core.receivers == 0 || core.closed) return 0;
    core.slots[core.tail % core.capacity] = std::move(value);
    ++core.tail;
    reached = core.receivers;
    wake.swap(core.waiting);
  }
  wake_all(wake);
  return reached;
}

void core_close(Core& core) {
  std::vector<std::shared_ptr<Waker>> wake;
  {
    std::lock_guard lock(core.mu);
    core.closed = true;
    wake.swap(core.waiting);
  }
  wake_all(wake);
}

std::size_t core_receiver_count(const Core& core) {
  std::lock_guard lock(core.mu);
  return core.receivers;
}

std::uint64_t core_subscribe(Core& core) {
  std::lock_guard lock(core.mu);
  ++core.receivers;
  return core.tail;
}

void core_unsubscribe(Core& core, const std::shared_ptr<Waker>& waker) {
  std::lock_guard lock(core.mu);
  --core.receivers;
  if (waker) std::erase(core.waiting, waker);
  // Nobody can read the held values any more: let them go now rather than when overwritten.
  if (core.receivers == 0)
    for (auto& slot : core.slots) slot.reset();
}

RawItem core_try_recv(Core& core, std::uint64_t& next) {
  std::lock_guard lock(core.mu);
  return take_locked(core, next);
}

asio::awaitable<RawItem> core_recv(std::shared_ptr<Core> core, std::uint64_t& next,
                                   std::shared_ptr<Waker>& waker) {
  if (!waker) waker = std::make_shared<Waker>(co_await asio::this_coro::executor);
  for (;;) {
    {
      std::lock_guard lock(core->mu);
      RawItem item = take_locked(*core, next);
      if (item.value || item.lagged > 0 || item.closed) co_return item;
      if (std::find(core->waiting.begin(), core->waiting.end(), waker) == core->waiting.end())
        core->waiting.push_back(waker);
    }
    auto [ec] = co_await waker->signal.async_receive(asio::as_tuple(asio::use_awaitable));
    if (ec) throw boost::system::system_error(ec);  // the wait was cancelled
  }
}

}  // namespace broadcast_detail
