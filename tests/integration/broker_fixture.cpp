#include "broker_fixture.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include <boost/asio/buffer.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/core/string.hpp>

extern char** environ;

namespace fs = std::filesystem;
namespace http = boost::beast::http;
using Clock = std::chrono::steady_clock;

namespace {

std::string file_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The test's environment with `overrides` put in place.
std::vector<std::string> child_environment(const EnvList& overrides) {
  std::vector<std::string> out;
  for (char** e = environ; *e; ++e) {
    std::string_view entry = *e;
    const std::string_view key = entry.substr(0, entry.find('='));
    bool replaced = false;
    for (const auto& [k, v] : overrides) replaced = replaced || k == key;
    if (!replaced) out.emplace_back(entry);
  }
  for (const auto& [k, v] : overrides) out.push_back(k + "=" + v);
  return out;
}

// Starts `args` with stdin from /dev/null and both outputs to files, in its own process
// group; -1 when it cannot be started.
pid_t spawn_child(const std::vector<std::string>& args, const EnvList& env, const fs::path& out,
                  const fs::path& err) {
  std::vector<std::string> env_text = child_environment(env);
  std::vector<char*> argv, envp;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  for (const auto& e : env_text) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setpgroup(&attr, 0);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  pid_t pid = -1;
  if (posix_spawn(&pid, argv[0], &actions, &attr, argv.data(), envp.data()) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  return pid;
}

int decode_status(int wstatus) {
  return WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
}

// Waits up to `timeout` for `pid`; its status, or nothing while it still runs.
std::optional<int> wait_child(pid_t pid, std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    int wstatus = 0;
    const pid_t r = ::waitpid(pid, &wstatus, WNOHANG);
    if (r == pid) return decode_status(wstatus);
    if (r < 0 && errno != EINTR) return -1;
    if (Clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

void kill_and_reap(pid_t pid) {
  ::kill(-pid, SIGKILL);  // the child's own group: also helpers it started
  ::kill(pid, SIGKILL);
  int wstatus = 0;
  while (::waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {
  }
}

int connect_loopback(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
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

bool send_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Everything the peer sends until it closes or the deadline passes.
std::string read_until_close(int fd, Clock::time_point deadline) {
  std::string out;
  char buf[65536];
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) break;
    pollfd p{fd, POLLIN, 0};
    const int ready = ::poll(&p, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) break;
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  return out;
}

HttpReply parse_reply(const std::string& data, bool head) {
  HttpReply reply;
  http::response_parser<http::string_body> parser;
  parser.eager(true);
  parser.body_limit(boost::none);
  parser.skip(head);
  boost::beast::error_code ec;
  std::size_t used = 0;
  while (used < data.size() && !parser.is_done()) {
    const std::size_t n = parser.put(boost::asio::buffer(data.data() + used, data.size() - used), ec);
    if (ec == http::error::need_more) {
      ec = {};
      if (n == 0) break;
    } else if (ec) {
      break;
    }
    used += n;
  }
  if (!ec && !parser.is_done()) parser.put_eof(ec);
  if (ec || !parser.is_header_done()) {
    reply.error = data.empty() ? "no answer" : "unreadable answer: " + ec.message();
    return reply;
  }
  auto res = parser.release();
  reply.status = static_cast<int>(res.result_int());
  for (const auto& field : res) reply.headers.emplace_back(field.name_string(), field.value());
  reply.body = std::move(res.body());
  return reply;
}

}  // namespace

std::string HttpReply::header(std::string_view name) const {
  for (const auto& [k, v] : headers)
    if (boost::beast::iequals(k, name)) return v;
  return {};
}

HttpReply http_request(std::uint16_t port, const std::string& method, const std::string& target,
                       const std::string& body, const std::string& content_type,
                       const EnvList& headers, std::chrono::milliseconds timeout) {
  std::string request = method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" +
                        std::to_string(port) + "\r\nConnection: close\r\n";
  if (!content_type.empty()) request += "Content-Type: " + content_type + "\r\n";
  for (const auto& [k, v] : headers) request += k + ": " + v + "\r\n";
  if (!body.empty() || method == "POST" || method == "PUT" || method == "PATCH")
    request += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  request += "\r\n" + body;

  const auto deadline = Clock::now() + timeout;
  const int fd = connect_loopback(port);
  if (fd < 0) return HttpReply{0, {}, {}, std::string("connect: ") + std::strerror(errno)};
  const bool sent = send_all(fd, request);
  const std::string data = read_until_close(fd, deadline);
  ::close(fd);
  HttpReply reply = parse_reply(data, method == "HEAD");
  if (!sent && reply.status == 0) reply.error = "send failed";
  return reply;
}

std::string raw_exchange(std::uint16_t port, const std::string& bytes,
                         std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  const int fd = connect_loopback(port);
  if (fd < 0) return {};
  send_all(fd, bytes);
  ::shutdown(fd, SHUT_WR);
  std::string out = read_until_close(fd, deadline);
  ::close(fd);
  return out;
}

std::uint16_t free_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_ANY);
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return ntohs(addr.sin_port);
}

fs::path make_temp_root(const std::string& prefix) {
  std::string pattern = (fs::temp_directory_path() / (prefix + "-XXXXXX")).string();
  return ::mkdtemp(pattern.data());
}

BrokerProcess::BrokerProcess(BrokerOptions options) {
  root_ = make_temp_root("vistrel-broker");
  data_dir_ = root_ / "data";
  home_ = root_ / "home";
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
  for (const char* arg : {VISTREL_BINARY, "serve", "--port"}) args.emplace_back(arg);
  args.insert(args.end(), {std::to_string(port_), "--data-dir", data_dir_.string()});
  args.insert(args.end(), options.extra_args.begin(), options.extra_args.end());
  status_.reset();
  pid_ = spawn_child(args, env_, root_ / "out", root_ / "err");
  if (pid_ < 0) return true;
  const auto deadline = Clock::now() + options.ready_timeout;
  while (Clock::now() < deadline) {
    if (!running()) {
      // Deferred to someone else's listener on that port: pick another one.
      return out().find("single instance enforced") == std::string::npos;
    }
    if (http_request(port_, "GET", "/health", {}, {}, {}, std::chrono::seconds(2)).status == 200) {
      ready_ = true;
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

BrokerProcess::~BrokerProcess() {
  stop();
  std::error_code ec;
  fs::remove_all(root_, ec);
}

std::string BrokerProcess::out() const { return file_text(root_ / "out"); }
std::string BrokerProcess::err() const { return file_text(root_ / "err"); }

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

ChildRun run_vistrel(const std::vector<std::string>& args, const EnvList& env,
                     std::chrono::milliseconds timeout) {
  std::vector<std::string> argv = {VISTREL_BINARY};
  argv.insert(argv.end(), args.begin(), args.end());
  return run_child(argv, env, timeout);
}

ChildRun run_child(const std::vector<std::string>& argv, const EnvList& env,
                   std::chrono::milliseconds timeout) {
  const fs::path root = make_temp_root("vistrel-run");
  ChildRun run;
  const pid_t pid = spawn_child(argv, env, root / "out", root / "err");
  if (pid > 0) {
    std::optional<int> status = wait_child(pid, timeout);
    if (!status) {
      kill_and_reap(pid);
      status = 128 + SIGKILL;
    }
    run.status = *status;
  }
  run.out = file_text(root / "out");
  run.err = file_text(root / "err");
  std::error_code ec;
  fs::remove_all(root, ec);
  return run;
}
