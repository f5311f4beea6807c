#include "server/http_session.h"

#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/write.hpp>
#include <boost/beast/websocket/rfc6455.hpp>

#include "server/http_answers.h"
#include "server/request_record.h"
#include "server/router_answers.h"
#include "server/url_text.h"

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

namespace {

constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);
constexpr std::size_t READ_CHUNK_BYTES = 64 * 1024;

bool header_equals(const HttpRequest& req, http::field field, std::string_view wanted) {
  auto it = req.find(field);
  return it != req.end() && beast::iequals(it->value(), wanted);
}

// Why a WebSocket route refuses a request that is not a valid upgrade; nothing when it is one.
std::optional<Response> upgrade_rejection(const HttpRequest& req) {
  if (req.method() != http::verb::get) {
    return text_answer(http::status::method_not_allowed, "Request method must be `GET`");
  }
  if (!websocket::is_upgrade(req)) {
    return text_answer(http::status::bad_request,
                       "Connection header did not include 'upgrade' or Upgrade header did not "
                       "include 'websocket'");
  }
  if (!header_equals(req, http::field::sec_websocket_version, "13")) {
    return text_answer(http::status::bad_request,
                       "`Sec-WebSocket-Version` header did not include '13'");
  }
  if (req.find(http::field::sec_websocket_key) == req.end()) {
    return text_answer(http::status::bad_request, "`Sec-WebSocket-Key` header missing");
  }
  return std::nullopt;
}

// Headers that every answer carries, and the payload length (kept for HEAD).
void finish(Response& res, unsigned version, bool keep_alive) {
  add_cors_headers(res);
  res.version(version);
  res.keep_alive(keep_alive);
  res.prepare_payload();
}

asio::awaitable<bool> write_answer(beast::tcp_stream& stream, Response& res, bool head) {
  stream.expires_after(TRANSFER_TIMEOUT);
  if (head) {
    http::response<http::empty_body> header_only{std::move(res.base())};
    auto [ec, n] = co_await http::async_write(stream, header_only, use_tuple);
    co_return !ec;
  }
  auto [ec, n] = co_await http::async_write(stream, res, use_tuple);
  co_return !ec;
}

asio::awaitable<void> write_and_close(beast::tcp_stream& stream, Response res, unsigned version) {
  finish(res, version, false);
  co_await write_answer(stream, res, false);
  beast::error_code ignored;
  stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
}

// Answers a request whose head could not be read as HTTP.
asio::awaitable<void> refuse_malformed(beast::tcp_stream& stream, beast::error_code ec) {
  http::status status = ec == http::error::header_limit
                            ? http::status::request_header_fields_too_large
                            : http::status::bad_request;
  co_await write_and_close(stream, empty_answer(status), 11);
}

// After refusing a body that was not read, takes in what the client still sends for
// a short while so that closing does not reset the connection before it reads the answer.
asio::awaitable<void> drain_and_close(beast::tcp_stream& stream) {
  beast::error_code ignored;
  stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
  stream.expires_after(std::chrono::seconds(5));
  std::vector<char> sink(64 * 1024);
  std::uint64_t total = 0;
  while (total <= 2 * MAX_BODY_BYTES) {
    auto [ec, n] = co_await stream.async_read_some(asio::buffer(sink), use_tuple);
    if (ec) break;
    total += n;
  }
}

bool is_http_parse_error(const beast::error_code& ec) {
  return ec.category() == http::make_error_code(http::error::bad_target).category() &&
         ec != http::error::end_of_stream && ec != http::error::partial_message;
}

// Runs the WebSocket route: checks the upgrade, completes the handshake and hands
// the stream to the route's handler for the rest of the connection.
asio::awaitable<void> run_websocket(beast::tcp_stream& stream, ServerState& state,
                                    const RouteMatch& match, HttpRequest req) {
  if (auto rejected = upgrade_rejection(req)) {
    co_await write_and_close(stream, std::move(*rejected), req.version());
    co_return;
  }
  if (match.outcome == RouteMatch::Outcome::invalid_param) {
    co_await write_and_close(stream, invalid_url_rejection(match.detail), req.version());
    co_return;
  }
  if (match.route->ws_check) {
    if (auto refused = match.route->ws_check(match.params)) {
      co_await write_and_close(stream, std::move(*refused), req.version());
      co_return;
    }
  }
  stream.expires_never();
  WsStream ws(std::move(stream));
  ws.set_option(websocket::stream_base::timeout{std::chrono::seconds(30),
                                                websocket::stream_base::none(), false});
  ws.set_option(websocket::stream_base::decorator([](websocket::response_type& res) {
    res.set(http::field::access_control_allow_origin, "*");
    res.set(http::field::vary,
            "origin, access-control-request-method, access-control-request-headers");
  }));
  auto [ec] = co_await ws.async_accept(req, use_tuple);
  if (ec) co_return;
  co_await match.route->ws_handler(state, std::move(ws), match.params);
}

}  // namespace

