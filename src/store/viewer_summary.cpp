#include "store/viewer_summary.h"

ViewerSummary summarize_viewers(const std::vector<Viewer>& viewers) {
  ViewerSummary summary;
  summary.viewers = viewers.size();
  for (const Viewer& viewer : viewers) {
    summary.surfaces.push_back(viewer.surface);
    if (viewer.visible) {
      ++summary.visible;
      summary.visible_surfaces.push_back(viewer.surface);
    }
  }
  std::size_t pos = 0;
  while (auto session = next_zov_session(viewers, pos)) summary.zov_sessions.push_back(*session);
  return summary;
}

std::optional<std::string> next_zov_session(const std::vector<Viewer>& viewers, std::size_t& pos) {
  while (pos < viewers.size()) {
    const Viewer& viewer = viewers[pos++];
    if (is_zov_surface(viewer.surface) && viewer.session) return viewer.session;
  }
  return std::nullopt;
}

std::set<std::string> collect_zov_sessions(const std::vector<Viewer>& viewers) {
  std::set<std::string> sessions;
  for (const Viewer& v : viewers) {
    if (is_zov_surface(v.surface) && v.session) sessions.insert(*v.session);
  }
  return sessions;
}
