#include "store/broadcast.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace asio = boost::asio;

namespace {

std::shared_ptr<const int> val(int v) { return std::make_shared<const int>(v); }

// The values a receiver holds right now, stopping at the first empty item; lags as -n.
std::vector<int> drain(BroadcastReceiver<int>& rx) {
  std::vector<int> out;
  for (;;) {
    auto item = rx.try_recv();
    if (item.value) {
      out.push_back(*item.value);
    } else if (item.lagged > 0) {
      out.push_back(-static_cast<int>(item.lagged));
    } else {
      return out;
    }
  }
}

TEST(Broadcast, DeliversInSendOrderOnlyWhatCameAfterSubscribing) {
  BroadcastSender<int> tx(8);
  EXPECT_EQ(tx.send(val(0)), 0u);  // nobody listens: dropped
  auto rx = tx.subscribe();
  for (int i = 1; i <= 5; ++i) EXPECT_EQ(tx.send(val(i)), 1u);
  EXPECT_EQ(drain(rx), (std::vector<int>{1, 2, 3, 4, 5}));
  auto late = tx.subscribe();
  tx.send(val(6));
  EXPECT_EQ(drain(late), (std::vector<int>{6}));
  EXPECT_EQ(drain(rx), (std::vector<int>{6}));
}

TEST(Broadcast, LagReportsMissedCountThenOldestHeld) {
  BroadcastSender<int> tx(4);
  auto rx = tx.subscribe();
  for (int i = 1; i <= 10; ++i) tx.send(val(i));
  // 10 sent, 4 held (7..10): 6 missed.
  EXPECT_EQ(drain(rx), (std::vector<int>{-6, 7, 8, 9, 10}));
}

TEST(Broadcast, SharesOneValueAmongReceivers) {
  BroadcastSender<int> tx(4);
  auto a = tx.subscribe();
  auto b = tx.subscribe();
  EXPECT_EQ(tx.receiver_count(), 2u);
  auto v = val(7);
  EXPECT_EQ(tx.send(v), 2u);
  EXPECT_EQ(a.try_recv().value.get(), v.get());
  EXPECT_EQ(b.try_recv().value.get(), v.get());
  { auto gone = std::move(a); }
  EXPECT_EQ(tx.receiver_count(), 1u);
}

TEST(Broadcast, ClosedAfterSenderGoneOnceDrained) {
  std::optional<BroadcastSender<int>> tx(std::in_place, 4);
  auto rx = tx->subscribe();
  tx->send(val(1));
  tx.reset();
  auto first = rx.try_recv();
  ASSERT_TRUE(first.value);
  EXPECT_EQ(*first.value, 1);
  EXPECT_TRUE(rx.try_recv().closed);
  EXPECT_TRUE(rx.try_recv().closed);
}

TEST(Broadcast, MovedSenderKeepsQueueOpen) {
  BroadcastSender<int> tx(4);
  auto rx = tx.subscribe();
  BroadcastSender<int> moved = std::move(tx);
  auto empty = rx.try_recv();
  EXPECT_FALSE(empty.closed);
  EXPECT_FALSE(empty.value);
  moved.send(val(3));
  EXPECT_EQ(*rx.try_recv().value, 3);
}

// A receiver parked in recv() on an io_context thread wakes when another thread sends,
// and sees the close when the sender is destroyed from that other thread.
TEST(Broadcast, AwaitingReceiverWakesFromAnotherThread) {
  asio::io_context io;
  std::optional<BroadcastSender<int>> tx(std::in_place, 16);
  std::vector<int> got;
  bool closed = false;
  asio::co_spawn(
      io,
      [&, rx = tx->subscribe()]() mutable -> asio::awaitable<void> {
        for (;;) {
          auto item = co_await rx.recv();
          if (item.closed) {
            closed = true;
            co_return;
          }
          if (item.value) got.push_back(*item.value);
        }
      },
      asio::detached);
  // The one io thread runs handlers in order: this one runs once the receiver is parked.
  std::promise<void> parked;
  asio::post(io, [&] { parked.set_value(); });
  std::thread runner([&] { io.run(); });
  parked.get_future().wait();
  for (int i = 1; i <= 3; ++i) tx->send(val(i));
  tx.reset();
  runner.join();  // run() returns only once the receiver has finished
  EXPECT_EQ(got, (std::vector<int>{1, 2, 3}));
  EXPECT_TRUE(closed);
}

TEST(Broadcast, ManyReceiversOnManyThreadsGetEverything) {
  constexpr int kReceivers = 16;
  constexpr int kValues = 200;
  asio::io_context io;
  std::optional<BroadcastSender<int>> tx(std::in_place, 256);
  std::vector<std::vector<int>> got(kReceivers);
  std::atomic<int> done{0};
  for (int r = 0; r < kReceivers; ++r) {
    asio::co_spawn(
        io,
        [&, r, rx = tx->subscribe()]() mutable -> asio::awaitable<void> {
          for (;;) {
            auto item = co_await rx.recv();
            if (item.closed) break;
            if (item.value) got[r].push_back(*item.value);
          }
          ++done;
        },
        asio::detached);
  }
  std::vector<std::thread> runners;
  for (int t = 0; t < 4; ++t) runners.emplace_back([&] { io.run(); });
  for (int i = 0; i < kValues; ++i) EXPECT_EQ(tx->send(val(i)), std::size_t{kReceivers});
  tx.reset();
  for (auto& t : runners) t.join();
  EXPECT_EQ(done, kReceivers);
  std::vector<int> all(kValues);
  for (int i = 0; i < kValues; ++i) all[i] = i;
  for (int r = 0; r < kReceivers; ++r) EXPECT_EQ(got[r], all) << "receiver " << r;
}

TEST(Broadcast, CancelledWaitEndsTheCoroutine) {
  asio::io_context io;
  BroadcastSender<int> tx(4);
  auto rx = tx.subscribe();
  bool aborted = false;
  asio::steady_timer stop(io, std::chrono::milliseconds(10));
  asio::cancellation_signal signal;
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        try {
          co_await rx.recv();
        } catch (const boost::system::system_error&) {
          aborted = true;
        }
      },
      asio::bind_cancellation_slot(signal.slot(), asio::detached));
  stop.async_wait([&](auto) { signal.emit(asio::cancellation_type::terminal); });
  io.run();
  EXPECT_TRUE(aborted);
  tx.send(val(1));
  EXPECT_EQ(*rx.try_recv().value, 1);  // the receiver still works after a cancelled wait
}

}  // namespace

