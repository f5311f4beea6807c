#include "http/request_reader.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/read_size.hpp>
#include <boost/beast/core/string.hpp>

#include "http/continuation_token.h"

namespace asio = boost::asio;
namespace beast = boost::beast;
using tcp = asio::ip::tcp;
using Clock = ConnectionDeadlines::Clock;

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

// Ends a body's reading once it waits longer than its stall time for its next byte, or takes
// longer than its time in all: a timer on the connection's own thread, armed once per
// deadline rather than around every read, that looks at the body's progress when it fires
// and, past either deadline, cancels the read. The socket stays whole for the 408 and the
// drain that follow.
class BodyDeadline {
 public:
  BodyDeadline(tcp::socket& socket, std::chrono::milliseconds stall,
               std::chrono::milliseconds total)
      : state_(std::make_shared<State>(socket, stall, total)) {
    arm(state_);
  }
  // The timer's wait ends with the reading; a completion already queued finds no socket.
  ~BodyDeadline() {
    state_->socket = nullptr;
    state_->timer.cancel();
  }
  BodyDeadline(const BodyDeadline&) = delete;
  BodyDeadline& operator=(const BodyDeadline&) = delete;

  void progress(Clock::time_point now) { state_->latest = now; }
  bool passed() const { return state_->passed; }

 private:
  struct State {
    State(tcp::socket& s, std::chrono::milliseconds stall_time, std::chrono::milliseconds total)
        : timer(s.get_executor()),
          socket(&s),
          stall(stall_time),
          latest(Clock::now()),
          end(latest + total) {}
    asio::steady_timer timer;
    tcp::socket* socket;
    const std::chrono::milliseconds stall;
    Clock::time_point latest;
    const Clock::time_point end;
    bool passed = false;
  };

  static void arm(std::shared_ptr<State> state) {
    const Clock::time_point due = std::min(state->latest + state->stall, state->end);
    state->timer.expires_after(due - Clock::now());
    State& s = *state;
    s.timer.async_wait([state = std::move(state)](const boost::system::error_code& ec) {
      if (ec || state->socket == nullptr) return;
      const Clock::time_point now = Clock::now();
      if (now >= state->end || now - state->latest >= state->stall) {
        state->passed = true;
        boost::system::error_code ignored;
        state->socket->cancel(ignored);
        return;
      }
      arm(state);  // a byte came meanwhile
    });
  }

  std::shared_ptr<State> state_;
};

// What the connection waits for while a head or a body is read, and until when: a
// connection with nothing of its request yet is idle, for `idle_timeout`; a head once
// begun has `head_timeout` in all; a body's deadlines are its BodyDeadline's. The registry
// learns of every byte that arrives, so that at the cap the connections that move fewest
// bytes are the first closed.
class Waiting {
 public:
  Waiting(RequestSource& source, bool head) : source_(source), head_(head) {
    if (!head_) {
      source_.watch.expires_never();
      return;
    }
    const auto now = Clock::now();
    if (source_.buffer.size() > 0) {
      // The next request came with the last one.
      head_begun(now);
      source_.watch.moved(source_.buffer.size());
    } else {
      source_.watch.idle(now);
      source_.watch.expires_after(source_.idle_timeout, now);
    }
  }
  Waiting(const Waiting&) = delete;
  Waiting& operator=(const Waiting&) = delete;

  // Before each read: a body's deadlines run from its first wait for the client (most bodies
  // come whole with their head and never wait).
  void reading() {
    if (!head_ && !body_) body_.emplace(source_.socket, source_.body_stall_timeout, source_.body_timeout);
  }
  void arrived(std::size_t bytes) {
    if (body_) {
      body_->progress(Clock::now());
    } else if (!head_begun_) {
      head_begun(Clock::now());
    }
    source_.watch.moved(bytes);
  }
  // Whether the body's reading was ended by its deadline.
  bool timed_out() const { return body_ && body_->passed(); }

 private:
  void head_begun(Clock::time_point now) {
    head_begun_ = true;
    source_.watch.request_began(now);
    source_.watch.expires_after(source_.head_timeout, now);
  }

  RequestSource& source_;
  const bool head_;
  bool head_begun_ = false;
  std::optional<BodyDeadline> body_;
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
    waiting.reading();
    const auto [ec, n] = co_await source.socket.async_read_some(space, next_step);
    source.buffer.commit(n);
    // Past its deadline a body's read was cancelled: whatever it brought, the body is over.
    if (waiting.timed_out()) co_return BodyReadError::timed_out;
    if (ec == asio::error::eof) {
      if (!parser.got_some()) co_return http::error::end_of_stream;
      beast::error_code end;
      parser.put_eof(end);
      if (!end && !done()) end = http::error::partial_message;
      co_return end;
    }
    if (ec) co_return ec;
    if (n > 0) waiting.arrived(n);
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
