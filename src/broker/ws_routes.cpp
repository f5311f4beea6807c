#include "broker/ws_routes.h"

#include <string>
#include <utility>

#include "store/paths.h"
#include "http/http_answers.h"
#include "broker/query_records.h"
#include "broker/ws_session.h"

boost::asio::awaitable<void> ws_all(BrokerContext& ctx, WsConnection connection,
                                    PathParams /*params*/) {
  co_await ws_all_session(std::move(connection), ctx);
}

boost::asio::awaitable<void> ws_channel_upgrade(BrokerContext& ctx, WsConnection connection,
                                                PathParams params) {
  std::string channel = params.get("channel");
  // The route's check has refused these before the handshake; this guards other callers.
  if (!is_viewer_channel_name(channel)) co_return;
  co_await ws_channel_session(std::move(connection), ctx, std::move(channel));
}

bool is_viewer_channel_name(std::string_view channel) {
  return is_safe_component(channel) && channel.size() <= MAX_NAME_BYTES && channel != "_all" &&
         channel != "_app";
}

std::optional<Response> ws_channel_refusal(const PathParams& params) {
  if (auto refused = long_channel_rejection(params.get("channel"))) return refused;
  if (is_viewer_channel_name(params.get("channel"))) return std::nullopt;
  return text_answer(http::status::bad_request,
                     "Invalid channel name: a channel is one path component and not "
                     "\"_all\" or \"_app\"");
}

void add_ws_routes(Router<BrokerContext>& router) {
  router.add_websocket("/ws/_all", ws_all);
  router.add_websocket("/ws/{channel}", ws_channel_upgrade, ws_channel_refusal);
}
