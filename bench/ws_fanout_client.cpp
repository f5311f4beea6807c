// The client of the fan-out row: N WebSocket viewers of ws://127.0.0.1:PORT/ws/_all read by
// four epoll threads, and one keep-alive connection POSTing small shots to /api/shots one
// after another, 10 ms apart. Per shot it takes the time from sending the request (and from
// reading its answer) to the moment the last viewer has the shot's frame. Raw sockets, so
// that the time measured is the server's rather than the client's; the Python driver
// (ws_fanout.py) checks what the frames hold.
//
// Usage: ws_fanout_client PORT N SHOTS
// Prints "INJECT_P50 INJECT_P99 ANSWER_P50" in ms, then a line for people on stderr.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kThreads = 4;

// A 1x1 PNG as a data URL.
constexpr const char* kImage =
    "data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAAC0lEQVR4nGNgAAIAAAUAAXpeqz8AAAAASUVORK5CYII=";

struct Viewer {
  int fd = -1;
  std::string in;
  std::uint64_t frames = 0;  // whole frames after the welcome
};

std::atomic<std::uint64_t> target{0};   // the shot being waited for (1-based)
std::atomic<int> remaining{0};          // viewers that do not have it yet
std::atomic<std::int64_t> last_ns{0};   // when the last of them got it

std::int64_t now_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

int connect_to(std::uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    std::perror("connect");
    std::exit(1);
  }
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return fd;
}

void send_all(int fd, const std::string& bytes) {
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) {
      std::perror("send");
      std::exit(1);
    }
    sent += static_cast<std::size_t>(n);
  }
}

// Size of the whole server frame at the start of `in`; 0 when it is not all there.
std::size_t frame_size(const std::string& in, std::size_t at) {
  if (in.size() < at + 2) return 0;
  std::size_t length = static_cast<unsigned char>(in[at + 1]) & 0x7f;
  std::size_t header = 2;
  if (length == 126) {
    if (in.size() < at + 4) return 0;
    length = (static_cast<unsigned char>(in[at + 2]) << 8) | static_cast<unsigned char>(in[at + 3]);
    header = 4;
  } else if (length == 127) {
    if (in.size() < at + 10) return 0;
    length = 0;
    for (int i = 0; i < 8; ++i) length = (length << 8) | static_cast<unsigned char>(in[at + 2 + i]);
    header = 10;
  }
  return in.size() >= at + header + length ? header + length : 0;
}

