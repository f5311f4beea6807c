// The inject and paste routes of the real broker, over real HTTP and through the real CLI.

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "e2e_support.h"
#include "support/standin_tools.h"
#include "common/whole_file.h"
#include "images/base64.h"
#include "images/png_meta.h"
#include "support/broker_process.h"
#include "support/http_client.h"
#include "support/png_fixtures.h"
#include "support/temp_dir.h"
#include "support/wait_until.h"

namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

std::string png(std::uint32_t w, std::uint32_t h) {
  return png_test::encode(png_test::uniform(w, h, 2, 8, {200, 100, 50}));
}

using png_test::data_url;

class InjectBroker : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(broker_.ready()) << broker_.err(); }

  fs::path write_png(const std::string& name, std::uint32_t w, std::uint32_t h) {
    fs::path p = broker_.root() / name;
    EXPECT_TRUE(write_whole_file(p, png(w, h)).ok());
    return p;
  }

  ChildRun cli(std::vector<std::string> args) {
    args.push_back("-p");
    args.push_back(std::to_string(broker_.port()));
    return run_vistrel(args, {.env = broker_.env()});
  }

  BrokerProcess broker_{BrokerOptions{{{"VISTREL_MAX_SHOTS", "1000"}}}};
};

TEST_F(InjectBroker, CliInjectStoresTheShrunkShotAndPassesTheHintOn) {
  fs::path big = write_png("big.png", 2000, 1000);
  ChildRun first = cli({"inject", "-c", "demo", "-d", "login page after submit", big.string()});
  EXPECT_EQ(first.status, 0) << first.err;
  EXPECT_NE(first.out.find("OK: Injected login-page-after-submit.png (1400x700, orig 2000x1000, "),
            std::string::npos)
      << first.out;
  EXPECT_NE(first.err.find("Hint: mini-skill [surfacing]: first shot in 'demo'."), std::string::npos)
      << first.err;

  ChildRun second = cli({"inject", "-c", "demo", "-d", "login page after submit", big.string()});
  EXPECT_EQ(second.status, 0) << second.err;
  EXPECT_NE(second.out.find("OK: Injected login-page-after-submit-2.png"), std::string::npos)
      << second.out;
  EXPECT_EQ(second.err.find("first shot in"), std::string::npos) << second.err;

  fs::path dir = broker_.data_dir() / "demo";
  for (const char* name : {"login-page-after-submit.png", "login-page-after-submit-2.png"}) {
    auto stored = read_whole_file(dir / name);
    ASSERT_TRUE(stored) << name;
    EXPECT_EQ(png_dimensions(*stored).w, 1400u) << name;
    EXPECT_EQ(png_dimensions(*stored).h, 700u) << name;
  }
  auto sidecar = json::parse(read_whole_file(dir / "login-page-after-submit.json").value_or("{}"));
  EXPECT_EQ(sidecar["orig_w"], 2000);
  EXPECT_EQ(sidecar["orig_h"], 1000);
  EXPECT_EQ(sidecar["source"], "cli");
}

TEST_F(InjectBroker, CliPasteStoresAClipboardShot) {
  fs::path small = write_png("small.png", 800, 600);
  ChildRun run = cli({"paste", "-c", "clip", "-d", "pasted settings dialog", small.string()});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.out.find("OK: Injected pasted-settings-dialog.png (800x600, "), std::string::npos)
      << run.out;
  EXPECT_EQ(run.err.find("mini-skill"), std::string::npos) << "a paste carries no hints";
  auto sidecar = json::parse(
      read_whole_file(broker_.data_dir() / "clip" / "pasted-settings-dialog.json").value_or("{}"));
  EXPECT_EQ(sidecar["source"], "clipboard");
  EXPECT_EQ(sidecar["description"], "pasted settings dialog");
}

TEST_F(InjectBroker, CliCannotWriteOutsideTheDataDirectory) {
  fs::path small = write_png("small.png", 8, 8);
  auto before = files_below(broker_.root());
  struct Case {
    const char* name;
    std::vector<std::string> args;
  } cases[] = {
      {"inject into ../x", {"inject", "-c", "../x", "-d", "escape attempt one", "--native", small.string()}},
      {"inject into a/b", {"inject", "-c", "a/b", "-d", "escape attempt two", "--native", small.string()}},
      {"paste into ..", {"paste", "-c", "..", "-d", "escape attempt three", small.string()}},
  };
  for (const auto& c : cases) {
    ChildRun run = cli(c.args);
    EXPECT_EQ(run.status, 1) << c.name << ": " << run.out << run.err;
    EXPECT_NE(run.err.find("ERROR: "), std::string::npos) << c.name << ": " << run.err;
  }
  auto after = files_below(broker_.root());
  // Only the broker's captured outputs may have grown.
  std::erase_if(after, [](const std::string& f) { return !f.ends_with(".png") && !f.ends_with(".json"); });
  std::erase_if(before, [](const std::string& f) { return !f.ends_with(".png") && !f.ends_with(".json"); });
  EXPECT_EQ(after, before);
}

