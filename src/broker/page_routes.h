#pragma once
// The viewer page and its icon. The page is one file from assets/, stamped on every
// request with the base-address script (so that its relative addresses work at the
// broker's root and behind an editor proxy under "/proxy/{port}/") and the version.

#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "http/http_types.h"
#include "http/route_table.h"
#include "broker/broker_context.h"

/// Replaces the page's "<head>": the head then begins by writing a `base` element whose
/// address is the "/proxy/{digits}/" prefix of the page's path, else "/".
inline constexpr std::string_view BASE_HREF_SCRIPT =
    "<head><script>document.write('<base href=\"'+((location.pathname.match(/^\\/proxy\\/\\d+\\//)"
    "||['/'])[0])+'\">')</script>";

/// Stands in the page's script where the broker version goes.
inline constexpr std::string_view VERSION_PLACEHOLDER = "__VISTREL_VERSION__";

/// The page as written in assets/, before stamping.
std::string_view viewer_page_html();
/// The icon document served at both favicon addresses.
std::string_view favicon_svg();

/// `page` with its first "<head>" replaced by BASE_HREF_SCRIPT, then the first
/// VERSION_PLACEHOLDER of that result replaced by `version`; nothing else changes.
std::string stamp_viewer_page(std::string_view page, std::string_view version);

/// GET "/log/" and "/log/{channel}/": the stamped page, never cached by the browser.
Response serve_viewer_page(BrokerContext& ctx, Request& req);
/// GET "/favicon.svg" and "/log/{channel}/favicon.svg": the icon, cached for a day.
Response serve_favicon(BrokerContext& ctx, Request& req);

/// Adds the rows of the page and icon routes.
void add_page_routes(Router<BrokerContext>& router);
