#pragma once
// Fixed-capacity broadcast queue.
//
// - A send never waits. Each receiver gets, in send order, every value sent after it
//   subscribed. A receiver more than `capacity` behind loses the oldest values; its next
//   receive reports how many it missed, then it continues with the oldest value still held.
// - A send while nobody is subscribed drops the value.
// - When the sender is destroyed, receivers see the queue closed (after draining what is held).
// - Values are shared, never copied per receiver: std::shared_ptr<const T>.
// - Waiting receivers wake through Asio (no polling); recv() runs on the caller's executor.
//   A receiver driven by callbacks instead asks with notify_when_ready() to be told once.
// - A send never wakes its receivers one by one on the sender's thread: it posts a few
//   batches of wake-ups to the receivers' io contexts, so that a sender with 1,000
//   receivers is done after a handful of posts.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

namespace broadcast_detail {

struct Core;

/// One receiver's wake-up; wake() runs on the io context of `executor`.
struct Waker {
  explicit Waker(boost::asio::any_io_executor ex) : executor(std::move(ex)) {}
  virtual ~Waker() = default;
  virtual void wake() = 0;
  boost::asio::any_io_executor executor;
  /// Set when its receiver ends: wake-ups still held for it post nothing, as its context
  /// may have ended with it.
  std::atomic<bool> gone{false};
};

/// A waker that calls a function.
struct CallbackWaker final : Waker {
  CallbackWaker(boost::asio::any_io_executor ex, std::function<void()> fn)
      : Waker(std::move(ex)), callback(std::move(fn)) {}
  void wake() override { callback(); }
  std::function<void()> callback;
};

/// What one receive found, with the value type erased.
struct RawItem {
  std::shared_ptr<const void> value;
  std::uint64_t lagged = 0;
  bool closed = false;
};

// The untyped queue; the typed classes below are thin wrappers around it.
std::shared_ptr<Core> make_core(std::size_t capacity);
std::size_t core_send(Core& core, std::shared_ptr<const void> value);
void core_close(Core& core);
std::size_t core_receiver_count(const Core& core);
/// Registers a receiver; returns the sequence number of the next value it will get.
std::uint64_t core_subscribe(Core& core);
void core_unsubscribe(Core& core, const std::shared_ptr<Waker>& waker);
RawItem core_try_recv(Core& core, std::uint64_t& next);
/// Takes what is there for `next`, then parks `waker` (and sets `parked`) when nothing more
/// is; never parks a closed queue's receiver.
RawItem core_take_or_park(Core& core, std::uint64_t& next, const std::shared_ptr<Waker>& waker,
                          bool& parked);
boost::asio::awaitable<RawItem> core_recv(std::shared_ptr<Core> core, std::uint64_t& next,
                                          std::shared_ptr<Waker>& waker);

}  // namespace broadcast_detail

/// Holds back the wake-ups of the sends this thread makes while it holds, so that the
/// sender can first finish what must not queue behind its receivers (an answer to its
/// client), then let them go: release(), or its destruction, posts them. Move-only; it
/// may be released on another thread than the one it held on.
class HeldWakes {
 public:
  /// Holds nothing.
  HeldWakes() = default;
  /// Starts holding on this thread, until stop_holding(), release(), a move or the end
  /// (one holder per thread at a time): `auto held = HeldWakes::hold_here();`.
  static HeldWakes hold_here() { return HeldWakes(true); }
  HeldWakes(HeldWakes&& other) noexcept;
  HeldWakes& operator=(HeldWakes&& other) noexcept;
  HeldWakes(const HeldWakes&) = delete;
  HeldWakes& operator=(const HeldWakes&) = delete;
  ~HeldWakes();

  /// This thread's sends wake at once again; what was held stays held.
  void stop_holding();
  /// Posts the wake-ups held.
  void release();

 private:
  explicit HeldWakes(bool hold);

  std::vector<std::shared_ptr<broadcast_detail::Waker>> held_;
  bool holding_ = false;
};

/// One receive: a value, a lag report or the close; all empty = nothing yet (try_recv only).
template <typename T>
struct BroadcastItem {
  std::shared_ptr<const T> value;  // set when a value arrived
  std::uint64_t lagged = 0;        // > 0: this many values were missed; no value
  bool closed = false;             // the sender is gone and everything held was read
};

