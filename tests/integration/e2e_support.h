#pragma once
// Shared pieces of the end-to-end tests: the real broker (BrokerProcess), the real CLI run
// beside it, real WebSocket viewers, and small readers of the broker's answers.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/version.h"
#include "support/broker_process.h"
#include "support/child_process.h"
#include "support/http_client.h"
#include "support/png_fixtures.h"
#include "support/temp_dir.h"
#include "support/wait_until.h"
#include "support/ws_client.h"

namespace e2e {

using json = nlohmann::json;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

inline const std::string kWelcome = R"({"type":"welcome","version":")" + std::string(VISTREL_VERSION) + R"("})";

/// A real PNG of w x h grey RGB pixels.
inline std::string png(std::uint32_t w, std::uint32_t h) {
  png_test::Fixture f{w, h, 2, 8, std::vector<unsigned char>(std::size_t{w} * h * 3, 120)};
  return png_test::encode(f);
}

/// The JSON answer of a GET; null when the status is not 200 or the body is not JSON.
inline json get_json(std::uint16_t port, const std::string& target) {
  const HttpReply reply = http_get(port, target);
  if (reply.result_int() != 200) return json();
  return reply_json(reply);
}
inline json get_json(const BrokerProcess& broker, const std::string& target) {
  return get_json(broker.port(), target);
}

inline json viewer_status(std::uint16_t port, const std::string& channel) {
  return get_json(port, "/api/viewer-status?channel=" + channel);
}
inline json viewer_status(const BrokerProcess& broker, const std::string& channel) {
  return viewer_status(broker.port(), channel);
}

/// The channel's entries as GET "/api/shots" lists them.
inline json shots_of(const BrokerProcess& broker, const std::string& channel) {
  return get_json(broker, "/api/shots?channel=" + channel);
}

/// Runs the real CLI with `args` and "-p <port>" in the broker's environment (its HOME),
/// `stdin_text` on standard input.
inline ChildRun run_cli(const BrokerProcess& broker, std::vector<std::string> args,
                        const std::string& stdin_text = {}, std::uint16_t port = 0) {
  args.push_back("-p");
  args.push_back(std::to_string(port != 0 ? port : broker.port()));
  ChildOptions opts;
  opts.env = broker.env();
  opts.stdin_text = stdin_text;
  return run_vistrel(args, opts);
}

/// A viewer on `target` that has read its welcome and, when `hello` is not empty, sent it.
/// Null when the upgrade or the welcome failed.
inline std::unique_ptr<TestViewer> open_viewer(std::uint16_t port, const std::string& target,
                                               const std::string& hello = {}) {
  auto viewer = std::make_unique<TestViewer>(port);
  if (viewer->handshake(target) != 101) return nullptr;
  if (viewer->read() != kWelcome) return nullptr;
  if (!hello.empty()) viewer->send_text(hello);
  return viewer;
}
inline std::unique_ptr<TestViewer> open_viewer(const BrokerProcess& broker, const std::string& target,
                                               const std::string& hello = {}) {
  return open_viewer(broker.port(), target, hello);
}

/// The first-shot hint of `channel`: the same words whatever the broker can force open.
inline std::string first_shot_hint(const std::string& channel) {
  const std::string& c = channel;
  return "mini-skill [surfacing]: first shot in '" + c + "'. To open a viewer use PLAIN `vistrel open -c " + c +
         "` - it follows the human's default canvas (webview or zov); only pass --skinny/--zov when the human "
         "explicitly asked for that canvas. I auto-open a 20% webview when nobody is watching, pull the channel's "
         "tab to the front with an orange alert on updates, and flash zov taskbars \u2014 never foreground "
         "anything yourself. Gate on visibility with `vistrel viewers -c " + c +
         "` (exit 0=on-screen, 4=backgrounded, 3=nobody); see every channel with `vistrel channels`.";
}

/// Broker options for tests that must not start any canvas job.
inline BrokerOptions quiet_broker() {
  BrokerOptions options;
  options.env = {{"VISTREL_NO_FORCE_OPEN", "1"}};
  return options;
}

/// Options for a broker that works on `first`'s data directory and HOME: its own are made
/// links to them, so the new broker opens exactly the same files.
inline BrokerOptions same_dirs_as(const BrokerProcess& first) {
  BrokerOptions options = quiet_broker();
  const fs::path data = first.data_dir(), home = first.home();
  options.prepare = [data, home](const fs::path& own_data) {
    const fs::path own_home = own_data.parent_path() / "home";
    fs::remove(own_data);
    fs::create_directory_symlink(data, own_data);
    fs::remove(own_home);
    fs::create_directory_symlink(home, own_home);
  };
  return options;
}

}  // namespace e2e
