// What the real broker does after a zov viewer leaves: a grace time, a second look, a tab
// probe through our kevo-desktop stand-in, and the canvas note turned to "webview" only
// when the tabs are verifiably gone. The scenarios of a test run side by side, each with
// its own broker, so that their grace times overlap.

#include <regex>

#include <gtest/gtest.h>

#include "e2e_support.h"
#include "support/standin_tools.h"

namespace {

using namespace e2e;
using Clock = std::chrono::steady_clock;

const char* const kTs = R"(\d\d-\d\d \d\d:\d\d:\d\d )";
const std::string kWindowLine =
    std::string(kTs) + "DECISION vistrel zov window closed by the user - app note set to webview until restart\\.";
std::string tab_line(const std::string& channel) {
  return std::string(kTs) + "DECISION zov tab for '" + channel +
         "' closed by the user - in-memory note set to webview until restart\\.";
}

bool printed(const BrokerProcess& broker, const std::string& pattern) {
  const std::regex re(pattern);
  for (const auto& line : lines_of(broker.out())) {
    if (std::regex_match(line, re)) return true;
  }
  return false;
}

/// One broker with its stand-ins, a viewer that leaves, and what must follow.
struct Scenario {
  const char* name;
  std::vector<std::string> tools{"kevo-desktop"};
  EnvList env;
  std::string leaving;                  // "/ws/_all" or "/ws/{channel}"
  std::string leaving_hello = R"({"type":"hello","surface":"zov","session":"vistrel"})";
  std::string staying;                  // a viewer that stays connected ("" for none)
  std::string staying_hello = R"({"type":"hello","surface":"zov"})";
  std::optional<std::string> zov_note;  // set on this channel before the viewer leaves
  std::optional<std::string> line;      // the DECISION line expected, nothing for none
  std::size_t probes = 0;               // browser_list_tabs runs expected

