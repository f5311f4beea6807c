#pragma once
// The broker's router and shared state in-process on a real socket, with a small real
// HTTP client, for the inject and paste routes.

#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "in_process_server.h"
#include "../unit/store_test_support.h"
#include "images/base64.h"
#include "http/http_session.h"
#include "broker/broker_routes.h"

namespace inject_test {

namespace asio = boost::asio;
namespace beast = boost::beast;
using tcp = asio::ip::tcp;
using Reply = http::response<http::string_body>;

inline std::string data_url(std::string_view bytes) {
  return "data:image/png;base64," + base64_encode(bytes);
}

/// One keep-alive connection to the server.
class Client {
 public:
  explicit Client(std::uint16_t port) : socket_(io_) {
    socket_.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
  }

  Reply post(std::string_view target, std::string body,
             const char* content_type = "application/json") {
    HttpRequest req{http::verb::post, target, 11};
    req.set(http::field::host, "127.0.0.1");
    req.set(http::field::content_type, content_type);
    req.body() = std::move(body);
    req.prepare_payload();
    http::write(socket_, req);
    http::response_parser<http::string_body> parser;
    parser.body_limit(boost::none);
    http::read(socket_, buffer_, parser);
    return parser.release();
  }

  Reply post(std::string_view target, const nlohmann::json& body) {
    return post(target, body.dump());
  }

 private:
  asio::io_context io_;
  tcp::socket socket_;
  beast::flat_buffer buffer_;
};

class InProcessBroker : public ::testing::Test {
 protected:
  void SetUp() override {
    router_ = build_router();
    state_ = std::make_shared<ServerState>();
    state_->store = AppState::create(data_dir());
    serve_on_free_port(io_, state_, router_);
    for (int i = 0; i < 4; ++i) threads_.emplace_back([this] { io_.run(); });
  }

  void TearDown() override {
    io_.stop();
    for (auto& t : threads_) t.join();
  }

  std::filesystem::path data_dir() const { return dir_.path() / "data"; }
  AppState& store() { return *state_->store; }
  std::uint16_t port() const { return state_->port; }

  Reply post(std::string_view target, const nlohmann::json& body) {
    Client client(port());
    return client.post(target, body);
  }
  Reply post_text(std::string_view target, std::string body) {
    Client client(port());
    return client.post(target, std::move(body));
  }

  /// Every file below the temporary directory, relative to it, sorted.
  std::vector<std::string> files_below_tmp() const {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir_.path())) {
      if (e.is_regular_file()) out.push_back(std::filesystem::relative(e.path(), dir_.path()));
    }
    std::sort(out.begin(), out.end());
    return out;
  }

  TempDir dir_;
  ScopedEnv home_{"HOME", dir_.path().string()};
  ScopedEnv no_force_{"VISTREL_NO_FORCE_OPEN", std::nullopt};
  Router router_;
  std::shared_ptr<ServerState> state_;
  asio::io_context io_;
  std::vector<std::thread> threads_;
};

}  // namespace inject_test
