// Web pages of other origins against the broker in-process. First every row of the route
// table, with stand-in handlers so that nothing is changed and no tool runs, asked with
// no Origin, the page's own, the editor proxy's, another site's and "null". Then the real
// routes: what a page of another origin tried in the probe changes nothing, while the
// broker's own page and clients without an Origin go on as before.

#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <utility>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "http/http_answers.h"
#include "http/origin_check.h"
#include "broker/broker_routes.h"
#include "support/in_process_broker.h"
#include "support/png_fixtures.h"
#include "support/raw_viewer.h"
#include "support/ws_client.h"

namespace {

using json = nlohmann::json;
namespace fs = std::filesystem;

const char* const kProxy = "https://code.example:8443";
const char* const kRefusal =
    "Refused: this request comes from a web page of another origin. Such a page may read what "
    "the broker shows, but not change anything, read a local file or watch as a viewer.";

// The rows a page of another origin may not use: each writes, removes, reads a local file,
// runs a tool that changes something or counts a viewer.
const std::set<std::pair<http::verb, std::string>> kClosedRows = {
    {http::verb::get, "/ws/_all"},           {http::verb::get, "/ws/{channel}"},
    {http::verb::post, "/api/shots"},        {http::verb::post, "/api/paste"},
    {http::verb::post, "/api/prefs"},        {http::verb::post, "/api/log"},
    {http::verb::post, "/api/canvas-open"},  {http::verb::post, "/api/canvas-switch"},
    {http::verb::post, "/api/canvas-close"}, {http::verb::post, "/api/canvas-pref"},
    {http::verb::post, "/api/open"},         {http::verb::post, "/api/reveal"},
    {http::verb::delete_, "/api/clear-log"}, {http::verb::delete_, "/api/clear-all"},
    {http::verb::delete_, "/api/delete"},
};

TEST(OriginCheck, TheTableClosesExactlyTheRowsThatChangeOrReadFilesOrCountViewers) {
  const Router<BrokerContext> router = build_router();
  std::set<std::pair<http::verb, std::string>> closed;
  for (const auto& route : router.routes()) {
    if (route.origins == Origins::own) closed.emplace(route.method, route.pattern);
  }
  EXPECT_EQ(closed, kClosedRows);
  EXPECT_EQ(router.routes().size(), 29u);
}

// The broker's table with every handler replaced by one that answers "reached": the rows'
// methods, patterns and origins as they are.
void stand_in_handlers(Router<BrokerContext>& router) {
  Router<BrokerContext> stand_in;
  for (const auto& route : router.routes()) {
    if (route.is_websocket()) {
      // The handshake is what counts: the session ends at once.
      stand_in.add_websocket(route.pattern, [](BrokerContext&, WsConnection, PathParams) -> boost::asio::awaitable<void> {
        co_return;
      });
    } else {
      stand_in.add(route.method, route.pattern, [](BrokerContext&, Request&) -> boost::asio::awaitable<Response> {
        co_return text_answer(http::status::ok, "reached");
      }, route.origins);
    }
  }
  router = std::move(stand_in);
}

// A path of the pattern, its parameters filled in.
std::string path_of(std::string pattern) {
  for (const auto& [param, value] : {std::pair{"{channel}", "c"}, std::pair{"{filename}", "f.png"}}) {
    if (auto at = pattern.find(param); at != std::string::npos) pattern.replace(at, std::string(param).size(), value);
  }
  return pattern;
}

struct OriginCase {
  const char* name;
  bool foreign;
  std::string host;  // as the browser sent it; empty: the broker's own address
  std::string origin;  // empty: none
};

TEST(OriginCheck, EveryRowAgainstEveryKindOfOrigin) {
  ScopedEnv proxy("VSCODE_PROXY_URI", std::string(kProxy) + "/proxy/{{port}}/");
  InProcessBroker broker(stand_in_handlers);
  const std::string own = "127.0.0.1:" + std::to_string(broker.port());
  const std::string port = std::to_string(broker.port());
  const std::string machine = machine_host_names().front() + ":" + port;
  const OriginCase cases[] = {
      {"no Origin", false, "", ""},
      {"the page itself", false, "", "http://" + own},
      {"the page under localhost", false, "localhost:" + port, "http://localhost:" + port},
      {"the page under this machine's name", false, machine, "http://" + machine},
      {"a name rebound to this machine", true, "rebind.example:" + port, "http://rebind.example:" + port},
      {"the page behind a proxy that keeps the Host", false, "code.example:8443", kProxy},
      {"the page behind the editor's proxy", false, "", kProxy},
      {"another site", true, "", "https://evil.example"},
      {"a sandboxed frame", true, "", "null"},
  };
  const Router<BrokerContext> table = build_router();
  for (const auto& route : table.routes()) {
    const std::string path = path_of(route.pattern);
    const bool closed = route.origins == Origins::own;
    for (const OriginCase& c : cases) {
      const std::string label = std::string(http::to_string(route.method)) + " " + path + ", " + c.name;
      const bool refused = closed && c.foreign;
      const std::string host = c.host.empty() ? own : c.host;
      if (route.is_websocket()) {
        TestViewer viewer(broker.port());
        const unsigned status = viewer.handshake(path, host, c.origin.empty() ? std::nullopt : std::optional(c.origin));
        EXPECT_EQ(status, refused ? 403u : 101u) << label;
        if (refused) {
          EXPECT_EQ(viewer.refusal_body(), kRefusal) << label;
        }
        continue;
      }
      HttpRequest req = make_request(route.method, path);
      req.set(http::field::host, host);
      if (!c.origin.empty()) req.set(http::field::origin, c.origin);
      HttpClient client(broker.port());
      const HttpReply res = client.send(std::move(req));
      EXPECT_EQ(res.result(), refused ? http::status::forbidden : http::status::ok) << label;
      EXPECT_EQ(res.body(), refused ? kRefusal : "reached") << label;
      EXPECT_EQ(res[http::field::content_type], "text/plain; charset=utf-8") << label;
      EXPECT_EQ(res[http::field::access_control_allow_origin], "*") << label;
    }
  }
}

TEST(OriginCheck, PreflightsAreAnsweredAsBeforeForEveryOrigin) {
  InProcessBroker broker(stand_in_handlers);
  for (const char* origin : {"https://evil.example", "null"}) {
    for (const char* target : {"/api/clear-all", "/api/shots", "/api/prefs"}) {
      HttpRequest req = make_request(http::verb::options, target);
      req.set(http::field::origin, origin);
      req.set(http::field::access_control_request_method, "POST");
      req.set(http::field::access_control_request_headers, "content-type");
      HttpClient client(broker.port());
      const HttpReply res = client.send(std::move(req));
      EXPECT_EQ(res.result(), http::status::ok) << target << " " << origin;
      EXPECT_EQ(res[http::field::access_control_allow_origin], "*") << target;
      EXPECT_EQ(res[http::field::access_control_allow_methods], "GET,POST,DELETE,OPTIONS") << target;
    }
  }
}

// The real routes, asked the way the probe's page asked them.
class ForeignPage : public ::testing::Test {
 protected:
  /// `target` asked by a page of `origin` (none when empty), sent to `host` (the broker's own
  /// address when empty).
  HttpReply send(http::verb method, std::string_view target, const std::string& origin, std::string body = {},
                 const std::string& host = {}) {
    const std::string_view type = body.empty() ? "" : "application/json";
    HttpRequest req = make_request(method, target, std::move(body), type);
    req.set(http::field::host, host.empty() ? "127.0.0.1:" + std::to_string(broker_.port()) : host);
    if (!origin.empty()) req.set(http::field::origin, origin);
    HttpClient client(broker_.port());
    return client.send(std::move(req));
  }
  std::string own() const { return "http://127.0.0.1:" + std::to_string(broker_.port()); }

