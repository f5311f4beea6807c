// Hosts the broker's router in-process for the WebSocket fan-out benchmark and adds
// shots through the store on command, standing in for the inject route.
//
// Usage: ws_fanout_host DATA_DIR. Prints "port {port}", then for every "add" line read
// from standard input adds one small shot to the channel "bench" and prints
// "ok {id} {ns}", where ns is the steady clock (CLOCK_MONOTONIC) when add_entry returned.
// Ends at the end of its input.

#include <chrono>
#include <cstdio>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "http/http_listener.h"
#include "broker/broker_routes.h"
#include "cli/runtime.h"

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

namespace {

// A 1x1 PNG, the smallest ordinary shot.
constexpr unsigned char kTinyPngBytes[] = {
    0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d,
    0x49, 0x48, 0x44, 0x52, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01,
    0x08, 0x06, 0x00, 0x00, 0x00, 0x1f, 0x15, 0xc4, 0x89, 0x00, 0x00, 0x00,
    0x0b, 0x49, 0x44, 0x41, 0x54, 0x78, 0x9c, 0x63, 0x60, 0x00, 0x02, 0x00,
    0x00, 0x05, 0x00, 0x01, 0x7a, 0x5e, 0xab, 0x3f, 0x00, 0x00, 0x00, 0x00,
    0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82,
};
const std::string kTinyPng(reinterpret_cast<const char*>(kTinyPngBytes), sizeof kTinyPngBytes);

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: ws_fanout_host DATA_DIR\n";
    return 2;
  }
  asio::io_context io;
  // The pools serve starts with, ended before the io context they post completions to.
  Runtime rt;
  auto ctx = std::make_shared<BrokerContext>(
      AppState::create(argv[1]), BrokerPools{rt.blocking_pool(), rt.shot_pool(), rt.tool_pool()});
  tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  ctx->port = acceptor.local_endpoint().port();
  asio::co_spawn(io, serve_http(std::move(acceptor), broker_site(build_router(), ctx)),
                 asio::detached);
  std::vector<std::thread> workers;
  unsigned n = std::max(1u, std::thread::hardware_concurrency());
  for (unsigned i = 0; i < n; ++i) workers.emplace_back([&io] { io.run(); });

  std::cout << "port " << ctx->port << std::endl;
  std::string line;
  std::uint64_t count = 0;
  while (std::getline(std::cin, line)) {
    if (line != "add") continue;
    PendingShot shot;
    shot.channel = "bench";
    shot.entry.filename = "b" + std::to_string(++count) + ".png";
    shot.entry.description = "bench shot " + std::to_string(count);
    shot.entry.source = "bench";
    shot.entry.w = 1;
    shot.entry.h = 1;
    shot.png = kTinyPng;
    Result<Entry> stored = ctx->store->add_entry(std::move(shot));
    if (!stored) {
      std::cout << "error " << stored.error() << std::endl;
      continue;
    }
    const Entry& entry = *stored;
    auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                  std::chrono::steady_clock::now().time_since_epoch())
                  .count();
    std::cout << "ok " << entry.id << ' ' << ns << std::endl;
  }
  io.stop();
  for (auto& t : workers) t.join();
  return 0;
}
