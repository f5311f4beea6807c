#include "http/http_session.h"

#include <exception>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/write.hpp>
#include <boost/beast/websocket/rfc6455.hpp>

#include "common/console.h"
#include "http/answer_writer.h"
#include "http/connection_deadlines.h"
#include "http/continuation_token.h"
#include "http/http_answers.h"
#include "http/router_answers.h"
#include "http/url_text.h"

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

// A body never commits more than the largest body and its padding: five such fit.
static_assert(HELD_BODIES_BUDGET >= 5 * MOST_BODY_COMMIT_BYTES);

namespace {

constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);
// For a connection's reads and writes, each started from the previous one's completion.
constexpr auto next_step = as_continuation(asio::as_tuple(asio::use_awaitable));

bool header_equals(const HttpRequest& req, http::field field, std::string_view wanted) {
  auto it = req.find(field);
  return it != req.end() && beast::iequals(it->value(), wanted);
}

// Whether the head names its host as HTTP/1.1 requires: exactly one Host field (HTTP/1.0
// may leave it out). With two, the origin check and a proxy could each read another.
bool names_one_host(const HttpRequest& head) {
  const auto [first, last] = head.equal_range(http::field::host);
  const auto hosts = std::distance(first, last);
  return hosts == 1 || (hosts == 0 && head.version() < 11);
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

// The one check, beside CORS, of the rows closed to pages of other origins: for requests
// and WebSocket upgrades alike, before the handler or the handshake.
std::optional<Response> origin_refusal(const Route& route, const HttpRequest& req,
                                       const HttpSite& site) {
  if (route.origins == Origins::own && from_other_origin(req, site.own_pages)) {
    return other_origin_refusal();
  }
  return std::nullopt;
}

// The version and keep-alive of the answer. The fields every answer carries (CORS) and
// the payload length are written with its head (format_response_head), not stored as
// fields: each stored field is an allocation, and "/health" has little else to do.
void finish(Response& res, unsigned version, bool keep_alive) {
  res.version(version);
  // HTTP/1.1 stays open unless told otherwise: an answer with no Connection field has
  // nothing to change, and looking costs less than Beast's rewrite of the field.
  if (version == 11 && keep_alive && res.find(http::field::connection) == res.end()) return;
  res.keep_alive(keep_alive);
}

// One HTTP connection: its socket, its place in the deadline registry, its slot, its
// bytes read but not yet parsed (kept between requests for pipelining) and the answer on its
// way out.
struct Connection {
  tcp::socket socket;
  ConnectionDeadlines::Watch watch;
  ConnectionCount::Slot slot;
  beast::flat_buffer buffer;
  OutgoingAnswer out;
};

// Starts writing the answer in the connection's own step (see start_answer): from now on
// the request waits on its client again.
Sent start_writing(Connection& conn, const Response& res, bool head_only) {
  const auto now = ConnectionDeadlines::Clock::now();
  conn.watch.answering(now);
  conn.watch.expires_after(TRANSFER_TIMEOUT, now);
  return start_answer(conn.socket, conn.out, res, head_only);
}

// Writes the answer whole: true when it was.
asio::awaitable<bool> write_answer(Connection& conn, Response& res, bool head_only) {
  const Sent sent = start_writing(conn, res, head_only);
  if (sent != Sent::later) co_return sent == Sent::whole;
  co_return co_await finish_answer(conn.socket, conn.out, res, head_only);
}

// How long, and how much, a refused client's further bytes are read and thrown away before
// its connection closes: a client still sending its body reads its answer, not a reset.
constexpr std::chrono::seconds DRAIN_TIME{5};
constexpr std::uint64_t DRAIN_BYTES = 2 * MAX_BODY_BYTES;
// Most bytes thrown away by one system call.
constexpr std::size_t DRAIN_STEP_BYTES = 1 << 20;

// Reads and throws away what the client still sends, holding none of it (the kernel drops
// the bytes), until it closes, DRAIN_TIME passes or DRAIN_BYTES came. Such a connection has
// nothing left to lose: it is among the first closed when connections run short.
asio::awaitable<void> drain(Connection& conn) {
  conn.watch.draining();
  conn.watch.expires_after(DRAIN_TIME);
  for (std::uint64_t total = 0; total < DRAIN_BYTES;) {
    auto [ec] = co_await conn.socket.async_wait(tcp::socket::wait_read, use_tuple);
    if (ec) co_return;
    const ssize_t n =
        ::recv(conn.socket.native_handle(), nullptr, DRAIN_STEP_BYTES, MSG_TRUNC | MSG_DONTWAIT);
    if (n == 0) co_return;
    if (n < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) continue;
      co_return;
    }
    total += static_cast<std::uint64_t>(n);
  }
}

