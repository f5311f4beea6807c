// The query commands (`viewers`, `channels`, `health`) of the real CLI against the real
// broker, with real WebSocket viewers giving the presence they report.

#include <set>

#include <gtest/gtest.h>

#include "e2e_support.h"
#include "common/version.h"
#include "images/base64.h"

namespace {

using namespace e2e;

const std::string kNobodyHint =
    "Hint: No channel is being watched. Shots injected now would auto-open a slim webview (or set "
    "VISTREL_NO_FORCE_OPEN=1 to suppress).\n";

class CliAgainstBroker : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(broker_.ready()) << broker_.err(); }

  // Stores one shot over HTTP (the CLI's own inject is covered elsewhere).
  void inject(const std::string& channel) {
    json body{{"channel", channel},
              {"image", "data:image/png;base64," + base64_encode(png(4, 3))},
              {"description", "a shot for " + channel}};
    ASSERT_EQ(http_post_json(broker_.port(), "/api/shots", body.dump()).result_int(), 200);
  }

  BrokerProcess broker_{quiet_broker()};
};

struct ViewersCase {
  const char* name;
  const char* ws_target;  ///< nullptr: nobody connects
  const char* hello;      ///< sent after the welcome; empty: none
  const char* channel;    ///< asked with `viewers -c`
  int status;
  std::string out;
  std::string err;
};

TEST_F(CliAgainstBroker, ViewersVerdictFollowsRealViewers) {
  const std::string nobody_demo =
      "WARN: NO live viewer connected to 'demo' — nothing you inject here is being seen.\n"
      "Hint: Open it: `vistrel open -c demo` (Tessaril webview), or load the viewer in zov / on the phone, then "
      "re-run `vistrel viewers -c demo`.\n";
  const ViewersCase cases[] = {
      {"nobody", nullptr, "", "demo", 3, "", nobody_demo},
      {"visible channel viewer", "/ws/demo", "", "demo", 0,
       "OK: 1 of 1 viewer(s) ON-SCREEN [browser] watching 'demo' — a human can see it.\n", ""},
      {"hello visible false", "/ws/demo", R"({"type":"hello","surface":"mobile","visible":false})", "demo", 4, "",
       "WARN: 1 viewer(s) connected to 'demo' [mobile] but ALL are BACKGROUNDED / minimized — the human isn't "
       "looking right now.\n"
       "Hint: Bring the viewer to the FOREGROUND (zov window / webview tab / phone), then re-run `vistrel viewers "
       "-c demo`.\n"},
      {"viewer of another channel", "/ws/other", "", "demo", 3, "", nobody_demo},
      {"viewer of every channel", "/ws/_all", R"({"type":"hello","surface":"webview"})", "demo", 0,
       "OK: 1 of 1 viewer(s) ON-SCREEN [webview] watching 'demo' — a human can see it.\n", ""},
      {"blank in the channel name", "/ws/my%20chan", "", "my chan", 0,
       "OK: 1 of 1 viewer(s) ON-SCREEN [browser] watching 'my chan' — a human can see it.\n", ""},
  };
  for (const auto& c : cases) {
    std::unique_ptr<TestViewer> viewer;
    std::string key;  // the registry key the viewer is counted under
    if (c.ws_target) {
      viewer = open_viewer(broker_, c.ws_target, c.hello);
      ASSERT_TRUE(viewer) << c.name;
      key = std::string(c.ws_target).substr(4);
      // The hello is applied after the welcome: wait until the broker shows it.
      const std::string surface = std::string(c.hello).empty() ? "browser" : json::parse(c.hello)["surface"];
      ASSERT_TRUE(wait_until([&] { return viewer_status(broker_, key)["surfaces"] == json::array({surface}); }))
          << c.name << ": " << viewer_status(broker_, key);
    }
    const ChildRun r = run_cli(broker_, {"viewers", "-c", c.channel});
    EXPECT_EQ(r.status, c.status) << c.name;
    EXPECT_EQ(r.out, c.out) << c.name;
    EXPECT_EQ(r.err, c.err) << c.name;
    if (viewer) {
      viewer->close();
      ASSERT_TRUE(wait_until([&] { return viewer_status(broker_, key)["viewers"] == 0; })) << c.name;
    }
  }
}

TEST_F(CliAgainstBroker, ViewersFollowsHelloAndVisReports) {
  auto viewer = open_viewer(broker_, "/ws/_all");
  ASSERT_TRUE(viewer);
  const auto verdict = [&] { return run_cli(broker_, {"viewers", "-c", "live"}).status; };
  EXPECT_EQ(verdict(), 0) << "a viewer that never reported counts as on-screen";

  viewer->send_text(R"({"type":"hello","surface":"mobile","session":"s1","visible":false})");
  ASSERT_TRUE(wait_until([&] { return viewer_status(broker_, "live")["visible"] == 0; }));
  EXPECT_EQ(verdict(), 4);
  EXPECT_EQ(viewer_status(broker_, "live")["surfaces"], json::array({"mobile"}));

  viewer->send_text(R"({"type":"vis","visible":true})");
  ASSERT_TRUE(wait_until([&] { return viewer_status(broker_, "live")["visible"] == 1; }));
  EXPECT_EQ(verdict(), 0);

  viewer->send_text(R"({"type":"vis","visible":false})");
  ASSERT_TRUE(wait_until([&] { return viewer_status(broker_, "live")["visible"] == 0; }));
  EXPECT_EQ(verdict(), 4);

  viewer->close();
  ASSERT_TRUE(wait_until([&] { return viewer_status(broker_, "live")["viewers"] == 0; }));
  EXPECT_EQ(verdict(), 3);
}

