#pragma once
// Two gates that keep the inject pipeline from repeating itself: a cooldown per side
// effect and a budget per teaching hint. One of each lives in the broker's context for
// the life of the broker and is forgotten at restart.

#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>

/// When each cooldown key last fired.
struct CooldownStamps {
  std::mutex mu;
  std::unordered_map<std::string, std::chrono::steady_clock::time_point> fired;
};

/// How often each hint key was asked for.
struct HintCounts {
  std::mutex mu;
  std::unordered_map<std::string, std::uint32_t> asked;
};

/// True when the side effect behind `key` may fire now (and records that it did);
/// false while fewer than `secs` whole seconds passed since it last fired.
bool cooldown_ok(CooldownStamps& stamps, const std::string& key, std::uint64_t secs);

/// The same, against an explicit monotonic instant (tests drive the clock).
bool cooldown_ok_at(CooldownStamps& stamps, const std::string& key, std::uint64_t secs,
                    std::chrono::steady_clock::time_point now);

/// True for the first `max` calls with `key`, false after that.
bool hint_budget(HintCounts& counts, const std::string& key, std::uint32_t max);
