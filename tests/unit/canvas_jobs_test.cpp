#include "desktop/canvas_jobs.h"

#include <gtest/gtest.h>

#include "broker/canvas_routes.h"
#include "support/temp_dir.h"

namespace {

using json = nlohmann::json;
using namespace std::chrono_literals;

std::string reason_of(const json& readiness) {
  return readiness.value("available", false) ? "available" : readiness.value("reason", "?");
}

TEST(CanvasJobs, ReadinessTextIsSearchedInOrder) {
  const struct {
    const char* text;
    const char* reason;
  } cases[] = {
      {R"({"ready": true})", "available"},
      {R"({"ready":true})", "available"},
      {R"({"ok": true, "bridge": "up"})", "available"},
      {R"({"ready" : true})", "zov-not-ready"},
      {R"({"ok":true})", "zov-not-ready"},
      {R"(ambiguous_target {"ready": true})", "multiple-desktops"},
      {"error: No clients connected", "desktop-not-connected"},
      {"bridge not connected", "desktop-not-connected"},
      {"no desktop\n", "desktop-not-connected"},
      {"", "zov-not-ready"},
      {"READY", "zov-not-ready"},
  };
  for (const auto& c : cases) EXPECT_EQ(reason_of(readiness_from_text(c.text)), c.reason) << c.text;
}

TEST(CanvasJobs, ReadinessAnswersCarryTheirHints) {
  EXPECT_EQ(readiness_from_text(R"({"ready": true})").dump(), R"({"available":true})");
  EXPECT_EQ(not_ready("multiple-desktops").dump(),
            R"({"available":false,"hint":"More than one Kevo Desktop is connected. Set VISTREL_KD_TARGET=<desktop name> where the broker runs.","reason":"multiple-desktops"})");
  EXPECT_EQ(not_ready("probe-failed", "Permission denied (os error 13)")["hint"],
            "Could not probe zov: Permission denied (os error 13)");
  EXPECT_EQ(not_ready("zov-not-ready")["hint"],
            "Kevo Desktop is here but the zov bridge is not ready yet (it auto-installs on first use). Give it "
            "a moment, or run: kevo-desktop browser_prewarm");
  EXPECT_EQ(not_ready("desktop-not-connected")["hint"],
            "Kevo Desktop is installed but not connected right now. Launch it on your computer and it links "
            "to this container automatically.");
  const std::string install = not_ready("no-kevo-desktop")["hint"];
  EXPECT_TRUE(install.starts_with("zov needs Kevo Desktop. Install it on your computer from ")) << install;
  EXPECT_TRUE(install.ends_with(" - the zov bridge is a default bridge that auto-installs right after it."))
      << install;
}

// The probe's clock, driven by the test.
std::chrono::steady_clock::time_point fake_now;
std::chrono::steady_clock::time_point now_for_test() { return fake_now; }

TEST(CanvasJobs, ReadinessIsReusedForUnder120Seconds) {
  TempDir empty_bin;
  ScopedEnv path("PATH", empty_bin.path().string());  // no kevo-desktop: "no-kevo-desktop"
  ReadinessCache cache;
  const json stored{{"available", true}};
  const auto t0 = std::chrono::steady_clock::time_point{} + 1000s;
  cache.entry.emplace(t0, stored);

  fake_now = t0 + 119900ms;
  EXPECT_EQ(probe_zov_readiness(cache, now_for_test), stored) << "119.9 s: reused, no tool run";
  fake_now = t0 + 120s;
  EXPECT_EQ(reason_of(probe_zov_readiness(cache, now_for_test)), "no-kevo-desktop") << "120 s: probed anew";
  ASSERT_TRUE(cache.entry);
  EXPECT_EQ(cache.entry->first, t0 + 120s) << "every answer is stored, the missing tool too";
  fake_now = t0 + 130s;
  EXPECT_EQ(reason_of(probe_zov_readiness(cache, now_for_test)), "no-kevo-desktop");
}

TEST(CanvasJobs, CloseOfAnotherSurfaceRunsNothing) {
  for (const char* surface : {"Zov", "", "browser"}) {
    EXPECT_EQ(run_canvas_close_command(surface).dump(), R"({"error":"surface must be webview|zov","ok":false})")
        << surface;
  }
}

TEST(CanvasRoutes, DecisionDetailIsOneLineOfAtMost220Bytes) {
  EXPECT_EQ(decision_detail("ERROR: a\nHint: b\n"), "ERROR: a | Hint: b | ");
  EXPECT_EQ(decision_detail(std::string(300, 'x')), std::string(220, 'x'));
  // "é" takes bytes 219 and 220: the cut leaves it out whole.
  EXPECT_EQ(decision_detail(std::string(219, 'x') + "é" + "tail"), std::string(219, 'x'));
  EXPECT_EQ(decision_detail(std::string(218, 'x') + "é" + "tail"), std::string(218, 'x') + "é");
  EXPECT_EQ(decision_detail(""), "");
}

TEST(CanvasRoutes, ChannelsAreOnePlainName) {
  const struct {
    const char* channel;
    bool ok;
  } cases[] = {{"demo", true}, {"a.b", true}, {"", false}, {"a/b", false}, {"..", false}, {"x..y", false},
               {"-x", true}};
  for (const auto& c : cases) EXPECT_EQ(check_canvas_channel(c.channel), c.ok) << c.channel;
}

}  // namespace
