#include "broker/gates.h"

bool cooldown_ok_at(CooldownStamps& stamps, const std::string& key, std::uint64_t secs,
                    std::chrono::steady_clock::time_point now) {
  std::lock_guard lock(stamps.mu);
  auto it = stamps.fired.find(key);
  if (it != stamps.fired.end()) {
    const auto elapsed = now > it->second ? now - it->second : std::chrono::steady_clock::duration{};
    const auto whole = std::chrono::duration_cast<std::chrono::seconds>(elapsed).count();
    if (static_cast<std::uint64_t>(whole) < secs) return false;
    it->second = now;
    return true;
  }
  stamps.fired.emplace(key, now);
  return true;
}

bool cooldown_ok(CooldownStamps& stamps, const std::string& key, std::uint64_t secs) {
  return cooldown_ok_at(stamps, key, secs, std::chrono::steady_clock::now());
}

bool hint_budget(HintCounts& counts, const std::string& key, std::uint32_t max) {
  std::lock_guard lock(counts.mu);
  std::uint32_t& asked = counts.asked[key];
  if (asked < UINT32_MAX) ++asked;  // saturate: a budget never comes back by wrapping
  return asked <= max;
}
