#include "images/base64.h"
#include "cli/broker_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <thread>

namespace {

using nlohmann::json;

/// A one-shot server on a free loopback port: accepts one connection, records the
/// request, writes a canned reply and closes (or, with `hold_open`, keeps the
/// connection until the client goes away).
class CannedServer {
 public:
  explicit CannedServer(std::string reply, bool hold_open = false) {
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    EXPECT_EQ(::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    EXPECT_EQ(::listen(listen_fd_, 1), 0);
    socklen_t len = sizeof addr;
    ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this, reply = std::move(reply), hold_open] { serve(reply, hold_open); });
  }
  ~CannedServer() {
    thread_.join();
    ::close(listen_fd_);
  }
  std::uint16_t port() const { return port_; }
  /// The request as received; valid after the exchange.
  const std::string& request() {
    thread_.join();
    thread_ = std::thread([] {});
    return request_;
  }

 private:
  void serve(const std::string& reply, bool hold_open) {
    const int fd = ::accept(listen_fd_, nullptr, nullptr);
    if (fd < 0) return;
    char buf[4096];
    // Read the head, then as many body bytes as Content-Length announces.
    for (;;) {
      const std::size_t head_end = request_.find("\r\n\r\n");
      if (head_end != std::string::npos) {
        std::size_t body_len = 0;
        const std::size_t cl = request_.find("Content-Length: ");
        if (cl != std::string::npos && cl < head_end) body_len = std::stoul(request_.substr(cl + 16));
        if (request_.size() >= head_end + 4 + body_len) break;
      }
      const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) break;
      request_.append(buf, static_cast<std::size_t>(n));
    }
    ::send(fd, reply.data(), reply.size(), MSG_NOSIGNAL);
    if (hold_open)
      while (::recv(fd, buf, sizeof buf, 0) > 0) {
      }
    ::close(fd);
  }

  int listen_fd_ = -1;
  std::uint16_t port_ = 0;
  std::string request_;
  std::thread thread_;
};

std::string with_headers(const std::string& status, const std::string& body) {
  return "HTTP/1.1 " + status + "\r\ncontent-type: text/plain\r\ncontent-length: " + std::to_string(body.size()) +
         "\r\n\r\n" + body;
}

TEST(BrokerRequest, CannedReplies) {
  struct Case {
    const char* name;
    std::string reply;
    bool ok;
    json value;          // when ok
    std::string error;   // when not ok
  } cases[] = {
      {"json object", with_headers("200 OK", R"({"ok":true,"id":3})"), true, json{{"ok", true}, {"id", 3}}, ""},
      {"plain text error status", with_headers("400 Bad Request", "Invalid path"), false, nullptr,
       "Invalid JSON: expected value at line 1 column 1"},
      {"text around object", with_headers("200 OK", "junk {\"a\":[1,2]} trailer"), true, json{{"a", {1, 2}}}, ""},
      {"bare number", with_headers("200 OK", "42"), true, json(42), ""},
      {"bare null", with_headers("200 OK", " null\n"), true, json(nullptr), ""},
      {"array", with_headers("200 OK", "[\"zov\",1]"), true, json{"zov", 1}, ""},
      {"closing before opening", with_headers("200 OK", "] {"), false, nullptr,
       "Invalid JSON: expected value at line 1 column 1"},
      {"two values", with_headers("200 OK", "[1] x [2]"), false, nullptr,
       "Invalid JSON: trailing characters at line 1 column 5"},
      {"unicode space trimmed", with_headers("200 OK", "\u3000\u00a0 7 \u2028"), true, json(7), ""},
      {"ends after headers", "HTTP/1.1 200 OK\r\ncontent-length: 0\r\n\r\n", true, json{{"ok", true}}, ""},
      {"no blank line", "HTTP/1.1 200 OK\r\ncontent-length: 2\r\n{}", true, json{{"ok", true}}, ""},
      {"empty reply", "", true, json{{"ok", true}}, ""},
      {"white space body", with_headers("200 OK", " \r\n\t "), true, json{{"ok", true}}, ""},
      {"not utf-8", with_headers("200 OK", "{\"a\":\"\xff\"}"), true, json{{"ok", true}}, ""},
      {"error status with json", with_headers("404 Not Found", R"({"error":"no such channel"})"), true,
       json{{"error", "no such channel"}}, ""},
  };
  for (const auto& c : cases) {
    CannedServer server(c.reply);
    const auto result = broker_get(server.port(), "/health");
    ASSERT_EQ(result.ok(), c.ok) << c.name << (result.ok() ? "" : ": " + result.error());
    if (c.ok)
      EXPECT_EQ(result.value(), c.value) << c.name;
    else
      EXPECT_EQ(result.error(), c.error) << c.name;
  }
}

TEST(BrokerRequest, GetSendsExactRequest) {
  CannedServer server(with_headers("200 OK", "{}"));
  ASSERT_TRUE(broker_get(server.port(), "/api/viewers?channel=a%20b").ok());
  EXPECT_EQ(server.request(), "GET /api/viewers?channel=a%20b HTTP/1.1\r\nHost: 127.0.0.1:" +
                                  std::to_string(server.port()) + "\r\nConnection: close\r\n\r\n");
}

