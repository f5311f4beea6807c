// The presence answers over real HTTP, with viewers put in the registry as the
// WebSocket sessions would.

#include <gtest/gtest.h>

#include "support/in_process_broker.h"

namespace http = boost::beast::http;
using namespace std::chrono_literals;

namespace {

class PresenceRoutes : public ::testing::Test {
 protected:
  void viewer(const std::string& channel, std::uint64_t id, std::string surface,
              std::optional<std::string> session, bool visible) {
    server_.store().register_viewer(channel, id, Viewer{std::move(surface), std::move(session),
                                                        visible});
  }

  // A channel whose last shot carries `stamp` and `source`.
  void dated_channel(const std::string& name, Timestamp stamp, const std::string& source) {
    Channel channel;
    Entry entry;
    entry.id = 1;
    entry.timestamp = stamp;
    entry.filename = "a.png";
    entry.source = source;
    channel.entries.emplace_back(entry);
    channel.next_id = 2;
    server_.store().insert_channel(name, std::move(channel));
  }

  InProcessBroker server_;
};

TEST_F(PresenceRoutes, ViewerStatusWithoutViewersIsAboutDefault) {
  for (const char* target : {"/api/viewer-status", "/api/viewer-status?other=1"}) {
    auto reply = server_.get(target);
    EXPECT_EQ(reply.result(), http::status::ok) << target;
    EXPECT_EQ(reply[http::field::content_type], "application/json") << target;
    EXPECT_EQ(reply.body(),
              R"({"canvas_pref":null,"channel":"default","has_viewers":false,"surfaces":[],)"
              R"("viewers":0,"visible":0,"visible_surfaces":[],"zov_sessions":[]})")
        << target;
  }
}

struct StatusCase {
  const char* name;
  const char* target;
  const char* channel;
  std::uint64_t viewers;
  std::uint64_t visible;
  std::vector<std::string> surfaces;
  std::vector<std::string> visible_surfaces;
  std::vector<std::string> zov_sessions;
  nlohmann::json canvas_pref;
};

TEST_F(PresenceRoutes, ViewerStatusCountsTheChannelAndAllViewers) {
  viewer("_all", 1, "webview", std::nullopt, true);
  viewer("_all", 2, "zov", "s1", false);
  viewer("c", 3, "zov", "s1", true);
  viewer("c", 4, "zov", std::nullopt, true);
  viewer("c", 5, "browser", "ignored", false);
  server_.store().set_canvas_note("c", "zov");
  server_.store().set_canvas_note("fresh", "webview");
  server_.store().set_canvas_note("_app", "zov");

  const StatusCase cases[] = {
      {"channel with own viewers", "/api/viewer-status?channel=c", "c", 5, 3,
       {"zov", "zov", "browser", "webview", "zov"}, {"zov", "zov", "webview"}, {"s1", "s1"},
       "zov"},
      {"all once", "/api/viewer-status?channel=_all", "_all", 2, 1, {"webview", "zov"},
       {"webview"}, {"s1"}, nullptr},
      {"empty name is not default", "/api/viewer-status?channel=", "", 2, 1, {"webview", "zov"},
       {"webview"}, {"s1"}, nullptr},
      {"unseen channel with a note", "/api/viewer-status?channel=fresh", "fresh", 2, 1,
       {"webview", "zov"}, {"webview"}, {"s1"}, "webview"},
      {"no fallback to the app note", "/api/viewer-status", "default", 2, 1, {"webview", "zov"},
       {"webview"}, {"s1"}, nullptr},
  };
  for (const auto& c : cases) {
    auto answer = reply_json(server_.get(c.target));
    EXPECT_EQ(answer["channel"], c.channel) << c.name;
    EXPECT_EQ(answer["viewers"], c.viewers) << c.name;
    EXPECT_EQ(answer["has_viewers"], c.viewers > 0) << c.name;
    EXPECT_EQ(answer["visible"], c.visible) << c.name;
    EXPECT_EQ(answer["surfaces"], c.surfaces) << c.name;
    EXPECT_EQ(answer["visible_surfaces"], c.visible_surfaces) << c.name;
    EXPECT_EQ(answer["zov_sessions"], c.zov_sessions) << c.name;
    EXPECT_EQ(answer["canvas_pref"], c.canvas_pref) << c.name;
  }
  EXPECT_TRUE(server_.store().channel_names().empty());
}

TEST_F(PresenceRoutes, ViewerStatusRefusesARepeatedChannel) {
  auto reply = server_.get("/api/viewer-status?channel=a&channel=b");
  EXPECT_EQ(reply.result(), http::status::bad_request);
  EXPECT_NE(reply.body().find("duplicate field `channel`"), std::string::npos) << reply.body();
}

TEST_F(PresenceRoutes, ChannelsWithoutAnyIsAnEmptyArray) {
  auto reply = server_.get("/api/channels");
  EXPECT_EQ(reply.result(), http::status::ok);
  EXPECT_EQ(reply[http::field::content_type], "application/json");
  EXPECT_EQ(reply.body(), "[]");
}

TEST_F(PresenceRoutes, ChannelsListNewestFirstWithViewers) {
  Timestamp base = std::chrono::sys_days{std::chrono::year{2025} / 3 / 4} + 5h + 6min + 7s;
  dated_channel("older", base, "cli");
  dated_channel("newer", base + 1h + 250ms, "hook");
  server_.store().subscribe_channel("watched");  // a channel without shots
  viewer("newer", 1, "zov", "s", true);
  viewer("_all", 2, "browser", std::nullopt, false);

  auto reply = server_.get("/api/channels?channel=ignored");
  EXPECT_EQ(
      reply.body(),
      R"([{"channel":"newer","last":"2025-03-04T06:06:07.250+00:00","last_epoch":1741068367,)"
      R"("shots":1,"source":"hook","surfaces":["zov","browser"],"viewers":2,"visible":1},)"
      R"({"channel":"older","last":"2025-03-04T05:06:07+00:00","last_epoch":1741064767,)"
      R"("shots":1,"source":"cli","surfaces":["browser"],"viewers":1,"visible":0},)"
      R"({"channel":"watched","last":null,"last_epoch":0,"shots":0,"source":null,)"
      R"("surfaces":["browser"],"viewers":1,"visible":0}])");
}

TEST_F(PresenceRoutes, ClearedChannelsStayListedWithEpochZero) {
  server_.add_shot("c", "a.png", "png", "paste");
  auto before = reply_json(server_.get("/api/channels"));
  ASSERT_EQ(before.size(), 1u);
  EXPECT_EQ(before[0]["source"], "paste");
  EXPECT_GT(before[0]["last_epoch"].get<std::int64_t>(), 0);
  EXPECT_TRUE(before[0]["last"].get<std::string>().ends_with("+00:00"));

  server_.del("/api/clear-log?channel=c");
  auto after = reply_json(server_.get("/api/channels"));
  ASSERT_EQ(after.size(), 1u);
  EXPECT_EQ(after[0]["shots"], 0);
  EXPECT_EQ(after[0]["last"], nullptr);
  EXPECT_EQ(after[0]["last_epoch"], 0);
  EXPECT_EQ(after[0]["source"], nullptr);
}

}  // namespace