// Gives back at once what a request that will not be read on holds: its body's bytes (in
// `body`), those read with them, and its `share` of the budget.
void let_go(Connection& conn, RequestParser* body, BodyBudget::Share* share) {
  if (body != nullptr) body->get().body().release();
  conn.buffer.clear();
  conn.buffer.shrink_to_fit();
  if (share != nullptr) share->reset();
}

// The one way a request is refused, whatever refuses it: what it holds is given back first
// (see let_go), then `answer` is sent with the connection's close, then what the client
// still sends is drained. The caller ends the connection afterwards.
asio::awaitable<void> refuse(Connection& conn, Response answer, unsigned version,
                             RequestParser* body = nullptr, BodyBudget::Share* share = nullptr,
                             bool head_only = false) {
  let_go(conn, body, share);
  finish(answer, version, false);
  if (!co_await write_answer(conn, answer, head_only)) co_return;
  beast::error_code ignored;
  conn.socket.shutdown(tcp::socket::shutdown_send, ignored);
  co_await drain(conn);
}

// The answer to a request that could not be read as HTTP.
Response malformed_answer(beast::error_code ec) {
  return empty_answer(ec == http::error::header_limit ? http::status::request_header_fields_too_large
                                                      : http::status::bad_request);
}

// Completes the handshake and runs the route's handler for the rest of the connection, on
// the connection's own thread: a session's reader and writer coroutines share it, and
// its context has no other thread to keep them from. `read_ahead` is what the client sent
// after the request and the request's reading took with it.
asio::awaitable<void> run_upgraded(tcp::socket socket, const Route* route, PathParams params,
                                   HttpRequest req, std::string read_ahead) {
  WsConnection connection{WsStream{beast::tcp_stream(std::move(socket))}, std::move(read_ahead)};
  WsStream& ws = connection.stream;
  ws.set_option(websocket::stream_base::timeout{.handshake_timeout = std::chrono::seconds(30),
                                                .idle_timeout = websocket::stream_base::none(),
                                                .keep_alive_pings = false});
  ws.set_option(websocket::stream_base::decorator([](websocket::response_type& res) {
    res.set(http::field::access_control_allow_origin, CORS_ALLOW_ORIGIN);
    res.set(http::field::vary, CORS_VARY);
  }));
  auto [ec] = co_await ws.async_accept(req, use_tuple);
  if (ec) co_return;
  co_await route->ws_handler(std::move(connection), std::move(params));
}

// Runs the WebSocket route on the request's head: checks the upgrade, then serves the
// connection to its end, counted among the viewer sessions instead of the requests. An
// upgrade that announces a body (`carries_body`) is refused before any of it is read: a
// session would otherwise hold it for as long as it lasts. `buffer` holds what was read
// past the head: a client may send its first frames in the same packet. Refusals close
// the connection.
asio::awaitable<void> run_websocket(Connection& conn, const HttpSite& site,
                                    const RouteMatch& match, HttpRequest req, bool carries_body,
                                    ConnectionCount& sessions) {
  std::optional<Response> refused = upgrade_rejection(req);
  if (!refused && carries_body) refused = upgrade_body_rejection();
  if (!refused) refused = origin_refusal(*match.route, req, site);
  if (!refused && match.outcome == RouteMatch::Outcome::invalid_param) {
    refused = invalid_url_rejection(match.detail);
  }
  if (!refused && match.route->ws_check) refused = match.route->ws_check(match.params);
  // Refused rather than making room by closing another session: the oldest and quietest
  // session is most often the human's own page, which says nothing while it watches.
  std::optional<ConnectionCount::Slot> session;
  if (!refused) session = sessions.try_take();
  if (!refused && !session) {
    refused = text_answer(http::status::service_unavailable,
                          "Too many viewer sessions are open; try again later");
  }
  if (refused) {
    co_await refuse(conn, std::move(*refused), req.version());
    co_return;
  }
  conn.slot.reset();
  // The WebSocket stream keeps its own timeouts.
  conn.watch.release();
  PathParams params = match.params;
  co_await run_upgraded(std::move(conn.socket), match.route, std::move(params), std::move(req),
                        beast::buffers_to_string(conn.buffer.data()));
}

