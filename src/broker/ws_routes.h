#pragma once
// The two WebSocket routes of the viewer protocol: "/ws/_all" and "/ws/{channel}".

#include <optional>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "http/http_types.h"
#include "http/route_table.h"
#include "broker/broker_context.h"

/// GET "/ws/_all": a viewer of every channel.
boost::asio::awaitable<void> ws_all(BrokerContext& ctx, WsConnection connection,
                                    PathParams params);

/// GET "/ws/{channel}": a viewer of one channel.
boost::asio::awaitable<void> ws_channel_upgrade(BrokerContext& ctx, WsConnection connection,
                                                PathParams params);

/// Whether a decoded "{channel}" may be watched: one safe path component and not one of
/// the registry's own keys "_all" and "_app".
bool is_viewer_channel_name(std::string_view channel);

/// The refusal of "/ws/{channel}" before the handshake: 400 for a channel that
/// is_viewer_channel_name refuses, else nothing.
std::optional<Response> ws_channel_refusal(const PathParams& params);

/// Adds both WebSocket rows.
void add_ws_routes(Router<BrokerContext>& router);
