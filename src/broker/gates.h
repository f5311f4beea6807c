#pragma once
// Process-wide gates that keep the inject pipeline from repeating itself.
// Both live for the life of the broker and are forgotten at restart.

#include <chrono>
#include <cstdint>
#include <string>

/// True when the side effect behind `key` may fire now (and records that it did);
/// false while fewer than `secs` whole seconds passed since it last fired.
bool cooldown_ok(const std::string& key, std::uint64_t secs);

/// The same, against an explicit monotonic instant (tests drive the clock).
bool cooldown_ok_at(const std::string& key, std::uint64_t secs,
                    std::chrono::steady_clock::time_point now);

/// True for the first `max` calls with `key` during this run, false after that.
bool hint_budget(const std::string& key, std::uint32_t max);