/// The receiving end; move-only. Not to be moved or destroyed while a recv() is pending.
template <typename T>
class BroadcastReceiver {
 public:
  /// A receiver of no queue: it reports the queue closed.
  BroadcastReceiver() = default;
  BroadcastReceiver(BroadcastReceiver&& other) noexcept { swap(other); }
  BroadcastReceiver& operator=(BroadcastReceiver&& other) noexcept {
    BroadcastReceiver(std::move(other)).swap(*this);
    return *this;
  }
  BroadcastReceiver(const BroadcastReceiver&) = delete;
  BroadcastReceiver& operator=(const BroadcastReceiver&) = delete;
  ~BroadcastReceiver() {
    if (core_) broadcast_detail::core_unsubscribe(*core_, waker_);
  }

  /// Returns at once; an empty item means nothing is there yet.
  BroadcastItem<T> try_recv() {
    if (!core_) return BroadcastItem<T>{nullptr, 0, true};
    return typed(broadcast_detail::core_try_recv(*core_, next_));
  }

  /// Drives this receiver by callbacks instead of recv() (a receiver uses one or the
  /// other): after each recv_or_park() that parked it, `wake` is called once, on the io
  /// context of `executor`, when something is there to receive. It must not touch the
  /// receiver (it may run on any thread of that context), only schedule work that does.
  void on_ready(const boost::asio::any_io_executor& executor, std::function<void()> wake) {
    waker_ = std::make_shared<broadcast_detail::CallbackWaker>(executor, std::move(wake));
  }

  /// Receives like try_recv(), and parks the receiver (sets `parked`) when that leaves
  /// nothing more to receive: its on_ready function is then called once when there is.
  /// One lock for what would be a receive and a park.
  BroadcastItem<T> recv_or_park(bool& parked) {
    parked = false;
    if (!core_) return BroadcastItem<T>{nullptr, 0, true};
    return typed(broadcast_detail::core_take_or_park(*core_, next_, waker_, parked));
  }

  /// Waits for a value, a lag report or the close. A cancelled wait throws
  /// boost::system::system_error (operation_aborted), like any Asio operation.
  boost::asio::awaitable<BroadcastItem<T>> recv() {
    if (!core_) co_return BroadcastItem<T>{nullptr, 0, true};
    co_return typed(co_await broadcast_detail::core_recv(core_, next_, waker_));
  }

 private:
  template <typename>
  friend class BroadcastSender;

  BroadcastReceiver(std::shared_ptr<broadcast_detail::Core> core, std::uint64_t next)
      : core_(std::move(core)), next_(next) {}

  static BroadcastItem<T> typed(broadcast_detail::RawItem raw) {
    return BroadcastItem<T>{std::static_pointer_cast<const T>(std::move(raw.value)), raw.lagged,
                            raw.closed};
  }

  void swap(BroadcastReceiver& other) noexcept {
    std::swap(core_, other.core_);
    std::swap(next_, other.next_);
    std::swap(waker_, other.waker_);
  }

  std::shared_ptr<broadcast_detail::Core> core_;
  std::uint64_t next_ = 0;
  std::shared_ptr<broadcast_detail::Waker> waker_;
};

/// The sending end; owns the queue. Destroying it closes the queue for its receivers.
template <typename T>
class BroadcastSender {
 public:
  explicit BroadcastSender(std::size_t capacity) : core_(broadcast_detail::make_core(capacity)) {}
  BroadcastSender(BroadcastSender&& other) noexcept : core_(std::move(other.core_)) {}
  BroadcastSender& operator=(BroadcastSender&& other) noexcept {
    if (this != &other) {
      close();
      core_ = std::move(other.core_);
    }
    return *this;
  }
  BroadcastSender(const BroadcastSender&) = delete;
  BroadcastSender& operator=(const BroadcastSender&) = delete;
  ~BroadcastSender() { close(); }

  /// Number of receivers the value reached; 0 means it was dropped.
  std::size_t send(std::shared_ptr<const T> value) {
    if (!core_) return 0;
    return broadcast_detail::core_send(*core_, std::move(value));
  }

  /// A receiver of every value sent from now on.
  BroadcastReceiver<T> subscribe() {
    if (!core_) return BroadcastReceiver<T>();
    std::uint64_t next = broadcast_detail::core_subscribe(*core_);
    return BroadcastReceiver<T>(core_, next);
  }

  std::size_t receiver_count() const {
    return core_ ? broadcast_detail::core_receiver_count(*core_) : 0;
  }

 private:
  void close() {
    if (core_) broadcast_detail::core_close(*core_);
    core_.reset();
  }

  std::shared_ptr<broadcast_detail::Core> core_;
};
