#pragma once
// The broker's context: what its handlers, sessions and tasks share, and the one door
// through which they hand blocking work to a pool.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include <boost/asio/awaitable.hpp>

#include "common/blocking_pool.h"
#include "common/bounded_pool.h"
#include "common/memory_budget.h"
#include "common/memory_return.h"
#include "store/app_state.h"
#include "desktop/canvas_jobs.h"
#include "broker/gates.h"

/// Memory that large image decodes may hold at once, whatever the number of cores.
inline constexpr std::uint64_t DECODE_MEMORY_BUDGET = 1ull << 30;

/// What the canvas and editor routes say when every tool thread and queue place is taken.
inline constexpr std::string_view TOOLS_BUSY_ERROR =
    "too many desktop tools are running; try again in a moment";

/// The pools the broker's blocking work runs on; they outlive the context.
struct BrokerPools {
  /// File reads, writes and removals, the retention pass, the memory return.
  BlockingPool& blocking;
  /// Reading, decoding, shrinking and storing shots, with fewer threads than processors so
  /// that a storm of large injects leaves processors to the network threads.
  BlockingPool& shots;
  /// The outside tools (canvas and editor routes, the readiness probe, the zov follow-ups,
  /// the surfacing jobs), bounded, so that tools that hang never hold disk work.
  BoundedPool& tools;
};

/// What every handler, WebSocket session and broker task receives: the store, and the
/// broker's own machinery around it (pools, budget, gates, caches). Built once at
/// start-up, shared, never torn down.
///
/// The network threads never block: whatever waits on the disk, a decode or an outside
/// tool goes through the door, `co_await ctx.blocking(fn)` (or `ctx.shots(fn)` for a
/// shot, `ctx.tools(fn)` for a tool), which runs `fn` on its pool and resumes the caller
/// on its own executor with what `fn` returned. A context always has its pools; tests
/// give it small real ones.
class BrokerContext {
 public:
  BrokerContext(std::shared_ptr<AppState> store, BrokerPools pools)
      : store(std::move(store)), pools_(pools) {}
  BrokerContext(const BrokerContext&) = delete;
  BrokerContext& operator=(const BrokerContext&) = delete;

  /// Runs `fn` on the blocking pool; what `fn` throws is rethrown in the caller.
  template <typename F>
  boost::asio::awaitable<std::invoke_result_t<F&>> blocking(F fn) {
    return pools_.blocking.run(std::move(fn));
  }
  /// Runs `fn` on the shot pool; what `fn` throws is rethrown in the caller.
  template <typename F>
  boost::asio::awaitable<std::invoke_result_t<F&>> shots(F fn) {
    return pools_.shots.run(std::move(fn));
  }
  /// Runs `fn` on the tool pool as a job of `kind`; nothing, and `fn` never runs, when the
  /// pool has no room for it. What `fn` throws is rethrown in the caller.
  template <typename F>
  boost::asio::awaitable<std::optional<std::invoke_result_t<F&>>> tools(
      F fn, BoundedPool::Kind kind = BoundedPool::Kind::answer) {
    return pools_.tools.try_run(std::move(fn), kind);
  }
  /// Starts `fn` on the tool pool as a background job nobody awaits; false (and `fn`
  /// dropped) when there is no room for it.
  bool start_tool(std::function<void()> fn) { return pools_.tools.try_start(std::move(fn)); }
  /// The tool pool, for the desktop jobs that outlive a request (the zov follow-ups).
  BoundedPool& tool_pool() { return pools_.tools; }

  /// The broker's one shared state.
  std::shared_ptr<AppState> store;
  /// Unique among the contexts of this process: tells a new context from a freed one that
  /// had the same address (what a thread keeps of one must not pass for the other's).
  const std::uint64_t serial = next_serial();
  /// Source of WebSocket connection ids: each session takes the value and adds 1.
  std::atomic<std::uint64_t> connection_counter{1};
  /// The listening port.
  std::uint16_t port = 0;
  /// The zov readiness answer the canvas check reuses.
  ReadinessCache readiness;
  /// The executable the broker runs as `open` to open a canvas: serve sets its own path;
  /// the name is looked up on PATH.
  std::string self_program = "kevo-vistrel";
  /// Shared by the image decodes of injects and pastes.
  MemoryBudget decode_budget{DECODE_MEMORY_BUDGET};
  /// When the last shot's buffers were freed; the memory-return task reads it.
  MemoryReturnSchedule memory_return;
  /// When each surfacing side effect last fired (`cooldown_ok`).
  CooldownStamps cooldowns;
  /// How often each teaching hint was asked for (`hint_budget`).
  HintCounts hint_counts;

 private:
  static std::uint64_t next_serial() {
    static std::atomic<std::uint64_t> serials{0};
    return serials.fetch_add(1, std::memory_order_relaxed) + 1;
  }
  BrokerPools pools_;
};