asio::awaitable<Response> answer_request(ServerState& state, const RouteMatch& match,
                                         Request& req) {
  if (is_preflight(req.message)) co_return preflight_answer();
  switch (match.outcome) {
    case RouteMatch::Outcome::not_found:
      co_return not_found_answer();
    case RouteMatch::Outcome::method_not_allowed:
      co_return method_not_allowed_answer(match.allow);
    case RouteMatch::Outcome::invalid_param:
      co_return invalid_url_rejection(match.detail);
    case RouteMatch::Outcome::found:
      break;
  }
  req.params = match.params;
  co_return co_await match.route->handler(state, req);
}

asio::awaitable<void> run_http_session(tcp::socket socket, std::shared_ptr<ServerState> state,
                                       const Router& router) {
  beast::tcp_stream stream(std::move(socket));
  beast::flat_buffer buffer;
  try {
    for (;;) {
      http::request_parser<http::string_body> parser;
      parser.header_limit(MAX_HEADER_BYTES);
      parser.body_limit(boost::none);
      stream.expires_after(HEADER_TIMEOUT);
      auto [ec, n] = co_await http::async_read_header(stream, buffer, parser, use_tuple);
      if (ec) {
        if (is_http_parse_error(ec)) co_await refuse_malformed(stream, ec);
        break;
      }

      const HttpRequest& head = parser.get();
      const unsigned version = head.version();
      const bool is_head = head.method() == http::verb::head;
      const TargetParts target = split_target(head.target());
      RouteMatch match = router.match(head.method(), target.path);
      bool keep_alive = parser.keep_alive();

      // The body is read when it fits the limit; a longer one is left unread (the
      // handlers that need it answer 413) and the connection closes after the answer.
      bool too_large = false;
      if (!parser.is_done()) {
        auto length = parser.content_length();
        if (length && *length > MAX_BODY_BYTES) {
          too_large = true;
        } else {
          if (header_equals(head, http::field::expect, "100-continue")) {
            http::response<http::empty_body> go_on{http::status::continue_, version};
            stream.expires_after(TRANSFER_TIMEOUT);
            auto [wec, wn] = co_await http::async_write(stream, go_on, use_tuple);
            if (wec) break;
          }
          parser.body_limit(MAX_BODY_BYTES);
          if (length) parser.get().body().reserve(json_body_capacity(*length));
          // Each read takes what fits the buffer's spare room: give it room for large reads.
          buffer.reserve(READ_CHUNK_BYTES);
          stream.expires_after(TRANSFER_TIMEOUT);
          auto [rec, rn] = co_await http::async_read(stream, buffer, parser, use_tuple);
          if (rec == http::error::body_limit) {
            too_large = true;
          } else if (rec) {
            if (is_http_parse_error(rec)) co_await refuse_malformed(stream, rec);
            break;
          }
        }
      }
      if (too_large) keep_alive = false;

      if (match.route && match.route->is_websocket() && !is_preflight(parser.get())) {
        co_await run_websocket(stream, *state, match, parser.release());
        co_return;
      }

      Request req;
      req.path = std::string(target.path);
      req.query = std::string(target.query);
      req.message = parser.release();
      req.body_too_large = too_large;
      Response res = co_await answer_request(*state, match, req);
      finish(res, version, keep_alive);
      if (!co_await write_answer(stream, res, is_head)) break;
      if (too_large) {
        co_await drain_and_close(stream);
        break;
      }
      if (!keep_alive) {
        beast::error_code ignored;
        stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
        break;
      }
    }
  } catch (...) {
    // A handler failed: the connection goes without an answer, the broker goes on.
  }
  beast::error_code ignored;
  stream.socket().close(ignored);
}

asio::awaitable<void> serve_http(tcp::acceptor acceptor, std::shared_ptr<ServerState> state,
                                 const Router& router) {
  for (;;) {
    auto [ec, socket] =
        co_await acceptor.async_accept(asio::make_strand(acceptor.get_executor()), use_tuple);
    if (!acceptor.is_open() || ec == asio::error::operation_aborted) co_return;
    if (ec) {
      // Out of descriptors or a connection reset before accept: wait a moment and go on.
      asio::steady_timer pause(acceptor.get_executor(), std::chrono::milliseconds(50));
      co_await pause.async_wait(use_tuple);
      continue;
    }
    auto executor = socket.get_executor();
    asio::co_spawn(executor, run_http_session(std::move(socket), state, router), asio::detached);
  }
}
