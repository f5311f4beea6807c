#include "broker/canvas_routes.h"

#include <functional>
#include <optional>
#include <utility>

#include "common/console.h"
#include "common/refusal_json.h"
#include "common/status.h"
#include "http/extract.h"
#include "http/http_answers.h"
#include "desktop/canvas_jobs.h"
#include "broker/broker_context.h"
#include "broker/query_records.h"

namespace asio = boost::asio;
using json = nlohmann::json;

namespace {

/// What the routes answer when a CanvasJobResult job could not run.
json spawn_failed() { return refusal_json("spawn failed"); }

/// What the routes answer when the tool pool has no room for a CanvasJobResult job.
json tools_busy() { return refusal_json(std::string(TOOLS_BUSY_ERROR)); }

/// A blocking job of the canvas routes.
using CanvasJob = std::function<json()>;

/// Runs `job` on the tool pool and gives its value; `busy` when the pool had no room,
/// `failed` when it could not run (no thread, no memory). Any other exception is a fault:
/// the handler's edge answers it 500.
asio::awaitable<json> await_job(BrokerContext& ctx, CanvasJob job, json failed, json busy) {
  try {
    std::optional<json> done = co_await ctx.tools(std::move(job));
    co_return done ? std::move(*done) : std::move(busy);
  } catch (const std::exception& e) {
    if (!is_resource_shortage(e)) throw;
    console_event(std::string("ERROR: a canvas job could not run: ") + e.what());
  }
  co_return failed;
}

/// Opens the canvas through this executable's `open`, on the tool pool; the caller's
/// texts outlive the wait.
asio::awaitable<json> open_on_pool(BrokerContext& ctx, const std::string& channel, const std::string& to) {
  CanvasJob job = [program = ctx.self_program, channel, to, port = ctx.port] {
    return run_canvas_open_command(program, channel, to, port);
  };
  json failed = spawn_failed();
  json busy = tools_busy();
  co_return co_await await_job(ctx, std::move(job), std::move(failed), std::move(busy));
}

bool is_canvas_kind(std::string_view kind) { return kind == "zov" || kind == "webview"; }

/// The refusal of a channel or destination that a canvas open or switch cannot take.
std::optional<json> check_target(std::string_view channel, std::string_view to) {
  if (!check_canvas_channel(channel)) return refusal_json("invalid channel");
  if (!is_canvas_kind(to)) return refusal_json("to must be zov|webview");
  return std::nullopt;
}

/// The text member `key` of `result`; empty when it is not text.
std::string text_member(const json& result, const char* key) {
  auto it = result.find(key);
  return it != result.end() && it->is_string() ? it->get<std::string>() : std::string();
}

bool ok_member(const json& result) {
  auto it = result.find("ok");
  return it != result.end() && it->is_boolean() && it->get<bool>();
}

}  // namespace

bool check_canvas_channel(std::string_view channel) {
  return !channel.empty() && channel.find("..") == std::string_view::npos &&
         channel.find('/') == std::string_view::npos;
}

std::string decision_detail(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '\n') {
      out += " | ";
    } else {
      out += c;
    }
  }
  if (out.size() <= DETAIL_LOG_MAX_BYTES) return out;
  std::size_t cut = DETAIL_LOG_MAX_BYTES;
  // Back off continuation bytes so that no character is split.
  while (cut > 0 && (static_cast<unsigned char>(out[cut]) & 0xC0) == 0x80) --cut;
  out.resize(cut);
  return out;
}

asio::awaitable<Response> canvas_check(BrokerContext& ctx, Request&) {
  ReadinessCache& cache = ctx.readiness;
  // A stored answer needs no tool, so it is given even while the tools are all busy.
  if (std::optional<json> kept = cached_readiness(cache)) co_return json_answer(*kept);
  CanvasJob job = [&cache] { return probe_zov_readiness(cache); };
  json failed{{"available", false}, {"reason", "internal"}};
  json busy{{"available", false}, {"reason", "tools-busy"}, {"hint", std::string(TOOLS_BUSY_ERROR)}};
  json answer = co_await await_job(ctx, std::move(job), std::move(failed), std::move(busy));
  co_return json_answer(answer);
}

