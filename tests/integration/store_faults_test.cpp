// The real broker when storing goes wrong: a full disk, names the file system refuses, an
// `orig_path` that points where it should not, links planted in the data directory, and a
// kill in the middle of an inject storm. Nothing half-written is ever listed or answered
// as stored.

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <mutex>
#include <set>

#include <gtest/gtest.h>

#include "common/whole_file.h"
#include "broker/shot_pipeline.h"
#include "e2e_support.h"

namespace {

using namespace e2e;

using png_test::data_url;

/// A PNG of w x h noisy RGB pixels: it compresses like a screenshot with photos in it.
std::string noisy_png(std::uint32_t w, std::uint32_t h, std::uint32_t seed) {
  png_test::Fixture f{w, h, 2, 8, std::vector<unsigned char>(std::size_t{w} * h * 3)};
  std::uint32_t x = seed * 2654435761u + 1;
  for (auto& b : f.pixels) {
    x = x * 1664525u + 1013904223u;
    b = static_cast<unsigned char>(x >> 24);
  }
  return png_test::encode(f);
}

json inject_body(const std::string& channel, const std::string& image, const std::string& description,
                 json extra = json::object()) {
  json body{{"channel", channel}, {"image", data_url(image)}, {"description", description}};
  body.update(extra);
  return body;
}

HttpReply post(const BrokerProcess& broker, const std::string& route, const json& body) {
  return http_post_json(broker.port(), route, body.dump());
}

int status_of(const HttpReply& r) { return static_cast<int>(r.result_int()); }

/// Every name in `dir` (not recursive), sorted; empty when it does not exist.
std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> out;
  std::error_code ec;
  for (const auto& item : fs::directory_iterator(dir, ec)) out.push_back(item.path().filename());
  std::sort(out.begin(), out.end());
  return out;
}

bool has_temporary(const fs::path& dir) {
  for (const std::string& name : names_in(dir)) {
    if (name.rfind(".vistrel-tmp-", 0) == 0) return true;
  }
  return false;
}

/// Unmounts a file system mounted for the test, whatever happens to the test.
struct MountGuard {
  fs::path at;
  ~MountGuard() {
    if (!at.empty()) ::umount2(at.c_str(), MNT_DETACH);
  }
};

TEST(StoreFaults, FullDiskIsAnErrorAndNothingHalfWrittenStays) {
  std::atomic<bool> mounted{false};
  BrokerOptions options = quiet_broker();
  options.prepare = [&mounted](const fs::path& data) {
    mounted = ::mount("tmpfs", data.c_str(), "tmpfs", 0, "size=512k") == 0;
  };
  BrokerProcess broker(options);
  MountGuard unmount{mounted ? broker.data_dir() : fs::path()};
  if (!mounted) GTEST_SKIP() << "a small tmpfs needs the right to mount (root)";
  ASSERT_TRUE(broker.ready()) << broker.err();
  const fs::path dir = broker.data_dir() / "full";

  const std::string small = noisy_png(20, 20, 1);
  ASSERT_EQ(post(broker, "/api/shots", inject_body("full", small, "before the disk filled")).result_int(), 200u);

  // Fill the file system to the last byte.
  const fs::path filler = broker.data_dir() / "filler";
  {
    std::ofstream out(filler, std::ios::binary);
    const std::string block(4096, 'f');
    while (out.write(block.data(), block.size())) {
    }
  }
  const std::string shot = noisy_png(100, 100, 2);
  for (const char* route : {"/api/shots", "/api/paste"}) {
    json body = inject_body("full", shot, "after the disk filled");
    if (std::string(route) == "/api/paste") body = json{{"channel", "full"}, {"dataUrl", data_url(shot)}};
    const HttpReply r = post(broker, route, body);
    EXPECT_EQ(status_of(r), 507) << route << ": " << r.body();
    EXPECT_EQ(r[http::field::content_type], "text/plain; charset=utf-8");
    EXPECT_NE(r.body().find("No space left on device (os error 28)"), std::string::npos) << r.body();
  }
  const json listed = shots_of(broker, "full");
  ASSERT_EQ(listed.size(), 1u) << listed;
  EXPECT_EQ(listed[0]["description"], "before the disk filled");
  EXPECT_EQ(names_in(dir), (std::vector<std::string>{"before-the-disk-filled.json", "before-the-disk-filled.png"}));

  // The command line says why and fails.
  const fs::path file = broker.root() / "shot.png";
  ASSERT_TRUE(write_whole_file(file, shot).ok());
  const ChildRun cli = run_cli(broker, {"inject", "-c", "full", "-d", "after the disk filled", "--native", file.string()});
  EXPECT_EQ(cli.status, 1);
  EXPECT_EQ(cli.out, "");
  EXPECT_EQ(cli.err.rfind("ERROR: Server error (HTTP 507): ", 0), 0u) << cli.err;
  EXPECT_NE(cli.err.find("No space left on device (os error 28)\n"), std::string::npos) << cli.err;

  // Preferences that cannot be saved are not taken either.
  const HttpReply prefs = post(broker, "/api/prefs", json{{"max_shots", 50}});
  ASSERT_EQ(prefs.result_int(), 200u);
  const json answer = reply_json(prefs);
  EXPECT_EQ(answer["ok"], false) << prefs.body();
  EXPECT_NE(answer.value("error", "").find("No space left on device (os error 28)"), std::string::npos) << prefs.body();
  EXPECT_EQ(get_json(broker, "/api/prefs")["max_shots"], 200);
  EXPECT_EQ(names_in(broker.data_dir()), (std::vector<std::string>{"filler", "full"}));

  // With room again, shots and preferences are stored as usual.
  fs::remove(filler);
  EXPECT_EQ(post(broker, "/api/shots", inject_body("full", shot, "after the disk filled")).result_int(), 200u);
  EXPECT_EQ(shots_of(broker, "full").size(), 2u);
  EXPECT_EQ(reply_json(post(broker, "/api/prefs", json{{"max_shots", 50}}))["ok"], true);
  EXPECT_EQ(get_json(broker, "/api/prefs")["max_shots"], 50);
  EXPECT_FALSE(has_temporary(dir));
  EXPECT_FALSE(has_temporary(broker.data_dir()));
}

