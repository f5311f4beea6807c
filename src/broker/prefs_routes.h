#pragma once
// "/api/prefs": report the preferences (GET) and apply a checked partial change (POST),
// which updates the read-hook-off marker, `.prefs.json` and the shared value in turn.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "common/status.h"
#include "store/app_state.h"
#include "http/http_types.h"
#include "http/request_record.h"
#include "http/route_table.h"
#include "broker/broker_context.h"

/// The body of POST "/api/prefs": every preference, each optional (absent or null leaves
/// the current value).
struct PrefsPatch {
  std::optional<std::string> default_canvas;
  std::optional<bool> read_hook;
  std::optional<std::uint64_t> max_shots;
  std::optional<std::uint64_t> retention_days;
  std::optional<bool> update_alerts;
  std::optional<std::uint8_t> webview_width;
  std::optional<bool> update_autoswitch;
};

template <> struct RecordSpec<PrefsPatch> {
  static constexpr std::string_view name = "PrefsPatch";
  static constexpr std::array fields{
      record_field<&PrefsPatch::default_canvas>("default_canvas"),
      record_field<&PrefsPatch::read_hook>("read_hook"),
      record_field<&PrefsPatch::max_shots>("max_shots"),
      record_field<&PrefsPatch::retention_days>("retention_days"),
      record_field<&PrefsPatch::update_alerts>("update_alerts"),
      record_field<&PrefsPatch::webview_width>("webview_width"),
      record_field<&PrefsPatch::update_autoswitch>("update_autoswitch"),
  };
};

/// `current` with the patch applied, each value checked before it is set; the failure is
/// the message of the first refused value ("max_shots must be 10-5000", ...).
Result<AppPrefs> apply_prefs_patch(AppPrefs current, const PrefsPatch& patch);

/// The preferences as a record, keys in declaration order (GET "/api/prefs").
nlohmann::ordered_json prefs_record_json(const AppPrefs& prefs);

/// The preferences as a generic object, keys sorted (the POST answer's "prefs").
nlohmann::json prefs_value_json(const AppPrefs& prefs);

/// GET "/api/prefs".
boost::asio::awaitable<Response> report_prefs(BrokerContext& ctx, Request& req);
/// POST "/api/prefs". Patches are applied one at a time, so that two at once never lose
/// each other's fields. A refused value or a failed save answers {"error":M,"ok":false}
/// and changes nothing.
boost::asio::awaitable<Response> patch_prefs(BrokerContext& ctx, Request& req);

/// Adds the GET and POST rows of "/api/prefs".
void add_prefs_routes(Router<BrokerContext>& router);
