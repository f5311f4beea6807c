#pragma once
// A blocking WebSocket client for tests, standing in for a viewer: upgrades, sends text,
// reads with a time limit.
//
//   TestViewer viewer(port);
//   ASSERT_EQ(viewer.handshake("/ws/demo"), 101u);
//   EXPECT_EQ(json::parse(viewer.read())["type"], "welcome");

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/websocket.hpp>

class TestViewer {
 public:
  using tcp = boost::asio::ip::tcp;

  /// Connects to 127.0.0.1:`port`; `receive_buffer` > 0 shrinks the socket's buffer
  /// (set before connecting so the window stays small).
  explicit TestViewer(std::uint16_t port, int receive_buffer = 0);

  /// Performs the upgrade; the HTTP answer's status (101 on success).
  unsigned handshake(std::string_view target);
  /// The same, sent to the Host `host` and, when given, with `origin` as its Origin, as a
  /// browser page would.
  unsigned handshake(std::string_view target, std::string_view host, std::optional<std::string> origin);
  /// The server's answer to the upgrade request.
  const boost::beast::websocket::response_type& upgrade() const { return upgrade_; }
  /// The body of a refused upgrade.
  const std::string& refusal_body() const { return upgrade_.body(); }

  void send_text(std::string_view text);
  void send_binary(std::string_view bytes);
  void ping();

  /// The next text message; nothing when none came within `limit` or the connection ended.
  std::optional<std::string> read(std::chrono::milliseconds limit = std::chrono::seconds(10));

  /// Sends Close and waits for the server's end of the handshake.
  void close();

 private:
  boost::asio::io_context io_;
  boost::beast::websocket::stream<tcp::socket> ws_;
  boost::beast::websocket::response_type upgrade_;
};
