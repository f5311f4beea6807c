#pragma once
// The broker's HTTP connections: an accept loop and one coroutine per connection
// that reads requests one after another (keep-alive), answers them through the
// route table and, for a WebSocket route, hands the upgraded stream to its handler.

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "store/server_state.h"
#include "http/connection_deadlines.h"
#include "http/route_table.h"

/// Largest request head (request line and headers) read.
inline constexpr std::uint32_t MAX_HEADER_BYTES = 64 * 1024;
/// How long a connection may stay idle waiting for the next request head.
inline constexpr std::chrono::seconds HEADER_TIMEOUT{60};
/// How long reading a body or writing an answer may take.
inline constexpr std::chrono::seconds TRANSFER_TIMEOUT{300};

/// Accepts connections until `acceptor` is closed; each runs as its own coroutine on the
/// acceptor's executor (one coroutine needs no strand; an upgraded WebSocket connection
/// moves to a strand of its own). `router` must outlive every connection.
boost::asio::awaitable<void> serve_http(boost::asio::ip::tcp::acceptor acceptor,
                                        std::shared_ptr<ServerState> state, const Router& router);

/// How often the connections' deadlines are checked.
inline constexpr std::chrono::milliseconds DEADLINE_SWEEP_PERIOD{500};

/// Serves one connection to its end, with its deadlines in `deadlines`. Nothing a client sends escapes as an exception:
/// a handler that throws loses its connection without an answer.
boost::asio::awaitable<void> run_http_session(boost::asio::ip::tcp::socket socket,
                                              std::shared_ptr<ServerState> state,
                                              const Router& router,
                                              std::shared_ptr<ConnectionDeadlines> deadlines);

/// The status line and header fields of `res` (through the blank line), byte for byte as
/// Beast's serializer writes them, into `out`, whose room is reused.
void format_response_head(const Response& res, std::string& out);

/// The answer to one complete request, through the CORS layer and the table (no I/O).
/// Throws what the handler throws.
boost::asio::awaitable<Response> answer_request(ServerState& state, const RouteMatch& match,
                                                Request& req);
