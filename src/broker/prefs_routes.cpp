#include "broker/prefs_routes.h"

#include "common/run_blocking.h"
#include "http/extract.h"
#include "http/http_answers.h"
#include "broker/broker_context.h"

namespace asio = boost::asio;

Result<AppPrefs> apply_prefs_patch(AppPrefs prefs, const PrefsPatch& patch) {
  using R = Result<AppPrefs>;
  if (patch.default_canvas) {
    if (*patch.default_canvas != "zov" && *patch.default_canvas != "webview") {
      return R::failure("default_canvas must be zov|webview");
    }
    prefs.default_canvas = *patch.default_canvas;
  }
  if (patch.read_hook) prefs.read_hook = *patch.read_hook;
  if (patch.max_shots) {
    if (*patch.max_shots < 10 || *patch.max_shots > 5000) {
      return R::failure("max_shots must be 10-5000");
    }
    prefs.max_shots = *patch.max_shots;
  }
  if (patch.update_alerts) prefs.update_alerts = *patch.update_alerts;
  if (patch.update_autoswitch) prefs.update_autoswitch = *patch.update_autoswitch;
  if (patch.webview_width) {
    if (*patch.webview_width < 10 || *patch.webview_width > 50) {
      return R::failure("webview_width must be 10-50 (percent)");
    }
    prefs.webview_width = *patch.webview_width;
  }
  if (patch.retention_days) {
    if (*patch.retention_days > 3650) {
      return R::failure("retention_days must be 0-3650 (0 = never)");
    }
    prefs.retention_days = *patch.retention_days;
  }
  return prefs;
}

nlohmann::ordered_json prefs_record_json(const AppPrefs& prefs) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["default_canvas"] = prefs.default_canvas;
  out["read_hook"] = prefs.read_hook;
  out["max_shots"] = prefs.max_shots;
  out["retention_days"] = prefs.retention_days;
  out["update_alerts"] = prefs.update_alerts;
  out["webview_width"] = prefs.webview_width;
  out["update_autoswitch"] = prefs.update_autoswitch;
  return out;
}

nlohmann::json prefs_value_json(const AppPrefs& prefs) {
  nlohmann::json out = nlohmann::json::object();
  nlohmann::ordered_json record = prefs_record_json(prefs);
  for (const auto& [key, value] : record.items()) out[key] = value;
  return out;
}

asio::awaitable<Response> report_prefs(BrokerContext& ctx, Request&) {
  co_return json_answer(prefs_record_json(ctx.store->get_prefs()));
}

asio::awaitable<Response> patch_prefs(BrokerContext& ctx, Request& req) {
  auto patch = extract_json<PrefsPatch>(req);
  if (!patch) co_return patch.take_rejection();
  AppState& store = *ctx.store;
  // Saving waits for the disk: off the network threads.
  auto change = [&] {
    return store.change_prefs([&](AppPrefs current) { return apply_prefs_patch(current, patch.value()); });
  };
  Result<AppPrefs> updated = co_await run_blocking(ctx.blocking_pool, std::move(change));
  if (!updated) {
    co_return json_answer(nlohmann::json{{"error", updated.error()}, {"ok", false}});
  }
  co_return json_answer(nlohmann::json{{"ok", true}, {"prefs", prefs_value_json(*updated)}});
}

void add_prefs_routes(Router<BrokerContext>& router) {
  router.add(http::verb::get, "/api/prefs", report_prefs, Origins::any);
  router.add(http::verb::post, "/api/prefs", patch_prefs);
}