namespace {

// What recv_or_park gives, as drain() writes it, with "p" after the item that parked.
std::vector<std::string> take_until_parked(BroadcastReceiver<int>& rx) {
  std::vector<std::string> out;
  for (int guard = 0; guard < 100; ++guard) {
    bool parked = false;
    auto item = rx.recv_or_park(parked);
    if (item.value) out.push_back(std::to_string(*item.value));
    if (item.lagged > 0) out.push_back("-" + std::to_string(item.lagged));
    if (item.closed) out.push_back("closed");
    if (parked) out.push_back("p");
    if (parked || item.closed) break;
  }
  return out;
}

using Steps = std::vector<std::string>;

TEST(Broadcast, CallbackReceiverIsWokenOncePerParkOnItsContext) {
  asio::io_context io;
  auto run_ready = [&io] {
    io.restart();
    io.poll();
  };
  std::optional<BroadcastSender<int>> tx(std::in_place, 2);
  // Receivers on strands of the context (their wakes run on the context under them), more
  // of them than one batch of wake-ups holds.
  constexpr int kReceivers = 150;
  std::vector<BroadcastReceiver<int>> rxs;
  std::vector<int> wakes(kReceivers, 0);
  for (int i = 0; i < kReceivers; ++i) {
    rxs.push_back(tx->subscribe());
    rxs.back().on_ready(asio::make_strand(io.get_executor()), [&wakes, i] { ++wakes[i]; });
  }
  auto& rx = rxs.front();
  for (auto& r : rxs) EXPECT_EQ(take_until_parked(r), Steps{"p"}) << "empty";

  tx->send(val(1));
  EXPECT_EQ(wakes[0], 0) << "the wake runs on the receiver's context, not in send";
  run_ready();
  EXPECT_EQ(std::count(wakes.begin(), wakes.end(), 1), kReceivers);
  tx->send(val(2));
  run_ready();
  EXPECT_EQ(wakes[0], 1) << "one wake per park";

  // The last value held parks at once; a lag is reported first.
  EXPECT_EQ(take_until_parked(rx), (Steps{"1", "2", "p"}));
  for (int v = 3; v <= 5; ++v) tx->send(val(v));
  run_ready();
  EXPECT_EQ(wakes[0], 2);
  EXPECT_EQ(take_until_parked(rx), (Steps{"-1", "4", "5", "p"}));

  tx.reset();
  run_ready();
  EXPECT_EQ(wakes[0], 3) << "the close wakes too";
  EXPECT_EQ(take_until_parked(rx), Steps{"closed"});
}

TEST(Broadcast, HeldWakesGoWhenReleasedOrAtTheirEnd) {
  asio::io_context io;
  auto run_ready = [&io] {
    io.restart();
    io.poll();
  };
  BroadcastSender<int> tx(8);
  auto rx = tx.subscribe();
  int wakes = 0;
  rx.on_ready(io.get_executor(), [&wakes] { ++wakes; });
  const struct {
    const char* name;
    bool release;  // else the holder just ends
  } cases[] = {{"released", true}, {"ended", false}};
  EXPECT_EQ(take_until_parked(rx), Steps{"p"});
  for (const auto& c : cases) {
    const int before = wakes;
    {
      auto held = HeldWakes::hold_here();
      tx.send(val(1));
      held.stop_holding();
      run_ready();
      EXPECT_EQ(wakes, before) << c.name << ": held";
      HeldWakes moved = std::move(held);
      if (c.release) moved.release();
    }
    run_ready();
    EXPECT_EQ(wakes, before + 1) << c.name;
    EXPECT_EQ(take_until_parked(rx), (Steps{"1", "p"})) << c.name;
    // Once the holder stopped, this thread's sends wake at once again.
    tx.send(val(2));
    run_ready();
    EXPECT_EQ(wakes, before + 2) << c.name;
    EXPECT_EQ(take_until_parked(rx), (Steps{"2", "p"})) << c.name;
  }
}

// Wake-ups held past the end of their receiver (a network context that drops its pending
// work as it is destroyed, and the sessions on it with that work) post nothing to the
// receiver's context, which may be gone by then.
TEST(Broadcast, HeldWakesOfAReceiverThatHasGonePostNothing) {
  BroadcastSender<int> tx(8);
  HeldWakes wakes;
  {
    asio::io_context gone;
    auto rx = tx.subscribe();
    rx.on_ready(gone.get_executor(), [] { ADD_FAILURE() << "woken after its end"; });
    EXPECT_EQ(take_until_parked(rx), Steps{"p"});
    auto held = HeldWakes::hold_here();
    EXPECT_EQ(tx.send(val(1)), 1u);
    held.stop_holding();
    wakes = std::move(held);
  }  // the receiver ends, then its context
  wakes.release();
}

}  // namespace
