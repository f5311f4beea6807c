#include "cli/broker_client.h"

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <memory>
#include <utility>

#include "common/os_error.h"
#include "common/utf8.h"
#include "images/base64.h"
#include "cli/json_reader.h"

namespace {

using nlohmann::json;

constexpr std::chrono::milliseconds kIoTimeout{10'000};

json placeholder_reply() { return json{{"ok", true}}; }

/// Closes the descriptor on every path out of the exchange.
class Socket {
 public:
  explicit Socket(int fd) : fd_(fd) {}
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  ~Socket() {
    if (fd_ >= 0) ::close(fd_);
  }
  int fd() const { return fd_; }

 private:
  int fd_;
};

/// The error number of a connect without a time-out of its own; 0 when connected.
int connect_errno(int fd, std::uint16_t port) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0) return 0;
  if (errno != EINTR) return errno;
  // An interrupted connect goes on in the background: wait for its outcome.
  pollfd p{fd, POLLOUT, 0};
  while (::poll(&p, 1, -1) < 0)
    if (errno != EINTR) return errno;
  int err = 0;
  socklen_t len = sizeof err;
  if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) < 0) return errno;
  return err;
}

/// Whatever the cause, a failed connect reads "Connection refused: " and the system's text.
Status connect_loopback(int fd, std::uint16_t port) {
  const int err = fd < 0 ? errno : connect_errno(fd, port);
  if (err == 0) return Status::OK();
  return Status::Unavailable("Connection refused: " + os_error_text(err));
}

void set_timeouts(int fd, std::chrono::milliseconds timeout) {
  timeval tv{};
  tv.tv_sec = static_cast<time_t>(timeout.count() / 1000);
  tv.tv_usec = static_cast<suseconds_t>((timeout.count() % 1000) * 1000);
  (void)::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  (void)::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

Status write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    // MSG_NOSIGNAL: a peer that went away must give an error, not end the process.
    const ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Status::FromErrno(errno);
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return Status::OK();
}

/// Everything the peer sends until it closes; a read error (the time-out included) ends
/// the reading and keeps what came before.
std::string read_to_close(int fd) {
  std::string text;
  char buf[16 * 1024];
  for (;;) {
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n > 0) {
      text.append(buf, static_cast<std::size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      break;
    }
  }
  return text;
}

std::string host_line(std::uint16_t port) { return "Host: 127.0.0.1:" + std::to_string(port) + "\r\n"; }

/// Gathers the request in a fixed buffer and sends it whenever the buffer fills; the first
/// failed send is kept and ends the sending.
class RequestWriter {
 public:
  explicit RequestWriter(int fd) : fd_(fd) {}

  void put(std::string_view text) {
    while (!text.empty() && status_.ok()) {
      if (used_ == kSize) flush();
      const std::size_t n = std::min(text.size(), kSize - used_);
      std::memcpy(buf_.get() + used_, text.data(), n);
      used_ += n;
      text.remove_prefix(n);
    }
  }

  /// Writes the base64 text of `bytes`, whole groups of three bytes at a time.
  void put_base64(std::string_view bytes) {
    while (!bytes.empty() && status_.ok()) {
      if (kSize - used_ < 4) flush();
      const std::size_t n = std::min(bytes.size(), (kSize - used_) / 4 * 3);
      base64_encode_into(bytes.substr(0, n), buf_.get() + used_);
      used_ += base64_length(n);
      bytes.remove_prefix(n);
    }
  }

  Status finish() {
    flush();
    return status_;
  }

 private:
  static constexpr std::size_t kSize = 256 * 1024;

  void flush() {
    if (status_.ok()) status_ = write_all(fd_, std::string_view(buf_.get(), used_));
    used_ = 0;
  }

  int fd_;
  std::unique_ptr<char[]> buf_ = std::make_unique<char[]>(kSize);
  std::size_t used_ = 0;
  Status status_;
};

/// One exchange: connect, let `write` send the request, read the raw answer.
template <class Write>
Result<std::string> exchange_reply(std::uint16_t port, std::chrono::milliseconds io_timeout, Write write) {
  Socket sock(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (Status connected = connect_loopback(sock.fd(), port); !connected.ok()) return connected;
  set_timeouts(sock.fd(), io_timeout);
  if (Status written = write(sock.fd()); !written.ok()) return written;
  return read_to_close(sock.fd());
}

/// The same, giving the JSON cut out of the answer.
template <class Write>
Result<json> exchange(std::uint16_t port, std::chrono::milliseconds io_timeout, Write write) {
  Result<std::string> reply = exchange_reply(port, io_timeout, std::move(write));
  if (!reply) return reply.status();
  return broker_reply_json(*reply);
}

}  // namespace

Result<json> broker_request(std::uint16_t port, std::string_view request) {
  return broker_request(port, request, kIoTimeout);
}

