// The jobs behind an inject's surfacing decision, in the real broker, driving our stand-ins
// for the desktop tools and the real `open` command. Checks that a job did not run, or ran
// no further, use the broker's routes served in this process, whose tool pool shows when
// every job has ended: a broker process shows no such moment.

#include <list>
#include <optional>
#include <regex>

#include <gtest/gtest.h>

#include "e2e_support.h"
#include "support/in_process_broker.h"
#include "support/standin_tools.h"

namespace {

using namespace e2e;
using Call = StandinTools::Call;
using Clock = std::chrono::steady_clock;

json inject(std::uint16_t port, const std::string& channel) {
  const json body{{"channel", channel}, {"image", "data:image/png;base64,"}, {"description", "a shot"}};
  const HttpReply r = http_post_json(port, "/api/shots", body.dump());
  EXPECT_EQ(r.result_int(), 200) << r.body();
  return json::parse(r.body(), nullptr, false);
}
json inject(const BrokerProcess& broker, const std::string& channel) { return inject(broker.port(), channel); }

/// Whether the broker printed a line matching `pattern` whole.
bool printed(const BrokerProcess& broker, const std::string& pattern) {
  const std::regex re(pattern);
  for (const auto& line : lines_of(broker.out())) {
    if (std::regex_match(line, re)) return true;
  }
  return false;
}

std::size_t count_lines(const std::string& out, const std::string& pattern) {
  const std::regex re(pattern);
  std::size_t n = 0;
  for (const auto& line : lines_of(out)) n += std::regex_match(line, re) ? 1 : 0;
  return n;
}
std::size_t count_lines(const BrokerProcess& broker, const std::string& pattern) {
  return count_lines(broker.out(), pattern);
}

const char* const kTs = R"(\d\d-\d\d \d\d:\d\d:\d\d )";

/// The broker's routes in this process, with the scenario's variables set before it starts
/// and kept until it is gone, as its jobs' threads read them.
class InProcessScenario {
 public:
  using Var = std::pair<const char*, std::optional<std::string>>;
  explicit InProcessScenario(std::initializer_list<Var> vars = {}) {
    for (const auto& [name, value] : vars) env_.emplace_back(name, value);
    broker_.emplace();
  }
  InProcessScenario(const InProcessScenario&) = delete;
  InProcessScenario& operator=(const InProcessScenario&) = delete;
  InProcessBroker& broker() { return *broker_; }
  std::uint16_t port() const { return broker_->port(); }
  /// Waits until every job the broker's tools run for has ended: no stand-in call follows.
  bool jobs_ended() const {
    return wait_until([&] { return broker_->tool_jobs() == 0; }, 30s);
  }

 private:
  std::list<ScopedEnv> env_;
  std::optional<InProcessBroker> broker_;
};

/// The console lines this process writes for the scope (the in-process broker's); given
/// back once taken, or when the scope ends.
class CapturedStdout {
 public:
  CapturedStdout() { testing::internal::CaptureStdout(); }
  ~CapturedStdout() {
    if (!taken_) testing::internal::GetCapturedStdout();
  }
  CapturedStdout(const CapturedStdout&) = delete;
  CapturedStdout& operator=(const CapturedStdout&) = delete;
  std::string take() {
    taken_ = true;
    return testing::internal::GetCapturedStdout();
  }

