// A viewer whose link vanishes, with no FIN and no RST, stops counting once the kernel
// gives its socket up: the broker on one side of a link between two network namespaces of
// the test's own, the viewer on the other, the viewer's end of the link taken down.

#include <chrono>
#include <string>

#include <gtest/gtest.h>

#include "ws_sessions_fixture.h"
#include "support/netns_link.h"
#include "support/raw_viewer.h"
#include "support/wait_until.h"

using namespace std::chrono_literals;

namespace {

class WsLinkLoss : public WsSessions {
 protected:
  // Each row builds its broker on the broker side of a link of its own.
  void SetUp() override {}
};

TEST_F(WsLinkLoss, ViewerWhoseLinkVanishedStopsCounting) {
  // Probes after 1 s of silence, one a second, and 2 s for anything to go unanswered; a
  // stuck write alone never ends a session here.
  change_test_spec([](ViewerSessionSpec& spec) {
    spec.write_timeout = std::chrono::hours(1);
    spec.keepalive_interval = 1s;
    spec.keepalive_count = 1;
    spec.user_timeout = 2s;
  });
  const struct {
    const char* name;
    const char* key;  // names its measured time among the test's properties
    std::chrono::seconds keepalive_idle;  // with an hour, no probe within the test
    bool link_down;
    std::size_t shot_bytes;  // a shot added once the link is down, when not 0
  } cases[] = {
      {"quiet viewer, link down: unanswered probes end it", "quiet_ms", 1s, true, 0},
      {"shot sent after the link went down: the user timeout ends it", "shot_ms", 1h, true, 4},
      // More than the socket of an unacknowledged connection can take: the session ends
      // while its write waits for room.
      {"shot larger than the socket takes: ended while its write waits for room",
       "waiting_write_ms", 1h, true, 1024 * 1024},
      {"quiet viewer, link up: answers the probes and keeps counting", nullptr, 1s, false, 0},
  };
  for (const auto& c : cases) {
    NetnsLink link;
    if (!link.unavailable().empty()) GTEST_SKIP() << link.unavailable();
    ASSERT_TRUE(link.failure().empty()) << c.name << ": " << link.failure();
    change_test_spec([&c](ViewerSessionSpec& spec) { spec.keepalive_idle = c.keepalive_idle; });
    broker_.reset();
    broker_ = link.on_broker_side([this] { return make_broker(NetnsLink::kBrokerAddress); });
    const int ended = sessions_ended_;

    ASSERT_TRUE(link.connect_peer(broker_->port())) << c.name;
    ASSERT_TRUE(link.peer_send(upgrade_request("/test-ws/_all"))) << c.name;
    ASSERT_TRUE(wait_until([&] { return store().viewers_for("_all").size() == 1; })) << c.name;

    if (!c.link_down) {
      // Several probe periods, past the user timeout twice over, all answered.
      EXPECT_TRUE(wait_until([&] { return link.broker_tcp_counter("TCPKeepAlive").value_or(0) >= 4; },
                             30s, 50ms))
          << c.name << ": probes sent " << link.broker_tcp_counter("TCPKeepAlive").value_or(-1);
      EXPECT_EQ(store().viewers_for("_all").size(), 1u) << c.name;
      EXPECT_EQ(sessions_ended_.load(), ended) << c.name;
      EXPECT_EQ(link.broker_tcp_counter("TCPAbortOnTimeout"), 0) << c.name;
      broker_.reset();
      continue;
    }

    ASSERT_TRUE(link.set_peer_link(false)) << c.name << ": " << link.failure();
    if (c.shot_bytes > 0) add("c", c.shot_bytes);
    // From the link's end, or from the shot that then went out.
    const auto since = std::chrono::steady_clock::now();
    ASSERT_TRUE(wait_until([&] { return store().viewers_for("_all").empty(); }, 60s, 20ms))
        << c.name << ": still counted after a minute";
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - since);
    RecordProperty(c.key, std::to_string(took.count()));
    EXPECT_TRUE(wait_until([&] { return sessions_ended_ == ended + 1; })) << c.name;

    // The kernel gave the connection up on a timeout: after a probe when the viewer was
    // quiet, and without any when data was waiting for its acknowledgement.
    EXPECT_EQ(link.broker_tcp_counter("TCPAbortOnTimeout"), 1) << c.name;
    const long long probes = link.broker_tcp_counter("TCPKeepAlive").value_or(-1);
    if (c.shot_bytes == 0) {
      EXPECT_GE(probes, 1) << c.name;
    } else {
      EXPECT_EQ(probes, 0) << c.name;
    }
    broker_.reset();
  }
}

}  // namespace
