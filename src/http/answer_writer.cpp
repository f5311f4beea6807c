#include "http/answer_writer.h"

#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <string_view>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/write.hpp>

#include "http/continuation_token.h"
#include "http/file_send.h"
#include "http/router_answers.h"

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

namespace {

constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);
// Each write starts from the previous step's completion (see continuation_token.h).
constexpr auto next_step = as_continuation(asio::as_tuple(asio::use_awaitable));

// Whether an answer of `status` carries no payload and so no length.
bool has_no_payload(unsigned status) { return status < 200 || status == 204 || status == 304; }

// A body this small is copied after the head and both go as one buffer: copying costs
// less than the kernel's work on a message of two parts.
constexpr std::size_t JOINED_BODY_BYTES = 4096;

// Sends what the socket takes of `out` now, in gathered writes from this thread: an answer
// that fits, as most do, is sent by one system call, with no trip through the reactor and
// no completion to queue and run. The socket is non-blocking;
// `later` when its buffer is full.
Sent send_now(int fd, OutgoingAnswer& out) {
  auto& parts = out.parts;
  while (out.first < parts.size()) {
    if (parts[out.first].iov_len == 0) {
      ++out.first;
      continue;
    }
    ssize_t sent = 0;
    if (out.first + 1 == parts.size() || parts[out.first + 1].iov_len == 0) {
      // One buffer: the kernel takes it with less work than a message of parts.
      sent = ::send(fd, parts[out.first].iov_base, parts[out.first].iov_len, MSG_NOSIGNAL);
    } else {
      msghdr message{};
      message.msg_iov = parts.data() + out.first;
      message.msg_iovlen = parts.size() - out.first;
      sent = ::sendmsg(fd, &message, MSG_NOSIGNAL);
    }
    if (sent < 0) {
      if (errno == EINTR) continue;
      return errno == EAGAIN || errno == EWOULDBLOCK ? Sent::later : Sent::failed;
    }
    if (out.progress != nullptr) out.progress->moved(static_cast<std::size_t>(sent));
    for (auto left = static_cast<std::size_t>(sent); left > 0 && out.first < parts.size();) {
      iovec& part = parts[out.first];
      const std::size_t taken = std::min(left, part.iov_len);
      part.iov_base = static_cast<char*>(part.iov_base) + taken;
      part.iov_len -= taken;
      left -= taken;
      if (part.iov_len == 0) ++out.first;
    }
  }
  return Sent::whole;
}

// Sends the rest of `out`, waiting each time the socket's buffer is full.
asio::awaitable<bool> send_rest(tcp::socket& socket, OutgoingAnswer& out) {
  for (;;) {
    auto [ec] = co_await socket.async_wait(tcp::socket::wait_write, use_tuple);
    if (ec) co_return false;
    const Sent sent = send_now(socket.native_handle(), out);
    if (sent != Sent::later) co_return sent == Sent::whole;
  }
}

}  // namespace

void format_response_head(const Response& res, std::string& out) {
  out.clear();
  const unsigned version = res.version();
  const unsigned code = res.result_int();
  const char line[] = {'H', 'T', 'T', 'P', '/',
                       static_cast<char>('0' + version / 10), '.',
                       static_cast<char>('0' + version % 10), ' ',
                       static_cast<char>('0' + code / 100),
                       static_cast<char>('0' + (code / 10) % 10),
                       static_cast<char>('0' + code % 10), ' '};
  out.append(line, sizeof line);
  out.append(res.reason());
  out.append("\r\n");
  auto append_field = [&out](std::string_view name, std::string_view value) {
    out.append(name).append(": ").append(value).append("\r\n");
  };
  // In the order Beast's serializer would write them after add_cors_headers and
  // prepare_payload: each of those fields moves to the end when set. The length of a file
  // or a shared body is its handler's and stays where it was set.
  const bool length_last = !res.file && !res.shared_body;
  for (const auto& field : res) {
    switch (field.name()) {
      case http::field::access_control_allow_origin:
      case http::field::vary:
        continue;
      case http::field::content_length:
        if (length_last) continue;
        [[fallthrough]];
      default:
        append_field(field.name_string(), field.value());
    }
  }
  out.append(CORS_FIELDS);
  if (!length_last) {
    // Set by the handler, above.
  } else if (auto it = res.find(http::field::content_length); it != res.end()) {
    append_field(it->name_string(), it->value());
  } else if (!has_no_payload(code) && !res.chunked()) {
    const std::size_t size = res.body().size();
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, size).ptr;
    append_field("Content-Length", std::string_view(digits, static_cast<std::size_t>(end - digits)));
  }
  out.append("\r\n");
}

Sent start_answer(tcp::socket& socket, OutgoingAnswer& out, const Response& res, bool head_only) {
  if (res.chunked() || res.file) return Sent::later;
  format_response_head(res, out.head);
  const std::string& shown = res.shared_body ? *res.shared_body : res.body();
  std::string_view body = head_only ? std::string_view() : std::string_view(shown);
  if (body.size() <= JOINED_BODY_BYTES) {
    out.head.append(body);
    body = {};
  }
  out.parts = {iovec{out.head.data(), out.head.size()},
               iovec{const_cast<char*>(body.data()), body.size()}};
  out.first = 0;
  return send_now(socket.native_handle(), out);
}

asio::awaitable<bool> finish_answer(tcp::socket& socket, OutgoingAnswer& out, Response& res,
                                    bool head_only) {
  if (res.chunked()) {
    // No handler answers in chunks today; should one, Beast's serializer frames them.
    add_cors_headers(res);
    if (head_only) {
      http::response<http::empty_body> header_only{std::move(res.base())};
      auto [ec, n] = co_await http::async_write(socket, header_only, next_step);
      co_return !ec;
    }
    auto [ec, n] = co_await http::async_write(socket, res, next_step);
    co_return !ec;
  }
  if (res.file) {
    format_response_head(res, out.head);
    const boost::system::error_code ec =
        co_await send_head_and_file(socket, out.head, head_only ? nullptr : res.file.get(), out.progress);
    co_return !ec;
  }
  co_return co_await send_rest(socket, out);
}
