#include "broker/prefs_routes.h"

#include "common/refusal_json.h"
#include "http/extract.h"
#include "http/http_answers.h"
#include "broker/broker_context.h"

namespace asio = boost::asio;

nlohmann::ordered_json prefs_record_json(const AppPrefs& prefs) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  for_each_pref([&](const auto& row) { out[std::string(row.key)] = prefs.*row.member; });
  return out;
}

nlohmann::json prefs_value_json(const AppPrefs& prefs) {
  nlohmann::json out = nlohmann::json::object();
  nlohmann::ordered_json record = prefs_record_json(prefs);
  for (const auto& [key, value] : record.items()) out[key] = value;
  return out;
}

Response report_prefs(BrokerContext& ctx, Request&) {
  return json_answer(prefs_record_json(ctx.store->get_prefs()));
}

asio::awaitable<Response> patch_prefs(BrokerContext& ctx, Request& req) {
  auto patch = extract_json<PrefsPatch>(req);
  if (!patch) co_return patch.take_rejection();
  AppState& store = *ctx.store;
  // Saving waits for the disk: off the network threads.
  auto change = [&] {
    return store.change_prefs([&](AppPrefs current) { return apply_prefs_patch(current, patch.value()); });
  };
  Result<AppPrefs> updated = co_await ctx.blocking(std::move(change));
  if (!updated) {
    co_return json_answer(refusal_json(updated.error()));
  }
  co_return json_answer(nlohmann::json{{"ok", true}, {"prefs", prefs_value_json(*updated)}});
}

void add_prefs_routes(Router<BrokerContext>& router) {
  router.add(http::verb::get, "/api/prefs", report_prefs, Origins::any);
  router.add(http::verb::post, "/api/prefs", patch_prefs);
}
