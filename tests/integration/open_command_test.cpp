// The real `open` command with our stand-ins for the desktop tools first on PATH, against
// the real broker (or none), with a temporary HOME.

#include <algorithm>
#include <fstream>

#include <gtest/gtest.h>

#include "e2e_support.h"
#include "support/standin_tools.h"

namespace {

using namespace e2e;
using Call = StandinTools::Call;

const char* const kSkinnyHint =
    "Hint: Skinny webview too small for the human to inspect images? `vistrel open -c <ch> --zov` opens the "
    "full-browser zov canvas (add --swap to close the webview tab). Zoom there uses nearly the whole screen.\n";

/// Runs `open` with `args` (then "-p PORT") beside the stand-ins, in a temporary HOME.
/// VSCODE_PROXY_URI and VISTREL_KD_TARGET are unset unless the scenario sets them.
ChildRun run_open(const StandinTools& tools, std::uint16_t port, std::vector<std::string> args,
                   const EnvList& scenario = {}) {
  std::vector<std::string> argv{"env"};
  for (const char* name : {"VSCODE_PROXY_URI", "VISTREL_KD_TARGET"}) {
    const bool given = std::any_of(scenario.begin(), scenario.end(), [&](const auto& kv) { return kv.first == name; });
    if (!given) argv.insert(argv.end(), {"-u", name});
  }
  argv.insert(argv.end(), {vistrel_binary(), "open"});
  argv.insert(argv.end(), args.begin(), args.end());
  argv.insert(argv.end(), {"-p", std::to_string(port)});
  ChildOptions opts;
  opts.env = tools.env(scenario);
  opts.env.push_back({"HOME", (tools.root() / "home").string()});
  return run_child(argv, opts);
}

TEST(OpenCommand, ChoiceIsLoggedOnTheBrokersConsole) {
  StandinTools tools;
  BrokerProcess broker(BrokerOptions{tools.env()});
  ASSERT_TRUE(broker.ready());
  ASSERT_EQ(http_post_json(broker.port(), "/api/prefs", R"({"default_canvas":"zov"})").result_int(), 200);
  const struct {
    std::vector<std::string> flags;
    const char* line;
    int status;  // zov fails at once here: no VSCODE_PROXY_URI
  } cases[] = {
      {{}, "CLI open 'c1' canvas=zov (followed default)", 1},
      {{"--zov", "--webview"}, "CLI open 'c2' canvas=zov (--zov)", 1},
      {{"--skinny"}, "CLI open 'c3' canvas=webview (explicit webview)", 0},
      {{"--webview", "--name", "N"}, "CLI open 'c4' canvas=webview (explicit webview)", 0},
  };
  int n = 0;
  for (const auto& c : cases) {
    std::vector<std::string> args{"-c", "c" + std::to_string(++n)};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    const ChildRun r = run_open(tools, broker.port(), args);
    EXPECT_EQ(r.status, c.status) << c.line << "\n" << r.err;
    EXPECT_TRUE(broker.wait_for_out(std::string(" ") + c.line + "\n")) << c.line << "\n" << broker.out();
  }
}

TEST(OpenCommand, WebviewWithoutBrokerOrProxy) {
  StandinTools tools;
  const std::uint16_t port = free_port();  // nothing listens there
  const ChildRun r = run_open(tools, port, {"-c", "c"}, {});
  const std::string p = std::to_string(port);
  const std::string url = "http://127.0.0.1:" + p + "/log/?surface=webview&channel=c";
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "Opened vistrel viewer: Vistrel\nChannel: c\nURL: " + url + "\n");
  EXPECT_EQ(r.err, "VSCODE_PROXY_URI not set — cannot determine proxy URL.\nFalling back to http://127.0.0.1:" + p +
                       "\n" + kSkinnyHint);
  EXPECT_EQ(tools.calls(),
            (std::vector<Call>{
                {"kevo-cli", "tessaril", "workspace", "get"},
                {"kevo-cli", "tessaril", "workspace", "split", "--panel-id", "main", "--direction", "horizontal",
                 "--position", "after", "--ratio", "0.8", "--panel-type", "kevo/a1b2c3d4-0031-4000-a000-000000000031",
                 "--display-name", "Vistrel", "--display-icon", "mdi:camera-burst", "--initial-state",
                 json{{"url", url}}.dump()},
                {"kevo-cli", "tessaril", "workspace", "active-tab", "--name", "Vistrel"},
                {"kevo-cli", "tessaril", "alert", "set", "--name", "Vistrel", "-d", "6000"},
            }));
}