Result<json> broker_request(std::uint16_t port, std::string_view request, std::chrono::milliseconds io_timeout) {
  return exchange(port, io_timeout, [&](int fd) { return write_all(fd, request); });
}

Result<json> broker_reply_json(std::string_view reply) {
  if (reply.empty() || !is_valid_utf8(reply)) return placeholder_reply();
  const std::size_t blank = reply.find("\r\n\r\n");
  if (blank == std::string_view::npos) return placeholder_reply();
  const std::string_view body = reply.substr(blank + 4);

  // Forgiving cut: from the first opening bracket to the last closing one.
  std::string_view text;
  const std::size_t start = body.find_first_of("{[");
  const std::size_t end = body.find_last_of("}]");
  if (start != std::string_view::npos && end != std::string_view::npos && end >= start)
    text = body.substr(start, end - start + 1);
  else
    text = trim_unicode_space(body);
  if (text.empty()) return placeholder_reply();

  auto parsed = parse_json_text(text);
  if (!parsed) return Result<json>::failure("Invalid JSON: " + parsed.error());
  return std::move(parsed).value();
}

Result<json> broker_get(std::uint16_t port, std::string_view path) {
  std::string request = "GET ";
  request.append(path).append(" HTTP/1.1\r\n");
  request += host_line(port);
  request += "Connection: close\r\n\r\n";
  return broker_request(port, request);
}

Result<json> broker_post_json(std::uint16_t port, std::string_view path, const json& body) {
  // Invalid UTF-8 in a caller's text goes out replaced rather than aborting the command.
  const std::string text = body.dump(-1, ' ', false, json::error_handler_t::replace);
  const BodyPiece piece{text};
  return broker_post_pieces(port, path, std::span(&piece, 1));
}

Result<json> broker_post_pieces(std::uint16_t port, std::string_view path, std::span<const BodyPiece> pieces) {
  Result<std::string> reply = broker_post_pieces_reply(port, path, pieces);
  if (!reply) return reply.status();
  return broker_reply_json(*reply);
}

Result<std::string> broker_post_pieces_reply(std::uint16_t port, std::string_view path,
                                             std::span<const BodyPiece> pieces) {
  std::size_t length = 0;
  for (const auto& p : pieces) length += p.as_base64 ? base64_length(p.data.size()) : p.data.size();
  std::string head = "POST ";
  head.append(path).append(" HTTP/1.1\r\n");
  head += host_line(port);
  head += "Content-Type: application/json\r\n";
  head += "Content-Length: " + std::to_string(length) + "\r\n";
  head += "Connection: close\r\n\r\n";
  return exchange_reply(port, kIoTimeout, [&](int fd) {
    RequestWriter out(fd);
    out.put(head);
    for (const auto& p : pieces) {
      if (p.as_base64) out.put_base64(p.data);
      else out.put(p.data);
    }
    return out.finish();
  });
}

std::optional<BrokerRefusal> broker_refusal(std::string_view reply) {
  const std::size_t line_end = reply.find("\r\n");
  const std::size_t blank = reply.find("\r\n\r\n");
  if (line_end == std::string_view::npos || blank == std::string_view::npos) return std::nullopt;
  // "HTTP/1.1 507 Insufficient Storage"
  const std::string_view status_line = reply.substr(0, line_end);
  const std::size_t space = status_line.find(' ');
  if (status_line.rfind("HTTP/", 0) != 0 || space == std::string_view::npos) return std::nullopt;
  unsigned status = 0;
  for (std::size_t i = space + 1; i < status_line.size() && i < space + 4; ++i) {
    if (status_line[i] < '0' || status_line[i] > '9') return std::nullopt;
    status = status * 10 + static_cast<unsigned>(status_line[i] - '0');
  }
  if (status < 400) return std::nullopt;
  std::string headers(reply.substr(line_end, blank - line_end));
  for (char& c : headers) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (headers.find("\r\ncontent-type: text/plain") == std::string::npos) return std::nullopt;
  return BrokerRefusal{status, std::string(trim_unicode_space(lossy_utf8(reply.substr(blank + 4))))};
}

std::vector<std::string> json_string_list(const json& value, std::string_view key) {
  std::vector<std::string> out;
  if (!value.is_object()) return out;
  const auto it = value.find(key);
  if (it == value.end() || !it->is_array()) return out;
  for (const auto& element : *it)
    if (element.is_string()) out.push_back(element.get<std::string>());
  return out;
}

std::string join_comma(const std::vector<std::string>& items) {
  std::vector<std::pair<std::string, std::size_t>> kept;
  for (const auto& item : items) {
    bool seen = false;
    for (auto& [text, count] : kept)
      if (text == item) {
        ++count;
        seen = true;
        break;
      }
    if (!seen) kept.emplace_back(item, 1);
  }
  std::string out;
  for (const auto& [text, count] : kept) {
    if (!out.empty()) out += ", ";
    out += text;
    if (count >= 2) out += " \u00d7" + std::to_string(count);
  }
  return out;
}
