#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <string_view>

#include "common/blocking_pool.h"

#include "store/app_state.h"

/// What every handler, WebSocket session and broker task receives. Built once at
/// start-up, shared, never torn down.
struct ServerState {
  /// The broker's one shared state.
  std::shared_ptr<AppState> store;
  /// Source of WebSocket connection ids: each session takes the value and adds 1.
  std::atomic<std::uint64_t> connection_counter{1};
  /// The listening port.
  std::uint16_t port = 0;
  /// Pool for blocking work (file reads, outside tools); awaited from handlers.
  BlockingPool* blocking_pool = nullptr;
};
