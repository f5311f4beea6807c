// The single-instance rule of `serve`: what a second start does when the port is taken by a
// broker, by stand-ins that answer in other ways, or cannot be bound at all.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "common/version.h"
#include "support/broker_process.h"
#include "support/http_client.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

/// Holds an IPv4 port on every interface without address reuse. With `listening`, each
/// connection gets `reply` (possibly nothing) and is closed.
class PortHolder {
 public:
  PortHolder(bool listening, std::string reply) : reply_(std::move(reply)) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_ANY);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    if (listening) {
      ::listen(fd_, 16);
      thread_ = std::thread([this] { serve(); });
    }
  }
  ~PortHolder() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    ::close(fd_);
  }
  std::uint16_t port() const { return port_; }

 private:
  void serve() {
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      const int conn = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (conn < 0) continue;
      if (!reply_.empty()) {
        char buf[4096];
        pollfd r{conn, POLLIN, 0};
        if (::poll(&r, 1, 2000) > 0) (void)::read(conn, buf, sizeof buf);
        (void)::send(conn, reply_.data(), reply_.size(), MSG_NOSIGNAL);
      }
      ::close(conn);
    }
  }

  int fd_ = -1;
  std::uint16_t port_ = 0;
  std::string reply_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

std::string http_reply(const std::string& type, const std::string& body) {
  return "HTTP/1.1 200 OK\r\nContent-Type: " + type + "\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}

std::string health_reply(const std::string& version) {
  return http_reply("application/json", R"({"ok":true,"version":")" + version + R"("})");
}

// `serve` on `port` with its own data directory and HOME.
ChildRun serve_once(std::uint16_t port) {
  const TempDir root("vistrel-serve");
  return run_vistrel({"serve", "--port", std::to_string(port), "--data-dir", (root.path() / "data").string()},
                     {.env = {{"HOME", root.path().string()}}});
}

const std::string kVersion(VISTREL_VERSION);
const std::string kWarnPrefix = "WARN: Running broker is v";
const std::string kWarnSuffix =
    ", this binary is v" + kVersion + ". To upgrade: kill that `kevo-vistrel serve` pid (targeted, never "
    "pkill) and start serve again.\n";

}  // namespace

TEST(ServeSingleInstance, HoldersThatAnswerJsonAreBrokers) {
  struct Case {
    const char* name;
    std::string reply;  // empty: accept and close without answering
    std::string version;
    bool warns;
  };
  const std::string other = kVersion + ".1";
  const Case cases[] = {
      {"same version", health_reply(kVersion), kVersion, false},
      {"another version", health_reply(other), other, true},
      {"version not a string", http_reply("application/json", R"({"version":23})"), "unknown", true},
      {"an array", http_reply("application/json", "[1,2]"), "unknown", true},
      {"accepts and closes", "", "unknown", true},
  };
  for (const Case& c : cases) {
    PortHolder holder(true, c.reply);
    const std::string port = std::to_string(holder.port());
    const ChildRun run = serve_once(holder.port());
    EXPECT_EQ(run.status, 0) << c.name << "\n" << run.err;
    const std::string deferring = "OK: Listening on 0.0.0.0:" + port + "\nOK: Broker already running on port " +
                                  port + " (v" + c.version + ") - single instance enforced, deferring to it.\n";
    EXPECT_NE(run.out.find(deferring), std::string::npos) << c.name << "\n" << run.out;
    const std::string warn = kWarnPrefix + c.version + kWarnSuffix;
    EXPECT_EQ(run.err.find(warn) != std::string::npos, c.warns) << c.name << "\n" << run.err;
  }
}

TEST(ServeSingleInstance, HoldersThatAreNoBrokerEndWithStatusOne) {
  struct Case {
    const char* name;
    bool listening;
    std::string reply;
  };
  const Case cases[] = {
      {"body not json", true, http_reply("text/plain", "hello")},
      {"bound, refuses connections", false, ""},
  };
  for (const Case& c : cases) {
    PortHolder holder(c.listening, c.reply);
    const std::string port = std::to_string(holder.port());
    const ChildRun run = serve_once(holder.port());
    EXPECT_EQ(run.status, 1) << c.name << "\n" << run.err;
    EXPECT_NE(run.out.find("OK: Listening on 0.0.0.0:" + port + "\n"), std::string::npos) << c.name;
    EXPECT_EQ(run.out.find("deferring"), std::string::npos) << c.name;
    EXPECT_NE(run.err.find("ERROR: Port " + port + " is held by something that is NOT a vistrel broker.\n"
                           "Hint: Identify it: ss -ltnp | grep " + port + "\n"),
              std::string::npos)
        << c.name << "\n" << run.err;
  }
}

TEST(ServeSingleInstance, PrivilegedPortWithoutTheRightFailsToBind) {
  std::vector<std::string> argv = {vistrel_binary()};
  if (::geteuid() == 0) {
    // Root may bind any port: run the broker as the unprivileged user "nobody".
    if (::access("/usr/bin/setpriv", X_OK) != 0) GTEST_SKIP() << "no setpriv to drop root";
    argv = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", vistrel_binary()};
  }
  const TempDir root("vistrel-serve");
  fs::permissions(root.path(), fs::perms::all);  // writable for that user too
  argv.insert(argv.end(), {"serve", "--port", "80", "--data-dir", (root.path() / "data").string()});
  const ChildRun run = run_child(argv, {.env = {{"HOME", root.path().string()}}});
  EXPECT_EQ(run.status, 1) << run.err;
  EXPECT_NE(run.out.find("OK: Listening on 0.0.0.0:80\n"), std::string::npos) << run.out;
  EXPECT_NE(run.err.find("ERROR: Failed to bind 0.0.0.0:80: Permission denied (os error 13)\n"),
            std::string::npos)
      << run.err;
}
