// What outlives the real broker: shots injected through the real CLI recovered by the next
// broker on the same data directory, the read-hook preference and its marker; and the
// broker's refusal of names that would reach outside its data directory.

#include <map>
#include <optional>

#include <gtest/gtest.h>

#include "common/whole_file.h"
#include "e2e_support.h"
#include "images/base64.h"

namespace {

using namespace e2e;

const std::string kMarkerText = "disabled via vistrel Preferences\n";

fs::path marker_of(const BrokerProcess& broker) {
  return broker.home() / ".claude" / "hooks" / ".vistrel-read-hook-off";
}

TEST(E2eRestart, NextBrokerRecoversCliShotsFromTheirSidecars) {
  auto first = std::make_unique<BrokerProcess>(quiet_broker());
  ASSERT_TRUE(first->ready()) << first->err();
  const fs::path shot = first->root() / "shot.png";
  const fs::path child = first->root() / "child.png";
  ASSERT_TRUE(write_whole_file(shot, png(40, 30)).ok());
  ASSERT_TRUE(write_whole_file(child, png(8, 8)).ok());
  const fs::path meta = first->root() / "meta.json";
  ASSERT_TRUE(write_whole_file(
      meta, json({{"origWidth", 80}, {"origHeight", 60}, {"screenshots", {{{"localSafePath", child.string()}}}}})
                .dump()).ok());

  struct Sent {
    std::vector<std::string> args;
    const char* description;
    const char* source;
  } sent[] = {
      {{"inject", "-c", "keep", "-d", "first kept shot", "-s", "tool-a", "--thread", "T1", "--context", "why",
        "--native", shot.string()},
       "first kept shot", "tool-a"},
      {{"inject", "-c", "keep", "-d", "second kept shot", "--meta", meta.string(), shot.string()},
       "second kept shot", "cli"},
      {{"paste", "-c", "keep", "-d", "third kept shot", shot.string()}, "third kept shot", "clipboard"},
  };
  for (const auto& s : sent) {
    const ChildRun r = run_cli(*first, s.args);
    ASSERT_EQ(r.status, 0) << s.description << ": " << r.err;
  }
  const json before = shots_of(*first, "keep");
  ASSERT_EQ(before.size(), 3u);
  first->stop();

  BrokerProcess second(same_dirs_as(*first));
  ASSERT_TRUE(second.ready()) << second.err();
  EXPECT_EQ(lines_of(second.out()).at(0), "OK: Recovered 1 channel(s) from disk");
  EXPECT_EQ(get_json(second, "/health")["channels"], json::array({"keep"}));

  const json after = shots_of(second, "keep");
  ASSERT_EQ(after.size(), 3u) << "the child-window file is no shot of its own: " << after;
  const fs::path dir = first->data_dir() / "keep";
  for (std::size_t i = 0; i < 3; ++i) {
    const json& e = after[i];
    EXPECT_EQ(e["id"], i + 1);
    EXPECT_EQ(e["description"], sent[i].description);
    EXPECT_EQ(e["source"], sent[i].source);
    EXPECT_EQ(e["filename"], before[i]["filename"]);
    EXPECT_EQ(e["w"], 40);
    EXPECT_EQ(e["h"], 30);
    EXPECT_EQ(e["bytes"], before[i]["bytes"]);
    EXPECT_EQ(e["path"], before[i]["path"]) << "the data directory is taken in its canonical form";
    const std::string stem = e["filename"].get<std::string>().substr(0, e["filename"].get<std::string>().size() - 4);
    const json sidecar = json::parse(read_whole_file(dir / (stem + ".json")).value_or("{}"));
    std::string stamp = sidecar["timestamp"];
    stamp.replace(stamp.size() - 6, 6, "Z");
    EXPECT_EQ(e["timestamp"], stamp) << i;
  }
  EXPECT_EQ(after[0]["thread"], "T1");
  EXPECT_EQ(after[0]["context"], "why");
  EXPECT_EQ(after[0]["orig_w"], 40);
  EXPECT_EQ(after[1]["orig_w"], 80);
  EXPECT_EQ(after[1]["orig_h"], 60);
  EXPECT_EQ(after[1]["popups"], before[1]["popups"]);
  EXPECT_EQ(after[1]["meta"], before[1]["meta"]);
  EXPECT_FALSE(after[2].contains("orig_w"));

  const ChildRun next = run_cli(second, {"inject", "-c", "keep", "-d", "fourth kept shot", "--native", shot.string()});
  EXPECT_EQ(next.status, 0) << next.err;
  EXPECT_EQ(next.err.find("first shot in"), std::string::npos) << "id 4 is no first shot: " << next.err;
  const json latest = shots_of(second, "keep");
  ASSERT_EQ(latest.size(), 4u);
  EXPECT_EQ(latest[3]["id"], 4);
  EXPECT_EQ(latest[3]["description"], "fourth kept shot");
}

TEST(E2eRestart, NextBrokerListsEveryShotFileWhateverItHolds) {
  auto first = std::make_unique<BrokerProcess>(quiet_broker());
  ASSERT_TRUE(first->ready()) << first->err();
  const fs::path shot = first->root() / "shot.png";
  ASSERT_TRUE(write_whole_file(shot, png(40, 30)).ok());
  const ChildRun r = run_cli(*first, {"inject", "-c", "keep", "-d", "edited by the human", "--native", shot.string()});
  ASSERT_EQ(r.status, 0) << r.err;
  first->stop();

  // The human's doings between two runs: a shot redrawn in place (its sidecar keeps the old
  // length), a PNG with its header only, data that is no PNG, a directory named like a shot.
  const fs::path dir = first->data_dir() / "keep";
  const std::string edited = png(50, 20);
  const std::string not_png = "GIF89a, stored as it came";
  ASSERT_TRUE(write_whole_file(dir / "edited-by-the-human.png", edited).ok());
  ASSERT_NE(json::parse(read_whole_file(dir / "edited-by-the-human.json").value_or("{}"))["bytes"], edited.size());
  ASSERT_TRUE(write_whole_file(dir / "header-only.png", png(8, 6).substr(0, 33)).ok());
  ASSERT_TRUE(write_whole_file(dir / "not-a-png.png", not_png).ok());
  fs::create_directory(dir / "x.png");

  BrokerProcess second(same_dirs_as(*first));
  ASSERT_TRUE(second.ready()) << second.err();
  std::map<std::string, json> listed;
  for (const json& e : shots_of(second, "keep")) listed[e["filename"].get<std::string>()] = e;
  const struct {
    const char* name;
    std::uint32_t w, h;
    std::optional<std::size_t> bytes;
  } expected[] = {
      {"edited-by-the-human.png", 50, 20, edited.size()},
      {"header-only.png", 8, 6, 33},
      {"not-a-png.png", 0, 0, not_png.size()},
      {"x.png", 0, 0, std::nullopt},
  };
  EXPECT_EQ(listed.size(), std::size(expected)) << shots_of(second, "keep");
  for (const auto& x : expected) {
    ASSERT_TRUE(listed.contains(x.name)) << x.name << " missing from " << shots_of(second, "keep");
    const json& e = listed[x.name];
    EXPECT_EQ(e["w"], x.w) << x.name;
    EXPECT_EQ(e["h"], x.h) << x.name;
    if (x.bytes) {
      EXPECT_EQ(e["bytes"], *x.bytes) << x.name;
    }
  }
  EXPECT_EQ(listed["edited-by-the-human.png"]["description"], "edited by the human");
}

TEST(E2eRestart, ReadHookPreferenceKeepsItsMarkerInStepAcrossStarts) {
  auto first = std::make_unique<BrokerProcess>(quiet_broker());
  ASSERT_TRUE(first->ready()) << first->err();
  const fs::path marker = marker_of(*first);

  const HttpReply off = http_post_json(first->port(), "/api/prefs", R"({"read_hook":false})");
  ASSERT_EQ(off.result_int(), 200) << off.body();
  EXPECT_EQ(json::parse(off.body())["prefs"]["read_hook"], false);
  EXPECT_EQ(read_whole_file(marker), kMarkerText);
  first->stop();

  // The preference is on disk; the next start writes the lost marker again.
  fs::remove(marker);
  auto second = std::make_unique<BrokerProcess>(same_dirs_as(*first));
  ASSERT_TRUE(second->ready()) << second->err();
  EXPECT_EQ(get_json(*second, "/api/prefs")["read_hook"], false);
  EXPECT_EQ(read_whole_file(marker), kMarkerText);

  const HttpReply on = http_post_json(second->port(), "/api/prefs", R"({"read_hook":true})");
  ASSERT_EQ(on.result_int(), 200) << on.body();
  EXPECT_FALSE(fs::exists(marker));
  second->stop();

  // A stray marker goes at the next start while the preference says on.
  ASSERT_TRUE(write_whole_file(marker, kMarkerText).ok());
  BrokerProcess third(same_dirs_as(*first));
  ASSERT_TRUE(third.ready()) << third.err();
  EXPECT_EQ(get_json(third, "/api/prefs")["read_hook"], true);
  EXPECT_FALSE(fs::exists(marker));
}

TEST(E2ePathSafety, NamesOutsideTheDataDirectoryAreRefusedOverRealHttp) {
  BrokerProcess broker(quiet_broker());
  ASSERT_TRUE(broker.ready()) << broker.err();
  json body{{"channel", "keep"}, {"image", "data:image/png;base64," + base64_encode(png(4, 4))},
            {"description", "kept"}};
  ASSERT_EQ(http_post_json(broker.port(), "/api/shots", body.dump()).result_int(), 200);
  // Files beside the data directory that a climbing name would reach.
  const fs::path outside = broker.root();
  for (const char* name : {"x", "x.json", "x.png"}) {
    ASSERT_TRUE(write_whole_file(outside / name, std::string("outside ") + name).ok());
  }
  const auto before = files_below(outside);

  const char* channel_refused = R"({"error":"invalid channel name","ok":false})";
  const char* file_refused = R"({"error":"invalid file name","ok":false})";
  struct Case {
    http::verb method;
    const char* target;
    int status;
    const char* body;
  } cases[] = {
      {http::verb::get, "/shots/%2E%2E/x", 400, "Invalid path"},
      {http::verb::get, "/shots/%2e%2e/x.png", 400, "Invalid path"},
      {http::verb::get, "/shots/keep/%2E%2E%2F%2E%2E%2Fx", 400, "Invalid path"},
      {http::verb::get, "/shots/%2Ftmp/x", 400, "Invalid path"},
      {http::verb::delete_, "/api/delete?channel=..&filename=x", 200, channel_refused},
      {http::verb::delete_, "/api/delete?channel=%2E%2E&filename=x.png", 200, channel_refused},
      {http::verb::delete_, "/api/delete?channel=keep&filename=..%2F..%2Fx", 200, file_refused},
      {http::verb::delete_, "/api/clear-all?channel=..", 200, channel_refused},
      {http::verb::get, "/api/shots?channel=..", 200, "[]"},
  };
  for (const auto& c : cases) {
    const HttpReply r = http_request(broker.port(), c.method, c.target);
    EXPECT_EQ(r.result_int(), c.status) << c.target;
    EXPECT_EQ(r.body(), c.body) << c.target;
  }
  for (const char* target : {"/ws/%2E%2E", "/ws/%2E%2E%2Fx", "/ws/.."}) {
    TestViewer refused(broker.port());
    EXPECT_EQ(refused.handshake(target), 400u) << target;
  }

  EXPECT_EQ(files_below(outside).size(), before.size());
  for (const char* name : {"x", "x.json", "x.png"}) {
    EXPECT_EQ(read_whole_file(outside / name), std::string("outside ") + name) << name;
  }
  EXPECT_EQ(shots_of(broker, "keep").size(), 1u);
  const json channels = get_json(broker, "/api/channels");
  ASSERT_EQ(channels.size(), 1u) << channels;
  EXPECT_EQ(channels[0]["channel"], "keep");
  EXPECT_EQ(http_get(broker.port(), "/health").result_int(), 200);
}

}  // namespace
