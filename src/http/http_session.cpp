#include "http/http_session.h"

#include <algorithm>
#include <cerrno>
#include <array>
#include <charconv>
#include <exception>
#include <optional>
#include <string>
#include <vector>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/write.hpp>
#include <boost/beast/websocket/rfc6455.hpp>

#include "common/console.h"
#include "http/connection_deadlines.h"
#include "http/continuation_token.h"
#include "http/file_send.h"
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
// How many connections closed to make room may still be ending while new ones are taken
// in their place: the descriptors they hold come out of the reserve.
constexpr std::size_t SHEDS_IN_FLIGHT = 32;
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

// Whether an answer of `status` carries no payload and so no length.
bool has_no_payload(unsigned status) { return status < 200 || status == 204 || status == 304; }

// An answer's head and body as they leave: what is still to send of each.
struct Outgoing {
  std::array<iovec, 2> parts{};
  std::size_t first = 0;  // the first part not sent whole
};

// One HTTP connection: its socket, its place in the deadline registry, the room in
// which each answer's head is written and what of the answer is still to send.
struct Connection {
  tcp::socket socket;
  ConnectionDeadlines::Watch watch;
  std::string head;
  ConnectionCount::Slot slot;
  Outgoing out;
};

}  // namespace

void format_response_head(const Response& res, std::string& out) {
  out.clear();
  const unsigned version = res.version();
  const unsigned code = res.result_int();
  const char line[] = {'H', 'T', 'T', 'P', '/',
                       static_cast<char>('0' + version / 10), '.',
                       static_cast<char>('0' + version % 10), ' ',
                       static_cast<char>('0' + code / 100),
                       static_cast<char>('0' + (code / 10) % 10),
                       static_cast<char>('0' + code % 10), ' '};
  out.append(line, sizeof line);
  out.append(res.reason());
  out.append("\r\n");
  auto append_field = [&out](std::string_view name, std::string_view value) {
    out.append(name).append(": ").append(value).append("\r\n");
  };
  // In the order Beast's serializer would write them after add_cors_headers and
  // prepare_payload: each of those fields moves to the end when set. The length of a file
  // or a shared body is its handler's and stays where it was set.
  const bool length_last = !res.file && !res.shared_body;
  for (const auto& field : res) {
    switch (field.name()) {
      case http::field::access_control_allow_origin:
      case http::field::vary:
        continue;
      case http::field::content_length:
        if (length_last) continue;
        [[fallthrough]];
      default:
        append_field(field.name_string(), field.value());
    }
  }
  out.append(CORS_FIELDS);
  if (!length_last) {
    // Set by the handler, above.
  } else if (auto it = res.find(http::field::content_length); it != res.end()) {
    append_field(it->name_string(), it->value());
  } else if (!has_no_payload(code) && !res.chunked()) {
    const std::size_t size = res.body().size();
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, size).ptr;
    append_field("Content-Length", std::string_view(digits, static_cast<std::size_t>(end - digits)));
  }
  out.append("\r\n");
}