TEST(StoreFaults, NamesTheFileSystemRefusesAreRefusedWithItsReason) {
  BrokerProcess broker(quiet_broker());
  ASSERT_TRUE(broker.ready()) << broker.err();
  const std::string shot = noisy_png(10, 10, 3);
  const std::string long_name = std::string(300, 'n') + ".png";
  const std::string long_channel(300, 'c');
  const HttpReply r = post(broker, "/api/shots", inject_body("ok", shot, "d", {{"filename", long_name}}));
  EXPECT_EQ(status_of(r), 400);
  EXPECT_EQ(r.body().rfind("Failed to store ", 0), 0u) << r.body();
  EXPECT_NE(r.body().find("File name too long (os error 36)"), std::string::npos) << r.body();
  // A channel name no directory can have is refused before anything is tried.
  const HttpReply channel = post(broker, "/api/shots", inject_body(long_channel, shot, "d"));
  EXPECT_EQ(status_of(channel), 400);
  EXPECT_EQ(channel.body(), "Invalid channel name: longer than 255 bytes");
  const fs::path file = broker.root() / "shot.png";
  ASSERT_TRUE(write_whole_file(file, shot).ok());
  const ChildRun cli = run_cli(broker, {"inject", "-c", long_channel, "-d", "a long channel", "--native", file.string()});
  EXPECT_EQ(cli.status, 1);
  EXPECT_EQ(cli.err.rfind("ERROR: Server error (HTTP 400): Invalid channel name: longer than 255 bytes", 0), 0u) << cli.err;

  EXPECT_TRUE(shots_of(broker, "ok").empty());
  EXPECT_EQ(get_json(broker, "/health")["channels"], json::array());
  EXPECT_TRUE(names_in(broker.data_dir() / "ok").empty());
}

/// A local IPv4 address that is not loopback; nothing when the machine has none.
std::optional<std::string> outside_address() {
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return std::nullopt;
  std::optional<std::string> found;
  for (ifaddrs* a = list; a != nullptr && !found; a = a->ifa_next) {
    if (a->ifa_addr == nullptr || a->ifa_addr->sa_family != AF_INET) continue;
    const auto* in = reinterpret_cast<const sockaddr_in*>(a->ifa_addr);
    if ((ntohl(in->sin_addr.s_addr) >> 24) == 127) continue;
    char text[INET_ADDRSTRLEN];
    if (::inet_ntop(AF_INET, &in->sin_addr, text, sizeof text)) found = text;
  }
  ::freeifaddrs(list);
  return found;
}

/// POSTs `body` from a connection to `address`, so that the broker sees that address as its
/// peer; the status code of the answer (0 when there is none) and its body.
std::pair<int, std::string> post_via(const std::string& address, std::uint16_t port, const std::string& route,
                                     const std::string& body) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  ::inet_pton(AF_INET, address.c_str(), &to.sin_addr);
  timeval tv{10, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
    ::close(fd);
    return {0, ""};
  }
  const std::string request = "POST " + route + " HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n" +
                              "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
  for (std::size_t sent = 0; sent < request.size();) {
    const ssize_t n = ::send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) break;
    sent += static_cast<std::size_t>(n);
  }
  std::string reply;
  char buf[4096];
  for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) reply.append(buf, static_cast<std::size_t>(n));
  ::close(fd);
  if (reply.size() < 12) return {0, reply};
  const std::size_t blank = reply.find("\r\n\r\n");
  return {std::stoi(reply.substr(9, 3)), blank == std::string::npos ? "" : reply.substr(blank + 4)};
}

