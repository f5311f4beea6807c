#pragma once
// The broker's context: what its handlers, sessions and tasks share.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "common/blocking_pool.h"
#include "common/bounded_pool.h"
#include "common/memory_budget.h"
#include "common/memory_return.h"
#include "store/app_state.h"
#include "desktop/canvas_jobs.h"
#include "broker/gates.h"

/// Memory that large image decodes may hold at once, whatever the number of cores.
inline constexpr std::uint64_t DECODE_MEMORY_BUDGET = 1ull << 30;

/// What every handler, WebSocket session and broker task receives: the store, and the
/// broker's own machinery around it (pools, budget, gates, caches). Built once at
/// start-up, shared, never torn down.
struct BrokerContext {
  /// The broker's one shared state.
  std::shared_ptr<AppState> store;
  /// Source of WebSocket connection ids: each session takes the value and adds 1.
  std::atomic<std::uint64_t> connection_counter{1};
  /// The listening port.
  std::uint16_t port = 0;
  /// Pool for blocking work (decoding, file reads, writes and removals); awaited from
  /// handlers with run_blocking. Without one (in-process tests) the work runs inline.
  BlockingPool* blocking_pool = nullptr;
  /// Pool for the outside tools (canvas and editor routes, the readiness probe, the zov
  /// follow-ups, the surfacing jobs), so that a tool that hangs never holds disk work.
  /// Without one, awaited tools run inline and surfacing jobs on threads of their own.
  BoundedPool* tool_pool = nullptr;
  /// The zov readiness answer the canvas check reuses.
  ReadinessCache readiness;
  /// The executable the broker runs as `open` to open a canvas: serve sets its own path;
  /// the name is looked up on PATH.
  std::string self_program = "kevo-vistrel";
  /// Pool for reading and storing shots (parsing, decoding, shrinking, writing), with fewer
  /// threads than processors. Without one the shots are stored on `blocking_pool`.
  BlockingPool* shot_pool = nullptr;
  /// Shared by the image decodes of injects and pastes.
  MemoryBudget decode_budget{DECODE_MEMORY_BUDGET};
  /// When the last shot's buffers were freed; the memory-return task reads it.
  MemoryReturnSchedule memory_return;
  /// When each surfacing side effect last fired (`cooldown_ok`).
  CooldownStamps cooldowns;
  /// How often each teaching hint was asked for (`hint_budget`).
  HintCounts hint_counts;
};