TEST_F(CliAgainstBroker, ChannelsTableOfInjectedChannelsAndLiveViewers) {
  inject("alpha");
  inject("alpha");
  inject("beta");
  auto watching_beta = open_viewer(broker_, "/ws/beta");
  auto watching_gamma = open_viewer(broker_, "/ws/gamma", R"({"type":"hello","surface":"mobile","visible":false})");
  ASSERT_TRUE(watching_beta && watching_gamma);
  ASSERT_TRUE(wait_until([&] { return viewer_status(broker_, "gamma")["surfaces"] == json::array({"mobile"}); }));

  const std::string header = " ACTIVITY  SHOTS  WATCHING              CHANNEL";
  const std::string alpha = " just now      2  —  nobody             alpha";
  const std::string beta = " just now      1  ● 1/1 on-screen [browser]  beta";
  const std::string gamma = "        —      0  ● 0/1 on-screen [mobile]  gamma";

  const ChildRun all = run_cli(broker_, {"channels"});
  EXPECT_EQ(all.status, 0) << all.err;
  EXPECT_EQ(all.err, "");
  auto lines = lines_of(all.out);
  ASSERT_EQ(lines.size(), 6u) << all.out;
  EXPECT_EQ(lines[0], header);
  // alpha and beta may share their last second, and then their order is the broker's.
  EXPECT_EQ((std::set<std::string>{lines[1], lines[2]}), (std::set<std::string>{alpha, beta})) << all.out;
  EXPECT_EQ(lines[3], gamma) << "a channel without shots comes last";
  EXPECT_EQ(lines[4], "");
  EXPECT_EQ(lines[5], "3 channels · 2 with a live viewer right now.");

  const ChildRun limited = run_cli(broker_, {"channels", "--limit", "1"});
  EXPECT_EQ(limited.status, 0);
  lines = lines_of(limited.out);
  ASSERT_EQ(lines.size(), 4u) << limited.out;
  EXPECT_TRUE(lines[1] == alpha || lines[1] == beta) << lines[1];
  EXPECT_EQ(lines[3], "3 channels · 2 with a live viewer right now.") << "rows beyond the limit still count";

  const ChildRun recent = run_cli(broker_, {"channels", "--since-min", "5"});
  EXPECT_EQ(recent.status, 0);
  lines = lines_of(recent.out);
  ASSERT_EQ(lines.size(), 5u) << recent.out;
  EXPECT_EQ(lines[4], "2 channels · 1 with a live viewer right now.") << "the empty channel has no activity";

  const ChildRun none = run_cli(broker_, {"channels", "--since-min", "5", "--limit", "0"});
  EXPECT_EQ(none.out, header + "\n\n2 channels · 1 with a live viewer right now.\n");

  // Once every viewer has gone, the footer says so and the hint follows.
  watching_beta->close();
  watching_gamma->close();
  // gamma, which only its viewer kept, goes with it.
  ASSERT_TRUE(wait_until([&] {
    return viewer_status(broker_, "beta")["viewers"] == 0 && viewer_status(broker_, "gamma")["viewers"] == 0 &&
           get_json(broker_, "/health")["channels"].size() == 2;
  }));
  const ChildRun unwatched = run_cli(broker_, {"channels"});
  EXPECT_EQ(lines_of(unwatched.out).back(), "2 channels · 0 with a live viewer right now.");
  EXPECT_EQ(unwatched.err, kNobodyHint);
}

TEST_F(CliAgainstBroker, HealthAndEveryQueryFailOnceTheBrokerIsGone) {
  inject("one");
  inject("two");
  const std::string port = std::to_string(broker_.port());
  const ChildRun health = run_cli(broker_, {"health"});
  EXPECT_EQ(health.status, 0);
  EXPECT_EQ(health.out, "OK: Vistrel broker v" + std::string(VISTREL_VERSION) + " running on port " + port + " with 2 channel(s)\n");
  EXPECT_EQ(health.err, "") << "same version: no warning";

  broker_.stop();
  const std::string refused = "Connection refused: Connection refused (os error 111)";
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {"health", {"health"},
       "ERROR: Cannot connect to vistrel on port " + port + "\nHint: Start with: vistrel serve &\n" + refused + "\n"},
      {"viewers", {"viewers", "-c", "one"},
       "ERROR: Cannot connect to vistrel on port " + port + ": " + refused + "\nHint: Start it first: vistrel serve &\n"},
      {"channels", {"channels"},
       "ERROR: Cannot connect to vistrel on port " + port + ": " + refused + "\nHint: Start it: vistrel serve &\n"},
  };
  for (const auto& c : cases) {
    const ChildRun r = run_cli(broker_, c.args);
    EXPECT_EQ(r.status, 1) << c.name;
    EXPECT_EQ(r.out, "") << c.name;
    EXPECT_EQ(r.err, c.err) << c.name;
  }
}

}  // namespace