// "ERROR: POST /api/shots failed: {what}", on one line whatever the text holds.
std::string handler_failure_line(const Request& req, std::string_view failure) {
  std::string line = "ERROR: ";
  line.append(req.message.method_string()).append(" ").append(req.path).append(" failed: ");
  line.append(failure);
  for (char& c : line) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  return line;
}

// A handler that threw (`thrown`) is answered 500, and one console line names the request
// and the failure.
Response handler_failure(const Request& req, const std::exception_ptr& thrown) {
  std::string failure = "unknown exception";
  try {
    std::rethrow_exception(thrown);
  } catch (const std::exception& e) {
    failure = e.what();
  } catch (...) {
  }
  console_event(handler_failure_line(req, failure));
  return text_answer(http::status::internal_server_error, "Internal Server Error");
}

// The answer when it needs no waiting, through the CORS layer and the table: a preflight,
// the table's refusals, or the row's own when it answers at once. Nothing when the row's
// handler must run as a coroutine (answer_later); the request then holds its parameters.
// (The origin check has been made on the head.)
std::optional<Response> answer_at_once(const RouteMatch& match, Request& req) {
  if (is_preflight(req.message)) return preflight_answer();
  switch (match.outcome) {
    case RouteMatch::Outcome::not_found:
      return not_found_answer();
    case RouteMatch::Outcome::method_not_allowed:
      return method_not_allowed_answer(match.allow);
    case RouteMatch::Outcome::invalid_param:
      return invalid_url_rejection(match.detail);
    case RouteMatch::Outcome::found:
      break;
  }
  req.params = match.params;
  if (!match.route->immediate) return std::nullopt;
  try {
    return match.route->immediate(req);
  } catch (...) {
    return handler_failure(req, std::current_exception());
  }
}

// The answer of a row whose handler runs as a coroutine.
asio::awaitable<Response> answer_later(const RouteMatch& match, Request& req) {
  try {
    co_return co_await match.route->handler(req);
  } catch (...) {
    co_return handler_failure(req, std::current_exception());
  }
}

}  // namespace

