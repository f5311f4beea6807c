#pragma once
// The real broker as a child process, for tests that talk to it over HTTP and run the real
// CLI against it, and a small HTTP client for those tests.
//
//   BrokerProcess broker;                       // serve on a free port, own data dir and HOME
//   HttpReply r = http_get(broker.port(), "/health");
//   EXPECT_EQ(r.status, 200);
//
// The broker is killed and reaped when the object goes; its temporary root (data dir, HOME,
// captured outputs) is removed with it.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

/// Environment variables set for a child (on top of the test's own environment).
using EnvList = std::vector<std::pair<std::string, std::string>>;

/// One HTTP answer as the server sent it.
struct HttpReply {
  int status = 0;  ///< 0 when no answer could be read
  std::vector<std::pair<std::string, std::string>> headers;  ///< in order, names as sent
  std::string body;
  std::string error;  ///< why there is no answer

  /// The first header of that name (case-insensitive); empty when absent.
  std::string header(std::string_view name) const;
};

/// One request: "GET", "POST", "DELETE", ... with a path (and query) starting with "/".
/// Sent on a fresh connection with "Connection: close"; waits at most `timeout`.
HttpReply http_request(std::uint16_t port, const std::string& method, const std::string& target,
                       const std::string& body = {}, const std::string& content_type = {},
                       const EnvList& headers = {},
                       std::chrono::milliseconds timeout = std::chrono::seconds(10));
inline HttpReply http_get(std::uint16_t port, const std::string& target) {
  return http_request(port, "GET", target);
}
inline HttpReply http_post_json(std::uint16_t port, const std::string& target, const std::string& json) {
  return http_request(port, "POST", target, json, "application/json");
}
inline HttpReply http_delete(std::uint16_t port, const std::string& target) {
  return http_request(port, "DELETE", target);
}

/// Writes `bytes` as they are, shuts down the sending side and returns everything the peer
/// sends until it closes (or `timeout` passes). For malformed requests.
std::string raw_exchange(std::uint16_t port, const std::string& bytes,
                         std::chrono::milliseconds timeout = std::chrono::seconds(10));

/// A TCP port that was free on every IPv4 interface a moment ago.
std::uint16_t free_port();

/// A fresh directory below the system's temporary directory.
std::filesystem::path make_temp_root(const std::string& prefix);

struct BrokerOptions {
  EnvList env;  ///< e.g. {"VISTREL_MAX_SHOTS", "10"}
  /// Fills the data directory before the broker starts (recovery tests).
  std::function<void(const std::filesystem::path& data_dir)> prepare;
  /// Extra arguments after `serve --port P --data-dir D`.
  std::vector<std::string> extra_args;
  /// A program and its arguments that start the binary, such as
  /// {"/usr/bin/prlimit", "--nofile=1024:1024", "--"}; empty: the binary itself.
  std::vector<std::string> launcher;
  /// How long to wait for "/health" to answer.
  std::chrono::milliseconds ready_timeout = std::chrono::seconds(60);
};

class BrokerProcess {
 public:
  /// Starts `kevo-vistrel serve` and waits until "/health" answers (see ready()).
  explicit BrokerProcess(BrokerOptions options = {});
  ~BrokerProcess();
  BrokerProcess(const BrokerProcess&) = delete;
  BrokerProcess& operator=(const BrokerProcess&) = delete;

  /// Whether "/health" answered 200 before the time-out; tests ASSERT this first.
  bool ready() const { return ready_; }
  std::uint16_t port() const { return port_; }
  pid_t pid() const { return pid_; }
  const std::filesystem::path& root() const { return root_; }
  const std::filesystem::path& data_dir() const { return data_dir_; }
  const std::filesystem::path& home() const { return home_; }
  /// The environment the broker was given (HOME and the options' variables), for running
  /// the CLI beside it.
  const EnvList& env() const { return env_; }
  /// Everything the broker wrote so far.
  std::string out() const;
  std::string err() const;
  /// Waits until `text` appears in the standard output; false after `timeout`.
  bool wait_for_out(const std::string& text,
                    std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
  /// Whether the child is still running (reaps it when it has ended).
  bool running();
  /// The exit status once the child has ended on its own (128 + signal when killed).
  std::optional<int> exit_status();
  /// Kills (SIGKILL) and reaps the child now; the directories stay until destruction.
  void stop();

 private:
  bool start(const BrokerOptions& options);

  std::filesystem::path root_, data_dir_, home_;
  EnvList env_;
  std::uint16_t port_ = 0;
  pid_t pid_ = -1;
  std::optional<int> status_;
  bool ready_ = false;
};

/// Runs the real binary with `args` (no stdin) in `env` on top of the test's environment and
/// waits for it: exit status (128 + signal when killed) and both outputs.
struct ChildRun {
  int status = -1;
  std::string out;
  std::string err;
};
ChildRun run_vistrel(const std::vector<std::string>& args, const EnvList& env,
                     std::chrono::milliseconds timeout = std::chrono::seconds(60));
/// The same for any program: `argv[0]` is a path, not looked up on PATH.
ChildRun run_child(const std::vector<std::string>& argv, const EnvList& env,
                   std::chrono::milliseconds timeout = std::chrono::seconds(60));
