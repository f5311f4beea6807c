#pragma once
// A small WebSocket viewer for the tests: connects, sends text, reads with a time limit.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

class TestViewer {
 public:
  using tcp = boost::asio::ip::tcp;

  /// Connects to 127.0.0.1:`port`; `receive_buffer` > 0 shrinks the socket's buffer
  /// (set before connecting so the window stays small).
  explicit TestViewer(std::uint16_t port, int receive_buffer = 0) : ws_(io_) {
    tcp::socket& socket = ws_.next_layer();
    socket.open(tcp::v4());
    if (receive_buffer > 0) {
      socket.set_option(boost::asio::socket_base::receive_buffer_size(receive_buffer));
    }
    socket.connect(tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), port));
  }

  /// Performs the upgrade; the HTTP answer's status (101 on success).
  unsigned handshake(std::string_view target) {
    boost::beast::websocket::response_type res;
    boost::beast::error_code ec;
    ws_.handshake(res, "127.0.0.1", target, ec);
    body_ = res.body();
    return res.result_int();
  }
  /// The body of a refused upgrade.
  const std::string& refusal_body() const { return body_; }

  void send_text(std::string_view text) {
    ws_.text(true);
    ws_.write(boost::asio::buffer(text));
  }
  void send_binary(std::string_view bytes) {
    ws_.binary(true);
    ws_.write(boost::asio::buffer(bytes));
  }
  void ping() { ws_.ping({}); }

  /// The next text message; nothing when none came within `limit` or the connection ended.
  std::optional<std::string> read(std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    boost::beast::flat_buffer buffer;
    bool done = false;
    boost::beast::error_code result;
    ws_.async_read(buffer, [&](boost::beast::error_code ec, std::size_t) {
      done = true;
      result = ec;
    });
    io_.restart();
    io_.run_for(limit);
    if (!done) {
      // The stream cannot be read again after an abandoned read: end it.
      boost::beast::error_code ignored;
      ws_.next_layer().close(ignored);
      io_.restart();
      io_.run();
      return std::nullopt;
    }
    if (result) return std::nullopt;
    return boost::beast::buffers_to_string(buffer.data());
  }

  /// Sends Close and waits for the server's end of the handshake.
  void close() {
    boost::beast::error_code ec;
    ws_.close(boost::beast::websocket::close_code::normal, ec);
  }

 private:
  boost::asio::io_context io_;
  boost::beast::websocket::stream<tcp::socket> ws_;
  std::string body_;
};
