#pragma once
// The broker's route table, and what the broker serves: the table bound to its context,
// with the origins that serve the broker's own page.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "http/http_session.h"
#include "http/route_table.h"
#include "broker/broker_context.h"

/// The broker's route table, built once at start-up.
Router<BrokerContext> build_router();

/// The origin of the editor's proxy, "scheme://host[:port]" of VSCODE_PROXY_URI filled with
/// `port`: the broker's own page is served from there too. Nothing when the variable is
/// unset or is a relative address (the proxy then keeps the page's own host).
std::optional<std::string> editor_proxy_origin(std::uint16_t port);

/// `router` bound to `ctx`, with the editor's proxy, when VSCODE_PROXY_URI names one,
/// among the origins of the broker's own page (`ctx->port` fills its template).
std::shared_ptr<const HttpSite> broker_site(const Router<BrokerContext>& router,
                                            std::shared_ptr<BrokerContext> ctx);
