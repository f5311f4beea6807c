#include "desktop/inject_jobs.h"

#include <regex>

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace {

using Events = std::vector<std::string>;

/// Gates that answer from a set of closed keys and record, in order, each key asked
/// ("gate KEY SECS") and each job started ("start").
struct RecordingGates {
  std::set<std::string> closed;
  Events events;
  SurfacingGates gates() {
    SurfacingGates g;
    g.cooldown_ok = [this](const std::string& key, std::uint64_t secs) {
      events.push_back("gate " + key + " " + std::to_string(secs));
      return !closed.count(key);
    };
    g.launch = [this](std::function<void()>) {
      events.push_back("start");
      return true;
    };
    return g;
  }
};

Viewer viewer(const char* surface, std::optional<std::string> session = std::nullopt) {
  return Viewer{surface, std::move(session), true};
}

TEST(SurfacingJobs, EachEffectStartsBehindItsCooldown) {
  const struct {
    const char* name;
    std::vector<Viewer> viewers;
    bool alerts;
    const char* canvas;
    std::set<std::string> closed;
    Events events;
  } cases[] = {
      {"two zov sessions", {viewer("zov", "s2"), viewer("zov", "s1"), viewer("zov", "s1")}, true, "webview", {},
       {"gate zovflash:s1 8", "start", "gate zovflash:s2 8", "start"}},
      {"zov flash cooling down", {viewer("zov", "s1")}, true, "webview", {"zovflash:s1"}, {"gate zovflash:s1 8"}},
      {"alerts off: no flash", {viewer("zov", "s1")}, false, "webview", {}, {}},
      {"zov without session", {viewer("zov")}, true, "webview", {}, {}},
      {"webview viewer", {viewer("webview")}, true, "zov", {}, {"gate fwd:c 2", "start"}},
      {"webview cooling down", {viewer("webview")}, false, "zov", {"fwd:c"}, {"gate fwd:c 2"}},
      {"flash and forward", {viewer("zov", "s"), viewer("webview")}, true, "zov", {},
       {"gate zovflash:s 8", "start", "gate fwd:c 2", "start"}},
      {"a browser viewer: nothing", {viewer("browser")}, true, "zov", {}, {}},
      {"nobody, zov canvas", {}, true, "zov", {}, {"gate openzov:c 240", "start"}},
      {"nobody, zov cooling down", {}, true, "zov", {"openzov:c"}, {"gate openzov:c 240"}},
      {"nobody, webview canvas", {}, true, "webview", {}, {"gate open:c 60", "start"}},
      {"nobody, any other canvas text", {}, true, "ZOV", {}, {"gate open:c 60", "start"}},
  };
  ScopedEnv proxy("VSCODE_PROXY_URI", "https://h/proxy/{{port}}/");
  ScopedEnv forcing("VISTREL_NO_FORCE_OPEN", std::nullopt);
  for (const auto& c : cases) {
    RecordingGates rec{c.closed, {}};
    start_surfacing_jobs("c", c.viewers, c.alerts, 20, c.canvas, 8820, rec.gates());
    EXPECT_EQ(rec.events, c.events) << c.name;
  }
}

TEST(SurfacingJobs, ForceOpenDecisionLineAndItsConditions) {
  const std::regex decision(R"(\d\d-\d\d \d\d:\d\d:\d\d DECISION force-open 'c' canvas=webview \(nobody watching\)\n)");
  const struct {
    const char* name;
    std::optional<std::string> proxy;
    std::optional<std::string> no_force;
    bool line;
    Events events;
  } cases[] = {
      {"proxy set", "http://h/", std::nullopt, true, {"gate open:c 60", "start"}},
      // Without the proxy template the gate is not even asked, but the line is printed.
      {"no proxy", std::nullopt, std::nullopt, true, {}},
      {"forcing off, empty value", "http://h/", "", false, {}},
      {"forcing off, any value", "http://h/", "1", false, {}},
  };
  for (const auto& c : cases) {
    ScopedEnv proxy("VSCODE_PROXY_URI", c.proxy);
    ScopedEnv forcing("VISTREL_NO_FORCE_OPEN", c.no_force);
    RecordingGates rec;
    testing::internal::CaptureStdout();
    start_surfacing_jobs("c", {}, true, 20, "webview", 8820, rec.gates());
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(std::regex_match(out, decision), c.line) << c.name << ": " << out;
    EXPECT_EQ(rec.events, c.events) << c.name;
  }
}

TEST(SurfacingJobs, RatioFollowsTheWebviewWidth) {
  const struct {
    std::uint8_t width;
    double ratio;
  } cases[] = {{20, 0.2}, {5, 0.1}, {80, 0.5}, {0, 0.1}, {35, 0.35}, {255, 0.5}};
  for (const auto& c : cases) EXPECT_DOUBLE_EQ(webview_ratio(c.width), c.ratio) << int(c.width);
}

TEST(SurfacingJobs, RetriesComeFromTheEnvironment) {
  const struct {
    std::optional<std::string> n, secs;
    std::uint32_t attempts;
    std::uint64_t pause;
  } cases[] = {
      {std::nullopt, std::nullopt, 6, 20}, {"2", "1", 2, 1},  {"+3", "+0", 3, 0},  {" 3", "-1", 6, 20},
      {"-3", "1.5", 6, 20},                {"3.0", "", 6, 20}, {"", "x", 6, 20},    {"0", "7", 0, 7},
      {"4294967295", "18446744073709551615", 4294967295u, 18446744073709551615ull},
      {"4294967296", "18446744073709551616", 6, 20},
  };
  for (const auto& c : cases) {
    ScopedEnv n("VISTREL_ZOV_RETRY_N", c.n);
    ScopedEnv secs("VISTREL_ZOV_RETRY_SECS", c.secs);
    const ZovRetries r = zov_retries_from_env();
    EXPECT_EQ(r.attempts, c.attempts) << c.n.value_or("unset");
    EXPECT_EQ(r.pause_secs, c.pause) << c.secs.value_or("unset");
  }
}

}  // namespace
