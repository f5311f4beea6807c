#include "http/route_table.h"

#include <gtest/gtest.h>

#include "http/http_answers.h"

namespace {

using Outcome = RouteMatch::Outcome;

boost::asio::awaitable<Response> named(std::string name) {
  co_return text_answer(http::status::ok, std::move(name));
}

// The table knows nothing of its handlers' context: any type will do.
struct SampleContext {};

// A table shaped like the broker's, each handler answering its pattern.
RouteTable sample_table() {
  Router<SampleContext> router;
  auto row = [&](http::verb method, const char* pattern) {
    router.add(method, pattern, [p = std::string(pattern)](SampleContext&, Request&) {
      return named(p);
    });
  };
  row(http::verb::get, "/");
  row(http::verb::get, "/log/");
  row(http::verb::get, "/log/{channel}");
  row(http::verb::get, "/log/{channel}/");
  router.add_websocket("/ws/_all", [](SampleContext&, WsConnection, PathParams) -> boost::asio::awaitable<void> { co_return; });
  row(http::verb::get, "/log/{channel}/favicon.svg");
  row(http::verb::get, "/api/shots");
  row(http::verb::post, "/api/shots");
  row(http::verb::delete_, "/api/delete");
  router.add_websocket("/ws/{channel}", [](SampleContext&, WsConnection, PathParams) -> boost::asio::awaitable<void> { co_return; });
  row(http::verb::get, "/shots/{channel}/{filename}");
  row(http::verb::get, "/health");
  return router.bind(std::make_shared<SampleContext>());
}

struct MatchCase {
  const char* name;
  http::verb method;
  const char* path;
  Outcome outcome;
  const char* pattern;  // the matched row, when found
  std::vector<std::pair<std::string, std::string>> params;
  const char* allow;
};

TEST(RouteTable, MatchesPathsAsTheTableSays) {
  const RouteTable router = sample_table();
  const MatchCase cases[] = {
      {"root", http::verb::get, "/", Outcome::found, "/", {}, ""},
      {"viewer page", http::verb::get, "/log/", Outcome::found, "/log/", {}, ""},
      {"no trailing slash on log", http::verb::get, "/log", Outcome::not_found, "", {}, ""},
      {"channel redirect", http::verb::get, "/log/demo", Outcome::found, "/log/{channel}",
       {{"channel", "demo"}}, ""},
      {"channel page", http::verb::get, "/log/demo/", Outcome::found, "/log/{channel}/",
       {{"channel", "demo"}}, ""},
      {"empty segment is no parameter", http::verb::get, "/log//", Outcome::not_found, "", {}, ""},
      {"percent-decoded blank", http::verb::get, "/log/a%20b", Outcome::found, "/log/{channel}",
       {{"channel", "a b"}}, ""},
      {"encoded slash stays in one parameter", http::verb::get, "/log/a%2Fb/", Outcome::found,
       "/log/{channel}/", {{"channel", "a/b"}}, ""},
      {"dot dot decoded", http::verb::get, "/log/%2E%2E", Outcome::found, "/log/{channel}",
       {{"channel", ".."}}, ""},
      {"malformed escape kept", http::verb::get, "/log/a%zz", Outcome::found, "/log/{channel}",
       {{"channel", "a%zz"}}, ""},
      {"non UTF-8 parameter", http::verb::get, "/log/%FF", Outcome::invalid_param, "", {}, ""},
      {"literal beats parameter", http::verb::get, "/ws/_all", Outcome::found, "/ws/_all", {}, ""},
      {"parameter when no literal", http::verb::get, "/ws/demo", Outcome::found, "/ws/{channel}",
       {{"channel", "demo"}}, ""},
      {"two parameters", http::verb::get, "/shots/c%20d/x.png", Outcome::found,
       "/shots/{channel}/{filename}", {{"channel", "c d"}, {"filename", "x.png"}}, ""},
      {"trailing slash significant", http::verb::get, "/api/shots/", Outcome::not_found, "", {}, ""},
      {"literals are case-sensitive", http::verb::get, "/Health", Outcome::not_found, "", {}, ""},
      {"HEAD follows GET", http::verb::head, "/health", Outcome::found, "/health", {}, ""},
      {"second method of a path", http::verb::post, "/api/shots", Outcome::found, "/api/shots",
       {}, ""},
      {"wrong method", http::verb::delete_, "/health", Outcome::method_not_allowed, "", {},
       "GET,HEAD"},
      {"plain OPTIONS", http::verb::options, "/api/shots", Outcome::method_not_allowed, "", {},
       "GET,HEAD,POST"},
      {"HEAD on a DELETE route", http::verb::head, "/api/delete", Outcome::method_not_allowed, "",
       {}, "DELETE"},
      {"wrong method on the preferred literal", http::verb::post, "/ws/_all",
       Outcome::method_not_allowed, "", {}, "GET,HEAD"},
      {"unknown path", http::verb::get, "/nothing", Outcome::not_found, "", {}, ""},
  };
  for (const auto& c : cases) {
    RouteMatch m = router.match(c.method, c.path);
    EXPECT_EQ(m.outcome, c.outcome) << c.name;
    if (c.outcome == Outcome::found) {
      ASSERT_NE(m.route, nullptr) << c.name;
      EXPECT_EQ(m.route->pattern, c.pattern) << c.name;
      EXPECT_EQ(m.params.items, c.params) << c.name;
    }
    EXPECT_EQ(m.allow, c.allow) << c.name;
  }
}

TEST(RouteTable, InvalidParameterNamesItAndKeepsTheRow) {
  const RouteTable router = sample_table();
  RouteMatch m = router.match(http::verb::get, "/ws/%C3%28");
  EXPECT_EQ(m.outcome, Outcome::invalid_param);
  ASSERT_NE(m.route, nullptr);
  EXPECT_TRUE(m.route->is_websocket());
  EXPECT_NE(m.detail.find("`channel`"), std::string::npos) << m.detail;
}

TEST(RouteTable, ParamsGetGivesEmptyForUnknownNames) {
  PathParams params{{{"channel", "demo"}}};
  EXPECT_EQ(params.get("channel"), "demo");
  EXPECT_EQ(params.get("filename"), "");
}

}  // namespace
