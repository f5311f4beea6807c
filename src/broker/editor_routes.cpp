#include "broker/editor_routes.h"

#include <filesystem>
#include <functional>
#include <optional>
#include <system_error>

#include "common/console.h"
#include "common/refusal_json.h"
#include "common/run_program.h"
#include "common/status.h"
#include "http/extract.h"
#include "http/http_answers.h"
#include "desktop/outside_tools.h"
#include "broker/broker_context.h"

namespace asio = boost::asio;
namespace fs = std::filesystem;
using json = nlohmann::json;

namespace {

/// Reads the body, checks who asks and what path, then runs `body` on the tool pool.
asio::awaitable<Response> editor_route(BrokerContext& ctx, Request& req,
                                       json (*body)(const std::string&)) {
  auto request = extract_json<OpenRequest>(req);
  if (!request) co_return request.take_rejection();
  if (std::string refused = editor_refusal(req); !refused.empty()) {
    Response res = json_answer(refusal_json(std::move(refused)));
    res.result(http::status::forbidden);
    co_return res;
  }
  std::string path = std::move(request.value().path);
  if (!is_editor_path(path)) co_return json_answer(refusal_json("invalid path"));
  json answer;
  try {
    std::function<json()> job = [body, path] { return body(path); };
    std::optional<json> done = co_await ctx.tools(std::move(job));
    answer = done ? std::move(*done) : refusal_json(std::string(TOOLS_BUSY_ERROR));
  } catch (const std::exception& e) {
    // Only a job that could not run (no thread, no memory) failed to start the editor's
    // command; any other exception is a fault, answered 500 at the handler's edge.
    if (!is_resource_shortage(e)) throw;
    console_event(std::string("ERROR: an editor job could not run: ") + e.what());
    answer = refusal_json("spawn failed");
  }
  co_return json_answer(answer);
}

}  // namespace

std::string editor_refusal(const Request& req) {
  if (!req.from_loopback()) return "the editor routes serve only clients on this machine";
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

asio::awaitable<Response> reveal_in_editor(BrokerContext& ctx, Request& req) {
  return editor_route(ctx, req, reveal_path);
}

asio::awaitable<Response> open_in_editor(BrokerContext& ctx, Request& req) {
  return editor_route(ctx, req, open_path);
}

void add_editor_routes(Router<BrokerContext>& router) {
  router.add(http::verb::post, "/api/reveal", reveal_in_editor);
  router.add(http::verb::post, "/api/open", open_in_editor);
}
