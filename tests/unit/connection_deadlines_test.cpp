#include "http/connection_deadlines.h"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <list>
#include <vector>

#include <gtest/gtest.h>

using namespace std::chrono_literals;
using Clock = ConnectionDeadlines::Clock;

namespace {

// Both ends of a connected stream socket pair, closed at the end of the scope.
struct SocketPair {
  SocketPair() { EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0); }
  ~SocketPair() {
    ::close(fds[0]);
    ::close(fds[1]);
  }
  int server() const { return fds[0]; }
  // True when the server end was shut down: the peer reads the end of the stream.
  bool was_shut_down() const {
    char byte;
    return ::recv(fds[1], &byte, 1, MSG_DONTWAIT) == 0;
  }
  int fds[2] = {-1, -1};
};

// One call of shed(now) and the connection it must take (nothing: none).
struct ShedStep {
  const char* name;
  Clock::time_point now;
  const SocketPair* shed;
};

// Runs the steps in order: after each, exactly the connections taken so far among
// `watched` are shut down.
void expect_shed_in_order(ConnectionDeadlines& deadlines, const std::vector<ShedStep>& steps,
                          const std::vector<const SocketPair*>& watched) {
  std::vector<const SocketPair*> gone;
  for (const auto& step : steps) {
    EXPECT_EQ(deadlines.shed(step.now), step.shed != nullptr ? 1u : 0u) << step.name;
    if (step.shed != nullptr) gone.push_back(step.shed);
    for (const SocketPair* pair : watched) {
      const bool expected = std::find(gone.begin(), gone.end(), pair) != gone.end();
      EXPECT_EQ(pair->was_shut_down(), expected) << step.name;
    }
  }
}

}  // namespace

TEST(ConnectionDeadlines, ShutsDownOnlyConnectionsPastTheirDeadline) {
  struct Case {
    const char* name;
    enum { expired, pending, never, released } state;
    bool shut_down;
  };
  const Case cases[] = {
      {"past its deadline", Case::expired, true},
      {"deadline still ahead", Case::pending, false},
      {"no deadline", Case::never, false},
      {"left the registry", Case::released, false},
  };
  for (const Case& c : cases) {
    ConnectionDeadlines deadlines;
    SocketPair pair;
    ConnectionDeadlines::Watch watch = deadlines.watch(pair.server());
    switch (c.state) {
      case Case::expired:
        watch.expires_after(1s);
        break;
      case Case::pending:
        watch.expires_after(1h);
        break;
      case Case::never:
        watch.expires_after(1s);
        watch.expires_never();
        break;
      case Case::released:
        watch.expires_after(1s);
        watch.release();
        break;
    }
    EXPECT_EQ(deadlines.sweep(Clock::now() + 1min), c.shut_down ? 1u : 0u) << c.name;
    EXPECT_EQ(pair.was_shut_down(), c.shut_down) << c.name;
  }
}

TEST(ConnectionDeadlines, AMovedDeadlineIsHonoured) {
  ConnectionDeadlines deadlines;
  SocketPair pair;
  ConnectionDeadlines::Watch watch = deadlines.watch(pair.server());
  watch.expires_after(1s);
  watch.expires_after(1h);  // the next operation started in time
  EXPECT_EQ(deadlines.sweep(Clock::now() + 1min), 0u);
  EXPECT_FALSE(pair.was_shut_down());
  // A connection is shut down once, not again on every later sweep.
  EXPECT_EQ(deadlines.sweep(Clock::now() + 2h), 1u);
  EXPECT_EQ(deadlines.sweep(Clock::now() + 3h), 0u);
  EXPECT_TRUE(pair.was_shut_down());
}

TEST(ConnectionDeadlines, WatchesLeaveTheRegistryWhenDestroyedOrMoved) {
  ConnectionDeadlines deadlines;
  SocketPair a;
  SocketPair b;
  {
    ConnectionDeadlines::Watch first = deadlines.watch(a.server());
    ConnectionDeadlines::Watch second = deadlines.watch(b.server());
    EXPECT_EQ(deadlines.size(), 2u);
    ConnectionDeadlines::Watch moved(std::move(first));
    EXPECT_EQ(deadlines.size(), 2u);
    moved.release();
    EXPECT_EQ(deadlines.size(), 1u);
  }
  EXPECT_EQ(deadlines.size(), 0u);
}

