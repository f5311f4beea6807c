#pragma once
// The broker's router served in-process on a free loopback port, with its own data
// directory, HOME and blocking pool, and a small real HTTP client to talk to it.

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <nlohmann/json.hpp>

#include "in_process_server.h"
#include "../unit/store_test_support.h"
#include "common/blocking_pool.h"
#include "store/server_state.h"
#include "http/http_session.h"
#include "broker/broker_routes.h"

class RouteServer {
 public:
  using Reply = boost::beast::http::response<boost::beast::http::string_body>;

  RouteServer() {
    std::filesystem::create_directories(home());
    state_ = std::make_shared<ServerState>();
    state_->store = AppState::create(dir_.path() / "data");
    state_->blocking_pool = &pool_;
    port_ = serve_on_free_port(io_, state_, router_);
    for (int i = 0; i < 3; ++i) threads_.emplace_back([this] { io_.run(); });
  }

  ~RouteServer() {
    io_.stop();
    for (auto& t : threads_) t.join();
  }

  RouteServer(const RouteServer&) = delete;
  RouteServer& operator=(const RouteServer&) = delete;

  AppState& store() { return *state_->store; }
  std::filesystem::path data_dir() const { return state_->store->data_dir(); }
  std::filesystem::path home() const { return dir_.path() / "home"; }
  std::filesystem::path marker() const {
    return home() / ".claude" / "hooks" / ".vistrel-read-hook-off";
  }

  /// One request on a fresh connection; `target` is sent exactly as given.
  Reply request(boost::beast::http::verb method, std::string_view target, std::string body = {},
                const char* content_type = nullptr) {
    namespace asio = boost::asio;
    namespace http = boost::beast::http;
    asio::io_context io;
    asio::ip::tcp::socket socket(io);
    socket.connect({asio::ip::make_address("127.0.0.1"), port_});
    http::request<http::string_body> req{method, target, 11};
    req.set(http::field::host, "127.0.0.1");
    if (content_type) req.set(http::field::content_type, content_type);
    req.body() = std::move(body);
    req.prepare_payload();
    http::write(socket, req);
    boost::beast::flat_buffer buffer;
    http::response_parser<http::string_body> parser;
    parser.body_limit(boost::none);
    http::read(socket, buffer, parser);
    return parser.release();
  }

  Reply get(std::string_view target) { return request(boost::beast::http::verb::get, target); }
  Reply del(std::string_view target) { return request(boost::beast::http::verb::delete_, target); }
  Reply post_json(std::string_view target, std::string body) {
    return request(boost::beast::http::verb::post, target, std::move(body), "application/json");
  }

  /// Stores a shot through the store, as the inject route would.
  Entry add_shot(const std::string& channel, const std::string& filename,
                 std::string png = "\x89PNG\r\n\x1a\nstand-in", std::string source = "cli") {
    PendingShot shot;
    shot.channel = channel;
    shot.entry.filename = filename;
    shot.entry.description = "shot " + filename;
    shot.entry.source = std::move(source);
    shot.entry.w = 4;
    shot.entry.h = 3;
    shot.png = std::move(png);
    Result<Entry> stored = store().add_entry(std::move(shot));
    EXPECT_TRUE(stored.ok()) << stored.error();
    return stored.ok() ? *stored : Entry{};
  }

 private:
  TempDir dir_;
  ScopedEnv home_env_{"HOME", (dir_.path() / "home").string()};
  Router router_ = build_router();
  std::shared_ptr<ServerState> state_;
  BlockingPool pool_{2, std::chrono::seconds(10)};
  boost::asio::io_context io_;
  std::vector<std::thread> threads_;
  std::uint16_t port_ = 0;
};

/// The body parsed as JSON (discarded when it is not JSON).
inline nlohmann::json reply_json(const RouteServer::Reply& reply) {
  return nlohmann::json::parse(reply.body(), nullptr, false);
}
