#include "http/request_reader.h"

#include <exception>
#include <new>
#include <optional>
#include <string_view>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/read_size.hpp>
#include <boost/beast/core/string.hpp>

#include "http/continuation_token.h"

namespace asio = boost::asio;
namespace beast = boost::beast;

namespace {

// Each read starts from the previous one's completion (see continuation_token.h).
constexpr auto next_step = as_continuation(asio::as_tuple(asio::use_awaitable));

// Hands the buffered bytes to the parser. Beast reports most faults as error codes but
// throws for a field its table cannot hold (a name or value of 64 KiB or more, possible
// only in a trailer, whose size the parser does not limit): that request is refused as
// a field too large. Out of memory, the connection ends. Never the process.
beast::error_code parse_buffered(beast::flat_buffer& buffer, RequestParser& parser) {
  beast::error_code ec;
  std::size_t used = 0;
  try {
    used = parser.put(buffer.data(), ec);
  } catch (const std::bad_alloc&) {
    return asio::error::no_memory;
  } catch (const std::exception&) {
    return http::error::header_limit;
  }
  buffer.consume(used);
  return ec;
}

// Grows `share` to what the body's buffer holds once the parser has taken the buffered
// bytes, before it grows: a body never holds memory its share does not cover.
bool covers_next_step(BodyBudget::Share& share, const RequestParser& parser,
                      const beast::flat_buffer& buffer) {
  const std::string& body = parser.get().body();
  std::optional<std::uint64_t> length;
  if (auto announced = parser.content_length()) length = *announced;
  return share.cover(body_capacity_after(body, buffer.size(), length));
}

// From the first byte of a head on, the rest must follow within the head's time.
void head_begun(RequestSource& source) {
  const auto now = ConnectionDeadlines::Clock::now();
  source.watch.head_begun(now);
  source.watch.expires_after(source.head_timeout, now);
}

// Until then the connection is idle, for a while.
void waiting_for_head(RequestSource& source) {
  const auto now = ConnectionDeadlines::Clock::now();
  source.watch.waiting_for_head(now);
  source.watch.expires_after(source.idle_timeout, now);
}

// A head's reading ends with the connection busy, whatever its outcome: the answer, or the
// refusal, is written next.
struct BusyWhenDone {
  ConnectionDeadlines::Watch& watch;
  bool head;
  ~BusyWhenDone() {
    if (head) watch.busy();
  }
};

// Parses and reads until `done` holds. With `head`, the connection stays idle until the
// first byte arrives.
template <typename Done>
asio::awaitable<beast::error_code> read_until(RequestSource source, RequestParser& parser,
                                              bool head, Done done) {
  const BusyWhenDone busy_when_done{source.watch, head};
  bool begun = !head || source.buffer.size() > 0;
  if (head) {
    if (begun) {
      head_begun(source);
    } else {
      waiting_for_head(source);
    }
  }
  for (;;) {
    if (done()) co_return beast::error_code();
    if (source.buffer.size() > 0) {
      const std::size_t before = source.buffer.size();
      if (source.body_share != nullptr && !covers_next_step(*source.body_share, parser, source.buffer)) {
        co_return asio::error::no_buffer_space;
      }
      beast::error_code ec = parse_buffered(source.buffer, parser);
      if (ec && ec != http::error::need_more) co_return ec;
      if (done()) co_return beast::error_code();
      // A step that took bytes may leave more to parse (chunks, the body after the head).
      if (!ec && source.buffer.size() < before && source.buffer.size() > 0) continue;
    }
    if (source.buffer.size() >= MAX_PENDING_BYTES) co_return http::error::header_limit;
    // A head is read in small steps (an idle connection holds little); a body in large ones.
    const std::size_t room = head ? beast::read_size(source.buffer, READ_CHUNK_BYTES) : READ_CHUNK_BYTES;
    const asio::mutable_buffer space = source.buffer.prepare(room);
    const auto [ec, n] = co_await source.socket.async_read_some(space, next_step);
    source.buffer.commit(n);
    if (ec == asio::error::eof) {
      if (!parser.got_some()) co_return http::error::end_of_stream;
      beast::error_code end;
      parser.put_eof(end);
      if (!end && !done()) end = http::error::partial_message;
      co_return end;
    }
    if (ec) co_return ec;
    if (!begun && n > 0) {
      begun = true;
      head_begun(source);
    }
  }
}

}  // namespace

// Each returns read_until's coroutine itself, so that reading takes one coroutine frame.
asio::awaitable<beast::error_code> read_request_head(RequestSource source, RequestParser& parser) {
  return read_until(source, parser, true, [&parser] { return parser.is_header_done(); });
}

asio::awaitable<beast::error_code> read_request_body(RequestSource source, RequestParser& parser) {
  parser.eager(true);
  return read_until(source, parser, false, [&parser] { return parser.is_done(); });
}

bool has_unsupported_transfer_coding(const HttpRequest& head) {
  std::size_t codings = 0;
  bool chunked_last = false;
  const auto [first, last] = head.equal_range(http::field::transfer_encoding);
  for (auto field = first; field != last; ++field) {
    std::string_view list = field->value();
    while (!list.empty()) {
      const std::size_t comma = list.find(',');
      std::string_view coding = list.substr(0, comma);
      list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
      while (!coding.empty() && (coding.front() == ' ' || coding.front() == '\t')) {
        coding.remove_prefix(1);
      }
      while (!coding.empty() && (coding.back() == ' ' || coding.back() == '\t')) {
        coding.remove_suffix(1);
      }
      if (coding.empty()) continue;
      ++codings;
      chunked_last = beast::iequals(coding, "chunked");
    }
  }
  // Only chunked framing is understood; any other coding, alone or before it, would hand
  // the handler bytes it cannot read, or leave the body to be read as the next request.
  return codings > 0 && !(codings == 1 && chunked_last);
}

bool is_http_parse_error(const beast::error_code& ec) {
  return ec.category() == beast::http::make_error_code(http::error::bad_target).category() &&
         ec != http::error::end_of_stream && ec != http::error::partial_message &&
         ec != http::error::need_more;
}
