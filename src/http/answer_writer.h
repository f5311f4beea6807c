#pragma once
// Writing an answer on a connection: its head as Beast's serializer would write it (with the
// fields every answer carries), then its body from memory, from a shared text or from a file.
// Most answers leave in one system call made in the connection's own step; what the socket
// does not take at once is sent as room comes.

#include <array>
#include <chrono>
#include <cstddef>
#include <string>

#include <sys/uio.h>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "http/connection_deadlines.h"
#include "http/http_types.h"

/// How long writing an answer may take.
inline constexpr std::chrono::seconds TRANSFER_TIMEOUT{300};

/// An answer on its way out of one connection: the room its head is written in, reused from
/// answer to answer, what of its head and body is still to send, and the registration told
/// of every byte sent (none: nobody is).
struct OutgoingAnswer {
  std::string head;
  std::array<iovec, 2> parts{};
  std::size_t first = 0;  // the first part not sent whole
  ConnectionDeadlines::Watch* progress = nullptr;
};

/// How far an answer got in the connection's own step.
enum class Sent { whole, later, failed };

/// Writes what the socket takes of `res` now, with no coroutine: its head and body in one
/// write (the head alone when `head_only`). An answer in chunks or from a file, and one the
/// socket does not take whole, is `later`, for finish_answer. The socket must be non-blocking.
Sent start_answer(boost::asio::ip::tcp::socket& socket, OutgoingAnswer& out, const Response& res,
                  bool head_only);

/// Writes what start_answer left, waiting for room as needed: true when the answer went whole.
boost::asio::awaitable<bool> finish_answer(boost::asio::ip::tcp::socket& socket,
                                           OutgoingAnswer& out, Response& res, bool head_only);

/// The status line and header fields of `res` (through the blank line) with the CORS
/// headers every answer carries and, when `res` has none, its payload's Content-Length,
/// byte for byte as Beast's serializer writes them once add_cors_headers and
/// prepare_payload have added them, into `out`, whose room is reused.
void format_response_head(const Response& res, std::string& out);
