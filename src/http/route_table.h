#pragma once
// The broker's route table as data: method, path pattern and handler per row.
// Patterns are made of literal segments and "{name}" segments; a parameter matches
// exactly one non-empty segment and reaches the handler percent-decoded. Literals
// match case-sensitively, a trailing "/" is significant, and where two patterns
// match, the one with a literal at the first differing segment wins.

#include <string>
#include <string_view>
#include <vector>

#include "http/http_types.h"
#include "http/origin_check.h"

/// One row of the table. A WebSocket row (GET only) upgrades the connection and
/// hands the stream to `ws_handler`; any other row answers through `handler`.
struct Route {
  http::verb method = http::verb::get;
  std::string pattern;
  HttpHandler handler;
  WsHandler ws_handler;
  /// For a WebSocket row: may refuse the upgrade from the path parameters.
  WsCheck ws_check;
  /// Which web pages the row serves; a page of another origin is refused before the
  /// handler (or the handshake) runs when `own`.
  Origins origins = Origins::own;
  bool is_websocket() const { return static_cast<bool>(ws_handler); }
};

/// What the table says about one request line.
struct RouteMatch {
  enum class Outcome { found, not_found, method_not_allowed, invalid_param };
  Outcome outcome = Outcome::not_found;
  /// The row, when found or when only its parameter was refused.
  const Route* route = nullptr;
  PathParams params;
  /// The pattern's methods for the Allow header ("GET,HEAD,POST"), when the method is wrong.
  std::string allow;
  /// Why a parameter was refused, when invalid_param.
  std::string detail;
};

class Router {
 public:
  /// Adds a row; GET rows answer HEAD as well. A row is closed to pages of other origins
  /// unless it says `Origins::any`: only reads may say so.
  void add(http::verb method, std::string_view pattern, HttpHandler handler,
           Origins origins = Origins::own);
  /// Adds a WebSocket row, matched for GET; `check`, when given, sees the parameters of
  /// a valid upgrade request before the handshake and may refuse it. A session counts as
  /// a viewer, so the row is closed to pages of other origins.
  void add_websocket(std::string_view pattern, WsHandler handler, WsCheck check = {});

  /// The row for `method` on the raw (not decoded) `path`.
  RouteMatch match(http::verb method, std::string_view path) const;

  const std::vector<Route>& routes() const { return routes_; }

 private:
  std::vector<Route> routes_;
};