TEST(ConnectionDeadlines, ShedsIdleConnectionsFirstThenTheSlowestRequests) {
  ConnectionDeadlines deadlines;
  const Clock::time_point t = Clock::now();
  SocketPair starting, busy, released, unread, old_idle, drained, new_idle, trickle, handled,
      steady, fast, fresh;
  std::list<ConnectionDeadlines::Watch> watches;
  auto watch = [&](const SocketPair& pair) -> ConnectionDeadlines::Watch& {
    return watches.emplace_back(deadlines.watch(pair.server()));
  };
  watch(starting);  // registered, not reading yet
  watch(released).idle(t - 1h);
  watches.back().release();
  auto& w_busy = watch(busy);
  w_busy.request_began(t - 1h);
  w_busy.busy(t - 1h);  // its handler runs
  watch(unread).idle(t - 1h);
  ASSERT_EQ(::send(unread.fds[1], "G", 1, MSG_NOSIGNAL), 1);  // its next request came, unread
  watch(old_idle).idle(t - 10s);
  watch(drained).draining(t - 5s);
  watch(new_idle).idle(t - 1s);
  auto& w_trickle = watch(trickle);  // 10 bytes a second
  w_trickle.request_began(t - 10s);
  w_trickle.moved(100);
  // 1,000 bytes in 2 s of its client's time: 8 s in its handler do not count.
  auto& w_handled = watch(handled);
  w_handled.request_began(t - 10s);
  w_handled.moved(600);
  w_handled.busy(t - 9s);
  w_handled.answering(t - 1s);
  w_handled.moved(400);
  auto& w_steady = watch(steady);  // 450 bytes a second
  w_steady.request_began(t - 2s);
  w_steady.moved(900);
  auto& w_fast = watch(fast);  // 1 MB a second
  w_fast.request_began(t - 1s);
  w_fast.moved(1'000'000);
  auto& w_fresh = watch(fresh);  // begun this very tick
  w_fresh.request_began(t);
  w_fresh.moved(10);

  expect_shed_in_order(deadlines,
                       {
                           {"the longest idle", t, &old_idle},
                           {"one that drains what a refused client sends", t, &drained},
                           {"the newer idle one", t, &new_idle},
                           {"the request that moves the fewest bytes per second", t, &trickle},
                           {"the steady request", t, &steady},
                           {"the request whose handler took most of its time", t, &handled},
                           {"the fast request", t, &fast},
                           {"the request begun this tick", t, &fresh},
                           {"never one starting, busy, released or with a request unread", t, nullptr},
                       },
                       {&starting, &busy, &released, &unread, &old_idle, &drained, &new_idle,
                        &trickle, &handled, &steady, &fast, &fresh});
}

TEST(ConnectionDeadlines, TiesGoToTheEarlierArrival) {
  // Two of each kind alike in every reading of the coarse clock: the order they came in
  // decides, whatever their place in memory.
  const Clock::time_point t = Clock::now();
  for (const bool requests : {false, true}) {
    ConnectionDeadlines deadlines;
    SocketPair first, second;
    ConnectionDeadlines::Watch w_first = deadlines.watch(first.server());
    ConnectionDeadlines::Watch w_second = deadlines.watch(second.server());
    for (ConnectionDeadlines::Watch* w : {&w_second, &w_first}) {
      if (requests) {
        w->request_began(t - 1s);
        w->moved(64);
      } else {
        w->idle(t - 1s);
      }
    }
    const char* kind = requests ? "requests" : "idle ones";
    expect_shed_in_order(deadlines, {{kind, t, &first}, {kind, t, &second}}, {&first, &second});
  }
}

TEST(ConnectionDeadlines, ShedsSeveralInOneGoInTheSameOrder) {
  ConnectionDeadlines deadlines;
  const Clock::time_point t = Clock::now();
  SocketPair idle, slow, faster, busy;
  ConnectionDeadlines::Watch w_faster = deadlines.watch(faster.server());
  w_faster.request_began(t - 1s);
  w_faster.moved(100);
  ConnectionDeadlines::Watch w_slow = deadlines.watch(slow.server());
  w_slow.request_began(t - 1s);
  w_slow.moved(10);
  ConnectionDeadlines::Watch w_idle = deadlines.watch(idle.server());
  w_idle.idle(t);
  ConnectionDeadlines::Watch w_busy = deadlines.watch(busy.server());
  w_busy.busy(t);
  EXPECT_EQ(deadlines.shed(t, 2), 2u);
  EXPECT_TRUE(idle.was_shut_down()) << "an idle one goes first, however new";
  EXPECT_TRUE(slow.was_shut_down());
  EXPECT_FALSE(faster.was_shut_down());
  // Asked for more than there are: every one waiting on its client goes, a busy one never,
  // and none twice.
  EXPECT_EQ(deadlines.shed(t, 5), 1u);
  EXPECT_TRUE(faster.was_shut_down());
  EXPECT_FALSE(busy.was_shut_down());
}

TEST(ConnectionDeadlines, CountsTheConnectionsOfEachPhase) {
  ConnectionDeadlines deadlines;
  SocketPair a, b, c, d, e;
  ConnectionDeadlines::Watch starting = deadlines.watch(a.server());
  ConnectionDeadlines::Watch idle = deadlines.watch(b.server());
  idle.idle();
  ConnectionDeadlines::Watch draining = deadlines.watch(c.server());
  draining.draining();
  ConnectionDeadlines::Watch request = deadlines.watch(d.server());
  request.request_began();
  ConnectionDeadlines::Watch busy = deadlines.watch(e.server());
  busy.busy();
  EXPECT_EQ(deadlines.census(), (ConnectionDeadlines::Census{.idle = 2, .requests = 1, .busy = 1}));
  busy.answering();
  EXPECT_EQ(deadlines.census(), (ConnectionDeadlines::Census{.idle = 2, .requests = 2, .busy = 0}));
}
