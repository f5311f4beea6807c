#include "support/fake_broker.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

FakeBroker::FakeBroker() {
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  ::listen(listen_fd_, 16);
  socklen_t len = sizeof addr;
  ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  thread_ = std::thread([this] { serve(); });
}

FakeBroker::~FakeBroker() {
  stop_ = true;
  thread_.join();
  ::close(listen_fd_);
}

void FakeBroker::answer(const std::string& target, int status, const std::string& type, const std::string& body) {
  std::lock_guard lock(mutex_);
  replies_[target] = "HTTP/1.1 " + std::to_string(status) + " X\r\nContent-Type: " + type +
                     "\r\nContent-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}

std::vector<RecordedRequest> FakeBroker::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

void FakeBroker::serve() {
  while (!stop_) {
    pollfd p{listen_fd_, POLLIN, 0};
    if (::poll(&p, 1, 50) <= 0) continue;
    const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    handle(fd);
    ::close(fd);
  }
}

void FakeBroker::handle(int fd) {
  std::string data;
  char buf[65536];
  std::size_t head_end = std::string::npos;
  std::size_t need = 0;
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 5000) <= 0) break;
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) break;
    data.append(buf, static_cast<std::size_t>(n));
    if (head_end == std::string::npos) {
      head_end = data.find("\r\n\r\n");
      if (head_end == std::string::npos) continue;
      const auto cl = data.find("Content-Length: ");
      if (cl != std::string::npos && cl < head_end) need = std::stoul(data.substr(cl + 16));
    }
    if (data.size() >= head_end + 4 + need) break;
  }
  RecordedRequest req;
  if (head_end != std::string::npos) {
    req.head = data.substr(0, head_end + 4);
    req.body = data.substr(head_end + 4);
  }
  const auto sp1 = req.head.find(' ');
  const auto sp2 = req.head.find(' ', sp1 + 1);
  if (sp1 != std::string::npos && sp2 != std::string::npos) {
    req.method = req.head.substr(0, sp1);
    req.target = req.head.substr(sp1 + 1, sp2 - sp1 - 1);
  }
  std::string reply;
  {
    std::lock_guard lock(mutex_);
    requests_.push_back(req);
    const auto it = replies_.find(req.target);
    reply = it != replies_.end() ? it->second
                                 : "HTTP/1.1 404 Not Found\r\nContent-Length: 9\r\n\r\nNot Found";
  }
  std::size_t done = 0;
  while (done < reply.size()) {
    const ssize_t n = ::send(fd, reply.data() + done, reply.size() - done, MSG_NOSIGNAL);
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
}

