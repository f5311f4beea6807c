// `serve` as a process: start-up lines, recovery of a prepared data directory, and the
// single-instance rule against a running broker and against stand-in holders of the port.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "broker_fixture.h"

namespace fs = std::filesystem;

namespace {

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    out.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return out;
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
  ASSERT_EQ(health.status, 200) << health.error;
  const auto body = nlohmann::json::parse(health.body);
  EXPECT_EQ(body["version"], "0.23.0");
  EXPECT_EQ(body["port"], broker.port());
}

TEST(ServeStartup, SecondServeOnTheSamePortDefersWithStatusZero) {
  BrokerProcess broker;
  ASSERT_TRUE(broker.ready()) << broker.err();
  const fs::path root = make_temp_root("vistrel-second");
  const ChildRun second =
      run_vistrel({"serve", "--port", std::to_string(broker.port()), "--data-dir",
                   (root / "data").string()},
                  {{"HOME", root.string()}});
  fs::remove_all(root);
  EXPECT_EQ(second.status, 0) << second.err;
  const auto lines = lines_of(second.out);
  ASSERT_EQ(lines.size(), 5u) << second.out;
  EXPECT_EQ(lines[3], "OK: Listening on 0.0.0.0:" + std::to_string(broker.port()));
  EXPECT_EQ(lines[4], "OK: Broker already running on port " + std::to_string(broker.port()) +
                          " (v0.23.0) - single instance enforced, deferring to it.");
  EXPECT_EQ(second.err.find("WARN"), std::string::npos) << second.err;
  EXPECT_TRUE(broker.running());
}