asio::awaitable<void> run_http_session(tcp::socket socket, std::shared_ptr<const HttpSite> site,
                                       ServerConnections shared,
                                       ConnectionCount::Slot slot) {
  ConnectionDeadlines::Watch watch = shared.deadlines->watch(socket.native_handle());
  beast::error_code peer_ec;
  const asio::ip::address peer = socket.remote_endpoint(peer_ec).address();
  // The slot counts the connection until this frame ends or it becomes a viewer session.
  Connection conn{std::move(socket), std::move(watch), std::move(slot), {}, {}};
  conn.out.progress = &conn.watch;
  // Answers are sent straight from this thread (send_now), reads go through the reactor.
  beast::error_code nb_ec;
  conn.socket.native_non_blocking(true, nb_ec);
  const RequestSource source{.socket = conn.socket,
                             .buffer = conn.buffer,
                             .watch = conn.watch,
                             .idle_timeout = HEADER_TIMEOUT,
                             .head_timeout = shared.head_timeout,
                             .body_stall_timeout = shared.body_stall_timeout,
                             .body_timeout = shared.body_timeout};
  try {
    for (;;) {
      RequestParser parser;
      parser.header_limit(MAX_HEADER_BYTES);
      parser.body_limit(boost::none);
      if (beast::error_code ec = co_await read_request_head(source, parser)) {
        if (is_http_parse_error(ec)) co_await refuse(conn, malformed_answer(ec), 11);
        break;
      }

      const HttpRequest& head = parser.get();
      const unsigned version = head.version();
      const bool is_head = head.method() == http::verb::head;
      if (has_unsupported_transfer_coding(head)) {
        co_await refuse(conn, malformed_answer(http::error::bad_transfer_encoding), version);
        break;
      }
      if (!names_one_host(head)) {
        co_await refuse(conn, host_field_rejection(version), version);
        break;
      }
      const TargetParts target = split_target(head.target());
      RouteMatch match = site->routes.match(head.method(), target.path);
      const bool keep_alive = parser.keep_alive();
      const bool body_follows = !parser.is_done();

      if (match.route && match.route->is_websocket() && !is_preflight(head)) {
        co_await run_websocket(conn, *site, match, parser.release(), body_follows, *shared.sessions);
        co_return;
      }
      // Decided from the head: a page of another origin never gets to send its body.
      std::optional<Response> refused;
      if (match.outcome == RouteMatch::Outcome::found && !is_preflight(head)) {
        refused = origin_refusal(*match.route, head, *site);
      }
      if (refused && body_follows) {
        co_await refuse(conn, std::move(*refused), version);
        break;
      }

      // The body is read when it fits the limit. A longer one is left unread: the route
      // still answers (those that need the body with 413), and that answer is a refusal.
      // One that the budget of bodies held at once cannot take is refused 503, whatever
      // the route, one that stops arriving 408, one that is malformed 400. The share
      // outlives the request below, whose body it covers.
      BodyBudget::Share body_share;
      bool too_large = false;
      if (body_follows) {
        auto length = parser.content_length();
        if (length && *length > MAX_BODY_BYTES) {
          too_large = true;
        } else {
          if (header_equals(head, http::field::expect, "100-continue")) {
            http::response<http::empty_body> go_on{http::status::continue_, version};
            conn.watch.expires_after(TRANSFER_TIMEOUT);
            auto [wec, wn] = co_await http::async_write(conn.socket, go_on, next_step);
            if (wec) break;
          }
          parser.body_limit(MAX_BODY_BYTES);
          body_share = shared.bodies->share();
          RequestSource body_source = source;
          body_source.body_share = &body_share;
          const beast::error_code rec = co_await read_request_body(body_source, parser);
          std::optional<Response> refusal;
          if (rec == http::error::body_limit) {
            too_large = true;
          } else if (rec == BodyReadError::timed_out) {
            refusal = body_timeout_refusal();
          } else if (rec == BodyReadError::over_budget) {
            refusal = bodies_over_budget_refusal(shared.bodies->total());
          } else if (is_http_parse_error(rec)) {
            refusal = malformed_answer(rec);
          } else if (rec) {
            break;  // the client went away
          }
          if (refusal) {
            co_await refuse(conn, std::move(*refusal), version, &parser, &body_share);
            break;
          }
        }
      }
      // What was read of a body too large goes back now, not after the answer and the drain.
      if (too_large) let_go(conn, &parser, &body_share);

      Request req;
      req.path = std::string(target.path);
      req.query = std::string(target.query);
      req.message = parser.release();
      req.body_too_large = too_large;
      req.peer = peer;
      // The handler's time is the broker's, not the client's: an outside tool may keep it
      // waiting for minutes.
      const auto handled = ConnectionDeadlines::Clock::now();
      conn.watch.busy(handled);
      conn.watch.expires_never();
      // Most answers are made and sent in this step, with no coroutine but this one.
      std::optional<Response> res = std::move(refused);
      if (!res) res = answer_at_once(match, req);
      if (!res) res.emplace(co_await answer_later(match, req));
      if (too_large) {
        co_await refuse(conn, std::move(*res), version, nullptr, nullptr, is_head);
        break;
      }
      finish(*res, version, keep_alive);
      Sent sent = start_writing(conn, *res, is_head);
      if (sent == Sent::later) {
        sent = co_await finish_answer(conn.socket, conn.out, *res, is_head) ? Sent::whole : Sent::failed;
      }
      if (sent != Sent::whole) break;
      if (!keep_alive) {
        beast::error_code ignored;
        conn.socket.shutdown(tcp::socket::shutdown_send, ignored);
        break;
      }
    }
  } catch (const boost::system::system_error& e) {
    // Handlers' failures are answered in answer_at_once and answer_later; this is the
    // connection's own (a WebSocket session's, for one).
    console_event("ERROR: connection ended by a failure: " + e.code().message());
  } catch (const std::exception& e) {
    console_event(std::string("ERROR: connection ended by a failure: ") + e.what());
  } catch (...) {
    console_event("ERROR: connection ended by a failure");
  }
  // Out of the registry before the descriptor is closed, so that the sweeper never shuts
  // down a later connection that gets the same number.
  conn.watch.release();
  beast::error_code ignored;
  conn.socket.close(ignored);
}
