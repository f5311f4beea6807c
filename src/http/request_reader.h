#pragma once
// Reads requests off a connection with Beast's parser, driven step by step from the
// connection's own coroutine: whatever the parser throws (a header or trailer field too
// large for its field table, memory) becomes an error for that connection alone, and the
// bytes held while a head, a chunk line or a trailer is incomplete are bounded.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <type_traits>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/parser.hpp>

#include "http/body_budget.h"
#include "http/connection_deadlines.h"
#include "http/connection_limit.h"
#include "http/http_types.h"

/// Largest request head (request line and headers) read.
inline constexpr std::uint32_t MAX_HEADER_BYTES = 64 * 1024;
/// Most bytes asked of the socket in one read.
inline constexpr std::size_t READ_CHUNK_BYTES = 64 * 1024;
/// Most unparsed bytes held while a head, a chunk line or the trailer is incomplete; past
/// it the request is refused as header_limit (431).
inline constexpr std::size_t MAX_PENDING_BYTES = MAX_HEADER_BYTES + READ_CHUNK_BYTES;

using RequestParser = boost::beast::http::request_parser<RequestBody>;

/// Why a body's reading stopped that is neither the socket's fault nor the parser's.
enum class BodyReadError {
  /// Its buffer must grow past what its share can take of the budget (503).
  over_budget = 1,
  /// No byte came for the stall time, or the whole body not within its time (408): the read
  /// was cancelled, and the socket can still carry the answer.
  timed_out,
};
const boost::system::error_category& body_read_category();
boost::system::error_code make_error_code(BodyReadError e);
template <>
struct boost::system::is_error_code_enum<BodyReadError> : std::true_type {};

/// What a read needs from the connection: its socket, its buffer of bytes read but not yet
/// parsed (kept between requests for pipelining), its deadline registration, how long it
/// may wait for a request, how long a head may take once begun, and how long a body may
/// wait for its next byte and take in all.
struct RequestSource {
  boost::asio::ip::tcp::socket& socket;
  boost::beast::flat_buffer& buffer;
  ConnectionDeadlines::Watch& watch;
  std::chrono::milliseconds idle_timeout;
  std::chrono::milliseconds head_timeout = HEAD_TIMEOUT;
  std::chrono::milliseconds body_stall_timeout = BODY_STALL_TIMEOUT;
  std::chrono::milliseconds body_timeout = BODY_TIMEOUT;
  /// The body's share of the server's budget, grown before the body's buffer grows; none
  /// for a head.
  BodyBudget::Share* body_share = nullptr;
};

/// Reads the request head into `parser`. Until the first byte of the head arrives the
/// connection counts as idle, for at most `idle_timeout`; from then on it is a request, with
/// `head_timeout` to send the rest, ranked by the bytes it moves when connections run short.
/// Errors: Beast's parse errors (header_limit for a head too large), end_of_stream when the
/// peer closed between requests, or the socket's error.
boost::asio::awaitable<boost::beast::error_code> read_request_head(RequestSource source,
                                                                   RequestParser& parser);

/// Reads the rest of the message (body, chunks and trailer) into `parser`, its buffer grown
/// only as bytes arrive and only once `source.body_share` covers it. It may wait
/// `body_stall_timeout` for each next byte and take `body_timeout` in all.
/// Errors as for the head; body_limit when the body passes the parser's limit;
/// BodyReadError::over_budget and BodyReadError::timed_out.
boost::asio::awaitable<boost::beast::error_code> read_request_body(RequestSource source,
                                                                   RequestParser& parser);

/// Whether the head names a transfer coding other than one "chunked": such a body cannot
/// be framed, so the request is refused (400) and the connection closed.
bool has_unsupported_transfer_coding(const HttpRequest& head);

/// Whether `ec` is a parse error of the HTTP library (as opposed to an end of stream or
/// a socket error), answered 400, 413 or 431 before the connection closes.
bool is_http_parse_error(const boost::beast::error_code& ec);
