#pragma once
// A blocking HTTP client for tests, over real sockets to 127.0.0.1.
//
//   HttpReply r = http_get(port, "/health");
//   EXPECT_EQ(r.result(), http::status::ok) << r.error;
//
//   HttpClient client(port);                    // one keep-alive connection
//   HttpRequest req = make_request(http::verb::options, "/api/shots");
//   req.set(http::field::origin, "http://example.test");
//   HttpReply answer = client.send(std::move(req));

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include <boost/asio/io_context.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <nlohmann/json.hpp>

#include "http/http_types.h"

/// One answer as the server sent it. When none could be read, the status is 0 and `error`
/// says why.
struct HttpReply : Response {
  std::string error;
};

/// A request with Host set and the payload length prepared; no content type when empty.
HttpRequest make_request(http::verb method, std::string_view target, std::string body = {},
                         std::string_view content_type = {});

/// One keep-alive connection to 127.0.0.1:`port`; each exchange waits at most `timeout`.
class HttpClient {
 public:
  explicit HttpClient(std::uint16_t port, std::chrono::milliseconds timeout = std::chrono::seconds(10));
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  /// Writes `req` and reads one answer (without a body for HEAD).
  HttpReply send(HttpRequest req);
  HttpReply request(http::verb method, std::string_view target, std::string body = {},
                    std::string_view content_type = {});
  HttpReply get(std::string_view target) { return request(http::verb::get, target); }
  HttpReply del(std::string_view target) { return request(http::verb::delete_, target); }
  HttpReply post_json(std::string_view target, std::string body) {
    return request(http::verb::post, target, std::move(body), "application/json");
  }

 private:
  boost::asio::io_context io_;
  boost::beast::tcp_stream stream_;
  boost::beast::flat_buffer buffer_;
  std::chrono::milliseconds timeout_;
  std::string connect_error_;
};

/// One request on a fresh connection.
HttpReply http_request(std::uint16_t port, http::verb method, std::string_view target,
                       std::string body = {}, std::string_view content_type = {},
                       std::chrono::milliseconds timeout = std::chrono::seconds(10));
inline HttpReply http_get(std::uint16_t port, std::string_view target) {
  return http_request(port, http::verb::get, target);
}
inline HttpReply http_post_json(std::uint16_t port, std::string_view target, std::string json) {
  return http_request(port, http::verb::post, target, std::move(json), "application/json");
}
inline HttpReply http_delete(std::uint16_t port, std::string_view target) {
  return http_request(port, http::verb::delete_, target);
}

/// The body parsed as JSON (discarded when it is not JSON).
nlohmann::json reply_json(const HttpReply& reply);

/// Writes `bytes` as they are, shuts down the sending side and returns everything the peer
/// sends until it closes (or `timeout` passes). For malformed requests.
std::string raw_exchange(std::uint16_t port, std::string_view bytes,
                         std::chrono::milliseconds timeout = std::chrono::seconds(10));

/// A TCP port that was free on every IPv4 interface a moment ago: nothing listens there.
std::uint16_t free_port();
