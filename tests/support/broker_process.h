#pragma once
// The real broker as a child process: `kevo-vistrel serve` on a free port with its own data
// directory and HOME, for tests that talk to it over HTTP and run the real CLI against it.
//
//   BrokerProcess broker;
//   ASSERT_TRUE(broker.ready());
//   HttpReply r = http_get(broker.port(), "/health");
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
#include <vector>

#include "support/child_process.h"
#include "support/temp_dir.h"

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
  /// Standard output a pipe instead of a file: nothing reads it until out() or
  /// wait_for_out() take what it holds, as when nobody reads a broker's output.
  bool stdout_pipe = false;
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
  const std::filesystem::path& root() const { return root_.path(); }
  const std::filesystem::path& data_dir() const { return data_dir_; }
  const std::filesystem::path& home() const { return home_; }
  /// The environment the broker was given (HOME and the options' variables), for running
  /// the CLI beside it.
  const EnvList& env() const { return env_; }
  /// Everything the broker wrote so far (with `stdout_pipe`: what the pipe held is read now).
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

  TempDir root_{"vistrel-broker"};
  std::filesystem::path data_dir_, home_;
  EnvList env_;
  std::uint16_t port_ = 0;
  pid_t pid_ = -1;
  std::optional<int> status_;
  bool ready_ = false;
  int out_pipe_ = -1;  ///< the reading end with `stdout_pipe`
  mutable std::string piped_out_;
};