TEST(StoreFaults, OrigPathIsReadOnlyAsARegularPngFileOfThisMachine) {
  BrokerProcess broker(quiet_broker());
  ASSERT_TRUE(broker.ready()) << broker.err();
  const std::string shot = noisy_png(30, 20, 4);
  const std::string original = noisy_png(60, 40, 5);
  const fs::path root = broker.root();
  ASSERT_TRUE(write_whole_file(root / "original.png", original).ok());
  ASSERT_EQ(::mkfifo((root / "fifo").c_str(), 0644), 0);
  fs::create_directories(broker.data_dir() / "o");
  fs::create_symlink(root / "original.png", broker.data_dir() / "o" / "planted.png");
  {
    std::ofstream huge(root / "huge.png", std::ios::binary);
    huge.write(original.data(), static_cast<std::streamsize>(original.size()));
  }
  fs::resize_file(root / "huge.png", 60ull << 20);  // a PNG start, then more than a body may hold

  ASSERT_TRUE(write_whole_file(root / "closed.png", original).ok());
  fs::permissions(root / "closed.png", fs::perms::none);

  // One answer whatever the reason, so that it never tells whether the path exists.
  struct Case {
    const char* name;
    std::string path;
  };
  std::vector<Case> cases = {
      {"a text file", "/etc/passwd"},
      {"a device without end", "/dev/zero"},
      {"a FIFO", (root / "fifo").string()},
      {"a link planted in the channel directory", (broker.data_dir() / "o" / "planted.png").string()},
      {"larger than a request body", (root / "huge.png").string()},
      {"missing", (root / "missing.png").string()},
      {"in a missing directory", (root / "nowhere" / "missing.png").string()},
  };
  if (::geteuid() != 0) cases.push_back({"a PNG the broker may not read", (root / "closed.png").string()});
  for (const auto& c : cases) {
    const HttpReply r = post(broker, "/api/shots", inject_body("o", shot, c.name, {{"orig_path", c.path}}));
    EXPECT_EQ(status_of(r), 400) << c.name << ": " << r.body();
    EXPECT_EQ(r.body(), "orig_path " + c.path + ": " + std::string(ORIG_PATH_UNUSABLE)) << c.name;
  }
  EXPECT_TRUE(shots_of(broker, "o").empty());
  EXPECT_EQ(names_in(broker.data_dir() / "o"), std::vector<std::string>{"planted.png"});

  // A regular PNG of this machine is kept beside the shot.
  const HttpReply kept =
      post(broker, "/api/shots", inject_body("o", shot, "with its original", {{"orig_path", (root / "original.png").string()}}));
  ASSERT_EQ(status_of(kept), 200) << kept.body();
  EXPECT_EQ(read_whole_file(broker.data_dir() / "o" / "with-its-original__full.png"), original);
  EXPECT_EQ(shots_of(broker, "o")[0]["full"], "with-its-original__full.png");

  // From another machine the broker stores shots but reads no file for them.
  const auto address = outside_address();
  if (!address) GTEST_SKIP() << "no address but loopback to reach the broker from";
  const auto [refused, why] = post_via(*address, broker.port(), "/api/shots",
                                       inject_body("o", shot, "from afar", {{"orig_path", (root / "original.png").string()}}).dump());
  EXPECT_EQ(refused, 403);
  EXPECT_EQ(why, "orig_path is read only for requests from this machine");
  const auto [stored, answer] = post_via(*address, broker.port(), "/api/shots", inject_body("o", shot, "from afar").dump());
  EXPECT_EQ(stored, 200) << answer;
  EXPECT_EQ(shots_of(broker, "o").size(), 2u);
}

TEST(StoreFaults, PlantedLinksInTheDataDirectoryAreNeverFollowed) {
  fs::path outside;
  BrokerOptions options = quiet_broker();
  options.prepare = [&outside](const fs::path& data) {
    outside = data.parent_path() / "outside";
    fs::create_directories(outside / "dir");
    std::ofstream(outside / "victim") << "precious";
    fs::create_directories(data / "c");
    fs::create_symlink(outside / "victim", data / "c" / "a.json");
    fs::create_symlink(outside / "victim", data / ".prefs.json");
    fs::create_directory_symlink(outside / "dir", data / "linked");
  };
  BrokerProcess broker(options);
  ASSERT_TRUE(broker.ready()) << broker.err();
  const std::string shot = noisy_png(10, 10, 6);

  EXPECT_EQ(post(broker, "/api/shots", inject_body("c", shot, "d", {{"filename", "a.png"}})).result_int(), 200u);
  EXPECT_FALSE(fs::is_symlink(broker.data_dir() / "c" / "a.json"));
  const HttpReply linked = post(broker, "/api/shots", inject_body("linked", shot, "d"));
  EXPECT_EQ(status_of(linked), 400) << linked.body();
  EXPECT_TRUE(fs::is_empty(outside / "dir"));
  EXPECT_EQ(reply_json(post(broker, "/api/prefs", json{{"max_shots", 40}}))["ok"], true);
  EXPECT_FALSE(fs::is_symlink(broker.data_dir() / ".prefs.json"));
  EXPECT_EQ(read_whole_file(outside / "victim"), "precious");
}

