#include "support/in_process_broker.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "http/http_session.h"
#include "open/webview_opener.h"
#include "broker/broker_routes.h"

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

InProcessBroker::InProcessBroker(std::function<void(Router&)> add_routes,
                                 ConnectionLimits limits, std::size_t io_threads)
    : home_env_("HOME", (root_.path() / "home").string()), router_(build_router()) {
  std::filesystem::create_directories(home());
  for (const auto& [name, value] : tools_vars_) tools_env_.emplace_back(name.c_str(), value);
  if (add_routes) add_routes(router_);
  state_ = std::make_shared<ServerState>();
  state_->store = AppState::create(root_.path() / "data");
  state_->blocking_pool = &pool_;
  state_->tool_pool = &tool_pool_;
  state_->self_program = StandinTools::program("kevo-vistrel").string();
  tcp::acceptor acceptor(io_, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  state_->port = acceptor.local_endpoint().port();
  // As serve does: the editor's proxy, when VSCODE_PROXY_URI names one, serves the page too.
  if (auto proxied = editor_proxy_origin(state_->port)) state_->page_origins.push_back(*proxied);
  const ConnectionLimits allowed = connection_limits(descriptor_limit());
  if (limits.requests == 0) limits.requests = allowed.requests;
  if (limits.sessions == 0) limits.sessions = allowed.sessions;
  asio::co_spawn(io_, serve_http(std::move(acceptor), state_, router_, limits),
                 asio::detached);
  for (std::size_t i = 0; i < io_threads; ++i) threads_.emplace_back([this] { io_.run(); });
}

InProcessBroker::~InProcessBroker() {
  io_.stop();
  for (auto& t : threads_) t.join();
}

Entry InProcessBroker::add_shot(const std::string& channel, const std::string& filename,
                                std::string png, std::string source) {
  PendingShot shot;
  shot.channel = channel;
  shot.entry.filename = filename;
  shot.entry.description = "shot " + filename;
  shot.entry.source = std::move(source);
  shot.entry.w = 4;
  shot.entry.h = 3;
  shot.png = std::move(png);
  Result<Entry> stored = store().add_entry(std::move(shot));
  return stored.ok() ? *stored : Entry{};
}