 private:
  bool taken_ = false;
};

json workspace_with_vistrel() {
  return json{{"layout", {{"root", {{"type", "leaf"}, {"id", "main"}}}}},
              {"tabs", json::array({{{"name", "Vistrel"}, {"panel", "main"}}})},
              {"ratios", json::object()}, {"next", 1}, {"alerts", json::array()}};
}

TEST(SurfacingJobs, WebviewViewerPullsTheTabForwardEveryTwoSeconds) {
  StandinTools tools;
  tools.set_state("kevo-cli", workspace_with_vistrel());
  BrokerProcess broker(BrokerOptions{tools.env()});
  ASSERT_TRUE(broker.ready());
  auto viewer = open_viewer(broker, "/ws/c", R"({"type":"hello","surface":"webview"})");
  ASSERT_TRUE(viewer);
  ASSERT_TRUE(wait_until([&] { return viewer_status(broker, "c")["surfaces"] == json::array({"webview"}); }));

  const Call forward{"kevo-cli", "tessaril", "workspace", "active-tab", "--name", "Vistrel"};
  const Call alert{"kevo-cli", "tessaril", "alert", "set", "--name", "Vistrel", "-d", "6000"};
  const auto first = Clock::now();
  EXPECT_EQ(inject(broker, "c")["surfacing"]["actions"][0]["action"], "webview_surface");
  ASSERT_TRUE(wait_until([&] { return tools.calls().size() == 2; }));
  EXPECT_EQ(tools.calls(), (std::vector<Call>{forward, alert}));
  // Injects within 2 s of the first start no second pull; the next one after that does.
  while (tools.calls_of("kevo-cli", {"tessaril", "workspace", "active-tab"}).size() < 2) {
    ASSERT_LT(Clock::now() - first, 10s);
    inject(broker, "c");
    std::this_thread::sleep_for(100ms);
  }
  EXPECT_GE(Clock::now() - first, 2s);
}

TEST(SurfacingJobs, AlertOnlyAfterAHitAndWhileAlertsAreOn) {
  const Call forward{"kevo-cli", "tessaril", "workspace", "active-tab", "--name", "Vistrel"};
  const Call alert{"kevo-cli", "tessaril", "alert", "set", "--name", "Vistrel", "-d", "6000"};
  const struct {
    const char* name;
    bool vistrel_tab;
    bool alerts;
    std::vector<Call> calls;
  } cases[] = {
      {"hit, alerts on", true, true, {forward, alert}},
      {"hit, alerts off", true, false, {forward}},
      {"no such tab (404)", false, true, {forward}},
  };
  for (const auto& c : cases) {
    InProcessScenario run;
    if (c.vistrel_tab) run.broker().tools().set_state("kevo-cli", workspace_with_vistrel());
    if (!c.alerts) {
      ASSERT_EQ(http_post_json(run.port(), "/api/prefs", R"({"update_alerts":false})").result_int(), 200);
    }
    auto viewer = open_viewer(run.port(), "/ws/_all", R"({"type":"hello","surface":"webview"})");
    ASSERT_TRUE(viewer) << c.name;
    // A viewer counts from its connection on, as a webview only once its hello is read.
    ASSERT_TRUE(wait_until([&] { return viewer_status(run.port(), "c")["surfaces"] == json::array({"webview"}); }))
        << c.name;
    EXPECT_EQ(inject(run.port(), "c")["surfacing"]["actions"][0]["action"], "webview_surface") << c.name;
    ASSERT_TRUE(run.jobs_ended()) << c.name;
    EXPECT_EQ(run.broker().tools().calls(), c.calls) << c.name;
  }
}

TEST(SurfacingJobs, EachZovSessionIsFlashedOncePerEightSeconds) {
  InProcessScenario run({{"VISTREL_KD_TARGET", "desk"}});
  auto s1 = open_viewer(run.port(), "/ws/_all", R"({"type":"hello","surface":"zov","session":"s1"})");
  auto s2 = open_viewer(run.port(), "/ws/c", R"({"type":"hello","surface":"zov","session":"s\"2"})");
  auto again = open_viewer(run.port(), "/ws/c", R"({"type":"hello","surface":"zov","session":"s1"})");
  ASSERT_TRUE(s1 && s2 && again);
  ASSERT_TRUE(wait_until([&] {
    const json surfaces = viewer_status(run.port(), "c")["surfaces"];
    return surfaces == json::array({"zov", "zov", "zov"});
  }));
  const auto first = Clock::now();
  inject(run.port(), "c");
  ASSERT_TRUE(run.jobs_ended());
  const std::vector<Call> flashes{
      {"kevo-desktop", "--target", "desk", "browser_alert_window", R"({"sessionId":"s1"})"},
      {"kevo-desktop", "--target", "desk", "browser_alert_window", R"({"sessionId":"s\"2"})"},
  };
  std::vector<Call> calls = run.broker().tools().calls();
  std::sort(calls.begin(), calls.end());
  EXPECT_EQ(calls, flashes);
  // A second inject within 8 s flashes nobody again.
  inject(run.port(), "c");
  ASSERT_LT(Clock::now() - first, 8s) << "the second inject came after the cooldown";
  ASSERT_TRUE(run.jobs_ended());
  EXPECT_EQ(run.broker().tools().calls().size(), 2u);
}

