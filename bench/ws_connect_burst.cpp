// Connects N WebSocket viewers to ws://127.0.0.1:PORT/PATH in one burst and prints how long
// it took until every one of them had its upgrade answered and its first message (the
// server's welcome) in hand, then closes them all. A small client of raw sockets and epoll,
// so that the time measured is the server's, not the client's.
//
// Usage: ws_connect_burst PORT PATH N ROUNDS   prints one line per round: "ms {ms} ok {n}"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

struct Viewer {
  int fd = -1;
  std::size_t sent = 0;   // bytes of the upgrade request written
  std::string received;   // what arrived so far
  bool done = false;
};

// Whether `in` holds the 101 answer and one whole unmasked server frame after it.
bool has_welcome(const std::string& in) {
  const std::size_t end = in.find("\r\n\r\n");
  if (end == std::string::npos) return false;
  if (in.compare(0, 12, "HTTP/1.1 101") != 0) return false;
  const std::size_t at = end + 4;
  if (in.size() < at + 2) return false;
  std::size_t length = static_cast<unsigned char>(in[at + 1]) & 0x7f;
  std::size_t header = 2;
  if (length == 126) {
    if (in.size() < at + 4) return false;
    length = (static_cast<unsigned char>(in[at + 2]) << 8) | static_cast<unsigned char>(in[at + 3]);
    header = 4;
  }
  return in.size() >= at + header + length;
}

// One burst; returns the milliseconds until every viewer had its welcome (or the time-out)
// and how many did.
std::pair<double, int> burst(std::uint16_t port, const std::string& path, int count) {
  const std::string request = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                              "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                              "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                              "Sec-WebSocket-Version: 13\r\n\r\n";
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const int ep = ::epoll_create1(0);
  std::vector<Viewer> viewers(static_cast<std::size_t>(count));
  const auto start = Clock::now();
  for (int i = 0; i < count; ++i) {
    Viewer& v = viewers[static_cast<std::size_t>(i)];
    v.fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (v.fd < 0) {
      std::perror("socket");
      std::exit(1);
    }
    const int one = 1;
    ::setsockopt(v.fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    if (::connect(v.fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 && errno != EINPROGRESS) {
      std::perror("connect");
      std::exit(1);
    }
    epoll_event ev{};
    ev.events = EPOLLIN | EPOLLOUT;
    ev.data.u32 = static_cast<std::uint32_t>(i);
    ::epoll_ctl(ep, EPOLL_CTL_ADD, v.fd, &ev);
  }
  int done = 0;
  const auto deadline = start + std::chrono::seconds(30);
  std::vector<epoll_event> events(256);
  char buf[4096];
  while (done < count && Clock::now() < deadline) {
    const int n = ::epoll_wait(ep, events.data(), static_cast<int>(events.size()), 100);
    for (int k = 0; k < n; ++k) {
      Viewer& v = viewers[events[static_cast<std::size_t>(k)].data.u32];
      if (v.done) continue;
      if ((events[static_cast<std::size_t>(k)].events & EPOLLOUT) && v.sent < request.size()) {
        const ssize_t w = ::send(v.fd, request.data() + v.sent, request.size() - v.sent, MSG_NOSIGNAL);
        if (w > 0) v.sent += static_cast<std::size_t>(w);
        if (v.sent == request.size()) {
          epoll_event ev{};
          ev.events = EPOLLIN;
          ev.data.u32 = events[static_cast<std::size_t>(k)].data.u32;
          ::epoll_ctl(ep, EPOLL_CTL_MOD, v.fd, &ev);
        }
      }
      if (events[static_cast<std::size_t>(k)].events & EPOLLIN) {
        for (;;) {
          const ssize_t r = ::recv(v.fd, buf, sizeof buf, 0);
          if (r <= 0) break;
          v.received.append(buf, static_cast<std::size_t>(r));
        }
        if (has_welcome(v.received)) {
          v.done = true;
          ++done;
          ::epoll_ctl(ep, EPOLL_CTL_DEL, v.fd, nullptr);
        }
      }
    }
  }
  const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  for (Viewer& v : viewers) ::close(v.fd);
  ::close(ep);
  return {ms, done};
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: ws_connect_burst PORT PATH N ROUNDS\n");
    return 2;
  }
  const auto port = static_cast<std::uint16_t>(std::atoi(argv[1]));
  const int count = std::atoi(argv[3]);
  const int rounds = std::atoi(argv[4]);
  for (int r = 0; r < rounds; ++r) {
    const auto [ms, ok] = burst(port, argv[2], count);
    std::printf("ms %.2f ok %d\n", ms, ok);
    std::fflush(stdout);
    // Let the server see the closes before the next burst.
    ::usleep(300 * 1000);
  }
  return 0;
}
