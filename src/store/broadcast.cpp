#include "store/broadcast.h"

#include <algorithm>
#include <mutex>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/execution/context.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/query.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace broadcast_detail {

namespace asio = boost::asio;

// The wake-up of a receiver awaiting recv(): a thread-safe channel holding at most one
// token. A token sent before the receiver starts to wait is kept, so no wake-up is lost.
struct ChannelWaker final : Waker {
  explicit ChannelWaker(const asio::any_io_executor& ex) : Waker(ex), signal(ex, 1) {}
  void wake() override { signal.try_send(boost::system::error_code{}); }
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

// Wake-ups run in batches of this many, each batch one job on its io context.
constexpr std::size_t WAKE_BATCH = 64;

// Where a batch of wake-ups for `ex` runs: the executor under a strand rather than the
// strand, as one batch holds the wake-ups of receivers on any executors of one context.
asio::any_io_executor batch_executor(const asio::any_io_executor& ex) {
  if (const auto* strand = ex.target<asio::strand<asio::any_io_executor>>()) {
    return strand->get_inner_executor();
  }
  if (const auto* strand = ex.target<asio::strand<asio::io_context::executor_type>>()) {
    return strand->get_inner_executor();
  }
  return ex;
}

void post_batch(std::vector<std::shared_ptr<Waker>> batch) {
  const asio::any_io_executor ex = batch_executor(batch.front()->executor);
  asio::post(ex, [batch = std::move(batch)] {
    for (const auto& w : batch) w->wake();
  });
}

// The holder of this thread's wake-ups, while one holds.
thread_local std::vector<std::shared_ptr<Waker>>* held_wakes = nullptr;

// Posts the wake-ups grouped by io context (a send's receivers share one or a few), in
// batches of at most WAKE_BATCH; those of receivers that have ended are dropped.
void wake_all(std::vector<std::shared_ptr<Waker>>& wakers) {
  if (held_wakes) {
    held_wakes->insert(held_wakes->end(), wakers.begin(), wakers.end());
    return;
  }
  struct Group {
    const asio::execution_context* context;
    std::vector<std::shared_ptr<Waker>> batch;
  };
  std::vector<Group> groups;
  for (auto& w : wakers) {
    if (w->gone.load(std::memory_order_acquire)) continue;
    const auto* context = &asio::query(w->executor, asio::execution::context);
    auto group = std::find_if(groups.begin(), groups.end(),
                              [context](const Group& g) { return g.context == context; });
    if (group == groups.end()) group = groups.insert(groups.end(), Group{context, {}});
    group->batch.push_back(std::move(w));
    if (group->batch.size() == WAKE_BATCH) {
      post_batch(std::move(group->batch));
      group->batch.clear();
    }
  }
  for (auto& g : groups)
    if (!g.batch.empty()) post_batch(std::move(g.batch));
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
  if (waker) {
    waker->gone.store(true, std::memory_order_release);
    std::erase(core.waiting, waker);
  }
  // Nobody can read the held values any more: let them go now rather than when overwritten.
  if (core.receivers == 0)
    for (auto& slot : core.slots) slot.reset();
}

RawItem core_try_recv(Core& core, std::uint64_t& next) {
  std::lock_guard lock(core.mu);
  return take_locked(core, next);
}

RawItem core_take_or_park(Core& core, std::uint64_t& next, const std::shared_ptr<Waker>& waker,
                          bool& parked) {
  std::lock_guard lock(core.mu);
  RawItem item = take_locked(core, next);
  if (!item.closed && next == core.tail && waker) {
    if (std::find(core.waiting.begin(), core.waiting.end(), waker) == core.waiting.end())
      core.waiting.push_back(waker);
    parked = true;
  }
  return item;
}

asio::awaitable<RawItem> core_recv(std::shared_ptr<Core> core, std::uint64_t& next,
                                   std::shared_ptr<Waker>& waker) {
  if (!waker) waker = std::make_shared<ChannelWaker>(co_await asio::this_coro::executor);
  auto& signal = static_cast<ChannelWaker&>(*waker).signal;
  for (;;) {
    {
      std::lock_guard lock(core->mu);
      RawItem item = take_locked(*core, next);
      if (item.value || item.lagged > 0 || item.closed) co_return item;
      if (std::find(core->waiting.begin(), core->waiting.end(), waker) == core->waiting.end())
        core->waiting.push_back(waker);
    }
    auto [ec] = co_await signal.async_receive(asio::as_tuple(asio::use_awaitable));
    if (ec) throw boost::system::system_error(ec);  // the wait was cancelled
  }
}

}  // namespace broadcast_detail

HeldWakes::HeldWakes(bool hold) : holding_(hold) {
  if (hold) broadcast_detail::held_wakes = &held_;
}

HeldWakes::HeldWakes(HeldWakes&& other) noexcept {
  other.stop_holding();
  held_ = std::move(other.held_);
  other.held_.clear();
}

HeldWakes& HeldWakes::operator=(HeldWakes&& other) noexcept {
  if (this != &other) {
    release();
    other.stop_holding();
    held_ = std::move(other.held_);
    other.held_.clear();
  }
  return *this;
}

HeldWakes::~HeldWakes() { release(); }

void HeldWakes::stop_holding() {
  if (holding_ && broadcast_detail::held_wakes == &held_) broadcast_detail::held_wakes = nullptr;
  holding_ = false;
}

void HeldWakes::release() {
  stop_holding();
  std::vector<std::shared_ptr<broadcast_detail::Waker>> wakers;
  wakers.swap(held_);
  if (!wakers.empty()) broadcast_detail::wake_all(wakers);
}
