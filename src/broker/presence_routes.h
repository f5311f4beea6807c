#pragma once
// The presence answers: who watches one channel ("/api/viewer-status"), and every
// channel in memory with its latest shot and its watchers ("/api/channels").

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "store/app_state.h"
#include "store/viewer_summary.h"
#include "http/http_types.h"
#include "http/route_table.h"
#include "broker/broker_context.h"

/// The "/api/viewer-status" object (sorted keys) for `channel`.
nlohmann::json viewer_status_json(const std::string& channel, const ViewerSummary& watchers,
                                  const std::optional<std::string>& canvas_note);

/// One "/api/channels" object (sorted keys).
nlohmann::json channel_row_json(const ChannelSummary& summary, const ViewerSummary& watchers);

/// Whether `a` goes before `b`: b's "last_epoch" is less than a's (a missing or
/// non-integer value counts as 0).
bool compare_channels_by_last_epoch(const nlohmann::json& a, const nlohmann::json& b);

/// Sorts channel objects newest first, keeping the order of equal epochs.
void sort_channel_rows(std::vector<nlohmann::json>& rows);

/// GET "/api/viewer-status".
Response viewer_status(BrokerContext& ctx, Request& req);
/// GET "/api/channels".
Response list_channels(BrokerContext& ctx, Request& req);

/// Adds the rows of the two routes above.
void add_presence_routes(Router<BrokerContext>& router);