TEST(OpenCommand, WebviewFollowsTheLayout) {
  const std::string url = "https://h/proxy/9/log/?surface=webview&channel=c";
  const Call get{"kevo-cli", "tessaril", "workspace", "get"};
  auto refresh = [&](const char* leaf, const char* name = "Vistrel", const char* icon = "mdi:camera-burst") {
    return Call{"kevo-cli", "tessaril", "webview", "open-or-refresh", "--name", name, "--url", url, "--panel-id",
                leaf, "--display-icon", icon};
  };
  auto cues = [](const char* name = "Vistrel") {
    return std::vector<Call>{{"kevo-cli", "tessaril", "workspace", "active-tab", "--name", name},
                             {"kevo-cli", "tessaril", "alert", "set", "--name", name, "-d", "6000"}};
  };
  auto resize = [](const char* split, const char* r) {
    return Call{"kevo-cli", "tessaril", "workspace", "resize", "--split-id", split, "--ratio", r};
  };
  auto join = [](std::vector<Call> a, const std::vector<Call>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  const char* two_leaves = R"({"root":{"type":"split","id":"S","first":{"type":"leaf","id":"A"},"second":{"type":"leaf","id":"B"}}})";
  const struct {
    const char* name;
    const char* layout;
    std::vector<std::string> args;
    EnvList scenario;
    std::vector<Call> calls;
    std::string out, err;
  } cases[] = {
      {"two leaves: refresh into the last, resize its split", two_leaves, {}, {},
       join(join({get, refresh("B")}, cues()), {resize("S", "0.8")}),
       "Opened vistrel viewer: Vistrel\nChannel: c\nURL: " + url + "\n", kSkinnyHint},
      {"--ratio 0.95 is clamped in the resize", two_leaves, {"--ratio", "0.95"}, {},
       join(join({get, refresh("B")}, cues()), {resize("S", "0.1")}),
       "Opened vistrel viewer: Vistrel\nChannel: c\nURL: " + url + "\n", kSkinnyHint},
      {"leaf on the first side gets the ratio itself",
       R"({"type":"split","id":"S","first":{"type":"leaf","id":"A"},"second":{"type":"tabs"}})", {"--ratio", "0.3"},
       {}, join(join({get, refresh("A")}, cues()), {resize("S", "0.3")}),
       "Opened vistrel viewer: Vistrel\nChannel: c\nURL: " + url + "\n", kSkinnyHint},
      {"parent split without a string id: no resize",
       R"({"root":{"type":"split","id":3,"first":{"type":"leaf","id":"A"},"second":{"type":"leaf","id":"B"}}})", {}, {},
       join({get, refresh("B")}, cues()), "Opened vistrel viewer: Vistrel\nChannel: c\nURL: " + url + "\n",
       kSkinnyHint},
      {"name and icon", two_leaves, {"--name", "N", "--icon", "mdi:eye"}, {},
       join(join({get, refresh("B", "N", "mdi:eye")}, cues("N")), {resize("S", "0.8")}),
       "Opened vistrel viewer: N\nChannel: c\nURL: " + url + "\n", kSkinnyHint},
      {"no layout printed", two_leaves, {}, {{"FAKE_KC_WORKSPACE_GET_OUT", ""}}, {get}, "",
       "Could not find a leaf pane in workspace layout.\nURL: " + url + "\n" + kSkinnyHint},
      {"refresh fails: reason, then still the resize", two_leaves, {},
       {{"FAKE_KC_WEBVIEW_OPEN_OR_REFRESH_EXIT", "1"}, {"FAKE_KC_WEBVIEW_OPEN_OR_REFRESH_ERR", "no such panel"}},
       {get, refresh("B"), resize("S", "0.8")}, "", "kevo-cli failed: no such panel\n\n" + std::string(kSkinnyHint)},
  };
  for (const auto& c : cases) {
    StandinTools tools;
    EnvList scenario{{"VSCODE_PROXY_URI", "https://h/proxy/{{port}}/"}, {"FAKE_KC_LAYOUT", c.layout}};
    scenario.insert(scenario.end(), c.scenario.begin(), c.scenario.end());
    std::vector<std::string> args{"-c", "c", "--skinny"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const ChildRun r = run_open(tools, 9, args, scenario);
    EXPECT_EQ(r.status, 0) << c.name;
    EXPECT_EQ(tools.calls(), c.calls) << c.name;
    EXPECT_EQ(r.out, c.out) << c.name;
    EXPECT_EQ(r.err, c.err) << c.name;
  }
}

TEST(OpenCommand, WebviewRatioFromTheBrokersPreference) {
  const struct {
    const char* width;
    const char* split_ratio;  // 1 - the share
  } cases[] = {{"35", "0.65"}, {"5", "0.9"}, {"90", "0.5"}};
  for (const auto& c : cases) {
    StandinTools tools;
    BrokerOptions options{tools.env()};
    // The preferences file may hold widths the route would refuse.
    options.prepare = [&](const fs::path& data_dir) {
      std::ofstream(data_dir / ".prefs.json") << R"({"webview_width":)" << c.width << "}";
    };
    BrokerProcess broker(options);
    ASSERT_TRUE(broker.ready());
    ASSERT_EQ(get_json(broker, "/api/prefs")["webview_width"], std::stoi(c.width)) << c.width;
    const ChildRun r = run_open(tools, broker.port(), {"-c", "c"});
    EXPECT_EQ(r.status, 0) << c.width;
    const auto split = tools.calls_of("kevo-cli", {"tessaril", "workspace", "split"});
    ASSERT_EQ(split.size(), 1u) << c.width;
    EXPECT_EQ(split[0][11], c.split_ratio) << c.width << ": " << call_text(split[0]);
  }
}

/// Connects a zov viewer of every channel to `broker`.
std::unique_ptr<TestViewer> zov_viewer(const BrokerProcess& broker) {
  auto viewer = open_viewer(broker, "/ws/_all", R"({"type":"hello","surface":"zov","session":"vistrel"})");
  EXPECT_TRUE(viewer);
  EXPECT_TRUE(wait_until([&] { return viewer_status(broker, "_all")["surfaces"] == json::array({"zov"}); }));
  return viewer;
}

std::string zov_success(const std::string& url) {
  return "OK: zov canvas open for 'c' (tab in the shared 'vistrel' zov window).\nURL: " + url + "\n";
}

std::string zov_hints(const std::string& tail) {
  return "Hint: the broker will flash this window's taskbar ORANGE automatically on every update (the URL "
         "registered session=vistrel). Do NOT foreground or refresh it yourself.\n"
         "Hint: zov is the full-browser canvas: zooming a card now uses nearly the whole screen, so text is "
         "readable. The skinny webview is better for ambient watching; switch back any time with "
         "`vistrel open -c c --skinny`.\n" +
         tail;
}

const char* const kNoSwapHint =
    "Hint: the webview tab (if open) stays connected and will still pull forward on updates. Pass --swap to close it "
    "and make zov the ONLY canvas for this channel.\n";

TEST(OpenCommand, ZovSwitchesToTheViewerTabOnceAViewerIsThere) {
  StandinTools tools;
  BrokerProcess broker(BrokerOptions{tools.env()});
  ASSERT_TRUE(broker.ready());
  auto viewer = zov_viewer(broker);
  const std::string p = std::to_string(broker.port());
  const std::string url = "http://127.0.0.1:" + p + "/log/?surface=zov&session=vistrel&channel=c";
  const ChildRun r = run_open(tools, broker.port(), {"-c", "c", "--zov"},
                               {{"VSCODE_PROXY_URI", "http://127.0.0.1:{{port}}/"},
                                {"VISTREL_KD_TARGET", "desk"},
                                {"FAKE_KD_TABS", R"(["about:blank", "http://127.0.0.1:1/log/?surface=zov&channel=old"])"}});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, zov_success(url));
  EXPECT_EQ(r.err, zov_hints(kNoSwapHint));
  EXPECT_EQ(tools.calls(),
            (std::vector<Call>{
                {"kevo-desktop", "--target", "desk", "browser_list_tabs", R"({"sessionId":"vistrel"})"},
                {"kevo-desktop", "--target", "desk", "browser_switch_tab", R"({"sessionId":"vistrel","tabId":"t2"})"},
            }));
}

TEST(OpenCommand, ZovOpensTheWindowWhenTheSessionIsGone) {
  const std::string url = "https://h/proxy/7/log/?surface=zov&session=vistrel&channel=c";
  const Call list{"kevo-desktop", "browser_list_tabs", R"({"sessionId":"vistrel"})"};
  const Call window{"kevo-desktop", "browser_open_window",
                    R"({"sessionId":"vistrel","profile":"vistrel","url":")" + url + R"("})"};
  const Call remove{"kevo-cli", "tessaril", "workspace", "remove-tab", "--name", "Shots: c"};
  const struct {
    const char* name;
    std::vector<std::string> flags;
    EnvList scenario;
    int status;
    std::string out, err;
    std::vector<Call> calls;
  } cases[] = {
      {"no window: one is opened, without a probe", {}, {}, 0, zov_success(url), zov_hints(kNoSwapHint), {list, window}},
      {"--swap closes the channel's webview tab", {"--swap"},
       {{"FAKE_KC_WORKSPACE_REMOVE_TAB_OUT", "{}"}}, 0,
       zov_success(url) + "OK: closed the skinny webview tab for 'c' - zov is now this channel's canvas.\n",
       zov_hints(""), {list, window, remove}},
      {"--swap without such a tab", {"--swap"}, {}, 0, zov_success(url),
       zov_hints("Hint: no webview tab found to close for 'c' (already closed, or named differently).\n"),
       {list, window, remove}},
      {"window refused", {}, {{"FAKE_KD_BROWSER_OPEN_WINDOW_OUT", R"({"ok":false,"error":"offline"})"}}, 1, "",
       "ERROR: could not open the zov window (is kevo-desktop connected?).\n"
       "Hint: check `kevo-desktop targets`; with multiple desktops set VISTREL_KD_TARGET=<name>.\n",
       {list, window}},
      {"no proxy template", {}, {}, 1, "",
       "ERROR: VSCODE_PROXY_URI not set - cannot build the proxy URL for zov.\n", {}},
  };
  for (const auto& c : cases) {
    StandinTools tools;
    EnvList scenario = c.scenario;
    if (c.status == 0 || !c.calls.empty()) scenario.push_back({"VSCODE_PROXY_URI", "https://h/proxy/{{port}}/"});
    std::vector<std::string> args{"-c", "c", "--zov"};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    const ChildRun r = run_open(tools, 7, args, scenario);
    EXPECT_EQ(r.status, c.status) << c.name;
    EXPECT_EQ(r.out, c.out) << c.name;
    EXPECT_EQ(r.err, c.err) << c.name;
    EXPECT_EQ(tools.calls(), c.calls) << c.name;
  }
}

TEST(OpenCommand, ZovTabWithoutViewerIsAGhostAndGetsAFreshWindow) {
  StandinTools tools;
  const std::uint16_t port = free_port();  // no broker answers the probes
  const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/log/?surface=zov&session=vistrel&channel=c";
  const ChildRun r = run_open(tools, port, {"-c", "c", "--zov"},
                               {{"VSCODE_PROXY_URI", "http://127.0.0.1:{{port}}/"}, {"FAKE_KD_TABS", R"(["about:blank"])"}});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, zov_success(url));
  EXPECT_EQ(r.err, "Hint: zov tab verbs succeeded but no viewer connected (ghost session) - opening a fresh window.\n" +
                       zov_hints(kNoSwapHint));
  const auto verbs = tools.calls();
  ASSERT_EQ(verbs.size(), 3u);
  EXPECT_EQ(verbs[1], (Call{"kevo-desktop", "browser_open_tab", json{{"sessionId", "vistrel"}, {"url", url}}.dump()}))
      << "no viewer tab yet: one is opened";
  EXPECT_EQ(verbs[2][1], "browser_open_window");
}

TEST(OpenCommand, SwapWithoutZovClosesTheZovViewerTab) {
  const struct {
    const char* name;
    const char* tabs;
    const char* ok_line;
  } cases[] = {
      {"a viewer tab", R"(["about:blank", "http://h/log/?surface=zov&channel=x", "http://h/log/c/"])",
       "OK: closed the zov tab for 'c' - webview is now this channel's canvas.\n"},
      {"no viewer tab", R"(["about:blank"])", ""},
  };
  for (const auto& c : cases) {
    StandinTools tools;
    const ChildRun r = run_open(tools, 9, {"-c", "c", "--swap"},
                                 {{"VSCODE_PROXY_URI", "https://h/proxy/{{port}}/"}, {"FAKE_KD_TABS", c.tabs}});
    EXPECT_EQ(r.status, 0) << c.name;
    EXPECT_TRUE(r.out.ends_with("URL: https://h/proxy/9/log/?surface=webview&channel=c\n" + std::string(c.ok_line)))
        << c.name << ": " << r.out;
    EXPECT_EQ(r.err, kSkinnyHint) << c.name;
    const auto closed = tools.calls_of("kevo-desktop", {"browser_close_tab"});
    EXPECT_EQ(closed.size(), *c.ok_line ? 1u : 0u) << c.name;
    if (!closed.empty()) {
      EXPECT_EQ(closed[0][2], R"({"sessionId":"vistrel","tabId":"t2"})") << c.name;
    }
  }
}

}  // namespace
