#pragma once
// The broker's listener: accepts connections and hands each to its own coroutine on the next
// network thread, keeping the open connections within their cap. At the cap it makes room for
// a connection that has come by closing the one that loses least (connection_deadlines.h),
// and when every one is busy in its handler, new connections wait in the listen backlog
// until one ends.

#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "http/body_budget.h"
#include "http/connection_deadlines.h"
#include "http/connection_limit.h"
#include "http/http_session.h"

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
/// requests at once: at the cap, an idle connection is closed to make room (the longest
/// idle first), else the request that moves the fewest bytes per second, and when every one
/// is busy in its handler new connections wait until one ends. An upgraded viewer session
/// leaves that count for its own, `limits.sessions`; an upgrade beyond it is refused with 503.
boost::asio::awaitable<void> serve_http(boost::asio::ip::tcp::acceptor acceptor,
                                        std::shared_ptr<const HttpSite> site,
                                        ServeOptions options = {});

/// How often the connections' deadlines are checked.
inline constexpr std::chrono::milliseconds DEADLINE_SWEEP_PERIOD{500};