  ScopedEnv no_force_{"VISTREL_NO_FORCE_OPEN", "1"};
  InProcessBroker broker_;
};

// Another site, and a page under a name that its owner points at this machine (DNS
// rebinding), which sends its own name as Host and Origin: both are other origins.
TEST_F(ForeignPage, ChangesNothingReadsNoFileAndIsNoViewer) {
  const std::string port = std::to_string(broker_.port());
  const struct {
    const char* name;
    std::string origin;
    std::string host;  // empty: the broker's own address
  } pages[] = {
      {"another site", "https://evil.example", ""},
      {"a name rebound to this machine", "http://rebind.example:" + port, "rebind.example:" + port},
  };
  broker_.add_shot("kept", "a.png");
  const AppPrefs prefs_before = broker_.store().get_prefs();
  const std::string secret = png_test::encode(png_test::uniform(40, 30, 2, 8, {200, 10, 10}));
  const fs::path secret_path = broker_.root() / "private" / "secret.png";
  fs::create_directories(secret_path.parent_path());
  {
    std::ofstream(secret_path, std::ios::binary) << secret;
  }
  const std::string image = png_test::data_url(png_test::encode(png_test::uniform(8, 6, 2, 8, {1, 2, 3})));
  const json inject{{"channel", "stolen"}, {"image", image}, {"description", "copy"},
                    {"orig_path", secret_path.string()}};

  const struct {
    const char* name;
    http::verb method;
    const char* target;
    std::string body;
  } tries[] = {
      {"clear every shot", http::verb::delete_, "/api/clear-all?channel=kept", ""},
      {"delete a shot", http::verb::delete_, "/api/delete?channel=kept&filename=a.png", ""},
      {"copy a local PNG in", http::verb::post, "/api/shots", inject.dump()},
      {"inject a missing path", http::verb::post, "/api/shots",
       json{{"channel", "x"}, {"image", image}, {"description", "d"}, {"orig_path", "/nowhere.png"}}.dump()},
      {"paste", http::verb::post, "/api/paste", json{{"channel", "x"}, {"dataUrl", image}}.dump()},
      {"change the preferences", http::verb::post, "/api/prefs", R"({"read_hook":false,"max_shots":5})"},
      {"set a canvas note", http::verb::post, "/api/canvas-pref", R"({"channel":"kept","canvas":"zov"})"},
      {"open a canvas", http::verb::post, "/api/canvas-open", R"({"channel":"kept","to":"webview"})"},
      {"reveal a folder", http::verb::post, "/api/reveal",
       json{{"path", (broker_.root() / "made").string()}}.dump()},
  };
  for (const auto& page : pages) {
    for (const auto& t : tries) {
      const HttpReply res = send(t.method, t.target, page.origin, t.body, page.host);
      EXPECT_EQ(res.result(), http::status::forbidden) << page.name << ": " << t.name;
      EXPECT_EQ(res.body(), kRefusal) << page.name << ": " << t.name;
    }
    TestViewer viewer(broker_.port());
    const std::string host = page.host.empty() ? "127.0.0.1:" + port : page.host;
    EXPECT_EQ(viewer.handshake("/ws/_all", host, page.origin), 403u) << page.name;

    EXPECT_EQ(broker_.store().list_entries("kept").size(), 1u) << page.name;
    EXPECT_TRUE(broker_.store().list_entries("stolen").empty()) << page.name;
    EXPECT_FALSE(fs::exists(broker_.data_dir() / "stolen")) << page.name;
    EXPECT_EQ(broker_.store().get_prefs(), prefs_before) << page.name;
    EXPECT_EQ(broker_.store().get_canvas_note("kept"), std::nullopt) << page.name;
    EXPECT_FALSE(fs::exists(broker_.root() / "made")) << page.name;
    EXPECT_TRUE(broker_.store().viewers_for("kept").empty()) << page.name;

    // Reads answer as they do for everyone, CORS included; the copy was never made.
    for (const char* target : {"/api/shots?channel=kept", "/api/viewer-status?channel=kept", "/api/prefs",
                               "/api/channels", "/health", "/shots/kept/a.png", "/log/"}) {
      const HttpReply res = send(http::verb::get, target, page.origin, {}, page.host);
      EXPECT_EQ(res.result(), http::status::ok) << page.name << ": " << target;
      EXPECT_EQ(res[http::field::access_control_allow_origin], "*") << page.name << ": " << target;
    }
    EXPECT_EQ(send(http::verb::get, "/shots/stolen/copy__full.png", page.origin, {}, page.host).result(),
              http::status::not_found)
        << page.name;
    EXPECT_EQ(reply_json(send(http::verb::get, "/api/viewer-status?channel=kept", page.origin, {}, page.host))["viewers"],
              0)
        << page.name;
  }
}

// A page of another origin is refused on its request's head: none of its body is waited
// for, read or held, and it is not told to go on.
TEST_F(ForeignPage, IsRefusedBeforeItsBodyIsSent) {
  const std::string port = std::to_string(broker_.port());
  const struct {
    const char* name;
    std::string origin;
    std::string host;
  } pages[] = {
      {"another site", "https://evil.example", "127.0.0.1:" + port},
      {"a name rebound to this machine", "http://rebind.example:" + port, "rebind.example:" + port},
  };
  for (const auto& page : pages) {
    for (const char* expect : {"", "Expect: 100-continue\r\n"}) {
      const std::string label = std::string(page.name) + (*expect != '\0' ? ", told to wait" : "");
      RawViewer client(broker_.port());
      ASSERT_TRUE(client.send("POST /api/shots HTTP/1.1\r\nHost: " + page.host + "\r\nOrigin: " + page.origin +
                              "\r\nContent-Type: application/json\r\nContent-Length: 50000000\r\n" + expect +
                              "\r\n"))
          << label;
      // Nothing of the 50 MB comes: the answer must not wait for it.
      EXPECT_EQ(client.read_status(std::chrono::seconds(3)), 403u) << label;
    }
  }
  EXPECT_TRUE(broker_.store().channel_names().empty());
}

// The broker's own page under every name that surely reaches this machine injects, with a
// local original, and watches.
TEST(OriginCheck, PagesUnderThisMachinesNamesInjectAndWatch) {
  ScopedEnv no_force("VISTREL_NO_FORCE_OPEN", "1");
  ScopedEnv proxy("VSCODE_PROXY_URI", "https://code.example:8443/proxy/{{port}}/");
  InProcessBroker broker;
  const std::string port = std::to_string(broker.port());
  const std::string full = png_test::encode(png_test::uniform(2400, 1600, 2, 8, {10, 200, 10}));
  const fs::path full_path = broker.root() / "full.png";
  {
    std::ofstream(full_path, std::ios::binary) << full;
  }
  const std::string image = png_test::data_url(png_test::encode(png_test::uniform(120, 80, 2, 8, {1, 2, 3})));
  const struct {
    const char* name;
    std::string host;  // the page's own address: Host and Origin alike
    std::string origin_scheme = "http";
  } cases[] = {
      {"an IPv4 loopback address", "127.0.0.1:" + port},
      {"localhost", "localhost:" + port},
      {"a LAN address", "192.168.1.20:" + port},
      {"an IPv6 address", "[::1]:" + port},
      {"this machine's name", machine_host_names().front() + ":" + port},
      {"this machine's .local name", machine_host_names().back() + ":" + port},
      {"the editor proxy's host on another port", "code.example:" + port},
      {"the editor proxy itself", "code.example:8443", "https"},
  };
  int n = 0;
  for (const auto& c : cases) {
    const std::string channel = "c" + std::to_string(++n);
    const std::string origin = c.origin_scheme + "://" + c.host;
    HttpRequest req = make_request(http::verb::post, "/api/shots",
                                   json{{"channel", channel}, {"image", image}, {"description", "own page"},
                                        {"orig_path", full_path.string()}}
                                       .dump(),
                                   "application/json");
    req.set(http::field::host, c.host);
    req.set(http::field::origin, origin);
    HttpClient client(broker.port());
    const HttpReply res = client.send(std::move(req));
    EXPECT_EQ(res.result(), http::status::ok) << c.name << ": " << res.body();
    ASSERT_EQ(broker.store().list_entries(channel).size(), 1u) << c.name;
    EXPECT_TRUE(broker.store().list_entries(channel)[0].full.has_value()) << c.name;

    TestViewer viewer(broker.port());
    ASSERT_EQ(viewer.handshake("/ws/" + channel, c.host, origin), 101u) << c.name;
    ASSERT_TRUE(viewer.read().has_value()) << c.name;  // welcome
    EXPECT_EQ(broker.store().viewers_for(channel).size(), 1u) << c.name;
  }
}

TEST_F(ForeignPage, TheOwnPageAndClientsWithoutOriginWorkAsBefore) {
  broker_.add_shot("kept", "a.png");
  TestViewer viewer(broker_.port());
  ASSERT_EQ(viewer.handshake("/ws/_all", "127.0.0.1:" + std::to_string(broker_.port()), own()), 101u);
  ASSERT_TRUE(viewer.read().has_value());  // welcome
  EXPECT_EQ(reply_json(send(http::verb::get, "/api/viewer-status?channel=kept", ""))["viewers"], 1);

  EXPECT_EQ(send(http::verb::post, "/api/prefs", own(), R"({"max_shots":50})").result(), http::status::ok);
  EXPECT_EQ(broker_.store().get_prefs().max_shots, 50u);
  EXPECT_EQ(send(http::verb::delete_, "/api/clear-all?channel=kept", own()).result(), http::status::ok);
  EXPECT_TRUE(broker_.store().list_entries("kept").empty());
  broker_.add_shot("kept", "b.png");
  EXPECT_EQ(send(http::verb::delete_, "/api/clear-all?channel=kept", "").result(), http::status::ok);
  EXPECT_TRUE(broker_.store().list_entries("kept").empty());
}

}  // namespace
