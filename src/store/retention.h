#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "common/env_names.h"
#include "store/app_state.h"

/// How often the broker runs a pass, in seconds after the end of the last.
inline constexpr std::uint64_t RETENTION_INTERVAL_SECS = 21'600;

/// One pruning pass at wall-clock time `now`: removes every channel directory whose newest
/// item is older than the retention period and that nobody watches, forgets its channel,
/// prints "Retention: pruned {n} idle channel(s): {names}" when any went, and returns the
/// pruned names in listing order. A period too long for any file time to fall before the
/// cutoff prunes nothing. Walks, reads and removes directories: it blocks.
std::vector<std::string> retention_pass(AppState& state, Timestamp now);
