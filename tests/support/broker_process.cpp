#include "support/broker_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <thread>

#include "support/http_client.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

bool serves_data_dir(const HttpReply& health, const fs::path& data_dir) {
  const nlohmann::json body = nlohmann::json::parse(health.body(), nullptr, false);
  std::error_code ec;
  return body.is_object() && body.contains("data_dir") && body["data_dir"].is_string() &&
         fs::equivalent(body["data_dir"].get<std::string>(), data_dir, ec);
}

}  // namespace

BrokerProcess::BrokerProcess(BrokerOptions options) {
  data_dir_ = root() / "data";
  home_ = root() / "home";
  fs::create_directories(data_dir_);
  fs::create_directories(home_);
  if (options.prepare) options.prepare(data_dir_);
  env_ = options.env;
  env_.emplace_back("HOME", home_.string());
  // Another process may take the chosen port between the probe and the bind: try again.
  for (int attempt = 0; attempt < 3 && !ready_; ++attempt) {
    if (start(options)) break;
  }
}

bool BrokerProcess::start(const BrokerOptions& options) {
  port_ = free_port();
  std::vector<std::string> args = options.launcher;
  args.insert(args.end(), {vistrel_binary(), "serve", "--port"});
  args.insert(args.end(), {std::to_string(port_), "--data-dir", data_dir_.string()});
  args.insert(args.end(), options.extra_args.begin(), options.extra_args.end());
  status_.reset();
  ChildStdio stdio;
  stdio.out = root() / "out";
  if (options.stdout_pipe) {
    // A FIFO held open for reading here, so the child's open for writing does not wait.
    stdio.out = root() / "out.fifo";
    if (out_pipe_ < 0 && ::mkfifo(stdio.out.c_str(), 0600) == 0) {
      out_pipe_ = ::open(stdio.out.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    }
    if (out_pipe_ < 0) return true;
  }
  stdio.err = root() / "err";
  pid_ = spawn_child(args, env_, stdio);
  if (pid_ < 0) return true;
  const auto deadline = Clock::now() + options.ready_timeout;
  while (Clock::now() < deadline) {
    if (!running()) {
      // Deferred to someone else's listener on that port: pick another one.
      return out().find("single instance enforced") == std::string::npos;
    }
    // Another test's broker may hold the port: only an answer about our data directory
    // says this one is up.
    const HttpReply health = http_request(port_, http::verb::get, "/health", {}, {}, std::chrono::seconds(2));
    if (health.result_int() == 200 && serves_data_dir(health, data_dir_)) {
      ready_ = true;
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

BrokerProcess::~BrokerProcess() {
  stop();
  if (out_pipe_ >= 0) ::close(out_pipe_);
}

std::string BrokerProcess::out() const {
  if (out_pipe_ < 0) return read_file(root() / "out");
  char buf[65536];
  ssize_t n;
  while ((n = ::read(out_pipe_, buf, sizeof buf)) > 0) piped_out_.append(buf, static_cast<std::size_t>(n));
  return piped_out_;
}
std::string BrokerProcess::err() const { return read_file(root() / "err"); }

bool BrokerProcess::wait_for_out(const std::string& text, std::chrono::milliseconds timeout) const {
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    if (out().find(text) != std::string::npos) return true;
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

bool BrokerProcess::running() { return pid_ > 0 && !exit_status(); }

std::optional<int> BrokerProcess::exit_status() {
  if (!status_ && pid_ > 0) status_ = wait_child(pid_, std::chrono::milliseconds(0));
  return status_;
}

void BrokerProcess::stop() {
  if (pid_ > 0 && !exit_status()) {
    kill_and_reap(pid_);
    status_ = 128 + SIGKILL;
  }
}
