#include "support/in_process_broker.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "http/http_listener.h"
#include "broker/broker_routes.h"

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

InProcessBroker::InProcessBroker(std::function<void(Router<BrokerContext>&)> add_routes,
                                 InProcessServing serving)
    : home_env_("HOME", (root_.path() / "home").string()), io_(serving.io_threads) {
  std::filesystem::create_directories(home());
  for (const auto& [name, value] : tools_vars_) tools_env_.emplace_back(name.c_str(), value);
  Router<BrokerContext> router = build_router();
  if (add_routes) add_routes(router);
  context_ = std::make_shared<BrokerContext>(AppState::create(root_.path() / "data"), pools_.pools());
  context_->self_program = StandinTools::program("kevo-vistrel").string();
  tcp::acceptor acceptor(io_.context(0), tcp::endpoint(asio::ip::make_address(serving.address), 0));
  context_->port = acceptor.local_endpoint().port();
  // As serve does: the editor's proxy, when VSCODE_PROXY_URI names one, serves the page too.
  std::shared_ptr<const HttpSite> site = broker_site(router, context_);
  ConnectionLimits limits = serving.limits;
  const ConnectionLimits allowed = connection_limits(descriptor_limit());
  if (limits.requests == 0) limits.requests = allowed.requests;
  if (limits.sessions == 0) limits.sessions = allowed.sessions;
  asio::co_spawn(io_.context(0),
                 serve_http(std::move(acceptor), std::move(site),
                            {.limits = limits,
                             .workers = io_.executors(),
                             .deadlines = connections_,
                             .body_budget = serving.body_budget}),
                 asio::detached);
  io_.start("vistrel-io");
}

InProcessBroker::~InProcessBroker() {
  io_.stop();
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