namespace {

// A body this small is copied after the head and both go as one buffer: copying costs
// less than the kernel's work on a message of two parts.
constexpr std::size_t JOINED_BODY_BYTES = 4096;

// How far an answer got in the connection's own step.
enum class Sent { whole, later, failed };

// Sends what the socket takes of `out` now, in gathered writes from this thread: an answer
// that fits, as most do, is sent by one system call, with no trip through the reactor and
// no completion to queue and run. The socket is non-blocking (see run_http_session);
// `later` when its buffer is full.
Sent send_now(int fd, Outgoing& out) {
  auto& parts = out.parts;
  while (out.first < parts.size()) {
    if (parts[out.first].iov_len == 0) {
      ++out.first;
      continue;
    }
    ssize_t sent = 0;
    if (out.first + 1 == parts.size() || parts[out.first + 1].iov_len == 0) {
      // One buffer: the kernel takes it with less work than a message of parts.
      sent = ::send(fd, parts[out.first].iov_base, parts[out.first].iov_len, MSG_NOSIGNAL);
    } else {
      msghdr message{};
      message.msg_iov = parts.data() + out.first;
      message.msg_iovlen = parts.size() - out.first;
      sent = ::sendmsg(fd, &message, MSG_NOSIGNAL);
    }
    if (sent < 0) {
      if (errno == EINTR) continue;
      return errno == EAGAIN || errno == EWOULDBLOCK ? Sent::later : Sent::failed;
    }
    for (auto left = static_cast<std::size_t>(sent); left > 0 && out.first < parts.size();) {
      iovec& part = parts[out.first];
      const std::size_t taken = std::min(left, part.iov_len);
      part.iov_base = static_cast<char*>(part.iov_base) + taken;
      part.iov_len -= taken;
      left -= taken;
      if (part.iov_len == 0) ++out.first;
    }
  }
  return Sent::whole;
}

// Sends the rest of `out`, waiting each time the socket's buffer is full.
asio::awaitable<bool> send_rest(tcp::socket& socket, Outgoing& out) {
  for (;;) {
    auto [ec] = co_await socket.async_wait(tcp::socket::wait_write, use_tuple);
    if (ec) co_return false;
    const Sent sent = send_now(socket.native_handle(), out);
    if (sent != Sent::later) co_return sent == Sent::whole;
  }
}

// Writes what it can of the answer in the connection's own step, with no coroutine: its
// head and body in one write (the head alone for HEAD). An answer in chunks or
// from a file, and one the socket does not take whole, is `later` for finish_answer.
Sent start_answer(Connection& conn, const Response& res, bool head) {
  conn.watch.expires_after(TRANSFER_TIMEOUT);
  if (res.chunked() || res.file) return Sent::later;
  format_response_head(res, conn.head);
  const std::string& shown = res.shared_body ? *res.shared_body : res.body();
  std::string_view body = head ? std::string_view() : std::string_view(shown);
  if (body.size() <= JOINED_BODY_BYTES) {
    conn.head.append(body);
    body = {};
  }
  conn.out.parts = {iovec{conn.head.data(), conn.head.size()},
                    iovec{const_cast<char*>(body.data()), body.size()}};
  conn.out.first = 0;
  return send_now(conn.socket.native_handle(), conn.out);
}

// Writes what start_answer left.
asio::awaitable<bool> finish_answer(Connection& conn, Response& res, bool head) {
  if (res.chunked()) {
    // No handler answers in chunks today; should one, Beast's serializer frames them.
    add_cors_headers(res);
    if (head) {
      http::response<http::empty_body> header_only{std::move(res.base())};
      auto [ec, n] = co_await http::async_write(conn.socket, header_only, next_step);
      co_return !ec;
    }
    auto [ec, n] = co_await http::async_write(conn.socket, res, next_step);
    co_return !ec;
  }
  if (res.file) {
    format_response_head(res, conn.head);
    const boost::system::error_code ec =
        co_await send_head_and_file(conn.socket, conn.head, head ? nullptr : res.file.get());
    co_return !ec;
  }
  co_return co_await send_rest(conn.socket, conn.out);
}

// Writes the answer whole: true when it was.
asio::awaitable<bool> write_answer(Connection& conn, Response& res, bool head) {
  const Sent sent = start_answer(conn, res, head);
  if (sent != Sent::later) co_return sent == Sent::whole;
  co_return co_await finish_answer(conn, res, head);
}

asio::awaitable<void> write_and_close(Connection& conn, Response res, unsigned version) {
  finish(res, version, false);
  co_await write_answer(conn, res, false);
  beast::error_code ignored;
  conn.socket.shutdown(tcp::socket::shutdown_send, ignored);
}

// After refusing a body that was not read, takes in what the client still sends for
// a short while so that closing does not reset the connection before it reads the answer.
asio::awaitable<void> drain_and_close(Connection& conn) {
  beast::error_code ignored;
  conn.socket.shutdown(tcp::socket::shutdown_send, ignored);
  conn.watch.expires_after(std::chrono::seconds(5));
  std::vector<char> sink(64 * 1024);
  std::uint64_t total = 0;
  while (total <= 2 * MAX_BODY_BYTES) {
    auto [ec, n] = co_await conn.socket.async_read_some(asio::buffer(sink), use_tuple);
    if (ec) break;
    total += n;
  }
}

// Gives back at once what a body that will not be handled holds: its bytes, those read
// with them, and its share of the budget. The connection closes after its answer.
void drop_body(RequestParser& parser, beast::flat_buffer& buffer, BodyBudget::Share& share) {
  parser.get().body().release();
  buffer.clear();
  buffer.shrink_to_fit();
  share.reset();
}

// Answers a request that could not be read as HTTP (its rest unread), then closes.
asio::awaitable<void> refuse_malformed(Connection& conn, beast::error_code ec, unsigned version) {
  http::status status = ec == http::error::header_limit
                            ? http::status::request_header_fields_too_large
                            : http::status::bad_request;
  co_await write_and_close(conn, empty_answer(status), version);
  co_await drain_and_close(conn);
}

// Completes the handshake and runs the route's handler for the rest of the connection, on
// the connection's own thread: a session's reader and writer coroutines share it, and
// its context has no other thread to keep them from. `read_ahead` is what the client sent
// after the request and the request's reading took with it.
asio::awaitable<void> run_upgraded(tcp::socket socket, const Route* route, PathParams params,
                                   HttpRequest req, std::string read_ahead) {
  WsConnection connection{WsStream{beast::tcp_stream(std::move(socket))}, std::move(read_ahead)};
  WsStream& ws = connection.stream;
  ws.set_option(websocket::stream_base::timeout{std::chrono::seconds(30),
                                                websocket::stream_base::none(), false});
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
                                    ConnectionCount& sessions, const beast::flat_buffer& buffer) {
  if (auto rejected = upgrade_rejection(req)) {
    co_await write_and_close(conn, std::move(*rejected), req.version());
    co_return;
  }
  if (carries_body) {
    co_await write_and_close(conn, upgrade_body_rejection(), req.version());
    co_return;
  }
  if (auto refused = origin_refusal(*match.route, req, site)) {
    co_await write_and_close(conn, std::move(*refused), req.version());
    co_return;
  }
  if (match.outcome == RouteMatch::Outcome::invalid_param) {
    co_await write_and_close(conn, invalid_url_rejection(match.detail), req.version());
    co_return;
  }
  if (match.route->ws_check) {
    if (auto refused = match.route->ws_check(match.params)) {
      co_await write_and_close(conn, std::move(*refused), req.version());
      co_return;
    }
  }
  // Refused rather than making room by closing another session: the oldest and quietest
  // session is most often the human's own page, which says nothing while it watches.
  std::optional<ConnectionCount::Slot> session = sessions.try_take();
  if (!session) {
    co_await write_and_close(
        conn,
        text_answer(http::status::service_unavailable,
                    "Too many viewer sessions are open; try again later"),
        req.version());
    co_return;
  }
  conn.slot.reset();
  // The WebSocket stream keeps its own timeouts.
  conn.watch.release();
  PathParams params = match.params;
  co_await run_upgraded(std::move(conn.socket), match.route, std::move(params), std::move(req),
                        beast::buffers_to_string(buffer.data()));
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
  Connection conn{std::move(socket), std::move(watch), std::string(), std::move(slot)};
  // Answers are sent straight from this thread (send_now), reads go through the reactor.
  beast::error_code nb_ec;
  conn.socket.native_non_blocking(true, nb_ec);
  beast::flat_buffer buffer;
  const RequestSource source{conn.socket,          buffer,
                             conn.watch,           HEADER_TIMEOUT,
                             shared.head_timeout,  shared.body_stall_timeout,
                             shared.body_timeout};
  try {
    for (;;) {
      RequestParser parser;
      parser.header_limit(MAX_HEADER_BYTES);
      parser.body_limit(boost::none);
      if (beast::error_code ec = co_await read_request_head(source, parser)) {
        if (is_http_parse_error(ec)) co_await refuse_malformed(conn, ec, 11);
        break;
      }

      const HttpRequest& head = parser.get();
      const unsigned version = head.version();
      const bool is_head = head.method() == http::verb::head;
      if (has_unsupported_transfer_coding(head)) {
        co_await refuse_malformed(conn, http::error::bad_transfer_encoding, version);
        break;
      }
      if (!names_one_host(head)) {
        co_await write_and_close(conn, host_field_rejection(version), version);
        co_await drain_and_close(conn);
        break;
      }
      const TargetParts target = split_target(head.target());
      RouteMatch match = site->routes.match(head.method(), target.path);
      bool keep_alive = parser.keep_alive();
      const bool body_follows = !parser.is_done();

      if (match.route && match.route->is_websocket() && !is_preflight(head)) {
        co_await run_websocket(conn, *site, match, parser.release(), body_follows,
                               *shared.sessions, buffer);
        co_return;
      }
      // Decided from the head: a page of another origin never gets to send its body.
      std::optional<Response> refused;
      if (match.outcome == RouteMatch::Outcome::found && !is_preflight(head)) {
        refused = origin_refusal(*match.route, head, *site);
      }
      if (refused && body_follows) {
        co_await write_and_close(conn, std::move(*refused), version);
        break;
      }

      // The body is read when it fits the limit; a longer one is left unread (the
      // handlers that need it answer 413) and the connection closes after the answer. So
      // is one the budget of bodies held at once cannot take (503, whatever the route),
      // and one that stops arriving (408). The share outlives the request below, whose
      // body it covers.
      BodyBudget::Share body_share;
      bool too_large = false;
      bool over_budget = false;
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
          beast::error_code rec = co_await read_request_body(body_source, parser);
          if (rec == BodyReadError::timed_out) {
            // Nothing more is read: say why, and close.
            drop_body(parser, buffer, body_share);
            co_await write_and_close(conn, body_timeout_refusal(), version);
            break;
          }
          if (rec == http::error::body_limit) {
            too_large = true;
          } else if (rec == BodyReadError::over_budget) {
            over_budget = true;
          } else if (rec) {
            if (is_http_parse_error(rec)) co_await refuse_malformed(conn, rec, version);
            break;
          }
        }
      }
      if (too_large || over_budget) {
        // What was read of it goes back now, not after the answer and the drain.
        drop_body(parser, buffer, body_share);
        keep_alive = false;
      }

      Request req;
      req.path = std::string(target.path);
      req.query = std::string(target.query);
      req.message = parser.release();
      req.body_too_large = too_large;
      req.peer = peer;
      // The handler's time is the broker's, not the client's: an outside tool may keep it
      // waiting for minutes.
      conn.watch.expires_never();
      // Most answers are made and sent in this step, with no coroutine but this one.
      std::optional<Response> res = std::move(refused);
      if (over_budget) res.emplace(bodies_over_budget_refusal(shared.bodies->total()));
      if (!res) res = answer_at_once(match, req);
      if (!res) res.emplace(co_await answer_later(match, req));
      finish(*res, version, keep_alive);
      Sent sent = start_answer(conn, *res, is_head);
      if (sent == Sent::later) {
        sent = co_await finish_answer(conn, *res, is_head) ? Sent::whole : Sent::failed;
      }
      if (sent != Sent::whole) break;
      if (too_large || over_budget) {
        co_await drain_and_close(conn);
        break;
      }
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

namespace {

// How many connections wait in the listen backlog (at least 1: one has come).
std::size_t waiting_to_be_accepted(tcp::acceptor& acceptor) {
  tcp_info info{};
  socklen_t size = sizeof info;
  // For a listening socket the kernel reports its accept queue's length here.
  if (::getsockopt(acceptor.native_handle(), IPPROTO_TCP, TCP_INFO, &info, &size) != 0) return 1;
  return std::max<std::size_t>(1, info.tcpi_unacked);
}

// Makes room for the connections waiting to be accepted: at the cap, closes those whose
// head has been incomplete longest, then those idle longest, one for each waiting
// connection, and returns at once, the closed ones counted as gone (a burst of new
// connections must not wait for each old one to end in turn; at most SHEDS_IN_FLIGHT may
// still be ending). `closed_ahead` keeps the count of those closed for connections not
// taken yet. When none waits for a head, waits for any connection to end (new ones wait
// in the listen backlog meanwhile). Ends early when the acceptor closes.
asio::awaitable<void> wait_for_room(tcp::acceptor& acceptor, ConnectionCount& count,
                                    ConnectionDeadlines& deadlines, std::size_t& closed_ahead) {
  asio::steady_timer pause(acceptor.get_executor());
  while (count.full() && acceptor.is_open()) {
    if (closed_ahead > 0) {
      --closed_ahead;
      co_return;
    }
    // Those closed last are still ending: they go within moments.
    const std::size_t open = count.open();
    if (open < count.cap()) break;
    const std::size_t ending = open - count.cap();
    if (ending < SHEDS_IN_FLIGHT) {
      const std::size_t wanted =
          std::min(waiting_to_be_accepted(acceptor), SHEDS_IN_FLIGHT - ending);
      // A connection just accepted counts as idle until its first read completes: only
      // one waiting for a while is taken for a client that went quiet.
      const std::size_t shed =
          deadlines.shed_waiting(ConnectionDeadlines::Clock::now() - SHED_AFTER_IDLE, wanted);
      if (shed > 0) {
        closed_ahead = shed - 1;
        co_return;
      }
    }
    pause.expires_after(std::chrono::milliseconds(ending >= SHEDS_IN_FLIGHT ? 1 : 5));
    co_await pause.async_wait(use_tuple);
  }
}

}  // namespace

asio::awaitable<void> serve_http(tcp::acceptor acceptor, std::shared_ptr<const HttpSite> site,
                                 ServeOptions options) {
  const ConnectionLimits& limits = options.limits;
  if (!options.deadlines) options.deadlines = std::make_shared<ConnectionDeadlines>();
  ServerConnections shared{std::move(options.deadlines),
                           std::make_shared<ConnectionCount>(limits.sessions),
                           limits.head_timeout,
                           limits.body_stall_timeout,
                           limits.body_timeout,
                           std::make_shared<BodyBudget>(options.body_budget)};
  auto count = std::make_shared<ConnectionCount>(limits.requests);
  std::vector<asio::any_io_executor> workers = std::move(options.workers);
  if (workers.empty()) workers.push_back(acceptor.get_executor());
  std::size_t next_worker = 0;
  auto accepting = std::make_shared<std::atomic<bool>>(true);
  std::size_t closed_ahead = 0;
  asio::co_spawn(acceptor.get_executor(),
                 sweep_deadlines(shared.deadlines, DEADLINE_SWEEP_PERIOD, accepting),
                 asio::detached);
  for (;;) {
    if (count->full()) {
      // Room is made only for a connection that has come: none is closed in advance.
      auto [wait_ec] = co_await acceptor.async_wait(tcp::acceptor::wait_read, use_tuple);
      if (!acceptor.is_open() || wait_ec == asio::error::operation_aborted) break;
      co_await wait_for_room(acceptor, *count, *shared.deadlines, closed_ahead);
    } else {
      closed_ahead = 0;  // those closed ahead have ended: the room is there
    }
    // The socket is made on its worker's context, where the connection stays.
    const asio::any_io_executor& worker = workers[next_worker];
    next_worker = (next_worker + 1) % workers.size();
    auto [ec, socket] = co_await acceptor.async_accept(worker, use_tuple);
    if (!acceptor.is_open() || ec == asio::error::operation_aborted) break;
    if (ec) {
      // Out of descriptors or a connection reset before accept: wait a moment and go on.
      asio::steady_timer pause(acceptor.get_executor(), std::chrono::milliseconds(50));
      co_await pause.async_wait(use_tuple);
      continue;
    }
    // Answers are written whole, so Nagle's algorithm would only delay them.
    beast::error_code ignored;
    socket.set_option(tcp::no_delay(true), ignored);
    auto executor = socket.get_executor();
    asio::co_spawn(executor,
                   run_http_session(std::move(socket), site, shared, count->take()),
                   asio::detached);
  }
  accepting->store(false);
}
