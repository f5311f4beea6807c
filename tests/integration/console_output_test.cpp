// The broker's console as the human's terminal or an agent's pipe sees it: requests never
// wait for an output nobody reads, and request text never reaches it as control characters.

#include <atomic>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/broker_process.h"
#include "support/http_client.h"
#include "support/png_fixtures.h"

namespace {

using json = nlohmann::json;
using namespace std::chrono_literals;

const std::regex kDroppedNote(R"(\d\d-\d\d \d\d:\d\d:\d\d (\d+) console line\(s\) dropped while output was blocked)");
const std::regex kLogLine(R"(\d\d-\d\d \d\d:\d\d:\d\d logged (\d+) x+)");

/// Requests that did not answer 200 in time, as "what: why" texts, from several threads.
struct Failures {
  std::mutex mu;
  std::vector<std::string> list;
  void add(const std::string& what, const HttpReply& r) {
    std::lock_guard lock(mu);
    list.push_back(what + ": " + std::to_string(r.result_int()) + " " + r.error);
  }
};

TEST(ConsoleOutput, AnOutputNobodyReadsHoldsNoRequestUp) {
  BrokerProcess broker({.stdout_pipe = true});
  ASSERT_TRUE(broker.ready()) << broker.err();
  // The pipe holds 64 KiB; these lines alone make several megabytes, beyond pipe and queue.
  constexpr int kLogLines = 8000, kInjectors = 4, kInjectsEach = 10;
  const std::string padding(250, 'x');
  const std::string image = png_test::data_url(png_test::encode(png_test::uniform(64, 48, 2, 8, {9, 9, 9})));
  Failures failures;
  std::atomic<int> busy{1 + kInjectors};

  std::vector<std::thread> clients;
  clients.emplace_back([&] {
    HttpClient client(broker.port(), 5s);
    for (int i = 0; i < kLogLines; ++i) {
      const HttpReply r = client.post_json("/api/log", json{{"line", "logged " + std::to_string(i) + " " + padding}}.dump());
      if (r.result_int() != 200) failures.add("log " + std::to_string(i), r);
    }
    --busy;
  });
  for (int k = 0; k < kInjectors; ++k) {
    clients.emplace_back([&, k] {
      HttpClient client(broker.port(), 10s);
      for (int i = 0; i < kInjectsEach; ++i) {
        const std::string what = "inject " + std::to_string(k) + "." + std::to_string(i);
        const HttpReply r = client.post_json(
            "/api/shots", json{{"channel", "c"}, {"description", what + " nobody watches"}, {"image", image}}.dump());
        if (r.result_int() != 200) failures.add(what, r);
      }
      --busy;
    });
  }
  int health_checks = 0;
  while (busy > 0) {
    const HttpReply r = http_request(broker.port(), http::verb::get, "/health", {}, {}, 3s);
    if (r.result_int() != 200) failures.add("health", r);
    ++health_checks;
    std::this_thread::sleep_for(20ms);
  }
  for (auto& t : clients) t.join();
  EXPECT_TRUE(failures.list.empty()) << failures.list.size() << " failed, first: " << failures.list.front();
  EXPECT_GT(health_checks, 0);
  const HttpReply listed = http_get(broker.port(), "/api/shots?channel=c");
  EXPECT_EQ(reply_json(listed).size(), std::size_t{kInjectors * kInjectsEach}) << listed.body();

  // Reading the pipe lets the output flow: what was queued, then the count of what was not.
  ASSERT_TRUE(broker.wait_for_out(" console line(s) dropped while output was blocked\n", 30s));
  const HttpReply after = http_post_json(broker.port(), "/api/log", R"({"line":"flowing again"})");
  EXPECT_EQ(after.result_int(), 200);
  ASSERT_TRUE(broker.wait_for_out(" flowing again\n", 10s));

  long dropped = 0, shown = 0, last_logged = -1;
  bool in_order = true;
  for (const std::string& line : lines_of(broker.out())) {
    std::smatch m;
    if (std::regex_match(line, m, kDroppedNote)) {
      dropped += std::stol(m[1]);
      continue;
    }
    ++shown;
    if (std::regex_match(line, m, kLogLine)) {
      in_order = in_order && std::stol(m[1]) > last_logged;
      last_logged = std::stol(m[1]);
    }
  }
  EXPECT_GT(dropped, 0);
  EXPECT_TRUE(in_order) << "one writer keeps the order of the lines";
  // Every line is either shown or counted: 4 start-up lines, the posted lines, one DECISION
  // line per inject nobody watches, and the last line.
  EXPECT_EQ(shown + dropped, 4 + kLogLines + kInjectors * kInjectsEach + 1);
}

TEST(ConsoleOutput, RequestTextShowsNoControlCharacters) {
  BrokerProcess broker;
  ASSERT_TRUE(broker.ready()) << broker.err();
  EXPECT_EQ(http_post_json(broker.port(), "/api/log", json{{"line", "clear\x1b[2J bell\a csi\xC2\x9B" " del\x7f"}}.dump())
                .result_int(),
            200);
  EXPECT_TRUE(broker.wait_for_out(" clear\\x1b[2J bell\\x07 csi\\u009b del\\x7f\n")) << broker.out();
  EXPECT_EQ(http_post_json(broker.port(), "/api/canvas-pref",
                           json{{"channel", "t\x1b]0;title\a"}, {"canvas", "zov"}}.dump())
                .result_int(),
            200);
  EXPECT_TRUE(broker.wait_for_out(" DECISION canvas note 't\\x1b]0;title\\x07'=zov (explicit, in-memory)\n"))
      << broker.out();
  EXPECT_EQ(broker.out().find('\x1b'), std::string::npos);
}

}  // namespace
