#pragma once
// Serves a router in this process on a free loopback port, for tests that need the
// broker's HTTP layer without starting the executable.

#include <cstdint>
#include <memory>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "store/server_state.h"
#include "http/http_session.h"
#include "http/route_table.h"

/// Listens on 127.0.0.1 at a free port, records it in `state`, starts the accept loop on
/// `io` and returns the port. The caller runs `io` on its own threads. At most
/// `max_connections` are open at once (0: the broker's own cap).
inline std::uint16_t serve_on_free_port(boost::asio::io_context& io, const std::shared_ptr<ServerState>& state,
                                        const Router& router, std::size_t max_connections = 0) {
  namespace asio = boost::asio;
  asio::ip::tcp::acceptor acceptor(io, asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  state->port = acceptor.local_endpoint().port();
  if (max_connections == 0) max_connections = connection_cap(descriptor_limit());
  asio::co_spawn(io, serve_http(std::move(acceptor), state, router, max_connections), asio::detached);
  return state->port;
}
