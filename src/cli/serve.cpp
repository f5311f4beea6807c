#include "cli/serve.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <future>
#include <memory>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_future.hpp>

#include "common/console.h"
#include "common/os_error.h"
#include "common/version.h"
#include "images/vips_library.h"
#include "store/recovery.h"
#include "http/http_listener.h"
#include "desktop/outside_tools.h"
#include "broker/broker_context.h"
#include "broker/broker_routes.h"
#include "broker/broker_tasks.h"
#include "cli/broker_client.h"
#include "cli/cmd_lines.h"
#include "cli/commands.h"
#include "cli/installer.h"
#include "cli/runtime.h"

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

namespace {

/// How long an ending broker waits for its queued console lines to be written.
constexpr std::chrono::seconds kConsoleFlushWait{1};

// Ends the process at once: the retention task and the workers are not waited for.
[[noreturn]] void end_process(int status) {
  console_stop_queue(kConsoleFlushWait);
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(status);
}

std::string error_text(const boost::system::error_code& ec) {
  if (ec.category() == boost::system::system_category()) return os_error_text(ec.value());
  return ec.message();
}

// A listener on every IPv4 interface with address reuse, as every broker start makes it.
boost::system::error_code open_listener(tcp::acceptor& acceptor, std::uint16_t port) {
  boost::system::error_code ec;
  const tcp::endpoint endpoint(asio::ip::make_address_v4(std::string(BIND_HOST)), port);
  acceptor.open(endpoint.protocol(), ec);
  if (!ec) acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
  if (!ec) acceptor.bind(endpoint, ec);
  if (!ec) acceptor.listen(LISTEN_BACKLOG, ec);
  if (ec && acceptor.is_open()) {
    boost::system::error_code ignored;
    acceptor.close(ignored);
  }
  return ec;
}

}  // namespace

std::string listen_address(std::uint16_t port) {
  return std::string(BIND_HOST) + ":" + std::to_string(port);
}

int defer_to_holder(std::uint16_t port, const Result<nlohmann::json>& health) {
  const std::string port_text = std::to_string(port);
  if (!health) {
    cli_error("Port " + port_text + " is held by something that is NOT a vistrel broker.");
    cli_hint("Identify it: ss -ltnp | grep " + port_text);
    return 1;
  }
  std::string version = "unknown";
  if (health->is_object()) {
    auto it = health->find("version");
    if (it != health->end() && it->is_string()) version = it->get<std::string>();
  }
  cli_ok("Broker already running on port " + port_text + " (v" + version +
         ") - single instance enforced, deferring to it.");
  if (version != VISTREL_VERSION) {
    cli_warn("Running broker is v" + version + ", this binary is v" + std::string(VISTREL_VERSION) +
             ". To upgrade: kill that `kevo-vistrel serve` pid (targeted, never pkill) and start "
             "serve again.");
  }
  return 0;
}

int run_serve(const ServeArgs& args) {
  // Every connection and file holds a descriptor: take all the system allows.
  raise_descriptor_limit();
  std::shared_ptr<AppState> store = AppState::create(args.data_dir);
  // The channels are read from disk on threads of their own while the rest starts.
  ChannelRecovery recovery(*store);
  auto runtime = build_runtime();
  if (!runtime) {
    std::fprintf(stderr, "Failed building the Runtime: %s\n", runtime.error().c_str());
    end_process(EXIT_UNRECOVERABLE);
  }
  Runtime& rt = **runtime;
  recovery.finish();
  cli_ok("Recovered " + std::to_string(store->channel_names().size()) + " channel(s) from disk");

  auto ctx = std::make_shared<BrokerContext>(
      store, BrokerPools{rt.blocking_pool(), rt.shot_pool(), rt.tool_pool()});
  ctx->port = args.port;
  ctx->self_program = running_program();
  asio::co_spawn(rt.io, retention_task(ctx), asio::detached);
  cli_ok(RETENTION_BANNER);
  (void)install_read_hook();  // it reports its own outcome; the broker starts either way

  asio::co_spawn(rt.io, memory_return_task(ctx), asio::detached);
  std::shared_ptr<const HttpSite> site = broker_site(build_router(), ctx);

  const std::string address = listen_address(args.port);
  cli_ok("Listening on " + address);
  tcp::acceptor acceptor(rt.io);
  if (const boost::system::error_code ec = open_listener(acceptor, args.port)) {
    if (ec != boost::system::errc::address_in_use) {
      cli_error("Failed to bind " + address + ": " + error_text(ec));
      end_process(1);
    }
    end_process(defer_to_holder(args.port, broker_get(args.port, "/health")));
  }

  // From here on lines are printed by threads that must not wait for the output.
  console_start_queue();
  std::future<void> served =
      asio::co_spawn(rt.io,
                     serve_http(std::move(acceptor), std::move(site), {.workers = rt.net.executors()}),
                     asio::use_future);
  start_loading_vips();  // now that the start-up threads run: it would hold up their start
  try {
    served.get();
  } catch (const std::exception& e) {
    console_stop_queue(kConsoleFlushWait);
    std::fprintf(stderr, "Server error: %s\n", e.what());
    end_process(101);
  }
  console_stop_queue(kConsoleFlushWait);
  return 0;
}
