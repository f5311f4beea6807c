#pragma once
// A route table as data: method, path pattern and handler per row.
// Patterns are made of literal segments and "{name}" segments; a parameter matches
// exactly one non-empty segment and reaches the handler percent-decoded. Literals
// match case-sensitively, a trailing "/" is significant, and where two patterns
// match, the one with a literal at the first differing segment wins.

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "http/http_types.h"
#include "http/origin_check.h"

/// One row of a table: method, pattern and what answers. A WebSocket row (GET only)
/// upgrades the connection and hands it to `ws_handler`; any other row answers
/// through `handler`, or through `immediate` when its answer never waits.
template <typename Handler, typename WsSession, typename Immediate>
struct RouteRow {
  http::verb method = http::verb::get;
  std::string pattern;
  Handler handler;
  WsSession ws_handler;
  /// For a WebSocket row: may refuse the upgrade from the path parameters.
  WsCheck ws_check;
  /// Which web pages the row serves; a page of another origin is refused before the
  /// handler (or the handshake) runs when `own`.
  Origins origins = Origins::own;
  Immediate immediate;
  bool is_websocket() const { return static_cast<bool>(ws_handler); }
};

/// A row as the server calls it.
using Route = RouteRow<HttpHandler, WsHandler, ImmediateHandler>;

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

/// The table a server answers from. Patterns are split into segments once, when added:
/// a match walks the path's segments without making anything.
class RouteTable {
 public:
  void add(Route route);

  /// The row for `method` on the raw (not decoded) `path`; GET rows answer HEAD as well.
  RouteMatch match(http::verb method, std::string_view path) const;

  const std::vector<Route>& routes() const { return routes_; }

 private:
  struct Segment {
    std::string text;  // the literal, or the parameter's name
    bool param = false;
  };
  /// A pattern as split, with the rows that share it (in the order added).
  struct Pattern {
    std::vector<Segment> segments;
    std::vector<std::size_t> rows;
  };
  /// A pattern made of literals alone, by its text without the leading "/": a path equal
  /// to it needs no other look, for no pattern with a parameter is more specific.
  struct Literal {
    std::string text;
    std::size_t pattern;
  };
  std::vector<Route> routes_;
  std::vector<Pattern> patterns_;
  /// Few, and mostly of different lengths: a scan finds one sooner than a hash would.
  std::vector<Literal> literals_;
};

/// The table as the layer above writes it: its handlers take that layer's `Context` first,
/// which http/ hands over and never looks into. `bind` gives each handler its context and
/// makes the table the server answers from.
template <typename Context>
class Router {
 public:
  /// A route's handler: parses, calls the store, builds the answer.
  using Handler = std::function<boost::asio::awaitable<Response>(Context&, Request&)>;
  /// A WebSocket route's handler: owns the upgraded connection and runs the whole session.
  using WsSession = std::function<boost::asio::awaitable<void>(Context&, WsConnection, PathParams)>;
  /// A handler whose answer never waits (no I/O, no other thread): it runs in the
  /// connection's own step, without a coroutine.
  using Immediate = std::function<Response(Context&, Request&)>;
  using Row = RouteRow<Handler, WsSession, Immediate>;

  /// Adds a row; GET rows answer HEAD as well. A row is closed to pages of other origins
  /// unless it says `Origins::any`: only reads may say so.
  void add(http::verb method, std::string_view pattern, Handler handler,
           Origins origins = Origins::own) {
    rows_.push_back(Row{method, std::string(pattern), std::move(handler), {}, {}, origins, {}});
  }
  /// Adds a row answered at once by `immediate`, as `add` does otherwise.
  void add(http::verb method, std::string_view pattern, Immediate immediate,
           Origins origins = Origins::own) {
    rows_.push_back(Row{method, std::string(pattern), {}, {}, {}, origins, std::move(immediate)});
  }
  /// Adds a WebSocket row, matched for GET; `check`, when given, sees the parameters of
  /// a valid upgrade request before the handshake and may refuse it. A session counts as
  /// a viewer, so the row is closed to pages of other origins.
  void add_websocket(std::string_view pattern, WsSession session, WsCheck check = {}) {
    rows_.push_back(Row{http::verb::get, std::string(pattern), {}, std::move(session),
                        std::move(check), Origins::own, {}});
  }

  const std::vector<Row>& routes() const { return rows_; }

  /// The table with `context` given to every handler; the table holds it as long as it lives.
  RouteTable bind(std::shared_ptr<Context> context) const {
    RouteTable table;
    for (const Row& row : rows_) {
      Route route{row.method, row.pattern, {}, {}, row.ws_check, row.origins, {}};
      if (row.handler) {
        route.handler = [context, handler = row.handler](Request& req) {
          return handler(*context, req);
        };
      }
      if (row.immediate) {
        route.immediate = [context, immediate = row.immediate](Request& req) {
          return immediate(*context, req);
        };
      }
      if (row.ws_handler) {
        route.ws_handler = [context, session = row.ws_handler](WsConnection connection,
                                                               PathParams params) {
          return session(*context, std::move(connection), std::move(params));
        };
      }
      table.add(std::move(route));
    }
    return table;
  }

 private:
  std::vector<Row> rows_;
};
