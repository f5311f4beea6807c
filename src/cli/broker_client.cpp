#include "cli/broker_client.h"

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cctype>
#include <utility>

#include "common/os_error.h"
#include "common/utf8.h"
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

/// Connects without a time-out of its own; 0 or the error number.
int connect_loopback(int fd, std::uint16_t port) {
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

void set_timeouts(int fd, std::chrono::milliseconds timeout) {
  timeval tv{};
  tv.tv_sec = static_cast<time_t>(timeout.count() / 1000);
  tv.tv_usec = static_cast<suseconds_t>((timeout.count() % 1000) * 1000);
  (void)::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  (void)::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

/// 0 or the error number of the failed write.
int write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    // MSG_NOSIGNAL: a peer that went away must give an error, not end the process.
    const ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return 0;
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

/// One request on a fresh connection; the raw reply or the transport failure.
Result<std::string> exchange(std::uint16_t port, std::string_view request, std::chrono::milliseconds io_timeout) {
  Socket sock(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (sock.fd() < 0) return Result<std::string>::failure("Connection refused: " + os_error_text(errno));
  if (const int err = connect_loopback(sock.fd(), port); err != 0)
    return Result<std::string>::failure("Connection refused: " + os_error_text(err));
  set_timeouts(sock.fd(), io_timeout);
  if (const int err = write_all(sock.fd(), request); err != 0) return Result<std::string>::failure(os_error_text(err));
  return read_to_close(sock.fd());
}

}  // namespace

Result<json> broker_request(std::uint16_t port, std::string_view request) {
  return broker_request(port, request, kIoTimeout);
}

Result<json> broker_request(std::uint16_t port, std::string_view request, std::chrono::milliseconds io_timeout) {
  Result<std::string> reply = exchange(port, request, io_timeout);
  if (!reply) return reply.status();
  return broker_reply_json(*reply);
}

Result<std::string> broker_exchange(std::uint16_t port, std::string_view request) {
  return exchange(port, request, kIoTimeout);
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
  std::size_t i = space + 1;
  for (; i < status_line.size() && i < space + 4; ++i) {
    if (status_line[i] < '0' || status_line[i] > '9') return std::nullopt;
    status = status * 10 + static_cast<unsigned>(status_line[i] - '0');
  }
  if (status < 400) return std::nullopt;
  std::string headers(reply.substr(line_end, blank - line_end));
  for (char& c : headers) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (headers.find("\r\ncontent-type: text/plain") == std::string::npos) return std::nullopt;
  return BrokerRefusal{status, std::string(trim_unicode_space(lossy_utf8(reply.substr(blank + 4))))};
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

std::string post_json_request(std::uint16_t port, std::string_view path, const json& body) {
  // Invalid UTF-8 in a caller's text goes out replaced rather than aborting the command.
  const std::string text = body.dump(-1, ' ', false, json::error_handler_t::replace);
  std::string request = "POST ";
  request.append(path).append(" HTTP/1.1\r\n");
  request += host_line(port);
  request += "Content-Type: application/json\r\n";
  request += "Content-Length: " + std::to_string(text.size()) + "\r\n";
  request += "Connection: close\r\n\r\n";
  request += text;
  return request;
}

Result<json> broker_post_json(std::uint16_t port, std::string_view path, const json& body) {
  return broker_request(port, post_json_request(port, path, body));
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
