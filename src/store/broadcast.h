#pragma once
// Fixed-capacity broadcast queue (interface; implemented in the store).
//
// - A send never waits. Each receiver gets, in send order, every value sent after it
//   subscribed. A receiver more than `capacity` behind loses the oldest values; its next
//   receive reports how many it missed, then it continues with the oldest value still held.
// - A send while nobody is subscribed drops the value.
// - When the sender is destroyed, receivers see the queue closed (after draining what is held).
// - Values are shared, never copied per receiver: std::shared_ptr<const T>.
// - Waiting receivers wake through Asio (no polling); recv() runs on the caller's executor.
//
//   template <typename T> class BroadcastSender {   // move-only; owns the queue
//    public:
//     explicit BroadcastSender(std::size_t capacity);
//     std::size_t send(std::shared_ptr<const T> value);  // number of receivers reached; 0 = dropped
//     BroadcastReceiver<T> subscribe();
//     std::size_t receiver_count() const;
//   };
//   template <typename T> struct BroadcastItem {
//     std::shared_ptr<const T> value;  // set when a value arrived
//     std::uint64_t lagged = 0;        // > 0: this many values were missed; no value
//     bool closed = false;             // the sender is gone and everything held was read
//   };
//   template <typename T> class BroadcastReceiver {  // move-only
//    public:
//     BroadcastItem<T> try_recv();     // empty item (no value, lagged 0, not closed) = nothing yet
//     boost::asio::awaitable<BroadcastItem<T>> recv();  // waits for a value, a lag or the close
//   };
