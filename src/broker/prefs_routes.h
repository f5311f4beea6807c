#pragma once
// "/api/prefs": report the preferences (GET) and apply a checked partial change (POST),
// which updates the read-hook-off marker, `.prefs.json` and the shared value in turn.

#include <array>
#include <cstddef>
#include <string_view>
#include <tuple>
#include <utility>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "store/prefs.h"
#include "http/http_types.h"
#include "http/request_record.h"
#include "http/route_table.h"
#include "broker/broker_context.h"

/// The body of POST "/api/prefs" (PrefsPatch): every preference by its key, each optional
/// (absent or null leaves the current value); an array gives them all by position.
template <> struct RecordSpec<PrefsPatch> {
  static constexpr std::string_view name = "PrefsPatch";
  static constexpr auto fields = []<std::size_t... I>(std::index_sequence<I...>) {
    return std::array{record_field<std::get<I>(PATCH_ROWS).member>(std::get<I>(PATCH_ROWS).key)...};
  }(std::make_index_sequence<PREF_COUNT>{});
};

/// The preferences as a record, keys in declaration order (GET "/api/prefs").
nlohmann::ordered_json prefs_record_json(const AppPrefs& prefs);

/// The preferences as a generic object, keys sorted (the POST answer's "prefs").
nlohmann::json prefs_value_json(const AppPrefs& prefs);

/// GET "/api/prefs".
Response report_prefs(BrokerContext& ctx, Request& req);
/// POST "/api/prefs". Patches are applied one at a time, so that two at once never lose
/// each other's fields. A refused value or a failed save answers {"error":M,"ok":false}
/// and changes nothing.
boost::asio::awaitable<Response> patch_prefs(BrokerContext& ctx, Request& req);

/// Adds the GET and POST rows of "/api/prefs".
void add_prefs_routes(Router<BrokerContext>& router);
