#pragma once
// One HTTP connection of the broker: a coroutine that reads requests one after another
// (keep-alive), answers them through the route table and, for a WebSocket route, hands the
// upgraded connection to its handler. The listener (http_listener.h) starts one per connection.

#include <chrono>
#include <memory>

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

/// What a server answers with: its table, and what marks the pages that the rows closed
/// to other web origins serve as its own.
struct HttpSite {
  RouteTable routes;
  OwnPages own_pages;
};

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
/// What the head decides is decided before any of the body is read or budgeted: a page of
/// another origin refused, a WebSocket upgrade (which carries no body) handed on. Every
/// refusal (a malformed head or body 400, 403, 408, 413, 431, the budget's 503, an upgrade's)
/// takes one path: what the request holds is given back, the answer goes with the
/// connection's close, and what the client still sends is read and thrown away for a
/// few seconds, so that a client still sending reads its answer rather than a reset.
/// Nothing a client sends escapes as an exception; a handler that throws answers 500 with
/// a console line.
boost::asio::awaitable<void> run_http_session(boost::asio::ip::tcp::socket socket,
                                              std::shared_ptr<const HttpSite> site,
                                              ServerConnections shared,
                                              ConnectionCount::Slot slot = {});