  std::unique_ptr<StandinTools> standins;
  std::unique_ptr<BrokerProcess> broker;
  std::unique_ptr<TestViewer> stays;
};

/// Starts every scenario's broker, lets its viewer leave, then waits until each has
/// either printed its line or, for those that must not, passed its grace time and probes.
void run_side_by_side(std::vector<Scenario>& scenarios) {
  for (auto& s : scenarios) {
    s.standins = std::make_unique<StandinTools>(s.tools);
    s.broker = std::make_unique<BrokerProcess>(BrokerOptions{s.standins->env(s.env)});
    ASSERT_TRUE(s.broker->ready()) << s.name;
    if (s.zov_note) {
      const json body{{"channel", *s.zov_note}, {"canvas", "zov"}};
      ASSERT_EQ(http_post_json(s.broker->port(), "/api/canvas-pref", body.dump()).result_int(), 200);
    }
    // Each viewer counts once its hello has reached the registry.
    auto connect = [&](const std::string& path, const std::string& hello) {
      auto viewer = open_viewer(*s.broker, path, hello);
      EXPECT_TRUE(viewer) << s.name;
      const std::string key = path.substr(4);
      EXPECT_TRUE(wait_until([&] {
        const json own = viewer_status(*s.broker, key)["surfaces"];
        // A viewer of every channel also counts for this one.
        const std::string stays_on = s.staying.empty() ? "" : s.staying.substr(4);
        const bool counted = s.stays && (stays_on == key || stays_on == "_all");
        return std::count(own.begin(), own.end(), json("zov")) >= (counted ? 2 : 1);
      })) << s.name;
      return viewer;
    };
    if (!s.staying.empty()) s.stays = connect(s.staying, s.staying_hello);
    auto leaving = connect(s.leaving, s.leaving_hello);
    ASSERT_TRUE(leaving) << s.name;
    leaving->close();
  }
  const auto left = Clock::now();
  for (auto& s : scenarios) {
    if (s.line) {
      EXPECT_TRUE(wait_until([&] { return printed(*s.broker, *s.line); }, 20s)) << s.name << "\n" << s.broker->out();
    } else {
      // Nothing may change: wait out the grace time and the probes it makes.
      EXPECT_TRUE(wait_until(
          [&] {
            return Clock::now() - left > 9s &&
                   s.standins->calls_of("kevo-desktop", {"browser_list_tabs"}).size() == s.probes;
          },
          20s))
          << s.name;
    }
  }
  std::this_thread::sleep_for(200ms);  // a probe that should not be there would show by now
  for (auto& s : scenarios) {
    EXPECT_EQ(s.standins->calls_of("kevo-desktop", {"browser_list_tabs"}).size(), s.probes) << s.name;
    if (!s.line) {
      EXPECT_EQ(s.broker->out().find("DECISION vistrel zov window"), std::string::npos) << s.name;
      EXPECT_EQ(s.broker->out().find("DECISION zov tab for"), std::string::npos) << s.name;
    }
  }
}

TEST(ZovFollowUp, WindowWatch) {
  std::vector<Scenario> scenarios(7);
  scenarios[0] = {.name = "session gone: app note to webview", .leaving = "/ws/_all", .line = kWindowLine, .probes = 1};
  scenarios[1] = {.name = "empty tab list", .env = {{"FAKE_KD_TABS", "[]"}}, .leaving = "/ws/_all",
                  .line = kWindowLine, .probes = 1};
  scenarios[2] = {.name = "a viewer tab of any channel",
                  .env = {{"FAKE_KD_TABS", R"(["http://h/log/?surface=zov&channel=x"])"}}, .leaving = "/ws/_all",
                  .probes = 1};
  scenarios[3] = {.name = "not JSON, even naming the session",
                  .env = {{"FAKE_KD_BROWSER_LIST_TABS_OUT", "session_not_found"}}, .leaving = "/ws/_all", .probes = 1};
  scenarios[4] = {.name = "bridge missing", .tools = {"kevo-cli"}, .leaving = "/ws/_all", .probes = 0};
  scenarios[5] = {.name = "page reloaded within the grace time", .leaving = "/ws/_all", .staying = "/ws/_all",
                  .probes = 0};
  scenarios[6] = {.name = "a zov viewer of one channel does not count", .leaving = "/ws/_all",
                  .staying = "/ws/other", .line = kWindowLine, .probes = 1};
  run_side_by_side(scenarios);

  // The app note now makes a forced opening pick the webview, over a "zov" default.
  BrokerProcess& broker = *scenarios[0].broker;
  ASSERT_EQ(http_post_json(broker.port(), "/api/prefs", R"({"default_canvas":"zov"})").result_int(), 200);
  const json body{{"channel", "c"}, {"image", "data:image/png;base64,"}, {"description", "after"}};
  const json answer = json::parse(http_post_json(broker.port(), "/api/shots", body.dump()).body());
  // Announced as a webview; without the proxy template no job opens it.
  EXPECT_EQ(answer["surfacing"]["actions"],
            json::parse(R"([{"action":"force_open","canvas":"webview","layout":"slim 20% right-side webview"}])"));
  EXPECT_TRUE(wait_until(
      [&] { return printed(broker, std::string(kTs) + "DECISION force-open 'c' canvas=webview \\(nobody watching\\)"); }));
}

TEST(ZovFollowUp, TabWatch) {
  std::vector<Scenario> scenarios(5);
  scenarios[0] = {.name = "tab gone: channel note to webview", .env = {{"FAKE_KD_TABS", "[]"}}, .leaving = "/ws/c",
                  .zov_note = "c", .line = tab_line("c"), .probes = 1};
  scenarios[1] = {.name = "no zov note: ends at once", .leaving = "/ws/c", .probes = 0};
  scenarios[2] = {.name = "the channel's tab by path is there",
                  .env = {{"FAKE_KD_TABS", R"(["http://h/log/c/"])"}}, .leaving = "/ws/c", .zov_note = "c",
                  .probes = 1};
  scenarios[3] = {.name = "the channel only in a query does not count",
                  .env = {{"FAKE_KD_TABS", R"(["http://h/log/?surface=zov&channel=c"])"}}, .leaving = "/ws/c",
                  .zov_note = "c", .line = tab_line("c"), .probes = 1};
  scenarios[4] = {.name = "a zov viewer of every channel stays", .leaving = "/ws/c", .staying = "/ws/_all",
                  .zov_note = "c", .probes = 0};
  run_side_by_side(scenarios);
}

}  // namespace
