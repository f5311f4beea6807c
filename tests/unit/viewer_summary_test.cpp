#include "store/viewer_summary.h"

#include <gtest/gtest.h>

namespace {

Viewer v(std::string surface, std::optional<std::string> session, bool visible) {
  return Viewer{std::move(surface), std::move(session), visible};
}

struct FactsCase {
  const char* name;
  std::vector<Viewer> viewers;
  std::uint64_t visible;
  std::vector<std::string> surfaces;
  std::vector<std::string> visible_surfaces;
  std::vector<std::string> zov_sessions;
};

TEST(ViewerSummary, CountsSurfacesAndZovSessions) {
  const FactsCase cases[] = {
      {"nobody", {}, 0, {}, {}, {}},
      {"hidden viewer counts but is not visible", {v("webview", std::nullopt, false)}, 0,
       {"webview"}, {}, {}},
      {"same session twice kept twice", {v("zov", "s", true), v("zov", "s", true)}, 2,
       {"zov", "zov"}, {"zov", "zov"}, {"s", "s"}},
      {"zov without a session adds no session", {v("zov", std::nullopt, true)}, 1, {"zov"},
       {"zov"}, {}},
      {"other surfaces' sessions skipped", {v("browser", "b", true), v("zov", "z", false)}, 1,
       {"browser", "zov"}, {"browser"}, {"z"}},
      {"surface must be exactly zov", {v("ZOV", "z", true), v("zov ", "y", true)}, 2,
       {"ZOV", "zov "}, {"ZOV", "zov "}, {}},
  };
  for (const auto& c : cases) {
    ViewerSummary facts = summarize_viewers(c.viewers);
    EXPECT_EQ(facts.viewers, c.viewers.size()) << c.name;
    EXPECT_EQ(facts.visible, c.visible) << c.name;
    EXPECT_EQ(facts.surfaces, c.surfaces) << c.name;
    EXPECT_EQ(facts.visible_surfaces, c.visible_surfaces) << c.name;
    EXPECT_EQ(facts.zov_sessions, c.zov_sessions) << c.name;
  }
}

TEST(NextZovSession, WalksToTheEnd) {
  std::vector<Viewer> viewers{v("zov", "a", true), v("webview", "x", true), v("zov", "b", false)};
  std::size_t pos = 0;
  EXPECT_EQ(next_zov_session(viewers, pos), "a");
  EXPECT_EQ(next_zov_session(viewers, pos), "b");
  EXPECT_EQ(next_zov_session(viewers, pos), std::nullopt);
  EXPECT_EQ(next_zov_session(viewers, pos), std::nullopt);
}

TEST(CollectZovSessions, DistinctSessionsOfZovViewersOnly) {
  std::vector<Viewer> viewers{v("zov", "b", true), v("zov", "a", false), v("zov", "b", true),
                              v("webview", "w", true), v("zov", std::nullopt, true)};
  EXPECT_EQ(collect_zov_sessions(viewers), (std::set<std::string>{"a", "b"}));
}

}  // namespace
