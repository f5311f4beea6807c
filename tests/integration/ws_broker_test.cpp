// The WebSocket viewer sessions of the real broker: `kevo-vistrel serve` as a child,
// real WebSocket clients, presence read back through the HTTP routes.

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "e2e_support.h"
#include "support/raw_viewer.h"

using json = nlohmann::json;
using namespace std::chrono_literals;

namespace {

using e2e::get_json;
using e2e::kWelcome;
using e2e::quiet_broker;
using e2e::viewer_status;
// A 1x1 PNG as a data URL.
constexpr const char* kTinyPngUrl =
    "data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAAC0lEQVR4nGNgAAIAAAUAAXpe"
    "qz8AAAAASUVORK5CYII=";

std::optional<json> channel_row(const BrokerProcess& broker, const std::string& name) {
  json rows = get_json(broker, "/api/channels");
  if (!rows.is_array()) return std::nullopt;
  for (const auto& row : rows) {
    if (row.value("channel", "") == name) return row;
  }
  return std::nullopt;
}

// Posts one shot; nothing when the broker has no inject route.
std::optional<json> inject(const BrokerProcess& broker, const std::string& channel,
                           const std::string& description = "shot") {
  json body = {{"channel", channel}, {"image", kTinyPngUrl}, {"description", description}};
  HttpReply reply = http_post_json(broker.port(), "/api/shots", body.dump());
  if (reply.result_int() != 200) return std::nullopt;
  return json::parse(reply.body(), nullptr, false);
}

// The resident memory of a process in bytes (VmRSS); 0 when it cannot be read.
std::size_t resident_bytes(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stoull(line.substr(6)) * 1024;
  }
  return 0;
}

TEST(WsBroker, ViewerIsWelcomedAndReportsPresence) {
  BrokerProcess broker(quiet_broker());
  ASSERT_TRUE(broker.ready()) << broker.err();

  TestViewer viewer(broker.port());
  ASSERT_EQ(viewer.handshake("/ws/_all"), 101u);
  EXPECT_EQ(viewer.read(), kWelcome);
  json status = viewer_status(broker, "demo");
  EXPECT_EQ(status["viewers"], 1) << status;
  EXPECT_EQ(status["surfaces"], json({"browser"})) << status;
  EXPECT_EQ(status["visible"], 1) << status;

  viewer.send_text(R"({"type":"hello","surface":"zov","session":"s1","visible":false})");
  EXPECT_TRUE(wait_until([&] {
    json s = viewer_status(broker, "demo");
    return s["surfaces"] == json({"zov"}) && s["visible"] == 0 && s["zov_sessions"] == json({"s1"});
  })) << viewer_status(broker, "demo");
  viewer.send_text(R"({"type":"vis"})");
  EXPECT_TRUE(wait_until([&] { return viewer_status(broker, "demo")["visible"] == 1; }));

  viewer.close();
  EXPECT_TRUE(wait_until([&] { return viewer_status(broker, "demo")["viewers"] == 0; }));
}

TEST(WsBroker, ChannelViewersAndUnsafeChannels) {
  BrokerProcess broker(quiet_broker());
  ASSERT_TRUE(broker.ready()) << broker.err();

  TestViewer viewer(broker.port());
  ASSERT_EQ(viewer.handshake("/ws/demo"), 101u);
  EXPECT_EQ(viewer.read(), kWelcome);
  auto row = channel_row(broker, "demo");
  ASSERT_TRUE(row) << "watching creates the channel in memory";
  EXPECT_EQ((*row)["viewers"], 1);
  EXPECT_EQ(viewer_status(broker, "_all")["viewers"], 0) << "not an _all viewer";

  for (const char* target : {"/ws/%2E%2E", "/ws/..", "/ws/a%2Fb", "/ws/%2E%2E%2Fescape",
                             "/ws/%5Fall", "/ws/_app", "/ws/a%00b"}) {
    TestViewer refused(broker.port());
    EXPECT_EQ(refused.handshake(target), 400u) << target;
  }
  json channels = get_json(broker, "/api/channels");
  ASSERT_TRUE(channels.is_array());
  EXPECT_EQ(channels.size(), 1u) << channels;
  EXPECT_FALSE(std::filesystem::exists(broker.data_dir().parent_path() / "escape"));
  EXPECT_EQ(http_get(broker.port(), "/health").result_int(), 200);
}