/// Posts the bodies from 8 clients until `enough` more shots were answered as stored, then
/// kills the broker: the names answered are added to `answered`; the temporary files the
/// kill left are counted.
int storm_then_kill(BrokerProcess& broker, const std::vector<std::string>& bodies, std::set<std::string>& answered,
                    std::size_t enough) {
  std::mutex mu;
  std::size_t fresh = 0;
  std::atomic<bool> stop{false};
  std::vector<std::thread> clients;
  for (std::size_t t = 0; t < 8; ++t) {
    clients.emplace_back([&, t] {
      for (std::size_t i = t; !stop; ++i) {
        // The kill ends every request still open; a client that gave up earlier would leave a
        // shot stored but never answered, which the bound on what a restart lists does not allow.
        const HttpReply r = http_request(broker.port(), http::verb::post, "/api/shots", bodies[i % bodies.size()],
                                         "application/json", std::chrono::seconds(300));
        if (r.result_int() != 200) continue;
        std::lock_guard lock(mu);
        answered.insert(reply_json(r)["name"].get<std::string>());
        ++fresh;
      }
    });
  }
  const bool filled = wait_until([&] {
    std::lock_guard lock(mu);
    return fresh >= enough;
  }, 60s);
  broker.stop();  // SIGKILL in the middle of the storm
  stop = true;
  for (auto& c : clients) c.join();
  EXPECT_TRUE(filled) << "the storm got too few answers";
  int left = 0;
  for (const std::string& name : names_in(broker.data_dir() / "storm")) left += name.rfind(".vistrel-tmp-", 0) == 0;
  return left;
}

TEST(StoreFaults, KillDuringAnInjectStormKeepsEveryAnsweredShotAndNoPartialOne) {
  // Large shots keep the broker busy shrinking and writing when the kill comes: some are
  // shrunk first, the largest are written as they came (a side of 1500 is not shrunk).
  std::vector<std::string> bodies;
  for (std::uint32_t i = 0; i < 4; ++i) {
    const std::string image = i % 2 ? noisy_png(1700, 800, 10 + i) : noisy_png(1500, 1500, 10 + i);
    bodies.push_back(inject_body("storm", image, "storm image " + std::to_string(i)).dump());
  }
  auto first = std::make_unique<BrokerProcess>(quiet_broker());
  ASSERT_TRUE(first->ready()) << first->err();
  const fs::path dir = first->data_dir() / "storm";
  std::set<std::string> answered;
  int temporaries = storm_then_kill(*first, bodies, answered, 16);

  // Each restart lists every shot answered so far and only whole ones; the rounds give the
  // kill more chances to land in the middle of a write.
  for (int round = 0; round < 3; ++round) {
    BrokerProcess next(same_dirs_as(*first));
    ASSERT_TRUE(next.ready()) << next.err();
    EXPECT_FALSE(has_temporary(dir)) << "the restart removes what the kill left half-written";
    std::set<std::string> listed;
    for (const json& e : shots_of(next, "storm")) {
      const std::string name = e["filename"];
      listed.insert(name);
      // A whole shot: its file has the length listed and ends with the PNG end chunk.
      const std::string bytes = read_whole_file(dir / name).value_or("");
      EXPECT_EQ(bytes.size(), e["bytes"].get<std::size_t>()) << name;
      EXPECT_TRUE(bytes.size() > 12 && bytes.compare(bytes.size() - 8, 4, "IEND") == 0) << name;
      EXPECT_NE(e["source"], "recovered") << name << " has its sidecar";
    }
    for (const std::string& name : answered) EXPECT_TRUE(listed.count(name)) << name << " was answered as stored";
    // Shots stored but not yet answered when a kill came may be listed too; nothing else.
    EXPECT_LE(listed.size(), answered.size() + 8 * (round + 1));
    if (round < 2) temporaries += storm_then_kill(next, bodies, answered, 8);
  }
  RecordProperty("temporaries_left_by_the_kills", temporaries);
}

}  // namespace
