#include "broker/presence_routes.h"

#include <algorithm>
#include <chrono>
#include <limits>

#include "common/time_text.h"
#include "http/extract.h"
#include "http/http_answers.h"
#include "broker/broker_context.h"
#include "broker/query_records.h"

namespace asio = boost::asio;

namespace {

// A signed 64-bit integer member of `row`, or 0.
std::int64_t epoch_of(const nlohmann::json& row) {
  if (!row.is_object()) return 0;
  auto it = row.find("last_epoch");
  if (it == row.end()) return 0;
  if (it->is_number_unsigned()) {
    auto value = it->get<std::uint64_t>();
    if (value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return 0;
    return static_cast<std::int64_t>(value);
  }
  if (it->is_number_integer()) return it->get<std::int64_t>();
  return 0;
}

}  // namespace

nlohmann::json viewer_status_json(const std::string& channel, const ViewerSummary& watchers,
                                  const std::optional<std::string>& canvas_note) {
  nlohmann::json out = nlohmann::json::object();
  out["canvas_pref"] = canvas_note ? nlohmann::json(*canvas_note) : nlohmann::json(nullptr);
  out["channel"] = channel;
  out["has_viewers"] = watchers.viewers > 0;
  out["surfaces"] = watchers.surfaces;
  out["viewers"] = watchers.viewers;
  out["visible"] = watchers.visible;
  out["visible_surfaces"] = watchers.visible_surfaces;
  out["zov_sessions"] = watchers.zov_sessions;
  return out;
}

nlohmann::json channel_row_json(const ChannelSummary& summary, const ViewerSummary& watchers) {
  nlohmann::json out = nlohmann::json::object();
  out["channel"] = summary.name;
  if (summary.last_timestamp) {
    out["last"] = format_rfc3339(*summary.last_timestamp, false);
    out["last_epoch"] = static_cast<std::int64_t>(
        std::chrono::floor<std::chrono::seconds>(*summary.last_timestamp)
            .time_since_epoch()
            .count());
  } else {
    out["last"] = nullptr;
    out["last_epoch"] = std::int64_t{0};
  }
  out["shots"] = summary.count;
  out["source"] = summary.last_source ? nlohmann::json(*summary.last_source)
                                      : nlohmann::json(nullptr);
  out["surfaces"] = watchers.surfaces;
  out["viewers"] = watchers.viewers;
  out["visible"] = watchers.visible;
  return out;
}

bool compare_channels_by_last_epoch(const nlohmann::json& a, const nlohmann::json& b) {
  return epoch_of(b) < epoch_of(a);
}

void sort_channel_rows(std::vector<nlohmann::json>& rows) {
  std::stable_sort(rows.begin(), rows.end(), compare_channels_by_last_epoch);
}

Response viewer_status(BrokerContext& ctx, Request& req) {
  auto query = extract_query<ChannelQuery>(req);
  if (!query) return query.take_rejection();
  std::string channel = channel_or_default(query.value().channel);
  if (auto refused = long_channel_rejection(channel)) return std::move(*refused);
  ViewerSummary watchers = summarize_viewers(ctx.store->viewers_for(channel));
  std::optional<std::string> note = ctx.store->get_canvas_note(channel);
  return json_answer(viewer_status_json(channel, watchers, note));
}

Response list_channels(BrokerContext& ctx, Request&) {
  std::vector<ChannelSummary> summaries = ctx.store->channel_summaries();
  std::vector<nlohmann::json> rows;
  rows.reserve(summaries.size());
  for (const ChannelSummary& summary : summaries) {
    rows.push_back(
        channel_row_json(summary, summarize_viewers(ctx.store->viewers_for(summary.name))));
  }
  sort_channel_rows(rows);
  return json_answer(nlohmann::json(std::move(rows)));
}

void add_presence_routes(Router<BrokerContext>& router) {
  router.add(http::verb::get, "/api/viewer-status", viewer_status, Origins::any);
  router.add(http::verb::get, "/api/channels", list_channels, Origins::any);
}
