// The canvas routes of the real broker, driving the real `open` command and our stand-ins
// for the desktop tools (first on PATH, temporary HOME).

#include <fstream>
#include <future>
#include <memory>
#include <regex>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <gtest/gtest.h>

#include "cli/runtime.h"

#include "e2e_support.h"
#include "support/standin_tools.h"

namespace {

using namespace e2e;
using Call = StandinTools::Call;
namespace asio = boost::asio;
using tcp = asio::ip::tcp;

const EnvList kProxy{{"VSCODE_PROXY_URI", "http://127.0.0.1:{{port}}/"}};

json post(const BrokerProcess& broker, const std::string& route, const json& body) {
  const HttpReply r = http_post_json(broker.port(), route, body.dump());
  EXPECT_EQ(r.result_int(), 200) << route << ": " << r.body();
  return json::parse(r.body(), nullptr, false);
}

/// The canvas a forced opening would use for `channel` now (the broker's notes, then the
/// default): read off an inject's force_open action; empty when none was announced.
std::string forced_canvas(const BrokerProcess& broker, const std::string& channel) {
  const json body{{"channel", channel}, {"image", "data:image/png;base64,"}, {"description", "probe"}};
  const json answer = post(broker, "/api/shots", body);
  for (const json& action : answer["surfacing"]["actions"]) {
    if (action["action"] == "force_open") return action["canvas"];
  }
  return "";
}

/// A broker with the stand-ins first on PATH, the proxy template set and zov retries off.
BrokerOptions with_tools(const StandinTools& tools, EnvList scenario = {}) {
  EnvList env = kProxy;
  env.push_back({"VISTREL_ZOV_RETRY_N", "0"});
  env.insert(env.end(), scenario.begin(), scenario.end());
  BrokerOptions options;
  options.env = tools.env(env);
  return options;
}

TEST(CanvasCheck, ReadinessFromTheDesktopBridge) {
  const struct {
    const char* name;
    std::vector<std::string> tools;
    EnvList scenario;
    std::string reason;  // "available" or the reason code
    std::vector<Call> calls;
  } cases[] = {
      {"ready", {"kevo-desktop"}, {}, "available",
       {{"kevo-desktop", "--version"}, {"kevo-desktop", "browser_readiness", "{}"}}},
      {"target on the verb only", {"kevo-desktop"}, {{"VISTREL_KD_TARGET", "desk"}}, "available",
       {{"kevo-desktop", "--version"}, {"kevo-desktop", "--target", "desk", "browser_readiness", "{}"}}},
      {"bridge missing", {"kevo-cli"}, {}, "no-kevo-desktop", {}},
      {"failing run, stderr searched", {"kevo-desktop"},
       {{"FAKE_KD_BROWSER_READINESS_ERR", "no desktop"}, {"FAKE_KD_BROWSER_READINESS_EXIT", "1"}},
       "desktop-not-connected", {{"kevo-desktop", "--version"}, {"kevo-desktop", "browser_readiness", "{}"}}},
      {"ambiguous before ready", {"kevo-desktop"},
       {{"FAKE_KD_BROWSER_READINESS_OUT", R"({"error":"ambiguous_target","ready": true})"}}, "multiple-desktops",
       {{"kevo-desktop", "--version"}, {"kevo-desktop", "browser_readiness", "{}"}}},
      {"garbage", {"kevo-desktop"}, {{"FAKE_KD_BROWSER_READINESS_OUT", "\x01\x02 ??"}}, "zov-not-ready",
       {{"kevo-desktop", "--version"}, {"kevo-desktop", "browser_readiness", "{}"}}},
  };
  for (const auto& c : cases) {
    StandinTools tools(c.tools);
    BrokerProcess broker(with_tools(tools, c.scenario));
    ASSERT_TRUE(broker.ready()) << c.name;
    const json first = get_json(broker, "/api/canvas-check");
    const std::string reason = first.value("available", false) ? "available" : first.value("reason", "?");
    EXPECT_EQ(reason, c.reason) << c.name << ": " << first.dump();
    if (c.reason != "available") {
      EXPECT_TRUE(first["hint"].is_string()) << c.name;
    }
    // Within 120 s the stored answer comes back without a tool run.
    EXPECT_EQ(get_json(broker, "/api/canvas-check"), first) << c.name;
    EXPECT_EQ(tools.calls(), c.calls) << c.name;
  }
}

TEST(CanvasCheck, HangingBridgeHoldsOnlyItsOwnRequest) {
  StandinTools tools;
  BrokerProcess broker(with_tools(tools, {{"FAKE_KD_HANG", "BROWSER_READINESS"}}));
  ASSERT_TRUE(broker.ready());
  auto hung = std::async(std::launch::async, [&] {
    return raw_exchange(broker.port(), "GET /api/canvas-check HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", 1500ms);
  });
  ASSERT_TRUE(wait_until([&] { return tools.calls_of("kevo-desktop", {"browser_readiness"}).size() == 1; }));
  // Everything else goes on while the bridge hangs.
  EXPECT_EQ(http_get(broker.port(), "/health").result_int(), 200);
  const json shot = post(broker, "/api/shots",
                         json{{"channel", "c"}, {"image", "data:image/png;base64,"}, {"description", "during"}});
  EXPECT_EQ(shot["ok"], true);
  EXPECT_EQ(hung.get(), "") << "the check itself waits for the bridge";
}

TEST(CanvasOpen, RefusalsRunNothingAndKeepTheNote) {
  StandinTools tools;
  BrokerProcess broker(with_tools(tools));
  ASSERT_TRUE(broker.ready());
  const struct {
    json body;
    const char* error;
  } cases[] = {
      {{{"channel", ""}, {"to", "zov"}}, "invalid channel"},
      {{{"channel", ""}, {"to", "tab"}}, "invalid channel"},
      {{{"channel", "a/b"}, {"to", "zov"}}, "invalid channel"},
      {{{"channel", "x..y"}, {"to", "zov"}}, "invalid channel"},
      {{{"channel", "c"}, {"to", "Zov"}}, "to must be zov|webview"},
  };
  for (const auto& c : cases) {
    for (const char* route : {"/api/canvas-open", "/api/canvas-switch"}) {
      EXPECT_EQ(post(broker, route, c.body), (json{{"ok", false}, {"error", c.error}})) << c.body.dump();
    }
  }
  EXPECT_TRUE(tools.calls().empty());
  EXPECT_EQ(forced_canvas(broker, "c"), "webview") << "no note was set";
  // Bodies are read as the route's record: 422 names it, a two-element array is the record.
  const HttpReply missing = http_post_json(broker.port(), "/api/canvas-open", R"({"channel":"c"})");
  EXPECT_EQ(missing.result_int(), 422);
  EXPECT_NE(missing.body().find("missing field `to`"), std::string::npos) << missing.body();
  const HttpReply shape = http_post_json(broker.port(), "/api/canvas-open", R"("c")");
  EXPECT_EQ(shape.result_int(), 422);
  EXPECT_NE(shape.body().find("struct CanvasOpenRequest"), std::string::npos) << shape.body();
  EXPECT_EQ(post(broker, "/api/canvas-open", json::array({"a/b", "zov"})),
            (json{{"ok", false}, {"error", "invalid channel"}}));
}

TEST(CanvasOpen, WebviewOpensThroughTheOpenCommand) {
  StandinTools tools;
  BrokerProcess broker(with_tools(tools));
  ASSERT_TRUE(broker.ready());
  const json result = post(broker, "/api/canvas-open", json{{"channel", "c"}, {"to", "webview"}});
  EXPECT_EQ(result["ok"], true) << result.dump();
  const std::string url = "http://127.0.0.1:" + std::to_string(broker.port()) + "/log/?surface=webview&channel=c";
  const std::string detail = result["detail"];
  EXPECT_TRUE(detail.starts_with("Opened vistrel viewer: Vistrel\nChannel: c\nURL: " + url + "\nHint: Skinny"))
      << detail;
  EXPECT_TRUE(broker.wait_for_out("CLI open 'c' canvas=webview (explicit webview)\n"));
  EXPECT_TRUE(broker.wait_for_out(" DECISION canvas-open result ok=true\n")) << broker.out();
  const auto split = tools.calls_of("kevo-cli", {"tessaril", "workspace", "split"});
  ASSERT_EQ(split.size(), 1u);
  EXPECT_EQ(split[0], (Call{"kevo-cli", "tessaril", "workspace", "split", "--panel-id", "main", "--direction",
                            "horizontal", "--position", "after", "--ratio", "0.8", "--panel-type",
                            "kevo/a1b2c3d4-0031-4000-a000-000000000031", "--display-name", "Vistrel",
                            "--display-icon", "mdi:camera-burst", "--initial-state", json{{"url", url}}.dump()}));
  EXPECT_EQ(forced_canvas(broker, "c"), "webview");
}

TEST(CanvasOpen, FailedOpeningIsReportedAndTheNoteStays) {
  StandinTools tools;
  // No zov window and none can be opened: the child prints two lines and exits 1.
  BrokerProcess broker(with_tools(
      tools, {{"FAKE_KD_BROWSER_OPEN_WINDOW_EXIT", "1"}, {"FAKE_KD_BROWSER_OPEN_WINDOW_OUT", R"({"error":"offline"})"}}));
  ASSERT_TRUE(broker.ready());
  const json result = post(broker, "/api/canvas-open", json{{"channel", "c"}, {"to", "zov"}});
  const std::string detail =
      "ERROR: could not open the zov window (is kevo-desktop connected?).\n"
      "Hint: check `kevo-desktop targets`; with multiple desktops set VISTREL_KD_TARGET=<name>.\n";
  EXPECT_EQ(result, (json{{"ok", false}, {"detail", detail}}));
  EXPECT_TRUE(broker.wait_for_out(
      " DECISION canvas-open result ok=false detail: ERROR: could not open the zov window (is kevo-desktop "
      "connected?). | Hint: check `kevo-desktop targets`; with multiple desktops set VISTREL_KD_TARGET=<name>. | \n"))
      << broker.out();
  EXPECT_EQ(forced_canvas(broker, "c"), "zov") << "the note is set before the opening";
}

TEST(CanvasSwitch, ClosesTheOtherCanvasAndAnswersTheOpening) {
  StandinTools tools;
  tools.set_state("kevo-cli", json{{"layout", {{"root", {{"type", "leaf"}, {"id", "main"}}}}},
                                   {"tabs", json::array({{{"name", "Shots: c"}, {"panel", "main"}},
                                                         {{"name", "Vistrel"}, {"panel", "main"}}})},
                                   {"ratios", json::object()}, {"next", 1}, {"alerts", json::array()}});
  BrokerProcess broker(with_tools(tools, {{"FAKE_KD_BROWSER_OPEN_WINDOW_EXIT", "1"}}));
  ASSERT_TRUE(broker.ready());
  // To zov: the channel's webview tab goes, "Vistrel" stays; the zov opening fails here.
  const json to_zov = post(broker, "/api/canvas-switch", json{{"channel", "c"}, {"to", "zov"}});
  EXPECT_EQ(to_zov["ok"], false) << to_zov.dump();
  ASSERT_TRUE(wait_until([&] { return tools.state("kevo-cli")["tabs"].size() == 1; }));
  EXPECT_EQ(tools.calls_of("kevo-cli", {"tessaril", "workspace", "remove-tab"}),
            (std::vector<Call>{{"kevo-cli", "tessaril", "workspace", "remove-tab", "--name", "Shots: c"}}));
  const json workspace = tools.state("kevo-cli");
  json names = json::array();
  for (const auto& tab : workspace["tabs"]) names.push_back(tab["name"]);
  EXPECT_EQ(names, json::array({"Vistrel"})) << workspace.dump();
  EXPECT_EQ(forced_canvas(broker, "c"), "webview") << "a switch sets no note";

  // To webview: the zov viewer tab is closed (none here: the closing fails) and the
  // answer is the opening's all the same.
  const json to_webview = post(broker, "/api/canvas-switch", json{{"channel", "c"}, {"to", "webview"}});
  EXPECT_EQ(to_webview["ok"], true) << to_webview.dump();
  EXPECT_TRUE(wait_until([&] { return !tools.calls_of("kevo-desktop", {"browser_list_tabs"}).empty(); }));
}

TEST(CanvasClose, WebviewRemovalAndItsSecondTry) {
  const json with_vistrel{{"layout", {{"root", {{"type", "leaf"}, {"id", "main"}}}}},
                          {"tabs", json::array({{{"name", "Vistrel"}, {"panel", "main"}}})},
                          {"ratios", json::object()}, {"next", 1}, {"alerts", json::array()}};
  const Call remove{"kevo-cli", "tessaril", "workspace", "remove-tab", "--name", "Vistrel"};
  Call remove_all = remove;
  remove_all.insert(remove_all.end(), {"--mode", "all"});
  const struct {
    const char* name;
    bool tab_open;
    EnvList scenario;
    bool ok;
    std::vector<Call> calls;
  } cases[] = {
      {"removed", true, {}, true, {remove}},
      {"no such tab", false, {}, false, {remove}},
      {"last tab: removed with --mode all", true,
       {{"FAKE_KC_WORKSPACE_REMOVE_TAB_FAILS", "1"}, {"FAKE_KC_WORKSPACE_REMOVE_TAB_FAIL_ERR", "Cannot remove all tabs"}},
       true, {remove, remove_all}},
      {"--mode all fails too", false,
       {{"FAKE_KC_WORKSPACE_REMOVE_TAB_FAILS", "1"}, {"FAKE_KC_WORKSPACE_REMOVE_TAB_FAIL_ERR", "Cannot remove all tabs"}},
       false, {remove, remove_all}},
      {"exit 0 with an error", true, {{"FAKE_KC_WORKSPACE_REMOVE_TAB_OUT", R"({"error":"busy"})"}}, false, {remove}},
  };
  for (const auto& c : cases) {
    StandinTools tools;
    if (c.tab_open) tools.set_state("kevo-cli", with_vistrel);
    BrokerProcess broker(with_tools(tools, c.scenario));
    ASSERT_TRUE(broker.ready()) << c.name;
    EXPECT_EQ(post(broker, "/api/canvas-close", json{{"channel", "c"}, {"surface", "webview"}}),
              (json{{"ok", c.ok}, {"surface", "webview"}}))
        << c.name;
    EXPECT_EQ(tools.calls(), c.calls) << c.name;
  }
}

TEST(CanvasClose, ZovTabClosedAndTheNoteFollowsTheViewers) {
  StandinTools tools;
  BrokerProcess broker(with_tools(
      tools, {{"FAKE_KD_TABS", R"(["https://example.com/", "http://h/log/?surface=zov&channel=a", "http://h/log/b/"])"}}));
  ASSERT_TRUE(broker.ready());
  EXPECT_EQ(post(broker, "/api/canvas-close", json{{"channel", "c"}, {"surface", "Zov"}}),
            (json{{"ok", false}, {"error", "surface must be webview|zov"}}));
  EXPECT_EQ(post(broker, "/api/canvas-close", json{{"channel", "../x"}, {"surface", "zov"}}),
            (json{{"ok", false}, {"error", "invalid channel"}}));
  EXPECT_TRUE(tools.calls().empty());

  EXPECT_EQ(post(broker, "/api/canvas-pref", json{{"channel", "c"}, {"canvas", "zov"}}), (json{{"ok", true}}));
  {
    // A webview viewer of every channel: closing zov makes the webview the channel's canvas.
    auto viewer = open_viewer(broker, "/ws/_all", R"({"type":"hello","surface":"webview"})");
    ASSERT_TRUE(viewer);
    ASSERT_TRUE(wait_until([&] { return viewer_status(broker, "c")["surfaces"] == json::array({"webview"}); }));
    EXPECT_EQ(post(broker, "/api/canvas-close", json{{"channel", "c"}, {"surface", "zov"}}),
              (json{{"ok", true}, {"surface", "zov"}}));
  }
  EXPECT_EQ(tools.calls_of("kevo-desktop", {"browser_close_tab"}),
            (std::vector<Call>{{"kevo-desktop", "browser_close_tab", R"({"sessionId":"vistrel","tabId":"t2"})"}}))
      << "only the first viewer tab";
  ASSERT_TRUE(wait_until([&] { return viewer_status(broker, "c")["viewers"] == 0; }));
  EXPECT_EQ(forced_canvas(broker, "c"), "webview");

  // Without a viewer of the other kind the note stays.
  EXPECT_EQ(post(broker, "/api/canvas-pref", json{{"channel", "d"}, {"canvas", "zov"}}), (json{{"ok", true}}));
  EXPECT_EQ(post(broker, "/api/canvas-close", json{{"channel", "d"}, {"surface", "zov"}}),
            (json{{"ok", true}, {"surface", "zov"}}));
  EXPECT_EQ(forced_canvas(broker, "d"), "zov");
}

TEST(CanvasPref, SetsAndClearsTheNote) {
  StandinTools tools;
  BrokerProcess broker(with_tools(tools));
  ASSERT_TRUE(broker.ready());
  const struct {
    json body;
    json answer;
  } refusals[] = {
      {{{"channel", ""}, {"canvas", "zov"}}, {{"ok", false}, {"error", "channel required"}}},
      {{{"channel", "c"}, {"canvas", "ZOV"}}, {{"ok", false}, {"error", "canvas must be zov|webview|default"}}},
  };
  for (const auto& r : refusals) EXPECT_EQ(post(broker, "/api/canvas-pref", r.body), r.answer) << r.body.dump();

  EXPECT_EQ(post(broker, "/api/canvas-pref", json{{"channel", "c"}, {"canvas", "zov"}}), (json{{"ok", true}}));
  EXPECT_TRUE(broker.wait_for_out(" DECISION canvas note 'c'=zov (explicit, in-memory)\n"));
  EXPECT_EQ(forced_canvas(broker, "c"), "zov");
  EXPECT_EQ(post(broker, "/api/canvas-pref", json{{"channel", "c"}, {"canvas", "default"}}), (json{{"ok", true}}));
  EXPECT_EQ(forced_canvas(broker, "c"), "webview");
  EXPECT_EQ(post(broker, "/api/canvas-pref", json{{"channel", "never"}, {"canvas", "default"}}), (json{{"ok", true}}));
  // Only emptiness is refused here; "_app" is the whole viewer app.
  EXPECT_EQ(post(broker, "/api/canvas-pref", json{{"channel", "a/b"}, {"canvas", "webview"}}), (json{{"ok", true}}));
  EXPECT_EQ(post(broker, "/api/canvas-pref", json{{"channel", "_app"}, {"canvas", "zov"}}), (json{{"ok", true}}));
  EXPECT_EQ(forced_canvas(broker, "other"), "zov");
  const std::regex line(R"(\d\d-\d\d \d\d:\d\d:\d\d DECISION canvas note '_app'=zov \(explicit, in-memory\))");
  // The console writer prints after the answer has gone.
  EXPECT_TRUE(wait_until([&] {
    for (const auto& l : lines_of(broker.out()))
      if (std::regex_match(l, line)) return true;
    return false;
  })) << broker.out();
}

// Threads of a process, from /proc (0 when it cannot be read).
int thread_count(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("Threads:", 0) == 0) return std::stoi(line.substr(8));
  }
  return 0;
}

// A plain connection with one request written on it, its answer read as it comes.
struct PendingRequest {
  PendingRequest(asio::io_context& io, std::uint16_t port, const std::string& bytes) : socket(io) {
    socket.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
    asio::write(socket, asio::buffer(bytes));
    socket.non_blocking(true);
  }
  // Takes in what has arrived; true once the broker has answered and closed.
  bool answered() {
    char chunk[4096];
    for (;;) {
      boost::system::error_code ec;
      const std::size_t n = socket.read_some(asio::buffer(chunk), ec);
      reply.append(chunk, n);
      if (ec == asio::error::would_block) return false;
      if (ec) return true;
    }
  }
  tcp::socket socket;
  std::string reply;
};

TEST(ToolPool, HangingToolsHoldNeitherDiskWorkNorMoreThreads) {
  StandinTools tools;
  // Every `open` the canvas route runs hangs in its first workspace call.
  BrokerOptions options = with_tools(tools, {{"FAKE_KC_HANG", "*"}});
  options.prepare = [](const fs::path& data) {
    fs::create_directories(data / "c");
    for (const char* name : {"a.png", "b.png"}) std::ofstream(data / "c" / name) << png(4, 3);
  };
  BrokerProcess broker(options);
  ASSERT_TRUE(broker.ready());
  const int threads_at_start = thread_count(broker.pid());

  const std::size_t room = kToolPoolThreads + kToolQueueJobs;
  const std::size_t beyond = 32;
  const std::string body = json{{"channel", "c"}, {"to", "webview"}}.dump();
  const std::string open = "POST /api/canvas-open HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
                           "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
  asio::io_context io;
  std::vector<std::unique_ptr<PendingRequest>> opens;
  for (std::size_t i = 0; i < room + beyond; ++i) {
    opens.push_back(std::make_unique<PendingRequest>(io, broker.port(), open));
  }
  ASSERT_TRUE(wait_until([&] { return tools.calls_of("kevo-cli").size() == kToolPoolThreads; }, 60s))
      << "one hanging tool per thread of the pool: " << tools.calls_of("kevo-cli").size();

  // Those beyond the pool's threads and queue are told at once, in the route's shape.
  std::size_t told = 0;
  ASSERT_TRUE(wait_until([&] {
    told = 0;
    for (auto& r : opens) told += r->answered() ? 1 : 0;
    return told == beyond;
  }, 30s)) << told;
  for (auto& r : opens) {
    if (r->reply.empty()) continue;
    const std::size_t body_at = r->reply.find("\r\n\r\n");
    ASSERT_NE(body_at, std::string::npos) << r->reply;
    EXPECT_EQ(r->reply.rfind("HTTP/1.1 200 OK", 0), 0u) << r->reply;
    EXPECT_EQ(json::parse(r->reply.substr(body_at + 4), nullptr, false),
              (json{{"ok", false}, {"error", "too many desktop tools are running; try again in a moment"}}));
  }

  // Disk work goes on beside the hanging tools.
  const auto deleted = http_request(broker.port(), http::verb::delete_, "/api/delete?channel=c&filename=a.png", {},
                                    {}, 20s);
  EXPECT_EQ(reply_json(deleted), (json{{"deleted", "a.png"}, {"ok", true}})) << deleted.error;
  const auto cleared = http_request(broker.port(), http::verb::delete_, "/api/clear-all?channel=c", {}, {}, 20s);
  EXPECT_EQ(reply_json(cleared), (json{{"cleared", 1}, {"files_deleted", true}, {"ok", true}})) << cleared.error;
  EXPECT_FALSE(fs::exists(broker.data_dir() / "c" / "b.png"));
  EXPECT_EQ(http_get(broker.port(), "/health").result_int(), 200);

  // The threads grew by the tool pool's at most, whatever the number of requests.
  EXPECT_LE(thread_count(broker.pid()), threads_at_start + static_cast<int>(kToolPoolThreads) + 8);
  told = 0;
  for (auto& r : opens) told += r->answered() ? 1 : 0;
  EXPECT_EQ(told, beyond) << "the others still wait for their tools";
}

}  // namespace
