#pragma once
// What a viewer's surface says about how a shot can reach the human: the zov window's
// taskbar can be flashed through the viewer's session id.

#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "store/app_state.h"

/// Whether a viewer's surface is the zov window (exactly "zov").
inline bool is_zov_surface(std::string_view surface) { return surface == "zov"; }

/// The distinct session ids of the zov viewers that report one.
inline std::set<std::string> collect_zov_sessions(const std::vector<Viewer>& viewers) {
  std::set<std::string> sessions;
  for (const Viewer& v : viewers) {
    if (is_zov_surface(v.surface) && v.session) sessions.insert(*v.session);
  }
  return sessions;
}