TEST(WsBroker, InjectedShotsReachTheirViewers) {
  BrokerProcess broker(quiet_broker());
  ASSERT_TRUE(broker.ready()) << broker.err();

  TestViewer all(broker.port()), demo(broker.port()), other(broker.port());
  ASSERT_EQ(all.handshake("/ws/_all"), 101u);
  ASSERT_EQ(demo.handshake("/ws/demo"), 101u);
  ASSERT_EQ(other.handshake("/ws/other"), 101u);
  for (TestViewer* v : {&all, &demo, &other}) EXPECT_EQ(v->read(), kWelcome);

  auto first = inject(broker, "demo");
  ASSERT_TRUE(first);
  auto second = inject(broker, "other");
  ASSERT_TRUE(second);

  json a1 = json::parse(all.read().value_or("null"));
  EXPECT_EQ(a1["channel"], "demo");
  EXPECT_EQ(a1["entry"]["id"], (*first)["id"]);
  EXPECT_EQ(a1["type"], "entry");
  json a2 = json::parse(all.read().value_or("null"));
  EXPECT_EQ(a2["channel"], "other");
  json d1 = json::parse(demo.read().value_or("null"));
  EXPECT_FALSE(d1.contains("channel"));
  EXPECT_EQ(d1["entry"]["filename"], (*first)["name"]);
  json o1 = json::parse(other.read().value_or("null"));
  EXPECT_EQ(o1["entry"]["filename"], (*second)["name"]) << "demo's shot never reached other";
}

TEST(WsBroker, StalledViewerDelaysNeitherInjectsNorOtherViewers) {
  BrokerProcess broker(quiet_broker());
  ASSERT_TRUE(broker.ready()) << broker.err();

  TestViewer stalled(broker.port(), /*receive_buffer=*/4096);
  ASSERT_EQ(stalled.handshake("/ws/_all"), 101u);  // never read
  TestViewer reader(broker.port());
  ASSERT_EQ(reader.handshake("/ws/_all"), 101u);
  EXPECT_EQ(reader.read(), kWelcome);
  const std::string big(32 * 1024, 'd');  // the descriptions fill the stalled socket
  for (int i = 1; i <= 450; ++i) {
    auto answer = inject(broker, "c", big);
    ASSERT_TRUE(answer) << "inject " << i;
    auto message = reader.read(5s);
    ASSERT_TRUE(message) << "shot " << i;
    EXPECT_EQ(json::parse(*message)["entry"]["id"], (*answer)["id"]) << "shot " << i;
  }
  // Whether the stalled viewer still counts here depends on whether the shots took less
  // than WS_WRITE_TIMEOUT, which a loaded machine may not manage: that a stall is not an
  // end is checked by WsSessions.StalledViewerDoesNotHoldUpOthers, with an hour's deadline.
}

TEST(WsBroker, PingFloodFromAViewerThatNeverReadsKeepsMemoryBounded) {
  BrokerProcess broker(quiet_broker());
  ASSERT_TRUE(broker.ready()) << broker.err();
  TestViewer watcher(broker.port());
  ASSERT_EQ(watcher.handshake("/ws/_all"), 101u);
  EXPECT_EQ(watcher.read(), kWelcome);

  RawViewer flooder(broker.port());
  ASSERT_TRUE(flooder.send(upgrade_request("/ws/_all")));
  ASSERT_EQ(flooder.read_status(), 101u);  // and nothing is read after this
  const std::size_t before = resident_bytes(broker.pid());
  ASSERT_GT(before, 0u);

  // Masked 125-byte pings, as many as the socket takes, until 1 GiB has gone or the socket
  // has taken nothing for 2 s: the broker stopped reading.
  std::string pings;
  while (pings.size() < 64 * 1024) pings += client_frame(WsOpcode::ping, std::string(125, 'p'));
  constexpr std::uint64_t kFlood = std::uint64_t{1} << 30;
  constexpr std::uint64_t kSampleEvery = 16 << 20;
  std::uint64_t sent = 0, next_sample = kSampleEvery;
  std::size_t offset = 0, peak = before;
  bool stalled = false;
  while (sent < kFlood && !stalled) {
    const ssize_t n = ::send(flooder.fd(), pings.data() + offset, pings.size() - offset,
                             MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n > 0) {
      sent += static_cast<std::uint64_t>(n);
      offset = (offset + static_cast<std::size_t>(n)) % pings.size();
      if (sent >= next_sample) {
        peak = std::max(peak, resident_bytes(broker.pid()));
        next_sample += kSampleEvery;
      }
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    ASSERT_TRUE(n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
        << "the flooding socket failed after " << sent << " bytes";
    pollfd writable{flooder.fd(), POLLOUT, 0};
    stalled = ::poll(&writable, 1, 2000) == 0;
    peak = std::max(peak, resident_bytes(broker.pid()));
  }
  peak = std::max(peak, resident_bytes(broker.pid()));
  const std::size_t mib = 1 << 20;
  EXPECT_TRUE(stalled) << "the broker read all " << sent << " bytes of pings";
  EXPECT_LT(peak, before + 48 * mib)
      << "resident " << before / mib << " MiB before, " << peak / mib << " MiB at most after "
      << sent / mib << " MiB of pings";

  // The other viewer is still served.
  auto answer = inject(broker, "demo");
  ASSERT_TRUE(answer);
  json entry = json::parse(watcher.read().value_or("null"));
  EXPECT_EQ(entry["type"], "entry") << entry;
  EXPECT_EQ(entry["entry"]["id"], (*answer)["id"]) << entry;
  EXPECT_TRUE(broker.running());
}

}  // namespace
