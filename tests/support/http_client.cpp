#include "support/http_client.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/write.hpp>

namespace asio = boost::asio;
namespace beast = boost::beast;
using tcp = asio::ip::tcp;

namespace {

tcp::endpoint loopback(std::uint16_t port) {
  return tcp::endpoint(asio::ip::make_address("127.0.0.1"), port);
}

HttpReply no_answer(std::string why) {
  HttpReply reply;
  reply.result(0u);
  reply.error = std::move(why);
  return reply;
}

}  // namespace

HttpRequest make_request(http::verb method, std::string_view target, std::string body,
                         std::string_view content_type) {
  HttpRequest req{method, target, 11};
  req.set(http::field::host, "127.0.0.1");
  if (!content_type.empty()) req.set(http::field::content_type, content_type);
  req.body() = std::move(body);
  req.prepare_payload();
  return req;
}

HttpClient::HttpClient(std::uint16_t port, std::chrono::milliseconds timeout)
    : stream_(io_), timeout_(timeout) {
  beast::error_code ec;
  stream_.socket().connect(loopback(port), ec);
  if (ec) connect_error_ = "connect: " + ec.message();
}

HttpReply HttpClient::send(HttpRequest req) {
  if (!connect_error_.empty()) return no_answer(connect_error_);
  http::response_parser<http::string_body> parser;
  parser.body_limit(boost::none);
  parser.skip(req.method() == http::verb::head);
  beast::error_code read_error;
  stream_.expires_after(timeout_);
  // The answer is read even when the write fails: a server may answer (413, 400) and close
  // before it has taken the whole body.
  http::async_write(stream_, req, [&](beast::error_code, std::size_t) {
    http::async_read(stream_, buffer_, parser,
                     [&](beast::error_code ec, std::size_t) { read_error = ec; });
  });
  io_.restart();
  io_.run();
  if (read_error) return no_answer("no answer: " + read_error.message());
  HttpReply reply;
  static_cast<Response&>(reply) = parser.release();
  return reply;
}

HttpReply HttpClient::request(http::verb method, std::string_view target, std::string body,
                              std::string_view content_type) {
  return send(make_request(method, target, std::move(body), content_type));
}

HttpReply http_request(std::uint16_t port, http::verb method, std::string_view target,
                       std::string body, std::string_view content_type,
                       std::chrono::milliseconds timeout) {
  HttpClient client(port, timeout);
  return client.request(method, target, std::move(body), content_type);
}

nlohmann::json reply_json(const HttpReply& reply) {
  return nlohmann::json::parse(reply.body(), nullptr, false);
}

std::string raw_exchange(std::uint16_t port, std::string_view bytes,
                         std::chrono::milliseconds timeout) {
  asio::io_context io;
  beast::tcp_stream stream(io);
  beast::error_code ec;
  stream.socket().connect(loopback(port), ec);
  if (ec) return {};
  std::string out;
  stream.expires_after(timeout);
  asio::async_write(stream, asio::buffer(bytes), [&](beast::error_code, std::size_t) {
    beast::error_code ignored;
    stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
    asio::async_read(stream, asio::dynamic_buffer(out), [](beast::error_code, std::size_t) {});
  });
  io.run();
  return out;
}

std::uint16_t free_port() {
  asio::io_context io;
  tcp::acceptor acceptor(io, tcp::endpoint(tcp::v4(), 0), /*reuse_addr=*/false);
  return acceptor.local_endpoint().port();
}
