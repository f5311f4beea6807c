#pragma once
// Sending an answer whose body is a file: the head from memory, then the file's bytes
// straight from its descriptor by the kernel (sendfile), never copied through the broker.
// Runs on the connection's own thread: sendfile from the page cache does not wait for
// the disk in the common case, and a full socket is waited for like any other write.

#include <string_view>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/system/error_code.hpp>

#include "common/regular_file.h"
#include "http/connection_deadlines.h"

/// Writes `head`, then the first `file->size()` bytes of `file` (nothing more when `file` is
/// null). The head is held back until the file's first bytes join it, so that a small answer
/// leaves in one segment. Fails with the socket's error, or with `eof` when the file ends
/// before its size (it was cut short after it was opened): the connection must then close,
/// since the promised length can no longer be kept. `progress`, when given, is told of every
/// byte sent.
boost::asio::awaitable<boost::system::error_code> send_head_and_file(
    boost::asio::ip::tcp::socket& socket, std::string_view head, const OpenFile* file,
    ConnectionDeadlines::Watch* progress = nullptr);
