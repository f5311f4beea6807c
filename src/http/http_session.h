#pragma once
// The broker's HTTP connections: an accept loop and one coroutine per connection
// that reads requests one after another (keep-alive), answers them through the
// route table and, for a WebSocket route, hands the upgraded connection to its handler.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "http/body_budget.h"
#include "http/connection_deadlines.h"
#include "http/connection_limit.h"
#include "http/origin_check.h"
#include "http/request_reader.h"
#include "http/route_table.h"

/// How long a connection may stay idle waiting for the next request head.
inline constexpr std::chrono::seconds HEADER_TIMEOUT{60};
/// How long writing an answer may take.
inline constexpr std::chrono::seconds TRANSFER_TIMEOUT{300};

/// What a server answers with: its table, and what marks the pages that the rows closed
/// to other web origins serve as its own.
struct HttpSite {
  RouteTable routes;
  OwnPages own_pages;
};

/// How one server runs: its caps, the threads its connections run on, and the registry of
/// its connections' deadlines and states.
struct ServeOptions {
  ConnectionLimits limits = connection_limits(descriptor_limit());
  /// The executors the accepted connections run on, taken in turn (the acceptor's when
  /// empty): each of a context that one thread runs (IoThreads), so that a connection is
  /// served by one thread from accept to close and its coroutines need no strand.
  std::vector<boost::asio::any_io_executor> workers;
  /// Made by the server when empty; a caller that watches the connections (a test that
  /// orders its steps by their states) passes its own.
  std::shared_ptr<ConnectionDeadlines> deadlines;
  /// Most bytes the request bodies being read may hold at once.
  std::uint64_t body_budget = HELD_BODIES_BUDGET;
};

/// Accepts connections until `acceptor` is closed; each runs as its own coroutine on the
/// next of `options.workers`, an upgraded WebSocket connection too. Every connection
/// holds `site` while it lasts. At most `limits.requests` connections read or answer
/// requests at once: at the cap, the connection whose unfinished head or body has waited
/// longest for its next byte is closed to make room, else the one idle longest, and when
/// none waits on its client new connections wait until one ends. An upgraded viewer
/// session leaves that count for its own, `limits.sessions`; an upgrade beyond it is
/// refused with 503.
boost::asio::awaitable<void> serve_http(boost::asio::ip::tcp::acceptor acceptor,
                                        std::shared_ptr<const HttpSite> site,
                                        ServeOptions options = {});

/// How long a connection must have waited for a request, or for the rest of its head,
/// before it may be closed to make room for a new one.
inline constexpr std::chrono::milliseconds SHED_AFTER_IDLE{100};

/// How often the connections' deadlines are checked.
inline constexpr std::chrono::milliseconds DEADLINE_SWEEP_PERIOD{500};

/// What the connections of one server share.
struct ServerConnections {
  std::shared_ptr<ConnectionDeadlines> deadlines;
  /// The viewer sessions open now, against their own cap.
  std::shared_ptr<ConnectionCount> sessions;
  /// How long a request head may take once begun.
  std::chrono::milliseconds head_timeout = HEAD_TIMEOUT;
  /// How long a request body may wait for its next byte, and take in all.
  std::chrono::milliseconds body_stall_timeout = BODY_STALL_TIMEOUT;
  std::chrono::milliseconds body_timeout = BODY_TIMEOUT;
  /// What the bodies being read hold, against their budget.
  std::shared_ptr<BodyBudget> bodies;
};

/// Serves one connection to its end, counted by `slot` while it serves requests.
/// Nothing a client sends escapes as an exception: a parser fault ends the connection
/// after a 400, 413 or 431, a body that stops arriving after a 408, a handler that throws
/// answers 500 with a console line. What the head decides is decided before any of the
/// body is read or budgeted: a page of another origin refused, a WebSocket upgrade
/// (which carries no body) handed on.
boost::asio::awaitable<void> run_http_session(boost::asio::ip::tcp::socket socket,
                                              std::shared_ptr<const HttpSite> site,
                                              ServerConnections shared,
                                              ConnectionCount::Slot slot = {});

/// The status line and header fields of `res` (through the blank line) with the CORS
/// headers every answer carries and, when `res` has none, its payload's Content-Length,
/// byte for byte as Beast's serializer writes them once add_cors_headers and
/// prepare_payload have added them, into `out`, whose room is reused.
void format_response_head(const Response& res, std::string& out);

