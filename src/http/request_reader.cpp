#include "http/request_reader.h"

#include <algorithm>
#include <exception>
#include <new>
#include <optional>
#include <string>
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

// Commits what the body holds once the parser has taken the buffered bytes, once its share
// covers that: a body never commits memory its share does not cover, and the parser's
// appends in this step find the room made. A body the system cannot make room for is
// refused as one the budget cannot take.
bool make_room_for_buffered(BodyBudget::Share& share, RequestParser& parser,
                            const beast::flat_buffer& buffer) {
  BodyBytes& body = parser.get().body();
  std::optional<std::uint64_t> length;
  if (auto announced = parser.content_length()) length = *announced;
  const std::size_t commit = body_commit_after(body, buffer.size(), length);
  return share.cover(commit) && grow_body(body, commit, length);
}

// What the connection waits for while a head or a body is read, and until when: a
// connection with nothing of its request yet is idle, for `idle_timeout`; a head once
// begun has `head_timeout` in all; a body may wait `body_stall_timeout` for each next byte
// and take `body_timeout` in all. The registry learns of every byte that arrives, so that
// the connection that has waited longest is the first closed when connections run short.
class Waiting {
 public:
  Waiting(RequestSource& source, bool head) : source_(source), head_(head) {
    const auto now = ConnectionDeadlines::Clock::now();
    if (!head_) {
      body_deadline_ = now + source_.body_timeout;
      body_progress(now);
    } else if (source_.buffer.size() > 0) {
      head_begun(now);
    } else {
      source_.watch.waiting_for_head(now);
      source_.watch.expires_after(source_.idle_timeout, now);
    }
  }
  // A head's or a body's reading ends with the connection busy, whatever its outcome: the
  // answer, or the refusal, is written next.
  ~Waiting() { source_.watch.busy(); }
  Waiting(const Waiting&) = delete;
  Waiting& operator=(const Waiting&) = delete;

  void byte_arrived() {
    const auto now = ConnectionDeadlines::Clock::now();
    if (!head_) {
      body_progress(now);
    } else if (!head_begun_) {
      head_begun(now);
    } else {
      source_.watch.head_begun(now);
    }
  }

 private:
  void head_begun(ConnectionDeadlines::Clock::time_point now) {
    head_begun_ = true;
    source_.watch.head_begun(now);
    source_.watch.expires_after(source_.head_timeout, now);
  }
  void body_progress(ConnectionDeadlines::Clock::time_point now) {
    source_.watch.body_waits(now);
    const ConnectionDeadlines::Clock::duration left = body_deadline_ - now;
    source_.watch.expires_after(std::min<ConnectionDeadlines::Clock::duration>(left, source_.body_stall_timeout), now);
  }

  RequestSource& source_;
  const bool head_;
  bool head_begun_ = false;
  ConnectionDeadlines::Clock::time_point body_deadline_{};
};

// Parses and reads until `done` holds: a head (`head`), or the rest of the message.
template <typename Done>
asio::awaitable<beast::error_code> read_until(RequestSource source, RequestParser& parser,
                                              bool head, Done done) {
  Waiting waiting(source, head);
  for (;;) {
    if (done()) co_return beast::error_code();
    if (source.buffer.size() > 0) {
      const std::size_t before = source.buffer.size();
      if (source.body_share != nullptr &&
          !make_room_for_buffered(*source.body_share, parser, source.buffer)) {
        co_return BodyReadError::over_budget;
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
    // Past its deadline a body's reading side was shut down: whatever the read brought, the
    // body is over.
    if (!head && source.watch.timed_out()) co_return BodyReadError::timed_out;
    if (ec == asio::error::eof) {
      if (!parser.got_some()) co_return http::error::end_of_stream;
      beast::error_code end;
      parser.put_eof(end);
      if (!end && !done()) end = http::error::partial_message;
      co_return end;
    }
    if (ec) co_return ec;
    if (n > 0) waiting.byte_arrived();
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

namespace {

class BodyReadCategory : public boost::system::error_category {
 public:
  const char* name() const noexcept override { return "request body"; }
  std::string message(int value) const override {
    switch (static_cast<BodyReadError>(value)) {
      case BodyReadError::over_budget:
        return "the bodies being received hold all the memory kept for them";
      case BodyReadError::timed_out:
        return "the body did not arrive in time";
    }
    return "request body error";
  }
};

}  // namespace

const boost::system::error_category& body_read_category() {
  static const BodyReadCategory category;
  return category;
}

boost::system::error_code make_error_code(BodyReadError e) {
  return {static_cast<int>(e), body_read_category()};
}
