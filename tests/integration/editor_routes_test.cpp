// "/api/reveal" and "/api/open" of the real broker with our kevo-vscode stand-in.

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>

#include <gtest/gtest.h>

#include "e2e_support.h"
#include "support/standin_tools.h"

namespace {

using namespace e2e;
using Call = StandinTools::Call;

const char* const kNotFound = "No such file or directory (os error 2)";

struct EditorBroker {
  explicit EditorBroker(std::vector<std::string> tools = {"kevo-vscode"}, EnvList scenario = {})
      : standins(std::move(tools)), broker(BrokerOptions{standins.env(scenario)}), files(broker.root() / "files") {
    fs::create_directories(files / "dir");
    std::ofstream(files / "file.txt") << "x";
  }
  /// The answer as JSON (discarded when it is not JSON), its status in `status`.
  json post(const std::string& route, const std::string& path, std::optional<std::string> origin = {},
            std::string host = "127.0.0.1") {
    HttpRequest req = make_request(http::verb::post, route, json{{"path", path}}.dump(), "application/json");
    req.set(http::field::host, host);
    if (origin) req.set(http::field::origin, *origin);
    HttpClient client(broker.port());
    const HttpReply r = client.send(std::move(req));
    status = r.result_int();
    return json::parse(r.body(), nullptr, false);
  }
  StandinTools standins;
  BrokerProcess broker;
  fs::path files;
  int status = 0;
};

TEST(EditorRoutes, RevealCreatesTheFolderThenAsksTheBridge) {
  EditorBroker e;
  ASSERT_TRUE(e.broker.ready());
  const std::string missing = (e.files / "new" / "deeper").string();
  const std::string file = (e.files / "file.txt").string();
  EXPECT_EQ(e.post("/api/reveal", missing), (json{{"ok", true}}));
  EXPECT_TRUE(fs::is_directory(missing));
  EXPECT_EQ(e.post("/api/reveal", file), (json{{"ok", true}}));
  EXPECT_TRUE(fs::is_regular_file(file));
  EXPECT_EQ(e.standins.calls(), (std::vector<Call>{{"kevo-vscode", "reveal", missing}, {"kevo-vscode", "reveal", file}}));
}

TEST(EditorRoutes, OpenChoosesItsVerbAndCreatesNothing) {
  EditorBroker e;
  ASSERT_TRUE(e.broker.ready());
  const std::string dir = (e.files / "dir").string();
  const std::string file = (e.files / "file.txt").string();
  const std::string missing = (e.files / "absent.txt").string();
  for (const auto& path : {dir, file, missing}) EXPECT_EQ(e.post("/api/open", path), (json{{"ok", true}})) << path;
  EXPECT_FALSE(fs::exists(missing));
  EXPECT_EQ(e.standins.calls(), (std::vector<Call>{{"kevo-vscode", "reveal", dir},
                                                   {"kevo-vscode", "open", file},
                                                   {"kevo-vscode", "open", missing}}));
}

TEST(EditorRoutes, FailuresAreAnsweredWithTheirText) {
  const struct {
    const char* name;
    std::vector<std::string> tools;
    EnvList scenario;
    const char* route;
    json answer;
  } cases[] = {
      {"bridge fails silently", {"kevo-vscode"}, {{"FAKE_KV_REVEAL_EXIT", "1"}}, "/api/reveal",
       {{"ok", false}, {"error", ""}}},
      {"bridge explains", {"kevo-vscode"}, {{"FAKE_KV_OPEN_EXIT", "3"}, {"FAKE_KV_OPEN_ERR", "no editor window"}},
       "/api/open", {{"ok", false}, {"error", "no editor window\n"}}},
      {"bridge missing: reveal", {}, {}, "/api/reveal", {{"ok", false}, {"error", kNotFound}}},
      // code-server's script is not on this machine either: its own start error is answered.
      {"bridge missing: open falls back", {}, {}, "/api/open", {{"ok", false}, {"error", kNotFound}}},
  };
  for (const auto& c : cases) {
    EditorBroker e(c.tools, c.scenario);
    ASSERT_TRUE(e.broker.ready()) << c.name;
    const std::string path = (e.files / "made-anyway").string();
    EXPECT_EQ(e.post(c.route, path), c.answer) << c.name;
    EXPECT_EQ(fs::is_directory(path), std::string(c.route) == "/api/reveal") << c.name;
  }
}

TEST(EditorRoutes, RefusedPathsAndBodies) {
  EditorBroker e;
  ASSERT_TRUE(e.broker.ready());
  for (const char* route : {"/api/reveal", "/api/open"}) {
    for (const std::string& path : {(e.files / ".." / "escape").string(), (e.files / "notes..txt").string()}) {
      EXPECT_EQ(e.post(route, path), (json{{"ok", false}, {"error", "invalid path"}})) << route << " " << path;
    }
    const HttpReply no_path = http_post_json(e.broker.port(), route, R"({"file":"x"})");
    EXPECT_EQ(no_path.result_int(), 422) << route;
    EXPECT_TRUE(no_path.body().find("missing field `path`") != std::string::npos) << no_path.body();
    const HttpReply by_position = http_post_json(e.broker.port(), route, json::array({(e.files / "dir").string()}).dump());
    EXPECT_EQ(by_position.body(), R"({"ok":true})") << route;
  }
  EXPECT_FALSE(fs::exists(e.broker.root() / "escape"));
  EXPECT_EQ(e.standins.calls().size(), 2u) << "only the two bodies read by position";
}

TEST(EditorRoutes, OnlyThisMachineAndTheBrokersOwnPages) {
  EditorBroker e;
  ASSERT_TRUE(e.broker.ready());
  const std::string own = "127.0.0.1:" + std::to_string(e.broker.port());
  const std::string path = (e.files / "from-a-page").string();
  for (const char* route : {"/api/reveal", "/api/open"}) {
    for (const char* origin : {"https://evil.example", "http://localhost:1", "null"}) {
      EXPECT_TRUE(e.post(route, path, origin, own).is_discarded()) << route << " " << origin;
      EXPECT_EQ(e.status, 403) << route << " " << origin;
    }
  }
  EXPECT_FALSE(fs::exists(path));
  EXPECT_TRUE(e.standins.calls().empty());
  EXPECT_EQ(e.post("/api/reveal", path, "http://" + own, own), (json{{"ok", true}}));
  EXPECT_EQ(e.status, 200);
  EXPECT_TRUE(fs::is_directory(path));
}

/// An IPv4 address of this machine that is not a loopback one; empty when there is none.
std::string outside_address() {
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return {};
  std::string found;
  for (ifaddrs* a = list; a && found.empty(); a = a->ifa_next) {
    if (!a->ifa_addr || a->ifa_addr->sa_family != AF_INET) continue;
    const auto* in = reinterpret_cast<const sockaddr_in*>(a->ifa_addr);
    if ((ntohl(in->sin_addr.s_addr) >> 24) == 127) continue;
    char text[INET_ADDRSTRLEN];
    if (::inet_ntop(AF_INET, &in->sin_addr, text, sizeof text)) found = text;
  }
  ::freeifaddrs(list);
  return found;
}

/// One request to `address`:`port`, the whole reply.
std::string exchange_with(const std::string& address, std::uint16_t port, const std::string& request) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  ::inet_pton(AF_INET, address.c_str(), &addr.sin_addr);
  std::string reply;
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0 &&
      ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
    char buf[4096];
    for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) reply.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return reply;
}

TEST(EditorRoutes, PeersOnOtherMachinesAreRefused) {
  const std::string address = outside_address();
  if (address.empty()) GTEST_SKIP() << "no network address besides loopback";
  EditorBroker e;
  ASSERT_TRUE(e.broker.ready());
  const std::string path = (e.files / "from-afar").string();
  const std::string body = json{{"path", path}}.dump();
  const std::string reply = exchange_with(
      address, e.broker.port(),
      "POST /api/reveal HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\nConnection: close\r\n"
      "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
  EXPECT_TRUE(reply.starts_with("HTTP/1.1 403")) << reply;
  EXPECT_NE(reply.find(R"({"error":"the editor routes serve only clients on this machine","ok":false})"),
            std::string::npos)
      << reply;
  EXPECT_FALSE(fs::exists(path));
  EXPECT_TRUE(e.standins.calls().empty());
}

}  // namespace
