#pragma once
// The surfacing decision of an inject: which actions put the new shot before the human,
// which canvas a forced open uses, and which one-time hints teach the agent.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/env_names.h"
#include "store/app_state.h"

/// False while VISTREL_NO_FORCE_OPEN holds valid UTF-8; read at every call.
bool force_open_allowed();

/// The canvas a forced open uses: the "_app" note, else the channel's note, else the
/// preferences' `default_canvas`.
std::string choose_canvas(const AppState& store, const std::string& channel,
                          const AppPrefs& prefs);

/// What the decision looks at, read once per inject.
struct SurfacingFacts {
  std::string channel;
  std::vector<Viewer> viewers;  // the channel's, then "_all"'s
  bool update_alerts = true;
  bool force_open_allowed = true;
  std::string canvas;
};

/// The surfacing object {"actions":[...]} (generic JSON, sorted keys): zov_flash and
/// webview_surface as they apply, or force_open when nobody watches and forcing is allowed.
/// Agents read these texts as promises, so they stay the same whatever the jobs can then do
/// (no proxy template, a cooldown, another width): the broker's console shows that.
nlohmann::json decide_surfacing(const SurfacingFacts& facts);

/// What the hints look at.
struct HintFacts {
  std::string channel;
  std::uint64_t id = 0;
  std::string source;
  bool has_extras = false;
  std::vector<Viewer> viewers;
};

/// Asked once per hint whose condition holds: key, budget -> whether to give it.
using HintBudget = std::function<bool(const std::string& key, std::uint32_t max)>;

/// The hint texts for this shot, in rule order; `budget` is asked once per hint whose
/// condition holds (the broker's `hint_budget`).
std::vector<std::string> choose_hints(const HintFacts& facts, const HintBudget& budget);
