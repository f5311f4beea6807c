// Hostile and unlucky HTTP input against the real broker: each is refused or survived,
// and the broker goes on answering.

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "http/body_budget.h"
#include "http/connection_limit.h"
#include "http/request_body.h"
#include "http/request_reader.h"
#include "http/router_answers.h"
#include "support/broker_process.h"
#include "support/http_client.h"
#include "support/png_fixtures.h"
#include "support/raw_viewer.h"
#include "support/wait_until.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

std::string nested_arrays(int levels) {
  return std::string(static_cast<std::size_t>(levels), '[') +
         std::string(static_cast<std::size_t>(levels), ']');
}

std::string json_post(const std::string& target, const std::string& body) {
  return "POST " + target + " HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n"
         "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}

TEST(HostileRequests, RequestsThatOnceEndedTheBrokerAreRefused) {
  BrokerProcess broker;
  ASSERT_TRUE(broker.ready()) << broker.err();
  const std::string deep = nested_arrays(17'000);
  const struct {
    const char* name;
    std::string bytes;
    const char* answer_begins;
  } cases[] = {
      {"chunked trailer field of 64 KiB",
       "POST /api/log HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n"
       "Transfer-Encoding: chunked\r\n\r\nc\r\n{\"line\":\"t\"}\r\n0\r\nX-T: " +
           std::string(65'536, 't') + "\r\n\r\n",
       "HTTP/1.1 431"},
      {"JSON 17,000 deep", json_post("/api/log", deep),
       "HTTP/1.1 400 Bad Request"},
      {"JSON 17,000 deep in an ignored member of an inject",
       json_post("/api/shots", R"({"x":)" + deep + R"(,"channel":"c","description":"deep one"})"),
       "HTTP/1.1 400 Bad Request"},
      {"JSON 17,000 deep in a paste", json_post("/api/paste", R"({"dataUrl":)" + deep + "}"),
       "HTTP/1.1 400 Bad Request"},
  };
  for (const auto& c : cases) {
    const std::string out = raw_exchange(broker.port(), c.bytes);
    EXPECT_EQ(out.rfind(c.answer_begins, 0), 0u) << c.name << ": " << out.substr(0, 200);
    ASSERT_TRUE(broker.running()) << c.name;
    EXPECT_EQ(http_get(broker.port(), "/health").result_int(), 200) << c.name;
  }
  const HttpReply deep_log = http_post_json(broker.port(), "/api/log", deep);
  EXPECT_EQ(deep_log.body(), "Failed to parse the request body as JSON: recursion limit exceeded");
}

TEST(HostileRequests, GzipCodingIsRefusedAndItsBodyNeverRun) {
  BrokerProcess broker;
  ASSERT_TRUE(broker.ready()) << broker.err();
  const std::string out = raw_exchange(
      broker.port(),
      "POST /api/log HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n"
      "Transfer-Encoding: gzip\r\n\r\n" +
          json_post("/api/log", R"({"line":"smuggled"})"));
  EXPECT_EQ(out.rfind("HTTP/1.1 400 Bad Request\r\n", 0), 0u) << out;
  EXPECT_EQ(out.find("HTTP/1.1", 1), std::string::npos) << "one answer only: " << out;
  // A line that is printed proves the broker is still reading its console in order.
  EXPECT_EQ(http_post_json(broker.port(), "/api/log", R"({"line":"after"})").result_int(), 200);
  ASSERT_TRUE(broker.wait_for_out(" after\n"));
  EXPECT_EQ(broker.out().find("smuggled"), std::string::npos) << broker.out();
}

// A TCP connection to the port that sends nothing; -1 when it could not be made. A
// `receive_buffer` above 0 is set before it connects: the connection then reads little.
int idle_connection(std::uint16_t port, int receive_buffer = 0) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (receive_buffer > 0) ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Whether the broker closed the connection (the peer reads the end of the stream).
bool closed_by_broker(int fd) {
  char byte;
  const ssize_t n = ::recv(fd, &byte, 1, MSG_DONTWAIT);
  return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
}

// The soft and hard "Max open files" of a process.
std::pair<std::string, std::string> open_file_limits(pid_t pid) {
  std::ifstream limits("/proc/" + std::to_string(pid) + "/limits");
  std::string line;
  while (std::getline(limits, line)) {
    if (line.rfind("Max open files", 0) != 0) continue;
    std::istringstream fields(line.substr(14));
    std::string soft, hard;
    fields >> soft >> hard;
    return {soft, hard};
  }
  return {};
}

// "/health" answers, and well within a generous bound.
void expect_health_soon(std::uint16_t port, const char* name) {
  const auto asked = Clock::now();
  const HttpReply health = http_request(port, http::verb::get, "/health", {}, {}, std::chrono::seconds(10));
  const auto took = Clock::now() - asked;
  EXPECT_EQ(health.result_int(), 200) << name << ": " << health.error;
  EXPECT_LT(took, 3s) << name;
}

TEST(HostileRequests, ThousandIdleConnectionsNeverStopHealth) {
  // The test holds the connections itself: it needs room for them.
  const std::uint64_t own_limit = raise_descriptor_limit();
  if (own_limit < 1'400) GTEST_SKIP() << "descriptor limit " << own_limit << " too low";
  const std::string hard = std::to_string(own_limit);
  const struct {
    const char* name;
    std::string nofile;  // soft:hard for the broker
    bool limit_raised;   // the broker can take all 1,100, so none is closed
  } cases[] = {
      {"soft limit 1024 raised to the hard one", "1024:" + hard, true},
      {"hard limit 1024: idle ones make room", "1024:1024", false},
  };
  for (const auto& c : cases) {
    BrokerOptions options;
    options.launcher = {"/usr/bin/prlimit", "--nofile=" + c.nofile, "--"};
    BrokerProcess broker(options);
    ASSERT_TRUE(broker.ready()) << c.name << ": " << broker.err();
    const auto [soft, hard_now] = open_file_limits(broker.pid());
    EXPECT_EQ(soft, hard_now) << c.name << ": the soft limit is raised at start-up";

    std::vector<int> idle;
    for (int i = 0; i < 1'100; ++i) {
      const int fd = idle_connection(broker.port());
      ASSERT_GE(fd, 0) << c.name << ": connection " << i;
      idle.push_back(fd);
    }
    expect_health_soon(broker.port(), c.name);
    std::size_t closed = 0;
    for (int fd : idle) closed += closed_by_broker(fd) ? 1 : 0;
    if (c.limit_raised) {
      EXPECT_EQ(closed, 0u) << c.name;
    } else {
      EXPECT_GT(closed, 0u) << c.name << ": the longest idle make room";
    }
    for (int fd : idle) ::close(fd);
    EXPECT_TRUE(broker.running()) << c.name;
    EXPECT_EQ(http_get(broker.port(), "/health").result_int(), 200) << c.name;
  }
}

// The status code of the answer to `request` sent on `fd` (0 when none came within 10 s).
int answer_status(int fd, const std::string& request) {
  if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) return 0;
  timeval wait{10, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
  std::string got;
  char chunk[512];
  while (got.find("\r\n") == std::string::npos) {
    const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
    if (n <= 0) return 0;
    got.append(chunk, static_cast<std::size_t>(n));
  }
  return got.rfind("HTTP/1.1 ", 0) == 0 ? std::atoi(got.c_str() + 9) : 0;
}

// The most the process has held resident at once, in MiB (VmHWM); 0 when unknown.
std::uint64_t peak_resident_mib(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::strtoull(line.c_str() + 6, nullptr, 10) / 1024;
  }
  return 0;
}

// The viewers of every channel, as "/api/viewer-status" counts them.
int viewer_count(std::uint16_t port) {
  return reply_json(http_get(port, "/api/viewer-status?channel=_all")).value("viewers", -1);
}

// An inject of a noisy 2000 x 1500 photo: a body of about 9 MB, more than the budget has
// left while five of the largest bodies are held.
const std::string& large_inject() {
  static const std::string body = [] {
    png_test::Fixture photo{2000, 1500, 2, 8, png_test::pattern(std::size_t{2000} * 1500 * 3)};
    photo.filter_choice = SPNG_FILTER_CHOICE_NONE;
    return nlohmann::json{{"channel", "large"},
                          {"description", "a large shot"},
                          {"image", png_test::data_url(png_test::encode(photo))}}
        .dump();
  }();
  return body;
}

// The status of a large inject, and its first words when refused.
std::string large_inject_answer(std::uint16_t port) {
  const HttpReply reply = http_post_json(port, "/api/shots", large_inject());
  return std::to_string(reply.result_int()) + (reply.result_int() == 200 ? "" : " " + reply.body().substr(0, 60));
}

// Sends one byte to each of `fds` every 50 ms while it lives; a connection the broker
// closed is passed over.
class Trickle {
 public:
  explicit Trickle(std::vector<int> fds)
      : thread_([fds = std::move(fds)](std::stop_token stop) {
          while (!stop.stop_requested()) {
            for (int fd : fds) ::send(fd, "a", 1, MSG_NOSIGNAL | MSG_DONTWAIT);
            std::this_thread::sleep_for(50ms);
          }
        }) {}

 private:
  std::jthread thread_;
};

// The stored file of a large shot, injected for the test.
std::string stored_large_shot(std::uint16_t port) {
  const nlohmann::json answer = reply_json(http_post_json(port, "/api/shots", large_inject()));
  return answer.value("name", "");
}

TEST(HostileRequests, FloodsNeverStopHealth) {
  // The test holds the connections itself: it needs room for them.
  const std::uint64_t own_limit = raise_descriptor_limit();
  if (own_limit < 1'400) GTEST_SKIP() << "descriptor limit " << own_limit << " too low";
  // With 1,024 descriptors the broker serves 922 connections: 230 viewer sessions and 692
  // requests. With 100 it serves 27 requests.
  const ConnectionLimits limits = connection_limits(1024);
  const std::string get_shot = "GET /shots/large/{file} HTTP/1.1\r\nHost: x\r\n\r\n";
  enum class Then { waits, trickles, reads_nothing, upgrades };
  const struct {
    const char* name;
    int connections;
    const char* nofile;  // the broker's descriptor limit
    std::string sent;    // what each connection sends first ("{file}": the large shot's)
    Then then;
  } cases[] = {
      {"1,100 heads sent halfway", 1'100, "1024", "GET / HTTP/1.1\r\n", Then::waits},
      {"1,100 bodies that stop halfway", 1'100, "1024",
       "POST /api/log HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
       "Content-Length: 10\r\n\r\n{\"lin",
       Then::waits},
      {"1,100 viewer sessions", 1'100, "1024", upgrade_request("/ws/_all"), Then::upgrades},
      {"40 heads that trickle a byte every 50 ms", 40, "100", "GET / HTTP/1.1\r\nX-Slow: ", Then::trickles},
      {"40 bodies that trickle a byte every 50 ms", 40, "100",
       "POST /api/log HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
       "Content-Length: 100000\r\n\r\n{\"line\":\"",
       Then::trickles},
      {"40 connections that ask three times for a large shot and never read", 40, "100",
       get_shot + get_shot + get_shot, Then::reads_nothing},
  };
  for (const auto& c : cases) {
    BrokerOptions options;
    options.launcher = {"/usr/bin/prlimit", std::string("--nofile=") + c.nofile + ":" + c.nofile, "--"};
    BrokerProcess broker(options);
    ASSERT_TRUE(broker.ready()) << c.name << ": " << broker.err();
    std::string sent = c.sent;
    if (const auto at = sent.find("{file}"); at != std::string::npos) {
      const std::string file = stored_large_shot(broker.port());
      ASSERT_FALSE(file.empty()) << c.name;
      for (auto place = at; place != std::string::npos; place = sent.find("{file}")) {
        sent.replace(place, 6, file);
      }
    }

    std::vector<int> flood;
    std::size_t welcomed = 0, refused = 0;
    for (int i = 0; i < c.connections; ++i) {
      const int fd = idle_connection(broker.port(), c.then == Then::reads_nothing ? 4096 : 0);
      ASSERT_GE(fd, 0) << c.name << ": connection " << i;
      flood.push_back(fd);
      if (c.then == Then::upgrades) {
        const int status = answer_status(fd, sent);
        welcomed += status == 101 ? 1 : 0;
        refused += status == 503 ? 1 : 0;
      } else {
        ::send(fd, sent.data(), sent.size(), MSG_NOSIGNAL);
      }
    }
    if (c.then == Then::upgrades) {
      EXPECT_EQ(welcomed, limits.sessions) << c.name;
      EXPECT_EQ(refused, 1'100 - limits.sessions) << c.name;
    }
    {
      std::optional<Trickle> trickle;
      if (c.then == Then::trickles) trickle.emplace(flood);
      expect_health_soon(broker.port(), c.name);
    }
    for (int fd : flood) ::close(fd);
    EXPECT_TRUE(broker.running()) << c.name;
  }
}

TEST(HostileRequests, AnUploadThatKeepsItsRateOutlastsIdleConnections) {
  // 100 descriptors leave the broker 27 request slots; 40 connections that send nothing
  // come while a slow upload is under way. They lose nothing when closed: they go first.
  BrokerOptions options;
  options.launcher = {"/usr/bin/prlimit", "--nofile=100:100", "--"};
  BrokerProcess broker(options);
  ASSERT_TRUE(broker.ready()) << broker.err();
  constexpr std::size_t kStep = 64 * 1024;
  constexpr int kSteps = 10;
  // An empty patch of the preferences, padded with blanks: 640 KB in 64 KB steps, one every
  // 200 ms (at phone speed, each step takes longer than a moment).
  const std::string body = std::string(kStep * kSteps - 2, ' ') + "{}";
  const std::string head = "POST /api/prefs HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
                           "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n";
  const int upload = idle_connection(broker.port());
  ASSERT_GE(upload, 0);
  ASSERT_EQ(::send(upload, head.data(), head.size(), MSG_NOSIGNAL), static_cast<ssize_t>(head.size()));
  std::atomic<bool> sent_all{false};
  std::jthread uploader([&] {
    for (int i = 0; i < kSteps; ++i) {
      std::this_thread::sleep_for(200ms);
      if (::send(upload, body.data() + i * kStep, kStep, MSG_NOSIGNAL) != static_cast<ssize_t>(kStep)) return;
    }
    sent_all = true;
  });
  std::vector<int> idle;
  for (int i = 0; i < 40; ++i) {
    const int fd = idle_connection(broker.port());
    ASSERT_GE(fd, 0) << "connection " << i;
    idle.push_back(fd);
    std::this_thread::sleep_for(20ms);
  }
  uploader.join();
  EXPECT_TRUE(sent_all) << "the upload was cut off";
  EXPECT_EQ(answer_status(upload, ""), 200);
  std::size_t closed = 0;
  for (int fd : idle) closed += closed_by_broker(fd) ? 1 : 0;
  EXPECT_GT(closed, 0u) << "idle ones made room";
  for (int fd : idle) ::close(fd);
  ::close(upload);
}

// A body that the client stopped sending `held_back` bytes before its end.
struct UnfinishedBody {
  std::string answer;  // what the broker answered; empty while it holds the body
  int fd = -1;
};

// Sends `head` and then all but `held_back` bytes of a body of `length`, stopping when the
// broker answers.
UnfinishedBody send_unfinished(std::uint16_t port, const std::string& head, std::uint64_t length,
                               std::uint64_t held_back) {
  UnfinishedBody body;
  body.fd = idle_connection(port);
  if (body.fd < 0 || ::send(body.fd, head.data(), head.size(), MSG_NOSIGNAL) < 0) return body;
  const std::string chunk(1 << 20, ' ');
  auto answered = [&](int wait_ms) {
    pollfd p{body.fd, POLLIN, 0};
    if (::poll(&p, 1, wait_ms) <= 0) return false;
    char bytes[512];
    const ssize_t n = ::recv(body.fd, bytes, sizeof bytes, 0);
    if (n > 0) body.answer.assign(bytes, static_cast<std::size_t>(n));
    return true;
  };
  for (std::uint64_t left = length - held_back; left > 0;) {
    if (answered(0)) return body;
    const std::size_t step = static_cast<std::size_t>(std::min<std::uint64_t>(left, chunk.size()));
    const ssize_t sent = ::send(body.fd, chunk.data(), step, MSG_NOSIGNAL);
    if (sent <= 0) break;
    left -= static_cast<std::uint64_t>(sent);
  }
  // A refusal comes while the body is sent; a moment more for one on its way.
  answered(200);
  return body;
}

TEST(HostileRequests, UnfinishedBodiesHoldNoMoreThanTheirBudget) {
  BrokerProcess broker;
  ASSERT_TRUE(broker.ready()) << broker.err();
  const std::string& large = large_inject();
  ASSERT_GT(large.size(), HELD_BODIES_BUDGET - 5 * (MAX_BODY_BYTES + BODY_PADDING_BYTES));
  const std::string head = "POST /api/log HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
                           "Content-Length: " + std::to_string(MAX_BODY_BYTES) + "\r\n\r\n";
  // One after another, so that the first come are the ones held. Each keeps back the last
  // 100 bytes, and once held sends one of them every second while the test runs: a
  // trickle keeps a body from being ended as stalled, not from holding its share.
  std::mutex held_mutex;
  std::vector<int> held_fds;
  std::atomic<bool> trickling{true};
  std::jthread trickle([&] {
    for (int i = 0; i < 90 && trickling; ++i) {
      {
        std::lock_guard lock(held_mutex);
        for (int fd : held_fds) ::send(fd, " ", 1, MSG_NOSIGNAL);
      }
      for (int tick = 0; tick < 10 && trickling; ++tick) std::this_thread::sleep_for(100ms);
    }
  });
  std::vector<UnfinishedBody> bodies;
  std::size_t refused = 0;
  for (int i = 0; i < 24; ++i) {
    bodies.push_back(send_unfinished(broker.port(), head, MAX_BODY_BYTES, 100));
    const UnfinishedBody& body = bodies.back();
    if (body.answer.empty()) {
      std::lock_guard lock(held_mutex);
      held_fds.push_back(body.fd);
    }
    if (body.answer.rfind("HTTP/1.1 503 ", 0) == 0) {
      ++refused;
      EXPECT_NE(body.answer.find("MiB the broker keeps for them; try again in a moment"), std::string::npos)
          << body.answer;
    }
  }
  const std::size_t fit = HELD_BODIES_BUDGET / (MAX_BODY_BYTES + BODY_PADDING_BYTES);
  EXPECT_EQ(fit, 5u);
  EXPECT_EQ(held_fds.size(), fit);
  EXPECT_EQ(refused, bodies.size() - fit);

  // A chunked body, which grows as it comes, finds no room left either.
  std::string chunked = "POST /api/log HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
                        "Transfer-Encoding: chunked\r\n\r\n";
  for (int i = 0; i < 16; ++i) chunked += "100000\r\n" + std::string(0x100000, ' ') + "\r\n";
  EXPECT_EQ(raw_exchange(broker.port(), chunked).rfind("HTTP/1.1 503 ", 0), 0u);

  // Small requests still fit beside the bodies held; a large inject does not.
  expect_health_soon(broker.port(), "with the budget taken");
  const nlohmann::json shot{{"channel", "c"},
                            {"description", "beside the held bodies"},
                            {"image", png_test::data_url(png_test::encode(png_test::uniform(64, 48, 2, 8, {9, 9, 9})))}};
  const HttpReply injected = http_post_json(broker.port(), "/api/shots", shot.dump());
  EXPECT_EQ(injected.result_int(), 200) << injected.body();
  EXPECT_EQ(large_inject_answer(broker.port()).substr(0, 3), "503");
  EXPECT_LT(peak_resident_mib(broker.pid()), 600u);

  // The held bodies' clients go away: what they held is given back.
  trickling = false;
  trickle.join();
  for (const UnfinishedBody& body : bodies) ::close(body.fd);
  EXPECT_TRUE(wait_until([&] { return large_inject_answer(broker.port()) == "200"; }, 20s))
      << large_inject_answer(broker.port());
  EXPECT_TRUE(broker.running());
}

TEST(HostileRequests, MalformedBodiesGiveBackTheirShareBeforeTheirAnswer) {
  // One after another, six chunked bodies of 45 MiB that end in a chunk that is not one,
  // each client keeping its connection open once it has read its answer: each is refused
  // 400, its share given back before the answer and the drain that follows, so the next one
  // finds the budget free (six would not fit in it at once).
  BrokerProcess broker;
  ASSERT_TRUE(broker.ready()) << broker.err();
  std::string request = "POST /api/log HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
                        "Transfer-Encoding: chunked\r\n\r\n";
  for (int i = 0; i < 45; ++i) request += "100000\r\n" + std::string(0x100000, ' ') + "\r\n";
  request += "zz\r\n";
  ASSERT_GT(6 * (45ull << 20), HELD_BODIES_BUDGET);
  std::vector<int> open;
  for (int i = 1; i <= 6; ++i) {
    open.push_back(idle_connection(broker.port()));
    EXPECT_EQ(answer_status(open.back(), request), 400) << "body " << i;
  }
  for (int fd : open) ::close(fd);
  EXPECT_TRUE(broker.running());
}

// Requests that announce large bodies and hold none: heads that never send it, and
// upgrades, which are refused before their body is read.
TEST(HostileRequests, RequestsThatHoldNoBodyStopNoLargeInject) {
  const std::string fifty_mib = "Content-Length: " + std::to_string(MAX_BODY_BYTES) + "\r\n";
  const struct {
    const char* name;
    int connections;
    std::string head;
    bool send_body;  // the client goes on to send its body, as far as the broker takes it
  } cases[] = {
      {"5 heads that announce 50 MiB and send nothing", 5,
       "POST /api/log HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n" + fifty_mib + "\r\n",
       false},
      {"6 upgrades that carry 50 MiB bodies", 6,
       upgrade_request("/ws/_all", fifty_mib), true},
  };
  for (const auto& c : cases) {
    BrokerProcess broker;
    ASSERT_TRUE(broker.ready()) << c.name << ": " << broker.err();
    std::vector<UnfinishedBody> clients;
    for (int i = 0; i < c.connections; ++i) {
      clients.push_back(send_unfinished(broker.port(), c.head, MAX_BODY_BYTES,
                                        c.send_body ? 0 : MAX_BODY_BYTES));
    }
    EXPECT_EQ(large_inject_answer(broker.port()), "200") << c.name;
    EXPECT_EQ(viewer_count(broker.port()), 0) << c.name;
    for (const UnfinishedBody& client : clients) ::close(client.fd);
  }
}

// The memory the process holds resident now, in bytes (VmRSS); 0 when unknown.
std::uint64_t resident_bytes(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::strtoull(line.c_str() + 6, nullptr, 10) * 1024;
  }
  return 0;
}

// Whether at least `connections` connections to `port` are established and the broker has
// read all that each has sent: the receive queues of its ends, as /proc/net/tcp shows
// them, are empty.
bool broker_read_all(std::uint16_t port, std::size_t connections) {
  std::size_t read_all = 0;
  for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    std::ifstream lines(table);
    std::string line;
    std::getline(lines, line);  // the column names
    while (std::getline(lines, line)) {
      std::istringstream fields(line);
      std::string slot, local, remote, state, queues;
      if (!(fields >> slot >> local >> remote >> state >> queues)) continue;
      const std::size_t colon = local.rfind(':');
      if (colon == std::string::npos || std::stoul(local.substr(colon + 1), nullptr, 16) != port) continue;
      if (state != "01") continue;  // established
      if (std::stoul(queues.substr(queues.find(':') + 1), nullptr, 16) != 0) return false;
      ++read_all;
    }
  }
  return read_all >= connections;
}

// Bodies that have sent little hold little of the budget and occupy no more memory than
// that: none is refused, a large inject still finds room, and the broker's memory grows by
// no more than twice what each has sent and a first step, besides each connection's read
// buffer (with huge pages, a single byte written into a large buffer could fault in 2 MiB).
TEST(HostileRequests, BodiesHoldInProportionToWhatTheySent) {
  const std::uint64_t own_limit = raise_descriptor_limit();
  if (own_limit < 1'400) GTEST_SKIP() << "descriptor limit " << own_limit << " too low";
  const struct {
    const char* name;
    std::size_t connections;
    std::uint64_t length;  // announced
    std::size_t sent;      // of it, by each
  } cases[] = {
      {"1,024 that sent one byte of a 300 KB body", 1'024, 300'000, 1},
      {"128 that sent 300 KB of a 50 MiB body", 128, MAX_BODY_BYTES, 300'000},
      {"1,100 that sent one byte of a 50 MiB body", 1'100, MAX_BODY_BYTES, 1},
  };
  for (const auto& c : cases) {
    BrokerProcess broker;
    ASSERT_TRUE(broker.ready()) << c.name << ": " << broker.err();
    const std::uint64_t resident_before = resident_bytes(broker.pid());
    const std::string request = "POST /api/log HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
                                "Content-Length: " + std::to_string(c.length) + "\r\n\r\n" +
                                std::string(c.sent, ' ');
    // Once sent, each sends one more byte every second, so that none is ended as stalled.
    std::mutex held_mutex;
    std::vector<int> held;
    std::atomic<std::size_t> trickled{0};
    std::atomic<bool> trickling{true};
    std::jthread trickle([&] {
      while (trickling) {
        {
          std::lock_guard lock(held_mutex);
          for (int fd : held) ::send(fd, " ", 1, MSG_NOSIGNAL);
        }
        ++trickled;
        for (int tick = 0; tick < 10 && trickling; ++tick) std::this_thread::sleep_for(100ms);
      }
    });
    for (std::size_t i = 0; i < c.connections; ++i) {
      const int fd = idle_connection(broker.port());
      ASSERT_GE(fd, 0) << c.name << ": connection " << i;
      ASSERT_EQ(::send(fd, request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()))
          << c.name << ": connection " << i;
      std::lock_guard lock(held_mutex);
      held.push_back(fd);
    }
    EXPECT_TRUE(wait_until([&] { return broker_read_all(broker.port(), c.connections); }, 60s)) << c.name;

    const std::uint64_t grown = std::max(resident_bytes(broker.pid()), resident_before) - resident_before;
    const std::uint64_t arrived = c.sent + trickled + 1;  // +1: a round on its way
    // Each connection also holds its buffer of bytes read, at most one read's worth.
    EXPECT_LE(grown, c.connections * (2 * arrived + BODY_FIRST_COMMIT_BYTES + READ_CHUNK_BYTES))
        << c.name << ": " << grown / 1024 << " KiB for " << c.connections << " bodies";
    std::size_t answered = 0;
    for (int fd : held) {
      pollfd p{fd, POLLIN, 0};
      answered += ::poll(&p, 1, 0) > 0 ? 1 : 0;
    }
    EXPECT_EQ(answered, 0u) << c.name << ": every body is held, none refused";
    EXPECT_EQ(large_inject_answer(broker.port()), "200") << c.name;

    trickling = false;
    trickle.join();
    for (int fd : held) ::close(fd);
    EXPECT_TRUE(broker.running()) << c.name;
  }
}

}  // namespace
