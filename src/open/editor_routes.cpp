#include "open/editor_routes.h"

#include <filesystem>
#include <functional>
#include <system_error>

#include "common/blocking_pool.h"
#include "common/refusal_json.h"
#include "common/run_program.h"
#include "store/server_state.h"
#include "http/extract.h"
#include "http/http_answers.h"
#include "open/outside_tools.h"
#include "open/webview_opener.h"

namespace asio = boost::asio;
namespace fs = std::filesystem;
using json = nlohmann::json;

namespace {

/// "scheme://host[:port]" of an absolute URL; empty when it has no "://".
std::string origin_of(std::string_view url) {
  const std::size_t scheme_end = url.find("://");
  if (scheme_end == std::string_view::npos) return {};
  const std::size_t host_end = url.find_first_of("/?#", scheme_end + 3);
  return std::string(url.substr(0, host_end));
}

bool is_own_origin(std::string_view origin, std::uint16_t port) {
  const std::string p = std::to_string(port);
  if (origin == "http://127.0.0.1:" + p || origin == "http://localhost:" + p ||
      origin == "http://[::1]:" + p) {
    return true;
  }
  if (auto tmpl = env_text(PROXY_URI_ENV)) {
    const std::string proxied = origin_of(fill_port_template(*tmpl, p));
    return !proxied.empty() && origin == proxied;
  }
  return false;
}

/// Reads the body, checks who asks and what path, then runs `body` on the blocking pool.
asio::awaitable<Response> editor_route(ServerState& state, Request& req,
                                       json (*body)(const std::string&)) {
  auto request = extract_json<OpenRequest>(req);
  if (!request) co_return request.take_rejection();
  if (std::string refused = editor_refusal(req, state.port); !refused.empty()) {
    Response res = json_answer(refusal_json(std::move(refused)));
    res.result(http::status::forbidden);
    co_return res;
  }
  std::string path = std::move(request.value().path);
  if (!is_editor_path(path)) co_return json_answer(refusal_json("invalid path"));
  json answer;
  try {
    if (state.blocking_pool == nullptr) {
      answer = body(path);
    } else {
      std::function<json()> job = [body, path] { return body(path); };
      answer = co_await run_blocking(*state.blocking_pool, std::move(job));
    }
  } catch (...) {
    answer = refusal_json("spawn failed");
  }
  co_return json_answer(answer);
}

}  // namespace

std::string editor_refusal(const Request& req, std::uint16_t port) {
  if (!req.from_loopback()) return "the editor routes serve only clients on this machine";
  auto origin = req.message.find(http::field::origin);
  if (origin != req.message.end() && !is_own_origin(origin->value(), port)) {
    return "the editor routes refuse requests from other web origins";
  }
  return {};
}

bool is_editor_path(std::string_view path) {
  return path.find("..") == std::string_view::npos && path.find('\0') == std::string_view::npos;
}

json editor_result(const Result<ProgramRun>& run) {
  if (!run) return refusal_json(run.error());
  if (!run->success()) return refusal_json(run->err);
  return json{{"ok", true}};
}

json reveal_path(const std::string& path) {
  std::error_code ignored;
  fs::create_directories(path, ignored);
  return editor_result(run_program({"kevo-vscode", "reveal", path}, ProgramIo::Collect));
}

json open_path(const std::string& path) {
  std::error_code ec;
  const char* verb = fs::is_directory(path, ec) ? "reveal" : "open";
  Result<ProgramRun> run = run_program({"kevo-vscode", verb, path}, ProgramIo::Collect);
  // Only a bridge that cannot start at all hands over to code-server's script.
  if (!run) run = run_program({CODE_SERVER_CLI, "--reuse-window", path}, ProgramIo::Collect);
  return editor_result(run);
}

asio::awaitable<Response> reveal_in_editor(ServerState& state, Request& req) {
  return editor_route(state, req, reveal_path);
}

asio::awaitable<Response> open_in_editor(ServerState& state, Request& req) {
  return editor_route(state, req, open_path);
}

void add_editor_routes(Router& router) {
  router.add(http::verb::post, "/api/reveal", reveal_in_editor);
  router.add(http::verb::post, "/api/open", open_in_editor);
}