// Nobody watching: the answer, its first hint and the CLI's lines announce a forced opening
// whenever forcing is allowed, whatever the proxy template, the width or the canvas say; what
// the broker then really does shows in its DECISION line.
TEST(InjectBrokerEnv, NobodyWatchingAnnouncesTheForcedOpeningAsFixed) {
  const EnvList proxy{{"VSCODE_PROXY_URI", "http://127.0.0.1:{{port}}/"}};
  const std::string webview = R"([{"action":"force_open","canvas":"webview","layout":"slim 20% right-side webview"}])";
  const std::string zov = R"([{"action":"force_open","canvas":"zov","layout":"tab in the shared zov window"}])";
  struct Case {
    const char* name;
    EnvList env;
    json prefs;
    std::string actions;
    const char* canvas;  // of the DECISION and CLI lines; nullptr: nothing is forced open
  } cases[] = {
      {"proxy set", proxy, json::object(), webview, "webview"},
      {"proxy set, webview_width 45", proxy, {{"webview_width", 45}}, webview, "webview"},
      {"no proxy", {}, json::object(), webview, "webview"},
      {"no proxy, webview_width 45", {}, {{"webview_width", 45}}, webview, "webview"},
      {"zov canvas, no proxy", {{"VISTREL_ZOV_RETRY_N", "0"}}, {{"default_canvas", "zov"}}, zov, "zov"},
      {"VISTREL_NO_FORCE_OPEN empty", {{"VISTREL_NO_FORCE_OPEN", ""}, proxy[0]}, json::object(), "[]", nullptr},
      {"VISTREL_NO_FORCE_OPEN set, zov canvas", {{"VISTREL_NO_FORCE_OPEN", "1"}}, {{"default_canvas", "zov"}}, "[]",
       nullptr},
  };
  for (const auto& c : cases) {
    StandinTools tools;
    BrokerProcess broker(BrokerOptions{tools.env(c.env)});
    ASSERT_TRUE(broker.ready()) << c.name;
    if (!c.prefs.empty()) {
      ASSERT_EQ(http_post_json(broker.port(), "/api/prefs", c.prefs.dump()).result_int(), 200) << c.name;
    }

    const json body{{"channel", "h"}, {"image", data_url(png(2, 2))}, {"description", "d"}};
    const HttpReply r = http_post_json(broker.port(), "/api/shots", body.dump());
    ASSERT_EQ(r.result_int(), 200) << c.name << ": " << r.body();
    const json answer = json::parse(r.body());
    EXPECT_EQ(answer["surfacing"]["actions"].dump(), c.actions) << c.name;
    EXPECT_EQ(answer["hints"], json::array({e2e::first_shot_hint("h")})) << c.name;

    const fs::path shot = broker.root() / "shot.png";
    ASSERT_TRUE(write_whole_file(shot, png(2, 2)).ok());
    const ChildRun run = run_vistrel({"inject", "-c", "c", "-d", "a tiny shot", "--native", shot.string(), "-p",
                                      std::to_string(broker.port())},
                                     {.env = broker.env()});
    EXPECT_EQ(run.status, 0) << c.name << ": " << run.err;
    const std::string forcing = c.canvas ? std::string("OK: Broker: nobody was watching \u2014 force-opening this "
                                                       "channel's chosen canvas (") +
                                               c.canvas + ") now. Re-check with `vistrel viewers` before assuming "
                                                          "the human sees it.\n"
                                         : std::string("OK: Broker: nobody was watching");
    EXPECT_EQ(run.out.find(forcing) != std::string::npos, c.canvas != nullptr) << c.name << ": " << run.out;
    EXPECT_NE(run.err.find("Hint: " + e2e::first_shot_hint("c") + "\n"), std::string::npos) << c.name << ": " << run.err;
    EXPECT_EQ(run.err.find("Hint: Open it, then RE-CHECK") != std::string::npos, c.canvas == nullptr)
        << c.name << ": " << run.err;

    if (c.canvas) {
      const std::string decision = std::string("DECISION force-open 'c' canvas=") + c.canvas + " (nobody watching)";
      EXPECT_TRUE(wait_until([&] { return broker.out().find(decision) != std::string::npos; }))
          << c.name << ": " << broker.out();
    } else {
      // A decision is queued for the console before its inject is answered, so ahead of a
      // line logged after the answers: once that line is out, a decision would be too.
      const std::string marker = std::string("both injects answered: ") + c.name;
      ASSERT_EQ(http_post_json(broker.port(), "/api/log", json{{"line", marker}}.dump()).result_int(), 200);
      ASSERT_TRUE(broker.wait_for_out(marker)) << c.name << ": " << broker.out();
      EXPECT_EQ(broker.out().find("DECISION"), std::string::npos) << c.name << ": " << broker.out();
    }
  }
}

}  // namespace
