#include "support/netns_link.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <exception>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

#include "support/child_process.h"

namespace {

// `ip` on PATH, else where Debian puts it (a PATH without the sbin directories is common).
std::string find_ip() {
  if (have_program("ip")) return "ip";
  for (const char* path : {"/usr/sbin/ip", "/sbin/ip", "/usr/bin/ip", "/bin/ip"}) {
    if (::access(path, X_OK) == 0) return path;
  }
  return {};
}

// The words of a line, split at spaces.
std::vector<std::string> words(const std::string& line) {
  std::vector<std::string> out;
  std::istringstream in(line);
  for (std::string word; in >> word;) out.push_back(word);
  return out;
}

}  // namespace

NetnsLink::NetnsLink() {
  if (::geteuid() != 0) {
    unavailable_ = "making network namespaces needs root";
    return;
  }
  ip_program_ = find_ip();
  if (ip_program_.empty()) {
    unavailable_ = "iproute2's ip is not installed";
    return;
  }
  // Unique per process and per link, so that links of parallel test processes never meet.
  static std::atomic<int> links{0};
  const std::string suffix = std::to_string(::getpid()) + "-" + std::to_string(++links);
  broker_ns_ = "vistrel-b-" + suffix;
  switch_ns_ = "vistrel-s-" + suffix;
  peer_ns_ = "vistrel-p-" + suffix;
  for (const std::string* ns : {&broker_ns_, &switch_ns_, &peer_ns_}) {
    if (!ip({"netns", "add", *ns})) {
      unavailable_ = "cannot make a network namespace: " + failure_;
      failure_.clear();
      return;
    }
    made_.push_back(*ns);
  }
  // A switch between the two, so that the peer's cable can come out without the broker's
  // own link noticing. The pairs are made inside the namespaces: their names never meet
  // the machine's own.
  const std::string broker_net = std::string(kBrokerAddress) + "/24";
  const std::string peer_net = std::string(kPeerAddress) + "/24";
  const std::vector<std::vector<std::string>> steps = {
      {"-n", switch_ns_, "link", "add", "name", "sw0", "type", "bridge"},
      {"-n", switch_ns_, "link", "add", "name", "sb", "master", "sw0", "type", "veth", "peer", "name", "vb",
       "netns", broker_ns_},
      {"-n", switch_ns_, "link", "add", "name", "sp", "master", "sw0", "type", "veth", "peer", "name", "vp",
       "netns", peer_ns_},
      {"-n", switch_ns_, "link", "set", "sw0", "up"},
      {"-n", switch_ns_, "link", "set", "sb", "up"},
      {"-n", switch_ns_, "link", "set", "sp", "up"},
      {"-n", broker_ns_, "addr", "add", broker_net, "dev", "vb"},
      {"-n", peer_ns_, "addr", "add", peer_net, "dev", "vp"},
      {"-n", broker_ns_, "link", "set", "vb", "up"},
      {"-n", peer_ns_, "link", "set", "vp", "up"},
  };
  for (const auto& step : steps) {
    if (!ip(step)) return;
  }
}

NetnsLink::~NetnsLink() {
  if (peer_fd_ >= 0) {
    // Closed with a reset rather than a FIN that a link taken down would keep retrying.
    const linger reset{1, 0};
    ::setsockopt(peer_fd_, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
    ::close(peer_fd_);
  }
  // Sockets still open in a namespace keep it alive, unnamed, until they close.
  for (const auto& ns : made_) (void)ip({"netns", "delete", ns});
}

bool NetnsLink::ip(const std::vector<std::string>& args) {
  std::vector<std::string> argv{ip_program_};
  argv.insert(argv.end(), args.begin(), args.end());
  ChildRun run = run_child(argv);
  if (run.status == 0) return true;
  if (failure_.empty()) {
    std::string command;
    for (const auto& word : argv) command += (command.empty() ? "" : " ") + word;
    failure_ = command + " failed with status " + std::to_string(run.status) + ": " + run.err;
  }
  return false;
}

void NetnsLink::run_inside(const std::string& ns, const std::function<void()>& job) {
  std::exception_ptr failed;
  std::thread inside([&] {
    try {
      const std::string path = "/run/netns/" + ns;
      const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
      if (fd < 0) throw std::runtime_error("cannot open " + path);
      const int entered = ::setns(fd, CLONE_NEWNET);
      ::close(fd);
      if (entered != 0) throw std::runtime_error("cannot enter " + path);
      job();
    } catch (...) {
      failed = std::current_exception();
    }
  });
  inside.join();
  if (failed) std::rethrow_exception(failed);
}

bool NetnsLink::connect_peer(std::uint16_t port) {
  if (peer_fd_ >= 0) return false;
  run_inside(peer_ns_, [this] { peer_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0); });
  if (peer_fd_ < 0) return false;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  ::inet_pton(AF_INET, kBrokerAddress, &addr.sin_addr);
  int connected;
  do {
    connected = ::connect(peer_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  } while (connected != 0 && errno == EINTR);
  return connected == 0;
}

bool NetnsLink::peer_send(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t sent = ::send(peer_fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
  return true;
}

bool NetnsLink::set_peer_link(bool up) {
  return ip({"-n", peer_ns_, "link", "set", "vp", up ? "up" : "down"});
}

std::optional<long long> NetnsLink::broker_tcp_counter(std::string_view name) {
  // "/proc/net" is the namespace of the process's first thread; "thread-self" is ours.
  std::vector<std::string> lines;
  run_inside(broker_ns_, [&lines] {
    std::ifstream in("/proc/thread-self/net/netstat");
    for (std::string line; std::getline(in, line);) lines.push_back(line);
  });
  // The counters come in pairs of lines: the names, then the values.
  for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
    const auto names = words(lines[i]);
    const auto values = words(lines[i + 1]);
    if (names.empty() || names[0] != "TcpExt:" || values.size() != names.size()) continue;
    for (std::size_t k = 1; k < names.size(); ++k) {
      if (names[k] == name) return std::stoll(values[k]);
    }
  }
  return std::nullopt;
}
