// The real broker against what a hostile client or a planted file can do to its disk: a
// channel directory that is a link out of the data directory (no removal follows it), file
// names chosen to land on another shot's files, a sidecar nested deep enough to overflow a
// recursive reader, and names that would make the broker keep ever more.

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "common/whole_file.h"
#include "images/png_meta.h"
#include "e2e_support.h"

namespace {

using namespace e2e;

int status_of(const HttpReply& r) { return static_cast<int>(r.result_int()); }

HttpReply post(const BrokerProcess& broker, const std::string& route, const json& body) {
  return http_post_json(broker.port(), route, body.dump());
}

json inject_body(const std::string& channel, const std::string& description, json extra = json::object()) {
  json body{{"channel", channel}, {"image", png_test::data_url(png(6, 4))}, {"description", description}};
  body.update(extra);
  return body;
}

// Sets the modification time of `p` itself, `days` days ago.
void age(const fs::path& p, int days) {
  const auto then = std::chrono::system_clock::now() - std::chrono::hours(24 * days);
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(then.time_since_epoch()).count();
  const timespec times[2] = {{secs, 0}, {secs, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << p;
}

// Files outside the data directory that a link in it leads to, each with its content.
const std::vector<std::pair<std::string, std::string>>& outside_files() {
  static const std::vector<std::pair<std::string, std::string>> files = [] {
    std::vector<std::pair<std::string, std::string>> out{
        {"victim.txt", "precious"},
        {"package.json", "{}"},
        {".vistrel-tmp-0123456789abcdef", "not the broker's"},
    };
    for (const char* stem : {"s0", "s1", "s2"}) {
      out.emplace_back(std::string(stem) + ".png", png(3, 2));
      out.emplace_back(std::string(stem) + ".json", R"({"source":"cli","description":"outside"})");
    }
    return out;
  }();
  return files;
}

// Every outside file is still there, unchanged.
void expect_outside_intact(const fs::path& outside, const std::string& label) {
  for (const auto& [name, content] : outside_files()) {
    EXPECT_EQ(read_whole_file(outside / name), content) << label << ": " << name;
  }
}

// The PNG files in `dir`.
std::size_t pngs_in(const fs::path& dir) {
  std::size_t n = 0;
  for (const auto& item : fs::directory_iterator(dir)) n += item.path().extension() == ".png";
  return n;
}

// Every way the broker removes files, tried on a channel directory "evilch" that is a link
// to a directory outside the data directory: nothing there is removed, while the same
// route still removes what it should from "own", a channel directory of the broker's own.
TEST(DiskSafety, NoRemovalFollowsAChannelDirectoryThatIsALink) {
  struct Case {
    const char* name;
    std::string max_shots;
    std::string retention_days;
    std::function<void(BrokerProcess&)> act;
  } cases[] = {
      {"delete", "200", "0", [](BrokerProcess& b) {
         EXPECT_EQ(http_delete(b.port(), "/api/delete?channel=evilch&filename=victim.txt").body(),
                   R"({"deleted":"victim.txt","ok":true})");
         http_delete(b.port(), "/api/delete?channel=evilch&filename=s0.png");
         http_delete(b.port(), "/api/delete?channel=own&filename=s0.png");
         EXPECT_FALSE(fs::exists(b.data_dir() / "own" / "s0.png"));
       }},
      {"clear-all", "200", "0", [](BrokerProcess& b) {
         EXPECT_EQ(http_delete(b.port(), "/api/clear-all?channel=evilch").body(),
                   R"({"cleared":3,"files_deleted":true,"ok":true})");
         http_delete(b.port(), "/api/clear-all?channel=own");
         EXPECT_EQ(pngs_in(b.data_dir() / "own"), 0u);
       }},
      {"clear-log", "200", "0", [](BrokerProcess& b) {
         EXPECT_EQ(http_delete(b.port(), "/api/clear-log?channel=evilch").body(), R"({"cleared":3,"ok":true})");
       }},
      {"cap at start", "1", "0", [](BrokerProcess& b) {
         EXPECT_EQ(shots_of(b, "evilch").size(), 1u);
         EXPECT_EQ(pngs_in(b.data_dir() / "own"), 1u);
       }},
      {"cap at add", "3", "0", [](BrokerProcess& b) {
         EXPECT_EQ(status_of(post(b, "/api/shots", inject_body("evilch", "through the link"))), 400);
         EXPECT_EQ(status_of(post(b, "/api/shots", inject_body("own", "one more of its own"))), 200);
         EXPECT_EQ(pngs_in(b.data_dir() / "own"), 3u);
       }},
      {"retention", "200", "1", [](BrokerProcess& b) {
         EXPECT_TRUE(b.wait_for_out("OK: Retention: pruned 1 idle channel(s): evilch")) << b.out();
         EXPECT_FALSE(fs::exists(fs::symlink_status(b.data_dir() / "evilch")));
         EXPECT_EQ(pngs_in(b.data_dir() / "own"), 3u);  // not idle
       }},
  };
  for (Case& c : cases) {
    fs::path outside;
    BrokerOptions options = quiet_broker();
    options.env.emplace_back("VISTREL_MAX_SHOTS", c.max_shots);
    options.env.emplace_back("VISTREL_RETENTION_DAYS", c.retention_days);
    options.prepare = [&outside](const fs::path& data) {
      outside = data.parent_path() / "outside";
      fs::create_directories(outside);
      for (const auto& [name, content] : outside_files()) {
        ASSERT_TRUE(write_whole_file(outside / name, content).ok());
        age(outside / name, 40);
      }
      fs::create_directory_symlink(outside, data / "evilch");
      fs::create_directories(data / "own");
      for (const char* stem : {"s0", "s1", "s2"}) {
        ASSERT_TRUE(write_whole_file(data / "own" / (std::string(stem) + ".png"), png(3, 2)).ok());
      }
    };
    BrokerProcess broker(options);
    ASSERT_TRUE(broker.ready()) << c.name << ": " << broker.err();
    c.act(broker);
    expect_outside_intact(outside, c.name);
    EXPECT_TRUE(fs::is_directory(outside)) << c.name;
  }
}

// A client-chosen name never lands on another shot's sidecar, child windows or full-size
// copy, nor on a staging name: it is refused or stored under a name of its own, and every
// shot answered as stored is listed again after a restart.
TEST(DiskSafety, ChosenNamesNeverLandOnAnotherShotsFiles) {
  const json one_popup = json::array({json{{"image", png_test::data_url(png(2, 2))}, {"title", "menu"}}});
  const std::string companion =
      "Invalid file name: \"__popup\" and \"__full\" name a shot's child windows and full-size copy";
  const std::string staging = "Invalid file name: names beginning \".vistrel-tmp-\" are kept for files being written";
  struct Step {
    json extra;
    int status;
    std::string answer;  // the stored name, or the refusal
  };
  struct Case {
    const char* channel;
    std::vector<Step> steps;
    std::vector<std::string> listed;
  } cases[] = {
      {"popup-then-shot",
       {{{{"filename", "v.png"}, {"popups", one_popup}}, 200, "v.png"},
        {{{"filename", "v__popup1.png"}}, 400, companion}},
       {"v.png"}},
      {"shot-then-popup",
       {{{{"filename", "v__popup1.png"}}, 400, companion},
        {{{"filename", "v.png"}, {"popups", one_popup}}, 200, "v.png"}},
       {"v.png"}},
      {"full-copy", {{{{"filename", "v__full.png"}}, 400, companion}}, {}},
      {"no-extension",
       {{{{"filename", "dup"}}, 200, "dup.png"}, {{{"filename", "dup.png"}}, 200, "dup-2.png"}},
       {"dup.png", "dup-2.png"}},
      {"repeated-extension",
       {{{{"filename", "x.png"}, {"popups", one_popup}}, 200, "x.png"},
        {{{"filename", "x.png.png"}, {"popups", one_popup}}, 200, "x-2.png"}},
       {"x.png", "x-2.png"}},
      {"staging", {{{{"filename", ".vistrel-tmp-0123456789abcdef"}}, 400, staging}}, {}},
      {"sidecar", {{{{"filename", "v.json"}}, 400, "Invalid file name"}}, {}},
  };

  auto first = std::make_unique<BrokerProcess>(quiet_broker());
  ASSERT_TRUE(first->ready()) << first->err();
  for (const Case& c : cases) {
    for (const Step& s : c.steps) {
      const HttpReply r = post(*first, "/api/shots", inject_body(c.channel, "d", s.extra));
      ASSERT_EQ(status_of(r), s.status) << c.channel << ": " << r.body();
      EXPECT_EQ(s.status == 200 ? reply_json(r)["name"].get<std::string>() : r.body(), s.answer) << c.channel;
    }
  }
  first->stop();

  // After a restart every stored shot is listed, and its files are its own: the shot (6
  // pixels wide) and each child window it was sent with (2 pixels wide).
  BrokerProcess second(same_dirs_as(*first));
  ASSERT_TRUE(second.ready()) << second.err();
  auto width = [&](const std::string& channel, const std::string& name) {
    return png_dimensions(read_whole_file(first->data_dir() / channel / name).value_or("")).w;
  };
  for (const Case& c : cases) {
    std::vector<std::string> listed;
    for (const json& e : shots_of(second, c.channel)) {
      listed.push_back(e["filename"]);
      EXPECT_EQ(width(c.channel, e["filename"]), 6u) << c.channel << " " << e["filename"];
      for (const json& popup : e.value("popups", json::array())) {
        EXPECT_EQ(width(c.channel, popup["filename"]), 2u) << c.channel << " " << popup["filename"];
      }
    }
    std::sort(listed.begin(), listed.end());
    std::vector<std::string> want = c.listed;
    std::sort(want.begin(), want.end());
    EXPECT_EQ(listed, want) << c.channel;
  }
}

// A sidecar nested far deeper than any the broker writes does not stop it from starting:
// its shot comes back as if it had no sidecar.
TEST(DiskSafety, DeeplyNestedSidecarOnDiskStillStarts) {
  BrokerOptions options = quiet_broker();
  options.prepare = [](const fs::path& data) {
    fs::create_directories(data / "c");
    ASSERT_TRUE(write_whole_file(data / "c" / "s.png", png(3, 2)).ok());
    const std::string deep = R"({"description":"lost","meta":)" + std::string(100'000, '[') +
                             std::string(100'000, ']') + "}";
    ASSERT_TRUE(write_whole_file(data / "c" / "s.json", deep).ok());
  };
  for (int start = 0; start < 2; ++start) {  // every start, not only the first
    BrokerProcess broker(options);
    ASSERT_TRUE(broker.ready()) << broker.err();
    const json shots = shots_of(broker, "c");
    ASSERT_EQ(shots.size(), 1u) << shots;
    EXPECT_EQ(shots[0]["source"], "recovered");
    EXPECT_FALSE(shots[0].contains("meta"));
    EXPECT_EQ(status_of(http_get(broker.port(), "/health")), 200);
  }
}

// A channel name longer than a file name can be is refused on every route that takes one,
// with one plain message; the longest possible name works.
TEST(DiskSafety, ChannelNamesAreBoundedOnEveryRoute) {
  BrokerProcess broker(quiet_broker());
  ASSERT_TRUE(broker.ready()) << broker.err();
  const std::string longest(255, 'c');
  const std::string too_long(256, 'c');
  const std::string refusal = "Invalid channel name: longer than 255 bytes";
  const std::string q = "?channel=" + too_long;
  struct Case {
    const char* name;
    http::verb method;
    std::string target;
    json body;
  } cases[] = {
      {"list", http::verb::get, "/api/shots" + q, nullptr},
      {"viewer status", http::verb::get, "/api/viewer-status" + q, nullptr},
      {"clear-log", http::verb::delete_, "/api/clear-log" + q, nullptr},
      {"clear-all", http::verb::delete_, "/api/clear-all" + q, nullptr},
      {"delete", http::verb::delete_, "/api/delete" + q + "&filename=a.png", nullptr},
      {"shot file", http::verb::get, "/shots/" + too_long + "/a.png", nullptr},
      {"inject", http::verb::post, "/api/shots", inject_body(too_long, "d")},
      {"paste", http::verb::post, "/api/paste", {{"channel", too_long}, {"dataUrl", png_test::data_url(png(2, 2))}}},
      {"canvas-open", http::verb::post, "/api/canvas-open", {{"channel", too_long}, {"to", "zov"}}},
      {"canvas-switch", http::verb::post, "/api/canvas-switch", {{"channel", too_long}, {"to", "zov"}}},
      {"canvas-close", http::verb::post, "/api/canvas-close", {{"channel", too_long}, {"surface", "zov"}}},
      {"canvas-pref", http::verb::post, "/api/canvas-pref", {{"channel", too_long}, {"canvas", "zov"}}},
  };
  for (const Case& c : cases) {
    const HttpReply r = c.body.is_null() ? http_request(broker.port(), c.method, c.target)
                                         : http_request(broker.port(), c.method, c.target, c.body.dump(),
                                                        "application/json");
    EXPECT_EQ(status_of(r), 400) << c.name;
    EXPECT_EQ(r.body(), refusal) << c.name;
    EXPECT_EQ(r[http::field::content_type], "text/plain; charset=utf-8") << c.name;
  }
  TestViewer viewer(broker.port());
  EXPECT_EQ(viewer.handshake("/ws/" + too_long), 400u);
  EXPECT_EQ(viewer.refusal_body(), refusal);
  EXPECT_EQ(broker.out().find(too_long), std::string::npos) << "no console line names it";
  EXPECT_EQ(get_json(broker, "/health")["channels"], json::array());

  EXPECT_EQ(status_of(post(broker, "/api/shots", inject_body(longest, "d"))), 200);
  EXPECT_EQ(shots_of(broker, longest).size(), 1u);
  EXPECT_EQ(reply_json(post(broker, "/api/canvas-pref", {{"channel", longest}, {"canvas", "zov"}}))["ok"], true);
  EXPECT_NE(open_viewer(broker, "/ws/" + longest), nullptr);
}

// Viewers of channels that hold no shot leave nothing behind: hundreds of visits to as
// many names keep the broker's channel list as it was, while channels with shots stay.
TEST(DiskSafety, ViewerVisitsLeaveNoChannelsBehind) {
  BrokerProcess broker(quiet_broker());
  ASSERT_TRUE(broker.ready()) << broker.err();
  ASSERT_EQ(status_of(post(broker, "/api/shots", inject_body("kept", "a shot"))), 200);
  {
    auto watching = open_viewer(broker, "/ws/kept");
    auto waiting = open_viewer(broker, "/ws/waiting");
    ASSERT_TRUE(watching && waiting);
    for (int i = 0; i < 300; ++i) {
      auto visit = open_viewer(broker, "/ws/visit-" + std::to_string(i));
      ASSERT_NE(visit, nullptr) << i;
      visit->close();
    }
    // A channel someone watches is listed while they watch, shot or not.
    EXPECT_TRUE(wait_until([&] { return get_json(broker, "/health")["channels"] == json::array({"kept", "waiting"}); },
                           10s))
        << get_json(broker, "/health");
    // A shot that arrives while its viewer waits keeps the channel after the viewer leaves.
    ASSERT_EQ(status_of(post(broker, "/api/shots", inject_body("waiting", "arrived"))), 200);
    EXPECT_TRUE(waiting->read().has_value());
    watching->close();
    waiting->close();
  }
  EXPECT_TRUE(wait_until([&] { return get_json(broker, "/health")["channels"] == json::array({"kept", "waiting"}); },
                         10s))
      << get_json(broker, "/health");
  auto again = open_viewer(broker, "/ws/visit-0");
  ASSERT_NE(again, nullptr);
  again->close();
  EXPECT_TRUE(wait_until([&] { return get_json(broker, "/health")["channels"].size() == 2; }, 10s));
}

}  // namespace
