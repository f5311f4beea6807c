#include "http/http_listener.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <utility>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "http/http_session.h"

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

namespace {

constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);
// How many connections closed to make room may still be ending while new ones are taken
// in their place: the descriptors they hold come out of the reserve.
constexpr std::size_t SHEDS_IN_FLIGHT = 32;

// How many connections wait in the listen backlog (at least 1: one has come).
std::size_t waiting_to_be_accepted(tcp::acceptor& acceptor) {
  tcp_info info{};
  socklen_t size = sizeof info;
  // For a listening socket the kernel reports its accept queue's length here.
  if (::getsockopt(acceptor.native_handle(), IPPROTO_TCP, TCP_INFO, &info, &size) != 0) return 1;
  return std::max<std::size_t>(1, info.tcpi_unacked);
}

// Makes room for the connections waiting to be accepted: at the cap, closes one that loses
// least for each waiting connection (see ConnectionDeadlines::shed), and returns at once,
// the closed ones counted as gone (a burst of new connections must not wait for each old
// one to end in turn; at most SHEDS_IN_FLIGHT may still be ending). `closed_ahead` keeps the
// count of those closed for connections not taken yet. When every connection is busy in its
// handler, waits for one to end (new ones wait in the listen backlog meanwhile). Ends early
// when the acceptor closes.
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
      const std::size_t shed = deadlines.shed(ConnectionDeadlines::Clock::now(), wanted);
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
  ServerConnections shared{.deadlines = std::move(options.deadlines),
                           .sessions = std::make_shared<ConnectionCount>(limits.sessions),
                           .head_timeout = limits.head_timeout,
                           .body_stall_timeout = limits.body_stall_timeout,
                           .body_timeout = limits.body_timeout,
                           .bodies = std::make_shared<BodyBudget>(options.body_budget)};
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
    boost::system::error_code ignored;
    socket.set_option(tcp::no_delay(true), ignored);
    auto executor = socket.get_executor();
    asio::co_spawn(executor,
                   run_http_session(std::move(socket), site, shared, count->take()),
                   asio::detached);
  }
  accepting->store(false);
}
