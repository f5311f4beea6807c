#pragma once
// Who watches a channel, summed up once from its viewer list (`viewers_for`): the inject
// and paste answers and the presence routes all read this one summary.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "store/app_state.h"

/// Whether a viewer's surface is the zov window (exactly "zov").
inline bool is_zov_surface(std::string_view surface) { return surface == "zov"; }

/// The counts and lists of one viewer list, in list order, repeats kept.
struct ViewerSummary {
  std::uint64_t viewers = 0;
  std::uint64_t visible = 0;
  std::vector<std::string> surfaces;
  std::vector<std::string> visible_surfaces;
  /// The session of every zov viewer that reports one.
  std::vector<std::string> zov_sessions;
};

/// The summary of `viewers`.
ViewerSummary summarize_viewers(const std::vector<Viewer>& viewers);

/// The session of the next zov viewer at or after `pos` that has one, moving `pos` past
/// it; nothing when no such viewer is left.
std::optional<std::string> next_zov_session(const std::vector<Viewer>& viewers, std::size_t& pos);

/// The distinct session ids of the zov viewers that report one.
std::set<std::string> collect_zov_sessions(const std::vector<Viewer>& viewers);
