#pragma once
// Which web pages may use a route. A browser names the page behind every request that
// could change something (and every WebSocket) in the Origin header; the command line,
// curl and the read hook send none. The broker listens for the human's browser on this
// machine, so the peer's address says nothing about the page: any site the human visits
// can reach it. A page of another origin therefore gets what every client may read and
// nothing more: the routes that write, remove, read a local file or count a viewer are
// marked in the route table, and such a request is refused before its handler or its
// handshake runs.

#include <span>
#include <string>
#include <string_view>

#include "http/http_types.h"

/// Which pages a route serves.
enum class Origins {
  /// Every client and every page: reads.
  any,
  /// Clients without an Origin and the broker's own page (direct or behind the editor's
  /// proxy); a page of another origin is refused with 403.
  own,
};

/// "scheme://host[:port]" of an absolute URL, scheme and host in lower case; empty when
/// `url` names no http or https host (a relative address, for one).
std::string url_origin(std::string_view url);

/// Whether `req` was sent by a web page of another origin: it carries an Origin that is
/// neither the address it was sent to (its Host; the scheme's default port when either
/// leaves it out) nor one of `page_origins` (the origins of the editor's proxy, in the
/// form of url_origin). "null" (sandboxed frames, file pages), an origin that is not http
/// or https and a malformed one count as another origin.
bool from_other_origin(const HttpRequest& req, std::span<const std::string> page_origins);

/// 403, plain text: what a page of another origin may not do here.
Response other_origin_refusal();