TEST(SurfacingJobs, NobodyWatchingForcesAWebviewOpenOncePerMinute) {
  InProcessScenario run({{"VSCODE_PROXY_URI", "https://h/proxy/{{port}}/"}, {"VISTREL_NO_FORCE_OPEN", std::nullopt}});
  const StandinTools& tools = run.broker().tools();
  // Failures are checked once the console is given back, so that their messages show.
  CapturedStdout console;
  const json first = inject(run.port(), "c");
  const bool first_ended = run.jobs_ended();
  const std::vector<Call> first_calls = tools.calls();
  const json second = inject(run.port(), "c");
  const bool second_ended = run.jobs_ended();
  const std::string out = console.take();

  EXPECT_EQ(first["surfacing"]["actions"],
            json::parse(R"([{"action":"force_open","canvas":"webview","layout":"slim 20% right-side webview"}])"));
  ASSERT_TRUE(first_ended);
  EXPECT_FALSE(tools.calls_of("kevo-cli", {"tessaril", "alert"}).empty());
  const auto split = tools.calls_of("kevo-cli", {"tessaril", "workspace", "split"});
  ASSERT_EQ(split.size(), 1u);
  const json state{{"url", "https://h/proxy/" + std::to_string(run.port()) + "/log/?surface=webview&channel=c"}};
  EXPECT_EQ(split[0].back(), state.dump());
  // The second inject decides the same but starts nothing: the 60 s cooldown.
  EXPECT_EQ(second["surfacing"], first["surfacing"]);
  EXPECT_EQ(count_lines(out, std::string(kTs) + "DECISION force-open 'c' canvas=webview \\(nobody watching\\)"), 2u)
      << out;
  ASSERT_TRUE(second_ended);
  EXPECT_EQ(tools.calls(), first_calls) << "the 60 s cooldown";
}

TEST(SurfacingJobs, WithoutTheProxyNoWebviewIsForcedOpen) {
  InProcessScenario run({{"VSCODE_PROXY_URI", std::nullopt}, {"VISTREL_NO_FORCE_OPEN", std::nullopt}});
  CapturedStdout console;
  std::vector<json> answers;
  for (int i = 0; i < 2; ++i) answers.push_back(inject(run.port(), "c"));
  // A job an inject starts is counted before its answer leaves.
  const bool ended = run.jobs_ended();
  const std::string out = console.take();

  for (const json& answer : answers) {
    // The answer announces the opening all the same; the console shows the decision.
    EXPECT_EQ(answer["surfacing"]["actions"],
              json::parse(R"([{"action":"force_open","canvas":"webview","layout":"slim 20% right-side webview"}])"));
  }
  EXPECT_EQ(count_lines(out, std::string(kTs) + "DECISION force-open 'c' canvas=webview \\(nobody watching\\)"), 2u)
      << out;
  ASSERT_TRUE(ended);
  EXPECT_TRUE(run.broker().tools().calls().empty());
}

TEST(SurfacingJobs, ZovForceOpenRetriesThenFallsBackToAWebview) {
  const std::string warn = "WARN: zov force-open for 'c' attempt ";
  const std::string offline = " failed \\(Kevo Desktop offline / reconnecting\\?\\)";
  const std::string fallback = std::string(kTs) +
                               "WARN: zov never came up for 'c' - falling back to a webview so the shots aren't "
                               "invisible \\(no choice recorded\\)\\.";
  const struct {
    const char* name;
    EnvList scenario;
    std::vector<std::string> lines;  // the job's lines, in order (patterns)
    bool falls_back;
  } cases[] = {
      {"every attempt fails",
       {{"VISTREL_ZOV_RETRY_N", "2"}, {"VISTREL_ZOV_RETRY_SECS", "1"}, {"FAKE_KD_BROWSER_OPEN_WINDOW_EXIT", "1"}},
       {warn + "1/2" + offline + " - retrying in 1s", warn + "2/2" + offline, fallback}, true},
      {"no attempt at all", {{"VISTREL_ZOV_RETRY_N", "0"}}, {fallback}, true},
      {"third attempt succeeds",
       {{"VISTREL_ZOV_RETRY_N", "+3"}, {"VISTREL_ZOV_RETRY_SECS", "0"}, {"FAKE_KD_BROWSER_OPEN_WINDOW_FAILS", "2"}},
       {warn + "1/3" + offline + " - retrying in 0s", warn + "2/3" + offline + " - retrying in 0s",
        "OK: zov force-open for 'c' succeeded on attempt 3 \\(Kevo Desktop is back\\)\\."},
       false},
      {"first attempt succeeds silently", {}, {}, false},
  };
  for (const auto& c : cases) {
    StandinTools tools;
    EnvList scenario{{"VSCODE_PROXY_URI", "https://h/proxy/{{port}}/"}};
    scenario.insert(scenario.end(), c.scenario.begin(), c.scenario.end());
    BrokerProcess broker(BrokerOptions{tools.env(scenario)});
    ASSERT_TRUE(broker.ready()) << c.name;
    ASSERT_EQ(http_post_json(broker.port(), "/api/prefs", R"({"default_canvas":"zov"})").result_int(), 200);
    EXPECT_EQ(inject(broker, "c")["surfacing"]["actions"],
              json::parse(R"([{"action":"force_open","canvas":"zov","layout":"tab in the shared zov window"}])"))
        << c.name;
    ASSERT_TRUE(wait_until([&] {
      return printed(broker, std::string(kTs) + "DECISION force-open 'c' canvas=zov \\(nobody watching\\)");
    })) << c.name;
    // The job is done once the webview is open, or once the zov window is and its lines are out.
    std::vector<std::string> job_lines;
    const bool done = wait_until(
        [&] {
          job_lines.clear();
          for (const auto& line : lines_of(broker.out())) {
            if (line.find("zov force-open for") != std::string::npos ||
                line.find("zov never came up") != std::string::npos) {
              job_lines.push_back(line);
            }
          }
          return job_lines.size() == c.lines.size() &&
                 (c.falls_back ? !tools.calls_of("kevo-cli", {"tessaril", "alert"}).empty()
                               : tools.state("kevo-desktop").contains("window") &&
                                     tools.state("kevo-desktop")["window"] == true);
        },
        60s);
    ASSERT_TRUE(done) << c.name << "\n" << broker.out();
    for (std::size_t i = 0; i < job_lines.size(); ++i) {
      EXPECT_TRUE(std::regex_match(job_lines[i], std::regex(c.lines[i]))) << c.name << ": " << job_lines[i];
    }
    // Every attempt is the real `open`, which logs its choice on this broker.
    const std::size_t attempts = tools.calls_of("kevo-desktop", {"browser_open_window"}).size();
    EXPECT_EQ(count_lines(broker, std::string(kTs) + "CLI open 'c' canvas=zov \\(--zov\\)"), attempts) << c.name;
    if (c.falls_back) {
      // The fallback webview is this broker's, whatever its port.
      const auto split = tools.calls_of("kevo-cli", {"tessaril", "workspace", "split"});
      ASSERT_EQ(split.size(), 1u) << c.name;
      EXPECT_NE(split[0].back().find("/proxy/" + std::to_string(broker.port()) + "/log/?surface=webview&channel=c"),
                std::string::npos)
          << c.name;
    }
  }
}