TEST(BrokerRequest, PostSendsCompactSortedBody) {
  CannedServer server(with_headers("200 OK", R"({"ok":true})"));
  const json body = {{"zeta", 1}, {"alpha", "é"}, {"list", {1, 2}}};
  ASSERT_TRUE(broker_post_json(server.port(), "/api/inject", body).ok());
  const std::string text = R"({"alpha":"é","list":[1,2],"zeta":1})";
  EXPECT_EQ(server.request(), "POST /api/inject HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server.port()) +
                                  "\r\nContent-Type: application/json\r\nContent-Length: " +
                                  std::to_string(text.size()) + "\r\nConnection: close\r\n\r\n" + text);
}

TEST(BrokerRequest, PiecesGoOutAsOneBodyWithTheirBase64) {
  // Sizes around the send buffer and the groups of three: the body must be the same text.
  for (const std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{2}, std::size_t{196'607},
                                 std::size_t{196'608}, std::size_t{700'001}}) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i * 131 + 7);
    CannedServer server(with_headers("200 OK", R"({"ok":true})"));
    const BodyPiece pieces[] = {{R"({"image":"data:image/png;base64,)"}, {bytes, true}, {R"("})"}};
    ASSERT_TRUE(broker_post_pieces(server.port(), "/api/shots", pieces).ok()) << size;
    const std::string text = R"({"image":"data:image/png;base64,)" + base64_encode(bytes) + R"("})";
    EXPECT_TRUE(server.request() == "POST /api/shots HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server.port()) +
                                        "\r\nContent-Type: application/json\r\nContent-Length: " +
                                        std::to_string(text.size()) + "\r\nConnection: close\r\n\r\n" + text)
        << size;
  }
}

TEST(BrokerRequest, NothingListening) {
  std::uint16_t port;
  {
    // Take a free port, then release it so nothing listens there.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    port = ntohs(addr.sin_port);
    ::close(fd);
  }
  const auto result = broker_get(port, "/health");
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), "Connection refused: Connection refused (os error 111)");
}

TEST(BrokerRequest, PeerThatKeepsConnectionOpenIsReadUntilTimeout) {
  CannedServer server(with_headers("200 OK", R"({"held":true})"), /*hold_open=*/true);
  const std::string request = "GET /health HTTP/1.1\r\nHost: x\r\n\r\n";
  const auto result = broker_request(server.port(), request, std::chrono::milliseconds(200));
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_EQ(result.value(), json({{"held", true}}));
}

TEST(JsonStringList, Table) {
  const json value = json::parse(R"({"surfaces":["zov",1,"webview"],"name":"x"})");
  struct Case {
    const char* name;
    json value;
    const char* key;
    std::vector<std::string> expected;
  } cases[] = {
      {"strings kept, others skipped", value, "surfaces", {"zov", "webview"}},
      {"missing key", value, "absent", {}},
      {"text under key", value, "name", {}},
      {"not an object", json::array({"zov"}), "surfaces", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(json_string_list(c.value, c.key), c.expected) << c.name;
}

TEST(JoinComma, Table) {
  struct Case {
    const char* name;
    std::vector<std::string> items;
    std::string expected;
  } cases[] = {
      {"repeat folded in first-appearance order", {"browser", "zov", "browser"}, "browser \u00d72, zov"},
      {"three of one", {"zov", "zov", "zov"}, "zov \u00d73"},
      {"one text", {"webview"}, "webview"},
      {"nothing", {}, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(join_comma(c.items), c.expected) << c.name;
}

TEST(BrokerRefusal, OnlyPlainTextErrorAnswers) {
  struct Case {
    const char* name;
    std::string reply;
    std::optional<unsigned> status;
    std::string text;
  } cases[] = {
      {"507 in plain text",
       "HTTP/1.1 507 Insufficient Storage\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nNo space\n", 507,
       "No space"},
      {"header names in any case", "HTTP/1.1 400 Bad Request\r\ncontent-type: TEXT/PLAIN\r\n\r\nInvalid file name", 400,
       "Invalid file name"},
      {"JSON error answer", "HTTP/1.1 500 X\r\nContent-Type: application/json\r\n\r\n{\"ok\":false}", std::nullopt,
       ""},
      {"success in plain text", "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n\r\nfine", std::nullopt, ""},
      {"no blank line", "HTTP/1.1 500 X\r\nContent-Type: text/plain\r\n", std::nullopt, ""},
      {"not a status line", "hello\r\nContent-Type: text/plain\r\n\r\nx", std::nullopt, ""},
      {"empty", "", std::nullopt, ""},
  };
  for (const Case& c : cases) {
    const auto refusal = broker_refusal(c.reply);
    ASSERT_EQ(refusal.has_value(), c.status.has_value()) << c.name;
    if (!refusal) continue;
    EXPECT_EQ(refusal->status, *c.status) << c.name;
    EXPECT_EQ(refusal->text, c.text) << c.name;
  }
}

}  // namespace
