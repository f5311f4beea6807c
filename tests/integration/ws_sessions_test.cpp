// The WebSocket viewer sessions in-process: the broker's router on a real socket,
// real WebSocket clients, shots added through the store.

#include <chrono>
#include <filesystem>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "ws_sessions_fixture.h"
#include "support/raw_viewer.h"
#include "support/wait_until.h"

using json = nlohmann::json;
using namespace std::chrono_literals;

namespace {

TEST_F(WsSessions, AllViewerIsWelcomedRegisteredAndFed) {
  auto viewer = open("/ws/_all", /*read_welcome=*/false);
  EXPECT_EQ(viewer->read(), kWelcome);
  EXPECT_EQ(describe(store().viewers_for("_all")), "{browser,-,1}");

  Entry first = add("c1");
  Entry second = add("c2");
  EXPECT_EQ(viewer->read(), entry_message(first, "c1"));
  EXPECT_EQ(viewer->read(), entry_message(second, "c2"));
  // Keys in sorted order, compact.
  EXPECT_EQ(entry_message(first, "c1").rfind(R"({"channel":"c1","entry":{)", 0), 0u);
}

TEST_F(WsSessions, ReportsReplaceAndUpdateTheRecord) {
  auto viewer = open("/ws/_all");
  const struct {
    const char* name;
    std::string text;  // sent as text unless `binary`
    const char* record;
    bool binary = false;
  } steps[] = {
      {"vis before hello", R"({"type":"vis","visible":false})", "{browser,-,0}"},
      {"hello whole", R"({"type":"hello","surface":"zov","session":"s1","visible":false})",
       "{zov,s1,0}"},
      {"vis without visible", R"({"type":"vis"})", "{zov,s1,1}"},
      {"hello without session clears it", R"({"type":"hello","surface":"webview","visible":false})",
       "{webview,-,0}"},
      {"hello without surface", R"({"type":"hello","session":"s2"})", "{browser,s2,1}"},
      {"empty surface", R"({"type":"hello","surface":"","visible":"false"})", "{,-,1}"},
      {"type in other case", R"({"type":"Hello","surface":"wrong","visible":false})", "{,-,1}"},
      {"array", R"([{"type":"hello","surface":"wrong"}])", "{,-,1}"},
      {"number", "12", "{,-,1}"},
      {"plain text", "not json", "{,-,1}"},
      {"binary hello", R"({"type":"hello","surface":"wrong"})", "{,-,1}", true},
      {"vis hides", R"({"type":"vis","visible":false})", "{,-,0}"},
  };
  for (const auto& step : steps) {
    step.binary ? viewer->send_binary(step.text) : viewer->send_text(step.text);
    // Messages apply in order: waiting for this step's record also shows that the
    // ignored ones before it changed nothing.
    EXPECT_TRUE(wait_until([&] { return describe(store().viewers_for("_all")) == step.record; }))
        << step.name << ": " << describe(store().viewers_for("_all"));
  }
  viewer->ping();
  Entry entry = add("c");
  EXPECT_EQ(viewer->read(), entry_message(entry, "c")) << "still relaying after bad input";
}

TEST_F(WsSessions, ChannelViewersGetTheirChannelOnly) {
  auto all = open("/ws/_all");
  auto c1 = open("/ws/c1");
  auto c1b = open("/ws/c1");
  auto c2 = open("/ws/c2");
  EXPECT_EQ(own_viewers("c1").size(), 2u) << "two ids, two records";
  EXPECT_EQ(store().viewers_for("c1").size(), 3u) << "the _all viewer counts too";
  EXPECT_EQ(store().viewers_for("_all").size(), 1u) << "channel viewers are not _all viewers";
  EXPECT_EQ(store().list_entries("c2").size(), 0u) << "watching creates the channel in memory";

  Entry e1 = add("c1");
  Entry e2 = add("c2");
  EXPECT_EQ(all->read(), entry_message(e1, "c1"));
  EXPECT_EQ(all->read(), entry_message(e2, "c2"));
  EXPECT_EQ(c1->read(), entry_message(e1, std::nullopt));
  EXPECT_EQ(c1b->read(), entry_message(e1, std::nullopt));
  EXPECT_EQ(c2->read(), entry_message(e2, std::nullopt)) << "c1's shot never reached c2";

  c1b->close();
  EXPECT_TRUE(wait_until([&] { return own_viewers("c1").size() == 1; }));
  Entry e3 = add("c1");
  EXPECT_EQ(c1->read(), entry_message(e3, std::nullopt)) << "the other c1 viewer stays";
}

TEST_F(WsSessions, LeavingUnregisters) {
  auto closing = open("/ws/_all");
  auto dropping = open("/ws/c");
  EXPECT_EQ(store().viewers_for("c").size(), 2u);
  closing->close();
  dropping.reset();  // the socket goes away without a Close message
  EXPECT_TRUE(wait_until([&] { return store().viewers_for("c").empty(); }))
      << describe(store().viewers_for("c"));
}

TEST_F(WsSessions, ZovFollowUpStartsOnceAfterTheViewerLeft) {
  const struct {
    const char* name;
    const char* target;
    std::vector<const char*> surfaces;
    std::optional<std::string> follow_up;  // the channel of the one expected call
    bool expected;
  } cases[] = {
      {"never reported", "/test-ws/_all", {}, std::nullopt, false},
      {"zov then browser", "/test-ws/_all", {"zov", "browser"}, std::nullopt, false},
      {"zov last on _all", "/test-ws/_all", {"browser", "zov"}, std::nullopt, true},
      {"zov on a channel", "/test-ws/c", {"zov"}, "c", true},
      {"Zov is not zov", "/test-ws/c", {"Zov"}, std::nullopt, false},
  };
  for (const auto& c : cases) {
    clear_calls();
    auto viewer = open(c.target);
    for (const char* surface : c.surfaces) {
      viewer->send_text(json{{"type", "hello"}, {"surface", surface}}.dump());
    }
    std::string key = c.follow_up.value_or(std::string(c.target).substr(9));
    ASSERT_TRUE(wait_until([&] {
      auto v = own_viewers(key);
      return v.size() == 1 && v[0].surface == (c.surfaces.empty() ? "browser" : c.surfaces.back());
    })) << c.name;
    const int ended = sessions_ended_;
    viewer->close();
    ASSERT_TRUE(wait_until([&] { return sessions_ended_ == ended + 1; })) << c.name;
    EXPECT_TRUE(own_viewers(key).empty()) << c.name;
    auto made = calls();
    if (!c.expected) {
      EXPECT_TRUE(made.empty()) << c.name;
      continue;
    }
    ASSERT_EQ(made.size(), 1u) << c.name;
    EXPECT_EQ(made[0].channel, c.follow_up) << c.name;
    EXPECT_EQ(made[0].viewers_left, 0u) << c.name << ": started after unregistering";
  }
}

TEST_F(WsSessions, RefusesChannelsThatAreNotOnePathComponent) {
  const struct {
    const char* name;
    const char* target;
  } cases[] = {
      {"encoded dot dot", "/ws/%2E%2E"},
      {"plain dot dot", "/ws/.."},
      {"encoded dot", "/ws/%2e"},
      {"encoded slash", "/ws/a%2Fb"},
      {"encoded traversal", "/ws/%2E%2E%2Fescape"},
      {"lone encoded slash", "/ws/%2F"},
      {"NUL", "/ws/a%00b"},
      {"encoded _all", "/ws/%5Fall"},
      {"app key", "/ws/_app"},
  };
  for (const auto& c : cases) {
    TestViewer viewer(broker_->port());
    EXPECT_EQ(viewer.handshake(c.target), 400u) << c.name;
    EXPECT_NE(viewer.refusal_body().find("Invalid channel name"), std::string::npos) << c.name;
  }
  EXPECT_TRUE(store().channel_names().empty());
  EXPECT_TRUE(store().viewers_for("x").empty());
  EXPECT_FALSE(std::filesystem::exists(broker_->root() / "escape"));
  EXPECT_EQ(broker_->context().connection_counter.load(), 1u) << "no session started";

  // The literal route is the all-channels session, and ordinary names still work.
  auto all = open("/ws/_all");
  auto spaced = open("/ws/a%20b");
  EXPECT_EQ(own_viewers("a b").size(), 1u);
  EXPECT_EQ(store().viewers_for("_all").size(), 1u);
}

TEST_F(WsSessions, StalledViewerDoesNotHoldUpOthers) {
  // The stalled viewer never reads: its socket fills and its session falls behind. Its
  // write may stay stuck longer than the shots take on a loaded machine, which can be
  // more than WS_WRITE_TIMEOUT: that deadline is StuckWriteEndsItsSession's matter.
  change_test_spec([](ViewerSessionSpec& spec) { spec.write_timeout = std::chrono::hours(1); });
  auto stalled = open("/test-ws/_all", /*read_welcome=*/false, /*receive_buffer=*/4096);
  auto reader = open("/ws/_all");
  constexpr int kShots = 450;
  const std::size_t big = 32 * 1024;  // ~14 MB in all: more than the socket and the queue hold
  for (int i = 1; i <= kShots; ++i) {
    Entry e = add("c", big);
    auto message = reader->read(5s);
    ASSERT_TRUE(message) << "shot " << i;
    ASSERT_EQ(json::parse(*message)["entry"]["id"], e.id) << "shot " << i;
  }
  EXPECT_EQ(store().viewers_for("_all").size(), 2u) << "a stall is not an end";

  // Once it reads again: the welcome, then ids in order with the lost ones skipped.
  EXPECT_EQ(stalled->read(), kWelcome);
  std::uint64_t last = 0;
  int received = 0;
  while (last < kShots) {
    auto message = stalled->read(5s);
    ASSERT_TRUE(message) << "after id " << last;
    std::uint64_t id = json::parse(*message)["entry"]["id"];
    ASSERT_GT(id, last);
    last = id;
    ++received;
  }
  EXPECT_LT(received, kShots) << "the stalled viewer lagged and skipped";
}

TEST_F(WsSessions, StuckWriteEndsItsSession) {
  // "/test-ws/_all" closes a connection whose write is stuck for 300 ms.
  auto stalled = open("/test-ws/_all", /*read_welcome=*/false, /*receive_buffer=*/4096);
  auto reader = open("/ws/_all");
  bool left = false;
  for (int i = 0; i < 1000 && !left; ++i) {
    Entry e = add("c", 32 * 1024);
    auto message = reader->read(5s);
    ASSERT_TRUE(message);
    left = store().viewers_for("_all").size() == 1;
  }
  EXPECT_TRUE(left || wait_until([&] { return store().viewers_for("_all").size() == 1; }));
  Entry after = add("c");
  EXPECT_EQ(reader->read(), entry_message(after, "c"));
}

TEST_F(WsSessions, PingWhileAFrameIsHalfWrittenIsAnsweredAfterIt) {
  // Large entries fill the small socket: the broker is left in the middle of a frame
  // when the ping comes, and its pong must not cut into that frame.
  auto viewer = open("/ws/_all", /*read_welcome=*/false, /*receive_buffer=*/4096);
  std::vector<Entry> added;
  for (int i = 0; i < 20; ++i) added.push_back(add("c", 32 * 1024 + i));
  viewer->ping();
  EXPECT_EQ(viewer->read(), kWelcome);
  for (const Entry& e : added) {
    auto message = viewer->read(5s);
    ASSERT_TRUE(message) << "shot " << e.id;
    EXPECT_EQ(*message, entry_message(e, "c"));
  }
  viewer->ping();
  Entry after = add("c");
  EXPECT_EQ(viewer->read(), entry_message(after, "c"));
}

TEST_F(WsSessions, FramesSentWithTheUpgradeRequestAreRead) {
  // A client may write its first frames, or part of one, in the same packet as its upgrade
  // request: the broker reads them along with the request, and the session must see them.
  const std::string ping = client_frame(WsOpcode::ping, "p1");
  const std::string hello =
      client_frame(WsOpcode::text, R"({"type":"hello","surface":"zov","visible":false})");
  const char* const normal = "\x03\xe8";  // close code 1000
  const std::string close = client_frame(WsOpcode::close, normal);
  const std::string bare_close = client_frame(WsOpcode::close, "");
  const struct {
    const char* name;
    std::string frames;        // sent after the upgrade request
    std::size_t with_request;  // how many of their bytes go in the request's write
    const char* pong;          // the pong expected after the welcome, if any
    const char* surface;       // the viewer's record then, unless the frames end with a close
    const char* close = nullptr;  // the answering close's payload, when they do
  } cases[] = {
      {"ping whole", ping, ping.size(), "p1", "browser"},
      {"hello whole", hello, hello.size(), nullptr, "zov"},
      {"hello cut in its header", hello, 1, nullptr, "zov"},
      {"hello cut in its mask", hello, 4, nullptr, "zov"},
      {"hello cut in its payload", hello, 20, nullptr, "zov"},
      {"ping whole, then hello cut", ping + hello, ping.size() + 3, "p1", "zov"},
      {"close whole", close, close.size(), nullptr, nullptr, normal},
      {"close without a code", bare_close, bare_close.size(), nullptr, nullptr, ""},
      {"ping whole, then close", ping + close, ping.size() + close.size(), "p1", nullptr, normal},
      {"close cut in its mask", close, 4, nullptr, nullptr, normal},
  };
  int n = 0;
  for (const auto& c : cases) {
    const std::string channel = "split" + std::to_string(++n);
    RawViewer viewer(broker_->port());
    ASSERT_TRUE(viewer.send(upgrade_request("/ws/" + channel) + c.frames.substr(0, c.with_request)))
        << c.name;
    ASSERT_EQ(viewer.read_status(), 101u) << c.name;
    auto welcome = viewer.read_frame();
    ASSERT_TRUE(welcome) << c.name;
    EXPECT_EQ(welcome->payload, kWelcome) << c.name;
    ASSERT_TRUE(viewer.send(c.frames.substr(c.with_request))) << c.name;
    if (c.pong) {
      auto pong = viewer.read_frame();
      ASSERT_TRUE(pong) << c.name;
      EXPECT_EQ(pong->opcode, WsOpcode::pong) << c.name;
      EXPECT_EQ(pong->payload, c.pong) << c.name;
    }
    if (c.close) {
      auto answer = viewer.read_frame();
      ASSERT_TRUE(answer) << c.name;
      EXPECT_EQ(answer->opcode, WsOpcode::close) << c.name;
      EXPECT_EQ(answer->payload, c.close) << c.name;
      EXPECT_TRUE(viewer.read_end(5s)) << c.name << ": the broker ends the connection";
      EXPECT_TRUE(wait_until([&] { return own_viewers(channel).empty(); }))
          << c.name << ": " << describe(own_viewers(channel));
      continue;
    }
    EXPECT_TRUE(wait_until([&] {
      auto viewers = own_viewers(channel);
      return viewers.size() == 1 && viewers[0].surface == c.surface;
    })) << c.name << ": " << describe(own_viewers(channel));
  }
}

TEST_F(WsSessions, ViewerTheBrokerClosesStopsCountingAtOnce) {
  // The peer never answers the broker's close, and its writes may stay stuck for an hour:
  // only the close itself can take the viewer out of the registry. Here the order shows:
  // a close that answers the viewer's is the last thing its session sends before it ends,
  // and the end unregisters too.
  change_test_spec([](ViewerSessionSpec& spec) { spec.write_timeout = std::chrono::hours(1); });
  const std::string unmasked = std::string("\x81\x02", 2) + "hi";
  const struct {
    const char* name;
    std::string frame;  // what breaks the protocol
    WsCloseCode code;   // the broker's close
    const char* surface = nullptr;  // reported first, if any
  } cases[] = {
      {"unmasked frame", unmasked, WsCloseCode::protocol_error},
      {"stray continuation", client_frame(WsOpcode::continuation, "x"), WsCloseCode::protocol_error},
      {"text that is not UTF-8", client_frame(WsOpcode::text, "\xff\xfe"), WsCloseCode::bad_payload},
      // The header alone: the rest would be bytes after the close, which end the session.
      {"message over the most",
       client_frame(WsOpcode::text, std::string(WS_READ_MESSAGE_MAX + 1, 'x')).substr(0, 10),
       WsCloseCode::too_big},
      {"unmasked frame from a zov viewer", unmasked, WsCloseCode::protocol_error, "zov"},
  };
  int n = 0;
  for (const auto& c : cases) {
    clear_calls();
    const std::string channel = "broken" + std::to_string(++n);
    RawViewer viewer(broker_->port());
    ASSERT_TRUE(viewer.send(upgrade_request("/test-ws/" + channel))) << c.name;
    ASSERT_EQ(viewer.read_status(), 101u) << c.name;
    auto welcome = viewer.read_frame();
    ASSERT_TRUE(welcome) << c.name;
    if (c.surface) {
      const std::string hello = json{{"type", "hello"}, {"surface", c.surface}}.dump();
      ASSERT_TRUE(viewer.send(client_frame(WsOpcode::text, hello))) << c.name;
      ASSERT_TRUE(wait_until([&] {
        auto viewers = own_viewers(channel);
        return viewers.size() == 1 && viewers[0].surface == c.surface;
      })) << c.name;
    }
    EXPECT_EQ(own_viewers(channel).size(), 1u) << c.name;
    const int ended = sessions_ended_;

    ASSERT_TRUE(viewer.send(c.frame)) << c.name;
    auto close = viewer.read_frame();
    ASSERT_TRUE(close) << c.name;
    EXPECT_EQ(close->opcode, WsOpcode::close) << c.name;
    EXPECT_EQ(close->payload, ws_close_frame(c.code).substr(2)) << c.name;
    // Gone before the close was sent, while the session still waits for the answer.
    EXPECT_TRUE(own_viewers(channel).empty()) << c.name << ": " << describe(own_viewers(channel));
    EXPECT_EQ(sessions_ended_.load(), ended) << c.name << ": the session waits for the answer";

    // A report after the close is not applied: it names the surface that would turn the
    // follow-up on (or off). The peer's bytes end the session, and the follow-up comes at
    // its end as the surface before the close says.
    const std::string late = json{{"type", "hello"}, {"surface", c.surface ? "browser" : "zov"}}.dump();
    ASSERT_TRUE(viewer.send(client_frame(WsOpcode::text, late))) << c.name;
    ASSERT_TRUE(wait_until([&] { return sessions_ended_ == ended + 1; })) << c.name;
    auto made = calls();
    ASSERT_EQ(made.size(), c.surface ? 1u : 0u) << c.name;
    if (c.surface) {
      EXPECT_EQ(made[0].viewers_left, 0u) << c.name << ": started after unregistering";
    }
  }
}

TEST_F(WsSessions, OversizedMessageEndsOnlyItsSession) {
  auto sender = open("/ws/_all");
  auto other = open("/ws/_all");
  sender->send_text(std::string(WS_READ_MESSAGE_MAX + 1, 'x'));
  // The broker closes with "message too big"; the client's answer completes the close.
  EXPECT_EQ(sender->read(5s), std::nullopt);
  EXPECT_TRUE(wait_until([&] { return store().viewers_for("_all").size() == 1; }));
  Entry entry = add("c");
  EXPECT_EQ(other->read(), entry_message(entry, "c"));
}

TEST_F(WsSessions, ClosedQueueEndsTheSession) {
  auto viewer = open("/ws/gone");
  EXPECT_EQ(own_viewers("gone").size(), 1u);
  store().remove_channel("gone");  // what retention does to an idle channel
  EXPECT_EQ(viewer->read(2s), std::nullopt);
  EXPECT_TRUE(wait_until([&] { return own_viewers("gone").empty(); }));
}

}  // namespace