TEST(SurfacingJobs, HangingToolsNeverHoldTheInjectAnswer) {
  StandinTools tools;
  BrokerProcess broker(BrokerOptions{tools.env({{"FAKE_KC_HANG", "*"}, {"FAKE_KD_HANG", "*"}})});
  ASSERT_TRUE(broker.ready());
  auto webview = open_viewer(broker, "/ws/_all", R"({"type":"hello","surface":"webview"})");
  auto zov = open_viewer(broker, "/ws/_all", R"({"type":"hello","surface":"zov","session":"s"})");
  ASSERT_TRUE(webview && zov);
  ASSERT_TRUE(wait_until([&] {
    json surfaces = viewer_status(broker, "_all")["surfaces"];
    std::sort(surfaces.begin(), surfaces.end());
    return surfaces == json::array({"webview", "zov"});
  }));
  for (const char* channel : {"a", "b", "c"}) {
    EXPECT_EQ(inject(broker, channel)["ok"], true) << channel;
  }
  // One pull-forward per channel and one flash hang in their tools; the broker answers on.
  ASSERT_TRUE(wait_until([&] { return tools.calls().size() == 4; }));
  EXPECT_EQ(http_get(broker.port(), "/health").result_int(), 200);
  EXPECT_EQ(inject(broker, "d")["ok"], true);
}

// A broker served inside the test process starts stand-ins only: its own program, which a
// zov force-open runs as `open`, and the desktop tools, which a flash runs.
TEST(SurfacingJobs, TheInProcessBrokerRunsOnlyStandIns) {
  ScopedEnv force("VISTREL_NO_FORCE_OPEN", std::nullopt);
  InProcessBroker broker;
  broker.store().set_canvas_note("c", "zov");
  const json body{{"channel", "c"}, {"image", png_test::data_url(png(2, 2))}, {"description", "d"}};
  const HttpReply forced = broker.post_json("/api/shots", body.dump());
  EXPECT_EQ(json::parse(forced.body())["surfacing"]["actions"][0]["action"], "force_open") << forced.body();
  const std::string port = std::to_string(broker.port());
  const Call open{"kevo-vistrel", "open", "-c", "c", "--zov", "--port", port};
  ASSERT_TRUE(wait_until([&] { return !broker.tools().calls_of("kevo-vistrel").empty(); }));
  EXPECT_EQ(broker.tools().calls_of("kevo-vistrel"), std::vector<Call>{open});

  broker.store().register_viewer("c", 1, Viewer{"zov", "s1", true});
  EXPECT_EQ(broker.post_json("/api/shots", body.dump()).result(), http::status::ok);
  const Call flash{"kevo-desktop", "browser_alert_window", R"({"sessionId":"s1"})"};
  EXPECT_TRUE(wait_until([&] { return broker.tools().calls_of("kevo-desktop") == std::vector<Call>{flash}; }));
  EXPECT_EQ(broker.tools().calls().size(), 2u) << "nothing else ran";
}

}  // namespace