asio::awaitable<Response> canvas_open(BrokerContext& ctx, Request& req) {
  auto body = extract_json<CanvasOpenRequest>(req);
  if (!body) co_return body.take_rejection();
  CanvasOpenRequest& r = body.value();
  if (auto refused = long_channel_rejection(r.channel)) co_return std::move(*refused);
  if (auto refused = check_target(r.channel, r.to)) co_return json_answer(*refused);
  // The note stays whatever the opening gives.
  ctx.store->set_canvas_note(r.channel, r.to);

  json result = co_await open_on_pool(ctx, r.channel, r.to);
  const bool ok = ok_member(result);
  std::string text = result.contains("detail") ? text_member(result, "detail") : text_member(result, "error");
  console_event("DECISION canvas-open result ok=" + std::string(ok ? "true" : "false") +
                (ok ? std::string() : " detail: " + decision_detail(text)));
  co_return json_answer(result);
}

asio::awaitable<Response> canvas_switch(BrokerContext& ctx, Request& req) {
  auto body = extract_json<CanvasSwitchRequest>(req);
  if (!body) co_return body.take_rejection();
  CanvasSwitchRequest& r = body.value();
  if (auto refused = long_channel_rejection(r.channel)) co_return std::move(*refused);
  if (auto refused = check_target(r.channel, r.to)) co_return json_answer(*refused);
  // The old canvas closes while the new one opens; neither waits for the other. Its
  // outcome is dropped, so with the tools all busy it is simply not closed.
  ctx.start_tool([channel = r.channel, to = r.to] { close_other_canvas(channel, to); });
  json result = co_await open_on_pool(ctx, r.channel, r.to);
  co_return json_answer(result);
}

asio::awaitable<Response> canvas_close(BrokerContext& ctx, Request& req) {
  auto body = extract_json<CanvasCloseRequest>(req);
  if (!body) co_return body.take_rejection();
  CanvasCloseRequest& r = body.value();
  if (auto refused = long_channel_rejection(r.channel)) co_return std::move(*refused);
  if (!check_canvas_channel(r.channel)) co_return json_answer(refusal_json("invalid channel"));
  CanvasJob job = [surface = r.surface] { return run_canvas_close_command(surface); };
  json failed = spawn_failed();
  json busy = tools_busy();
  json result = co_await await_job(ctx, std::move(job), std::move(failed), std::move(busy));
  if (ok_member(result)) {
    // The other kind becomes the channel's canvas when a viewer of it is connected.
    const std::string other = r.surface == "zov" ? "webview" : "zov";
    for (const Viewer& v : ctx.store->viewers_for(r.channel)) {
      if (v.surface == other) {
        ctx.store->set_canvas_note(r.channel, other);
        break;
      }
    }
  }
  co_return json_answer(result);
}

Response set_canvas_pref(BrokerContext& ctx, Request& req) {
  auto body = extract_json<CanvasPrefRequest>(req);
  if (!body) return body.take_rejection();
  CanvasPrefRequest& r = body.value();
  if (auto refused = long_channel_rejection(r.channel)) return std::move(*refused);
  if (r.channel.empty()) return json_answer(refusal_json("channel required"));
  if (is_canvas_kind(r.canvas)) {
    console_event("DECISION canvas note '" + r.channel + "'=" + r.canvas + " (explicit, in-memory)");
    ctx.store->set_canvas_note(r.channel, r.canvas);
  } else if (r.canvas == "default") {
    ctx.store->clear_canvas_note(r.channel);
  } else {
    return json_answer(refusal_json("canvas must be zov|webview|default"));
  }
  return json_answer(json{{"ok", true}});
}

void add_canvas_routes(Router<BrokerContext>& router) {
  router.add(http::verb::get, "/api/canvas-check", canvas_check, Origins::any);
  router.add(http::verb::post, "/api/canvas-open", canvas_open);
  router.add(http::verb::post, "/api/canvas-switch", canvas_switch);
  router.add(http::verb::post, "/api/canvas-close", canvas_close);
  router.add(http::verb::post, "/api/canvas-pref", set_canvas_pref);
}
