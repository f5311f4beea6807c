#pragma once
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "common/env_names.h"
#include "store/app_state.h"

inline constexpr std::uint64_t RETENTION_INTERVAL_SECS = 21'600;

/// One pruning pass at wall-clock time `now`: removes every channel directory whose newest
/// item is older than the retention period and that nobody watches, forgets its channel,
/// prints "Retention: pruned {n} idle channel(s): {names}" when any went, and returns the
/// pruned names in listing order. A period too long for any file time to fall before the
/// cutoff prunes nothing.
std::vector<std::string> retention_pass(AppState& state, Timestamp now);

/// Runs a pass at once, then one every RETENTION_INTERVAL_SECS after the end of the last;
/// never returns on its own (it ends only when its wait is cancelled).
boost::asio::awaitable<void> retention_task(std::shared_ptr<AppState> state);
