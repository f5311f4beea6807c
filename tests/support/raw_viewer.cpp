#include "support/raw_viewer.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

using Clock = std::chrono::steady_clock;

std::string upgrade_request(std::string_view target, std::string_view extra_fields) {
  std::string request = "GET ";
  request.append(target);
  request +=
      " HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
      "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n";
  request.append(extra_fields);
  request += "\r\n";
  return request;
}

std::string client_frame(WsOpcode opcode, std::string_view payload, bool fin) {
  const char key[4] = {'\x37', '\xfa', '\x21', '\x3d'};
  std::string frame;
  frame += static_cast<char>((fin ? 0x80 : 0) | static_cast<unsigned>(opcode));
  if (payload.size() < 126) {
    frame += static_cast<char>(0x80 | payload.size());
  } else if (payload.size() <= 0xffff) {
    frame += static_cast<char>(0x80 | 126);
    frame += static_cast<char>(payload.size() >> 8);
    frame += static_cast<char>(payload.size() & 0xff);
  } else {
    frame += static_cast<char>(0x80 | 127);
    for (int i = 7; i >= 0; --i) frame += static_cast<char>((payload.size() >> (8 * i)) & 0xff);
  }
  frame.append(key, sizeof key);
  for (std::size_t i = 0; i < payload.size(); ++i) frame += static_cast<char>(payload[i] ^ key[i % 4]);
  return frame;
}

RawViewer::RawViewer(std::uint16_t port) {
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) return;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port);
  if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd_);
    fd_ = -1;
  }
}

RawViewer::~RawViewer() {
  if (fd_ >= 0) ::close(fd_);
}

bool RawViewer::send(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t sent = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
  return true;
}

bool RawViewer::receive(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  if (left.count() <= 0) return false;
  pollfd readable{fd_, POLLIN, 0};
  if (::poll(&readable, 1, static_cast<int>(left.count())) <= 0) return false;
  char chunk[4096];
  const ssize_t n = ::recv(fd_, chunk, sizeof chunk, MSG_DONTWAIT);
  if (n < 0 && (errno == EAGAIN || errno == EINTR)) return true;
  if (n <= 0) {
    ended_ = true;
    return false;
  }
  in_.append(chunk, static_cast<std::size_t>(n));
  return true;
}

unsigned RawViewer::read_status(std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  std::size_t end;
  while ((end = in_.find("\r\n\r\n")) == std::string::npos) {
    if (!receive(deadline)) return 0;
  }
  const std::string head = in_.substr(0, end);
  in_.erase(0, end + 4);
  if (head.rfind("HTTP/1.1 ", 0) != 0) return 0;
  return static_cast<unsigned>(std::atoi(head.c_str() + 9));
}

std::optional<ServerFrame> RawViewer::read_frame(std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  for (;;) {
    // The broker's frames: final, unmasked.
    if (in_.size() >= 2) {
      std::size_t length = static_cast<unsigned char>(in_[1]) & 0x7f;
      std::size_t pos = 2;
      const std::size_t extra = length == 126 ? 2 : length == 127 ? 8 : 0;
      if (in_.size() >= pos + extra) {
        if (extra > 0) length = 0;
        for (std::size_t i = 0; i < extra; ++i) {
          length = (length << 8) | static_cast<unsigned char>(in_[pos + i]);
        }
        pos += extra;
        if (in_.size() >= pos + length) {
          ServerFrame frame{static_cast<WsOpcode>(in_[0] & 0x0f), in_.substr(pos, length)};
          in_.erase(0, pos + length);
          return frame;
        }
      }
    }
    if (!receive(deadline)) return std::nullopt;
  }
}

bool RawViewer::read_end(std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  while (in_.empty() && receive(deadline)) {
  }
  return in_.empty() && ended_;
}
