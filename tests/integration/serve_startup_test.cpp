// `serve` as a process: start-up lines, recovery of a prepared data directory, and the
// single-instance rule against a running broker and against stand-in holders of the port.

#include <fstream>
#include <list>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "common/version.h"
#include "http/io_threads.h"
#include "support/broker_process.h"
#include "support/http_client.h"
#include "support/png_fixtures.h"
#include "support/temp_dir.h"
#include "support/wait_until.h"

namespace fs = std::filesystem;

namespace {

std::string small_png() { return png_test::encode(png_test::uniform(4, 3, 2, 8, {1, 2, 3})); }

// Shot `i` of a channel: PNG, sidecar and full-size copy, modification times in order.
void write_numbered_shot(const fs::path& dir, int i) {
  const std::string stem = "s" + std::to_string(i);
  write_file(dir / (stem + ".png"), small_png());
  write_file(dir / (stem + ".json"), R"({"source": "cli", "full": ")" + stem + R"(__full.png"})");
  write_file(dir / (stem + "__full.png"), small_png());
  // Recent times: the retention task prunes channels idle for 30 days.
  fs::last_write_time(dir / (stem + ".png"),
                      fs::file_time_type::clock::now() - std::chrono::hours(1) + std::chrono::seconds(i));
}

const std::string kBanner =
    "OK: Retention active: max 200 shots/channel on disk (VISTREL_MAX_SHOTS), idle channels "
    "pruned after 30d (VISTREL_RETENTION_DAYS, 0=off)";

}  // namespace

TEST(ServeStartup, PrintsItsLinesInOrderAndAnswersHealth) {
  BrokerProcess broker;
  ASSERT_TRUE(broker.ready()) << broker.err();
  const auto lines = lines_of(broker.out());
  ASSERT_EQ(lines.size(), 4u) << broker.out();
  EXPECT_EQ(lines[0], "OK: Recovered 0 channel(s) from disk");
  EXPECT_EQ(lines[1], kBanner);
  EXPECT_NE(lines[2].find("read-hook"), std::string::npos) << lines[2];
  EXPECT_EQ(lines[3], "OK: Listening on 0.0.0.0:" + std::to_string(broker.port()));

  const HttpReply health = http_get(broker.port(), "/health");
  ASSERT_EQ(health.result_int(), 200) << health.error;
  const auto body = nlohmann::json::parse(health.body());
  EXPECT_EQ(body["version"], std::string(VISTREL_VERSION));
  EXPECT_EQ(body["port"], broker.port());
}

TEST(ServeStartup, SecondServeOnTheSamePortDefersWithStatusZero) {
  BrokerProcess broker;
  ASSERT_TRUE(broker.ready()) << broker.err();
  const TempDir root("vistrel-second");
  const ChildRun second =
      run_vistrel({"serve", "--port", std::to_string(broker.port()), "--data-dir",
                   (root.path() / "data").string()},
                  {.env = {{"HOME", root.path().string()}}});
  EXPECT_EQ(second.status, 0) << second.err;
  const auto lines = lines_of(second.out);
  ASSERT_EQ(lines.size(), 5u) << second.out;
  EXPECT_EQ(lines[3], "OK: Listening on 0.0.0.0:" + std::to_string(broker.port()));
  EXPECT_EQ(lines[4], "OK: Broker already running on port " + std::to_string(broker.port()) +
                          " (v" + std::string(VISTREL_VERSION) + ") - single instance enforced, deferring to it.");
  EXPECT_EQ(second.err.find("WARN"), std::string::npos) << second.err;
  EXPECT_TRUE(broker.running());
}

TEST(ServeStartup, RecoversThePreparedDataDirectory) {
  BrokerOptions options;
  options.prepare = [](const fs::path& data) {
    for (int i = 1; i <= 3; ++i) write_numbered_shot(data / "a", i);
    fs::create_directories(data / "b");
    write_file(data / ".prefs.json", "{}");
    for (int i = 1; i <= 2; ++i) write_numbered_shot(data / ".." / "elsewhere", i);
    fs::create_directory_symlink(data / ".." / "elsewhere", data / "c");
  };
  BrokerProcess broker(options);
  ASSERT_TRUE(broker.ready()) << broker.err();
  EXPECT_EQ(lines_of(broker.out())[0], "OK: Recovered 3 channel(s) from disk");
  const auto health = nlohmann::json::parse(http_get(broker.port(), "/health").body());
  EXPECT_EQ(health["channels"], nlohmann::json::parse(R"(["a","b","c"])"));
}

TEST(ServeStartup, CapsEveryChannelAtStart) {
  BrokerOptions options;
  options.prepare = [](const fs::path& data) {
    for (int i = 1; i <= 250; ++i) write_numbered_shot(data / "big", i);
    for (int i = 1; i <= 12; ++i) write_numbered_shot(data / "small", i);
  };
  BrokerProcess broker(options);
  ASSERT_TRUE(broker.ready()) << broker.err();
  const fs::path big = broker.data_dir() / "big";
  for (const char* suffix : {".png", ".json", "__full.png"}) {
    EXPECT_FALSE(fs::exists(big / ("s1" + std::string(suffix)))) << suffix;
    EXPECT_FALSE(fs::exists(big / ("s50" + std::string(suffix)))) << suffix;
    EXPECT_TRUE(fs::exists(big / ("s51" + std::string(suffix)))) << suffix;
    EXPECT_TRUE(fs::exists(big / ("s250" + std::string(suffix)))) << suffix;
  }
  EXPECT_TRUE(fs::exists(broker.data_dir() / "small" / "s1.png"));

  BrokerProcess capped({.env = {{"VISTREL_MAX_SHOTS", "+10"}}, .prepare = [](const fs::path& data) {
                          for (int i = 1; i <= 12; ++i) write_numbered_shot(data / "small", i);
                        }});
  ASSERT_TRUE(capped.ready()) << capped.err();
  EXPECT_FALSE(fs::exists(capped.data_dir() / "small" / "s2.png"));
  EXPECT_TRUE(fs::exists(capped.data_dir() / "small" / "s3.png"));
  // The banner keeps its fixed words whatever the environment says.
  EXPECT_EQ(lines_of(capped.out())[1], kBanner);
}

