#pragma once
// Jobs for pool tests that block until the test opens the gate, as an outside tool that
// hangs would, counting how many run at once.
//
//   JobGate gate;
//   OpenOnExit guard{gate};   // a failed check never leaves the pool's threads blocked
//   asio::post(pool.get_executor(), [&gate] { gate.job(); });

#include <atomic>
#include <condition_variable>
#include <mutex>

struct JobGate {
  std::mutex mutex;
  std::condition_variable opened_cv;
  bool opened = false;
  std::atomic<int> running{0};
  std::atomic<int> most_running{0};
  std::atomic<int> finished{0};

  void job() {
    int now = ++running;
    int seen = most_running.load();
    while (now > seen && !most_running.compare_exchange_weak(seen, now)) {
    }
    std::unique_lock lock(mutex);
    opened_cv.wait(lock, [this] { return opened; });
    --running;
    ++finished;
  }
  void open() {
    std::lock_guard lock(mutex);
    opened = true;
    opened_cv.notify_all();
  }
};

/// Opens the gate when the scope ends, so that a pool's destructor does not wait forever.
struct OpenOnExit {
  JobGate& gate;
  ~OpenOnExit() { gate.open(); }
};
