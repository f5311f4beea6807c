#include "support/ws_client.h"

#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>

namespace asio = boost::asio;
namespace beast = boost::beast;

TestViewer::TestViewer(std::uint16_t port, int receive_buffer) : ws_(io_) {
  tcp::socket& socket = ws_.next_layer();
  socket.open(tcp::v4());
  if (receive_buffer > 0) {
    socket.set_option(asio::socket_base::receive_buffer_size(receive_buffer));
  }
  socket.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
}

unsigned TestViewer::handshake(std::string_view target) { return handshake(target, "127.0.0.1", std::nullopt); }

unsigned TestViewer::handshake(std::string_view target, std::string_view host,
                               std::optional<std::string> origin) {
  if (origin) {
    ws_.set_option(beast::websocket::stream_base::decorator(
        [origin = *origin](beast::websocket::request_type& req) { req.set(beast::http::field::origin, origin); }));
  }
  beast::error_code ec;
  ws_.handshake(upgrade_, host, target, ec);
  return upgrade_.result_int();
}

void TestViewer::send_text(std::string_view text) {
  ws_.text(true);
  ws_.write(asio::buffer(text));
}

void TestViewer::send_binary(std::string_view bytes) {
  ws_.binary(true);
  ws_.write(asio::buffer(bytes));
}

void TestViewer::ping() { ws_.ping({}); }

std::optional<std::string> TestViewer::read(std::chrono::milliseconds limit) {
  beast::flat_buffer buffer;
  bool done = false;
  beast::error_code result;
  ws_.async_read(buffer, [&](beast::error_code ec, std::size_t) {
    done = true;
    result = ec;
  });
  io_.restart();
  io_.run_for(limit);
  if (!done) {
    // The stream cannot be read again after an abandoned read: end it.
    beast::error_code ignored;
    ws_.next_layer().close(ignored);
    io_.restart();
    io_.run();
    return std::nullopt;
  }
  if (result) return std::nullopt;
  return beast::buffers_to_string(buffer.data());
}

void TestViewer::close() {
  beast::error_code ec;
  ws_.close(beast::websocket::close_code::normal, ec);
}