TEST(ServeStartup, GarbageNeverEndsTheBroker) {
  BrokerProcess broker;
  ASSERT_TRUE(broker.ready()) << broker.err();
  const std::string garbage[] = {
      std::string("\x00\xff\xfe garbage\r\n\r\n", 16),
      "GET\r\n\r\n",
      "BREW /health HTTP/1.1\r\nHost: x\r\n\r\n",
      "GET /health HTTP/9.9\r\n\r\n",
      "GET /health HTTP/1.1\r\nContent-Length: -1\r\n\r\n",
      "POST /api/log HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n",
      "POST /api/log HTTP/1.1\r\nContent-Type: application/json\r\nContent-Length: 5\r\n\r\n{\"li",
      "GET /" + std::string(100'000, 'a') + " HTTP/1.1\r\n\r\n",
      "GET /health HTTP/1.1\r\nX: " + std::string(70'000, 'b') + "\r\n\r\n",
      "GET /%ff%00/../.. HTTP/1.1\r\n\r\n",
  };
  for (const std::string& bytes : garbage) {
    raw_exchange(broker.port(), bytes, std::chrono::seconds(5));
    ASSERT_TRUE(broker.running()) << bytes.substr(0, 60);
  }
  const HttpReply health = http_get(broker.port(), "/health");
  EXPECT_EQ(health.result_int(), 200) << health.error;
  EXPECT_TRUE(broker.running());
}

// The names of a process's threads.
std::multiset<std::string> thread_names(pid_t pid) {
  std::multiset<std::string> names;
  for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task")) {
    std::string name = read_file(task.path() / "comm");
    if (!name.empty() && name.back() == '\n') name.pop_back();
    names.insert(name);
  }
  return names;
}

// The names of a broker's threads once its main thread is the only one left with the
// executable's name and `io` threads are named for the network: a new thread carries the
// name of the thread that started it until it names itself, which it may not have done
// yet on a loaded machine. Their names as they are when that does not come.
std::multiset<std::string> settled_thread_names(pid_t pid, std::size_t io) {
  std::multiset<std::string> names;
  wait_until([&] {
    names = thread_names(pid);
    return names.count("kevo-vistrel") == 1 && names.count("vistrel-io") == io;
  });
  return names;
}

std::string joined(const std::multiset<std::string>& names) {
  std::string all;
  for (const auto& n : names) all += n + " ";
  return all;
}

// Each thread is named for its role; only the main thread keeps the executable's name.
TEST(ServeStartup, ThreadsAreNamedForTheirRoles) {
  BrokerProcess broker;
  ASSERT_TRUE(broker.ready()) << broker.err();
  const std::string image = png_test::data_url(small_png());
  const nlohmann::json shot{{"channel", "c"}, {"image", image}, {"description", "d"}};
  ASSERT_EQ(http_post_json(broker.port(), "/api/shots", shot.dump()).result_int(), 200);
  const std::multiset<std::string> names = settled_thread_names(broker.pid(), allowed_cpus().size());
  const std::string all = joined(names);
  EXPECT_EQ(names.count("kevo-vistrel"), 1u) << all;
  // One network thread per processor the broker may run on (it inherits ours).
  EXPECT_EQ(names.count("vistrel-io"), allowed_cpus().size()) << all;
  EXPECT_GE(names.count("vistrel-shots"), 1u) << all;  // an idle pool thread stays a while
}

// Started on fewer processors than the machine has (taskset, a container's limit), the
// broker runs as many network threads as it may use, not one per processor online.
TEST(ServeStartup, NetworkThreadsFollowTheProcessorsItMayRunOn) {
  const std::vector<int> ours = allowed_cpus();
  for (const std::size_t count : {std::size_t{1}, std::size_t{2}}) {
    if (count > ours.size()) continue;
    std::string list;
    for (std::size_t i = 0; i < count; ++i) list += (i ? "," : "") + std::to_string(ours[i]);
    BrokerOptions options;
    options.launcher = {"/usr/bin/taskset", "-c", list};
    BrokerProcess broker(options);
    ASSERT_TRUE(broker.ready()) << list << ": " << broker.err();
    const std::multiset<std::string> names = settled_thread_names(broker.pid(), count);
    EXPECT_EQ(names.count("vistrel-io"), count) << list << ": " << joined(names);
    // Each of them serves: as many connections as threads, each answered.
    std::list<HttpClient> clients;
    for (std::size_t i = 0; i < 2 * count; ++i) clients.emplace_back(broker.port());
    for (auto& client : clients) EXPECT_EQ(client.get("/health").result_int(), 200) << list;
  }
}
