#include "http/file_send.h"

#include <cerrno>
#include <cstdint>

#include <sys/sendfile.h>
#include <sys/socket.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using boost::system::error_code;

namespace {

constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);
// Largest piece handed to one sendfile call.
constexpr std::size_t SENDFILE_CHUNK = 1 << 20;

error_code errno_code(int err) { return error_code(err, asio::error::get_system_category()); }

}  // namespace

asio::awaitable<error_code> send_head_and_file(tcp::socket& socket, std::string_view head,
                                               const OpenFile* file,
                                               ConnectionDeadlines::Watch* progress) {
  error_code ec;
  socket.native_non_blocking(true, ec);
  if (ec) co_return ec;
  const int fd = socket.native_handle();
  const std::uint64_t size = file != nullptr ? file->size() : 0;
  // Hold the head back only when body bytes will follow to push it out.
  const int head_flags = MSG_NOSIGNAL | (size > 0 ? MSG_MORE : 0);
  while (!head.empty()) {
    const ssize_t n = ::send(fd, head.data(), head.size(), head_flags);
    if (n >= 0) {
      head.remove_prefix(static_cast<std::size_t>(n));
      if (progress != nullptr) progress->moved(static_cast<std::uint64_t>(n));
      continue;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) co_return errno_code(errno);
    auto [wec] = co_await socket.async_wait(tcp::socket::wait_write, use_tuple);
    if (wec) co_return wec;
  }
  off_t offset = 0;
  std::uint64_t left = size;
  while (left > 0) {
    const std::size_t want = left < SENDFILE_CHUNK ? static_cast<std::size_t>(left) : SENDFILE_CHUNK;
    const ssize_t n = ::sendfile(fd, file->fd(), &offset, want);
    if (n > 0) {
      left -= static_cast<std::uint64_t>(n);
      if (progress != nullptr) progress->moved(static_cast<std::uint64_t>(n));
      continue;
    }
    if (n == 0) co_return asio::error::eof;
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) co_return errno_code(errno);
    auto [wec] = co_await socket.async_wait(tcp::socket::wait_write, use_tuple);
    if (wec) co_return wec;
  }
  co_return error_code();
}
