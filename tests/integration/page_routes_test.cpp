// The viewer page and its icon over real HTTP, through the broker's route table.

#include <gtest/gtest.h>

#include "common/version.h"
#include "broker/page_routes.h"
#include "support/in_process_broker.h"

namespace http = boost::beast::http;

namespace {

TEST(PageRoutes, ServeTheSameStampedPageAtEveryChannelAddress) {
  InProcessBroker server;
  const std::string expected = stamp_viewer_page(viewer_page_html(), VISTREL_VERSION);
  for (const char* target : {"/log/", "/log/read-captures/", "/log/my%20chan/", "/log/x/?channel=y"}) {
    auto res = server.get(target);
    EXPECT_EQ(res.result(), http::status::ok) << target;
    EXPECT_EQ(res[http::field::content_type], "text/html; charset=utf-8") << target;
    EXPECT_EQ(res[http::field::cache_control], "no-cache") << target;
    EXPECT_EQ(res[http::field::access_control_allow_origin], "*") << target;
    EXPECT_EQ(res.body(), expected) << target;
  }
}

TEST(PageRoutes, ServeTheIconAtBothAddresses) {
  InProcessBroker server;
  for (const char* target : {"/favicon.svg", "/log/any-name/favicon.svg"}) {
    auto res = server.get(target);
    EXPECT_EQ(res.result(), http::status::ok) << target;
    EXPECT_EQ(res[http::field::content_type], "image/svg+xml") << target;
    EXPECT_EQ(res[http::field::cache_control], "public, max-age=86400") << target;
    EXPECT_EQ(res.body(), favicon_svg()) << target;
    EXPECT_EQ(res.body().size(), 319u) << target;
  }
}

TEST(PageRoutes, LeaveTheNeighbouringAddressesToTheirRoutes) {
  InProcessBroker server;
  struct Case {
    const char* target;
    http::status status;
  } cases[] = {
      {"/", http::status::temporary_redirect},
      {"/log", http::status::not_found},
      {"/log/demo", http::status::permanent_redirect},
      {"/log/demo/extra/", http::status::not_found},
      {"/log//", http::status::not_found},
      {"/favicon.svg/", http::status::not_found},
  };
  for (const auto& c : cases) EXPECT_EQ(server.get(c.target).result(), c.status) << c.target;
  auto res = server.request(http::verb::post, "/log/");
  EXPECT_EQ(res.result(), http::status::method_not_allowed);
  EXPECT_EQ(res[http::field::allow], "GET,HEAD");
}

}  // namespace
