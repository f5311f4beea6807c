#include "http/connection_deadlines.h"

#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>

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

TEST(ConnectionDeadlines, ShedsTheConnectionIdleLongestOnly) {
  ConnectionDeadlines deadlines;
  SocketPair busy, old_idle, new_idle, released;
  ConnectionDeadlines::Watch w_busy = deadlines.watch(busy.server());
  ConnectionDeadlines::Watch w_released = deadlines.watch(released.server());
  w_released.set_idle(true);
  w_released.release();
  ConnectionDeadlines::Watch w_old = deadlines.watch(old_idle.server());
  w_old.set_idle(true);
  std::this_thread::sleep_for(2ms);
  const Clock::time_point between = Clock::now();
  std::this_thread::sleep_for(2ms);
  ConnectionDeadlines::Watch w_new = deadlines.watch(new_idle.server());
  w_new.set_idle(true);
  w_busy.set_idle(true);
  w_busy.set_idle(false);  // its request began

  EXPECT_FALSE(deadlines.shed_idle(between - 1h)) << "nobody idle that long";
  EXPECT_TRUE(deadlines.shed_idle(Clock::now()));
  EXPECT_TRUE(old_idle.was_shut_down());
  EXPECT_FALSE(new_idle.was_shut_down());
  // The one shed is not taken again; the newer one is idle only since after `between`.
  EXPECT_FALSE(deadlines.shed_idle(between));
  EXPECT_TRUE(deadlines.shed_idle(Clock::now()));
  EXPECT_TRUE(new_idle.was_shut_down());
  EXPECT_FALSE(deadlines.shed_idle(Clock::now()));
  EXPECT_FALSE(busy.was_shut_down());
  EXPECT_FALSE(released.was_shut_down());
}
