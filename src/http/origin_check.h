#pragma once
// Which web pages may use a route. A browser names the page behind every request that
// could change something (and every WebSocket) in the Origin header; the command line,
// curl and the read hook send none. The broker listens for the human's browser on this
// machine, so the peer's address says nothing about the page: any site the human visits
// can reach it. A page of another origin therefore gets what every client may read and
// nothing more: the routes that write, remove, read a local file or count a viewer are
// marked in the route table, and such a request is refused before its handler or its
// handshake runs.

#include <string>
#include <string_view>
#include <vector>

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

/// The host of an absolute http or https URL, in lower case (brackets kept around an IPv6
/// address); empty when `url` names none.
std::string url_host(std::string_view url);

/// What marks a page as the broker's own, besides being served from an IP address or
/// `localhost`.
struct OwnPages {
  /// Origins that serve the broker's pages whatever the Host (the editor's proxy, in the
  /// form of url_origin).
  std::vector<std::string> origins;
  /// Names of this machine, in lower case, under which its own pages are served: its host
  /// name, its .local name, the editor proxy's host.
  std::vector<std::string> hosts;
};

/// The names a machine called `host_name` answers to: that name and its first label under
/// .local, in lower case; none for an empty name.
std::vector<std::string> host_names_of(std::string_view host_name);

/// host_names_of() this machine's host name; none when unknown.
std::vector<std::string> machine_host_names();

/// Whether `req` was sent by a web page of another origin. Its Origin is the broker's own
/// when it is one of `own.origins`, or when it is the address the request was sent to (its
/// Host; the scheme's default port when either leaves it out) and that address names this
/// machine: an IP literal, `localhost` or a name under `.localhost`, or one of `own.hosts`.
/// Any other name may be one its owner points at this machine (DNS rebinding), so its
/// page is another origin. "null" (sandboxed frames, file pages), an origin that is not
/// http or https and a malformed one count as another origin.
bool from_other_origin(const HttpRequest& req, const OwnPages& own);

/// 403, plain text: what a page of another origin may not do here.
Response other_origin_refusal();