// Upgrades one viewer and reads its welcome, blocking.
Viewer open_viewer(std::uint16_t port) {
  Viewer v;
  v.fd = connect_to(port);
  send_all(v.fd, "GET /ws/_all HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\n"
                 "Connection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                 "Sec-WebSocket-Version: 13\r\n\r\n");
  char buf[4096];
  for (;;) {
    const std::size_t end = v.in.find("\r\n\r\n");
    if (end != std::string::npos) {
      if (v.in.compare(0, 12, "HTTP/1.1 101") != 0) {
        std::fprintf(stderr, "upgrade refused: %s\n", v.in.substr(0, v.in.find('\r')).c_str());
        std::exit(1);
      }
      if (std::size_t n = frame_size(v.in, end + 4)) {
        v.in.erase(0, end + 4 + n);
        return v;
      }
    }
    ssize_t n = ::recv(v.fd, buf, sizeof buf, 0);
    if (n <= 0) {
      std::fprintf(stderr, "viewer closed before its welcome\n");
      std::exit(1);
    }
    v.in.append(buf, static_cast<std::size_t>(n));
  }
}

void read_viewers(std::vector<Viewer>* viewers) {
  int ep = ::epoll_create1(0);
  for (auto& v : *viewers) {
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.ptr = &v;
    ::epoll_ctl(ep, EPOLL_CTL_ADD, v.fd, &ev);
  }
  epoll_event events[256];
  char buf[65536];
  for (;;) {
    int n = ::epoll_wait(ep, events, 256, -1);
    for (int i = 0; i < n; ++i) {
      auto* v = static_cast<Viewer*>(events[i].data.ptr);
      ssize_t got = ::recv(v->fd, buf, sizeof buf, MSG_DONTWAIT);
      if (got == 0) return;  // the server went away: the run ends
      if (got < 0) continue;
      v->in.append(buf, static_cast<std::size_t>(got));
      std::size_t at = 0;
      while (std::size_t size = frame_size(v->in, at)) {
        at += size;
        if (++v->frames == target.load(std::memory_order_acquire)) {
          std::int64_t now = now_ns(), seen = last_ns.load();
          while (seen < now && !last_ns.compare_exchange_weak(seen, now)) {
          }
          if (remaining.fetch_sub(1) == 1) remaining.notify_one();
        }
      }
      v->in.erase(0, at);
    }
  }
}

// POSTs shot `n` and reads the whole answer.
void post_shot(int fd, int n) {
  std::string body = std::string(R"({"channel":"bench","image":")") + kImage +
                     R"(","description":"bench shot )" + std::to_string(n) +
                     R"(","source":"bench","filename":"b)" + std::to_string(n) + R"(.png"})";
  send_all(fd, "POST /api/shots HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
               "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
  std::string in;
  char buf[8192];
  for (;;) {
    const std::size_t end = in.find("\r\n\r\n");
    if (end != std::string::npos) {
      if (in.compare(0, 12, "HTTP/1.1 200") != 0) {
        std::fprintf(stderr, "POST /api/shots: %s\n", in.substr(0, in.find('\r')).c_str());
        std::exit(1);
      }
      std::string head = in.substr(0, end);
      std::transform(head.begin(), head.end(), head.begin(), ::tolower);
      const std::size_t cl = head.find("content-length:");
      const std::size_t length = cl == std::string::npos ? 0 : std::strtoul(head.c_str() + cl + 15, nullptr, 10);
      if (in.size() >= end + 4 + length) return;
    }
    ssize_t got = ::recv(fd, buf, sizeof buf, 0);
    if (got <= 0) {
      std::fprintf(stderr, "the shot connection closed\n");
      std::exit(1);
    }
    in.append(buf, static_cast<std::size_t>(got));
  }
}

double percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  const auto k = static_cast<std::size_t>(std::clamp(p / 100 * static_cast<double>(v.size()) + 0.5, 1.0,
                                                     static_cast<double>(v.size())));
  return v[k - 1];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: ws_fanout_client PORT N SHOTS\n");
    return 2;
  }
  const auto port = static_cast<std::uint16_t>(std::atoi(argv[1]));
  const int count = std::atoi(argv[2]);
  const int shots = std::atoi(argv[3]);

  std::vector<std::vector<Viewer>> groups(kThreads);
  for (int i = 0; i < count; ++i) groups[i % kThreads].push_back(open_viewer(port));
  std::vector<std::thread> readers;
  for (auto& g : groups) readers.emplace_back(read_viewers, &g);

  const int shot_fd = connect_to(port);
  std::vector<double> inject_ms, answer_ms;
  for (int n = 1; n <= shots; ++n) {
    last_ns.store(0);
    remaining.store(count);
    target.store(static_cast<std::uint64_t>(n), std::memory_order_release);
    const std::int64_t sent = now_ns();
    post_shot(shot_fd, n);
    const std::int64_t answered = now_ns();
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    for (int left = remaining.load(); left > 0; left = remaining.load()) {
      if (Clock::now() > deadline) {
        std::fprintf(stderr, "shot %d: %d viewers never got it\n", n, left);
        return 1;
      }
      remaining.wait(left);
    }
    const std::int64_t last = last_ns.load();
    inject_ms.push_back(static_cast<double>(last - sent) / 1e6);
    answer_ms.push_back(std::max(0.0, static_cast<double>(last - answered) / 1e6));
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::printf("%.3f %.3f %.3f\n", percentile(inject_ms, 50), percentile(inject_ms, 99),
              percentile(answer_ms, 50));
  std::fflush(stdout);
  std::fprintf(stderr, "viewers=%d shots=%d: inject -> last frame p50 %.2f ms, p99 %.2f ms; answer -> last frame p50 %.2f ms\n",
               count, shots, percentile(inject_ms, 50), percentile(inject_ms, 99), percentile(answer_ms, 50));
  // The reader threads block in epoll; the process ends with them.
  std::_Exit(0);
}
