#include "http/connection_deadlines.h"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

using namespace std::chrono_literals;
using Clock = ConnectionDeadlines::Clock;

namespace {

// Waits until the registry's clock reads later than before: it moves at the kernel's tick.
void let_the_clock_move() {
  const Clock::time_point start = Clock::now();
  while (Clock::now() <= start) std::this_thread::sleep_for(1ms);
}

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

// One call of shed_waiting(since) and the connection it must take (nothing: none).
struct ShedStep {
  const char* name;
  Clock::time_point since;
  const SocketPair* shed;
};

// Runs the steps in order: after each, exactly the connections taken so far among
// `watched` are shut down.
void expect_shed_in_order(ConnectionDeadlines& deadlines, const std::vector<ShedStep>& steps,
                          const std::vector<const SocketPair*>& watched) {
  std::vector<const SocketPair*> gone;
  for (const auto& step : steps) {
    EXPECT_EQ(deadlines.shed_waiting(step.since), step.shed != nullptr ? 1u : 0u) << step.name;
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

TEST(ConnectionDeadlines, ShedsHalfSentHeadsFirstThenTheLongestIdle) {
  ConnectionDeadlines deadlines;
  SocketPair busy, old_idle, new_idle, old_head, new_head, released;
  ConnectionDeadlines::Watch w_busy = deadlines.watch(busy.server());
  ConnectionDeadlines::Watch w_released = deadlines.watch(released.server());
  w_released.waiting_for_head();
  w_released.release();
  ConnectionDeadlines::Watch w_old = deadlines.watch(old_idle.server());
  w_old.waiting_for_head();
  let_the_clock_move();
  ConnectionDeadlines::Watch w_old_head = deadlines.watch(old_head.server());
  w_old_head.waiting_for_head();
  w_old_head.head_begun();
  let_the_clock_move();
  const Clock::time_point between = Clock::now();
  let_the_clock_move();
  ConnectionDeadlines::Watch w_new = deadlines.watch(new_idle.server());
  w_new.waiting_for_head();
  ConnectionDeadlines::Watch w_new_head = deadlines.watch(new_head.server());
  w_new_head.head_begun();
  w_busy.head_begun();
  w_busy.busy();  // its head is complete

  EXPECT_FALSE(deadlines.shed_waiting(between - 1h)) << "nobody waiting that long";
  // In order: the half-sent heads, oldest first, then the idle ones, oldest first; each
  // only once, and only when waiting since the given instant.
  expect_shed_in_order(deadlines,
                       {
                           {"the older half-sent head, before an older idle one", Clock::now(), &old_head},
                           {"the newer head began after the instant, so the oldest idle one", between, &old_idle},
                           {"the newer half-sent head", Clock::now(), &new_head},
                           {"the newer idle one is idle only since after the instant", between, nullptr},
                           {"the newer idle one", Clock::now(), &new_idle},
                           {"nobody left", Clock::now(), nullptr},
                       },
                       {&old_idle, &new_idle, &old_head, &new_head});
  EXPECT_FALSE(busy.was_shut_down());
  EXPECT_FALSE(released.was_shut_down());
}

TEST(ConnectionDeadlines, ShedsSeveralInOneGoInTheSameOrder) {
  ConnectionDeadlines deadlines;
  SocketPair idle, head, newer_head, busy;
  ConnectionDeadlines::Watch w_idle = deadlines.watch(idle.server());
  w_idle.waiting_for_head();
  let_the_clock_move();
  ConnectionDeadlines::Watch w_head = deadlines.watch(head.server());
  w_head.head_begun();
  ConnectionDeadlines::Watch w_newer = deadlines.watch(newer_head.server());
  w_newer.head_begun();
  ConnectionDeadlines::Watch w_busy = deadlines.watch(busy.server());
  w_busy.busy();
  EXPECT_EQ(deadlines.shed_waiting(Clock::now(), 2), 2u);
  EXPECT_TRUE(head.was_shut_down());
  EXPECT_TRUE(newer_head.was_shut_down());
  EXPECT_FALSE(idle.was_shut_down()) << "stalled heads go before an older idle one";
  // Asked for more than there are: every waiting one goes, a busy one never.
  EXPECT_EQ(deadlines.shed_waiting(Clock::now(), 5), 1u);
  EXPECT_TRUE(idle.was_shut_down());
  EXPECT_FALSE(busy.was_shut_down());
}

TEST(ConnectionDeadlines, StalledBodiesRankWithHeadsByTheirLatestByte) {
  ConnectionDeadlines deadlines;
  SocketPair idle, old_body, head, fresh_body, busy;
  ConnectionDeadlines::Watch w_idle = deadlines.watch(idle.server());
  w_idle.waiting_for_head();
  let_the_clock_move();
  ConnectionDeadlines::Watch w_old = deadlines.watch(old_body.server());
  w_old.body_waits();
  ConnectionDeadlines::Watch w_fresh = deadlines.watch(fresh_body.server());
  w_fresh.body_waits();
  ConnectionDeadlines::Watch w_busy = deadlines.watch(busy.server());
  w_busy.body_waits();
  w_busy.busy();  // its body is complete
  let_the_clock_move();
  ConnectionDeadlines::Watch w_head = deadlines.watch(head.server());
  w_head.head_begun();
  let_the_clock_move();
  w_fresh.body_waits();  // began as early as the old one, but a byte came since
  EXPECT_EQ(deadlines.waiting(Clock::now()), (ConnectionDeadlines::Waiting{1, 1, 2}));

  const Clock::time_point now = Clock::now();
  expect_shed_in_order(deadlines,
                       {
                           {"the body that has waited longest", now, &old_body},
                           {"then the head, whose byte came before the fresh body's", now, &head},
                           {"then the fresh body", now, &fresh_body},
                           {"the idle one last, although it waits longest", now, &idle},
                           {"never a busy one", now, nullptr},
                       },
                       {&idle, &old_body, &head, &fresh_body, &busy});
}

TEST(ConnectionDeadlines, ABodyPastItsDeadlineStopsBeingReadButCanBeAnswered) {
  ConnectionDeadlines deadlines;
  SocketPair pair;
  ConnectionDeadlines::Watch watch = deadlines.watch(pair.server());
  watch.body_waits();
  watch.expires_after(1s);
  EXPECT_EQ(deadlines.sweep(Clock::now()), 0u);
  EXPECT_FALSE(watch.timed_out());
  EXPECT_EQ(deadlines.sweep(Clock::now() + 1min), 1u);
  EXPECT_TRUE(watch.timed_out());
  char byte;
  EXPECT_EQ(::recv(pair.server(), &byte, 1, MSG_DONTWAIT), 0) << "the reader sees the end";
  EXPECT_FALSE(pair.was_shut_down()) << "the peer can still be told why";
  EXPECT_EQ(::send(pair.server(), "x", 1, MSG_NOSIGNAL), 1);
  EXPECT_EQ(deadlines.sweep(Clock::now() + 2h), 0u) << "once";
}
