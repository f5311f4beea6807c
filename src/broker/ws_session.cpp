#include "broker/ws_session.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/uio.h>

#include <array>
#include <cerrno>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/cancellation_state.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/stream_traits.hpp>

#include "common/console.h"
#include "common/os_error.h"
#include "common/status.h"
#include "store/viewer_summary.h"
#include "desktop/ws_follow_up.h"
#include "broker/ws_frames.h"
#include "broker/ws_messages.h"
#include "broker/ws_outgoing.h"

namespace asio = boost::asio;
namespace beast = boost::beast;

namespace {

constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);
using Clock = std::chrono::steady_clock;
using tcp = asio::ip::tcp;

// What the session's reader, writer and watchdog share. The writer is not a coroutine but
// `pump`, run on the session's executor whenever there may be something to send: a wake
// from the broadcast queue, a control frame from the reader, a socket that became
// writable. Every write to the socket is made there, so frames never interleave.
//
// What a viewer can make the session hold is bounded (see WsOutgoing), and while a frame
// waits for room the reader waits too: a viewer that sends without reading fills its own
// socket rather than the broker's memory.
struct Session : std::enable_shared_from_this<Session> {
  Session(tcp::socket sock, BrokerContext& context, BroadcastReceiver<EntryEvent> rx,
          ViewerSessionSpec what)
      : socket(std::move(sock)),
        ctx(context),
        receiver(std::move(rx)),
        spec(std::move(what)),
        write_watch(socket.get_executor()),
        end_signal(socket.get_executor(), Clock::time_point::max()),
        write_room(socket.get_executor(), Clock::time_point::max()) {}

  tcp::socket socket;
  BrokerContext& ctx;
  BroadcastReceiver<EntryEvent> receiver;
  ViewerSessionSpec spec;
  std::uint64_t id = 0;
  std::string last_surface = "browser";

  WsOutgoing out;

  bool waiting_writable = false;
  // The receiver is parked: the queue holds nothing more for it until its wake.
  bool parked = false;
  // When the frame in progress first found the socket full; empty otherwise.
  std::optional<Clock::time_point> write_started;
  // A close frame is queued: nothing follows it, and the viewer has left the registry.
  // When it is a reply to the peer's close, the session ends once it is out; after a close
  // of ours, at the peer's next bytes.
  bool close_queued = false;
  bool close_is_reply = false;
  std::optional<Clock::time_point> close_sent;
  bool ended = false;
  asio::steady_timer write_watch;
  asio::steady_timer end_signal;  // parked at max(); cancelled to end the session
  asio::steady_timer write_room;  // parked at max(); cancelled when a write has room again
};

void pump(Session& s);

void end_session(Session& s) {
  if (s.ended) return;
  s.ended = true;
  s.end_signal.cancel();
}

// Only the latest ping is answered (see queue_pong); nothing follows a close.
void answer_ping(Session& s, std::string_view payload) {
  if (s.close_queued) return;
  queue_pong(s.out, payload);
  pump(s);
}

// A viewer being closed no longer counts as watching, however long its close then waits
// for room or for the peer's answer. No report is read after a close, so nothing
// registers it again.
void queue_close(Session& s, std::string frame, bool reply) {
  if (s.close_queued) return;
  s.ctx.store->unregister_viewer(s.spec.key, s.id);
  s.out.pending_close = std::move(frame);
  s.close_queued = true;
  s.close_is_reply = reply;
  pump(s);
}

// Sends what is left of the frame in progress with plain non-blocking sends. False when
// the socket is full (a wait for room is started) or the connection failed (the session
// ends).
bool flush(Session& s) {
  WsOutgoing& out = s.out;
  while (!frame_sent(out)) {
    std::array<iovec, 4> iov;
    std::size_t n_iov = 0;
    for (std::size_t i = out.sent_parts; i < out.part_count; ++i) {
      iov[n_iov++] = iovec{const_cast<void*>(out.parts[i].data()), out.parts[i].size()};
    }
    msghdr msg{};
    msg.msg_iov = iov.data();
    msg.msg_iovlen = n_iov;
    const ssize_t sent = ::sendmsg(s.socket.native_handle(), &msg, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (sent < 0) {
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) {
        end_session(s);
        return false;
      }
      if (!s.write_started) s.write_started = Clock::now();
      s.waiting_writable = true;
      s.socket.async_wait(tcp::socket::wait_write,
                          [self = s.shared_from_this()](const boost::system::error_code& ec) {
                            self->waiting_writable = false;
                            if (!ec) pump(*self);
                            // The reader goes on once nothing waits for room.
                            if (!self->waiting_writable) self->write_room.cancel();
                          });
      return false;
    }
    mark_sent(out, static_cast<std::size_t>(sent));
  }
  s.write_started.reset();
  return true;
}

// Writes whatever is there to write, until the socket is full or nothing is left; then
// parks the receiver, which calls it again when the queue has more.
void pump(Session& s) {
  while (!s.ended && !s.waiting_writable) {
    if (!flush(s)) return;
    if (stage_waiting_control(s.out)) continue;
    if (s.close_queued) {
      if (!s.close_sent) s.close_sent = Clock::now();
      if (s.close_is_reply) end_session(s);
      return;
    }
    if (s.parked) return;
    BroadcastItem<EntryEvent> item = s.receiver.recv_or_park(s.parked);
    if (item.closed) {
      end_session(s);
      return;
    }
    // Lagged: go on with the oldest item still held.
    if (item.value) stage_entry(s.out, std::move(item.value), /*name_channel=*/!s.spec.channel);
  }
}

void apply_report(Session& s, std::string_view text) {
  auto message = parse_viewer_message(text);
  if (!message) return;
  AppState& store = *s.ctx.store;
  if (auto* hello = std::get_if<HelloMessage>(&*message)) {
    s.last_surface = hello->surface;
    store.register_viewer(s.spec.key, s.id,
                          Viewer{hello->surface, std::move(hello->session), hello->visible});
  } else if (auto* vis = std::get_if<VisMessage>(&*message)) {
    store.set_viewer_visible(s.spec.key, s.id, vis->visible);
  }
}

// Applies what one read brought. False once nothing more is to be read: the peer broke
// the protocol or sent its close (the answering close is queued).
bool handle_frames(Session& s, WsFrameReader& reader) {
  for (;;) {
    WsEvent event = reader.next();
    switch (event.kind) {
      case WsEvent::Kind::none:
        return true;
      case WsEvent::Kind::message:
        // Binary messages are ignored.
        if (event.opcode == WsOpcode::text) apply_report(s, event.payload);
        break;
      case WsEvent::Kind::ping:
        answer_ping(s, event.payload);
        break;
      case WsEvent::Kind::pong:
        break;
      case WsEvent::Kind::close: {
        std::string reply(ws_frame_header(WsOpcode::close, event.payload.size()).view());
        reply.append(event.payload);
        queue_close(s, std::move(reply), /*reply=*/true);
        return false;
      }
      case WsEvent::Kind::failure:
        queue_close(s, ws_close_frame(event.code), /*reply=*/false);
        return false;
    }
  }
}

// Waits on `signal`, a timer parked at max() that is cancelled to wake its waiter, for as
// long as `waiting()` holds. It looks before each wait: a cancel that came while nobody
// waited is not lost. False when the session's coroutines are being cancelled meanwhile.
template <typename Waiting>
asio::awaitable<bool> wait_while(asio::steady_timer& signal, Waiting waiting) {
  while (waiting()) {
    auto [ec] = co_await signal.async_wait(use_tuple);
    (void)ec;  // cancelled either way: by the one that wakes us, or because the session ends
    const asio::cancellation_state state = co_await asio::this_coro::cancellation_state;
    if (state.cancelled() != asio::cancellation_type::none) co_return false;
  }
  co_return true;
}

// Reads the viewer's frames, first those that came with its upgrade request, until its
// close, the end of the stream or a failure. After a close of ours, the peer's next bytes
// (its answering close) or its end end the session. Nothing is read while a write waits
// for room.
asio::awaitable<void> read_reports(Session& s, std::string read_ahead) {
  WsFrameReader reader(WS_READ_MESSAGE_MAX);
  reader.append(read_ahead);
  read_ahead = std::string();
  bool reading = handle_frames(s, reader);
  std::array<char, 4096> buffer;
  for (;;) {
    if (!co_await wait_while(s.write_room, [&s] { return s.waiting_writable; })) co_return;
    auto [ec, n] = co_await s.socket.async_read_some(asio::buffer(buffer), use_tuple);
    if (ec) co_return;
    if (!reading) {
      if (!s.close_is_reply) co_return;
      continue;  // our answering close ends the session once it is out
    }
    reader.append(std::string_view(buffer.data(), n));
    reading = handle_frames(s, reader);
  }
}

// Waits until the writer ends the session: a failed write, a closed queue, our answering
// close sent (perhaps before this wait began: the writer runs on the bytes that came with
// the upgrade first).
asio::awaitable<void> until_ended(Session& s) {
  co_await wait_while(s.end_signal, [&s] { return !s.ended; });
}

// Ends the session when a write outlives its deadline, or a close of ours goes
// unanswered as long: a peer that stopped reading ends its own session instead of
// holding it forever. It looks once per deadline period (so a stuck write ends within
// two periods); the writer itself touches no timer, which keeps each message cheap.
asio::awaitable<void> watch_writes(Session& s) {
  for (;;) {
    s.write_watch.expires_after(s.spec.write_timeout);
    auto [ec] = co_await s.write_watch.async_wait(use_tuple);
    if (ec) co_return;  // cancelled: the session is ending
    const auto now = Clock::now();
    if (s.write_started && now - *s.write_started >= s.spec.write_timeout) co_return;
    if (s.close_sent && now - *s.close_sent >= s.spec.write_timeout) co_return;
  }
}

// Lets the kernel find a viewer whose link vanished without a FIN or an RST: keepalive
// probes the socket once it is silent, and the user timeout drops it when sent data (or,
// with keepalive, the probes) go unanswered that long. Set before keepalive is switched
// on, so the first probe already comes after the short idle time.
void watch_link(tcp::socket& socket, const ViewerSessionSpec& spec) {
  const int fd = socket.native_handle();
  const int idle = static_cast<int>(spec.keepalive_idle.count());
  const int interval = static_cast<int>(spec.keepalive_interval.count());
  const int count = spec.keepalive_count;
  const unsigned user_timeout = static_cast<unsigned>(spec.user_timeout.count());
  const int on = 1;
  const bool set =
      ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle) == 0 &&
      ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval) == 0 &&
      ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &count, sizeof count) == 0 &&
      ::setsockopt(fd, IPPROTO_TCP, TCP_USER_TIMEOUT, &user_timeout, sizeof user_timeout) == 0 &&
      ::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on) == 0;
  // The session goes on: such a viewer then counts until the kernel's own retransmissions
  // give up.
  if (!set) {
    console_event("WARN: a viewer socket's link checks could not be set: " + os_error_text(errno));
  }
}

// The follow-up of the sessions the routes start: the zov watches, with what they need
// copied out of the context.
void follow_zov_viewer(BrokerContext& ctx, const asio::any_io_executor& executor,
                       std::optional<std::string> channel) {
  FollowUpContext follow{ctx.store, ctx.tool_pool(), ZOV_DISCONNECT_GRACE};
  start_zov_follow_up(std::move(follow), executor, std::move(channel));
}

}  // namespace

asio::awaitable<void> run_viewer_session(WsConnection connection, BrokerContext& ctx,
                                         BroadcastReceiver<EntryEvent> receiver,
                                         ViewerSessionSpec spec, ZovFollowUp follow_up) {
  using namespace asio::experimental::awaitable_operators;
  // Past the handshake the session speaks the protocol on the socket itself: one frame
  // made of shared parts goes out in one non-blocking send, without a stream in between.
  auto s = std::make_shared<Session>(
      beast::get_lowest_layer(connection.stream).release_socket(), ctx, std::move(receiver),
      std::move(spec));
  watch_link(s->socket, s->spec);
  s->id = ctx.connection_counter.fetch_add(1);
  ctx.store->register_viewer(s->spec.key, s->id, Viewer{"browser", std::nullopt, true});

  std::weak_ptr<Session> weak = s;
  const asio::any_io_executor executor = s->socket.get_executor();
  s->receiver.on_ready(executor, [weak, executor] {
    if (auto self = weak.lock()) {
      asio::dispatch(executor, [self = std::move(self)] {
        self->parked = false;
        pump(*self);
      });
    }
  });
  std::string welcome(ws_frame_header(WsOpcode::text, welcome_message().size()).view());
  welcome += welcome_message();
  stage_control(s->out, welcome, /*pong=*/false);
  pump(*s);
  try {
    // The first to finish ends the session; the others are cancelled and awaited.
    co_await (read_reports(*s, std::move(connection.read_ahead)) || until_ended(*s) ||
              watch_writes(*s));
  } catch (...) {
    // Whatever went wrong, the viewer leaves the registry below.
    console_event("ERROR: a viewer session ended by a failure: " + current_exception_text());
  }
  s->ended = true;
  s->receiver = BroadcastReceiver<EntryEvent>();
  boost::system::error_code ignored;
  s->socket.close(ignored);

  // Already done when a close was queued; the follow-up starts only now either way.
  ctx.store->unregister_viewer(s->spec.key, s->id);
  if (is_zov_surface(s->last_surface) && follow_up) {
    follow_up(ctx, co_await asio::this_coro::executor, s->spec.channel);
  }
}

asio::awaitable<void> ws_all_session(WsConnection connection, BrokerContext& ctx) {
  auto receiver = ctx.store->entry_events().subscribe();
  ViewerSessionSpec spec{.key = "_all"};
  ZovFollowUp follow_up = follow_zov_viewer;
  co_await run_viewer_session(std::move(connection), ctx, std::move(receiver), std::move(spec),
                              std::move(follow_up));
}

asio::awaitable<void> ws_channel_session(WsConnection connection, BrokerContext& ctx,
                                         std::string channel) {
  auto receiver = ctx.store->subscribe_channel(channel);
  ViewerSessionSpec spec{.key = channel, .channel = channel};
  ZovFollowUp follow_up = follow_zov_viewer;
  co_await run_viewer_session(std::move(connection), ctx, std::move(receiver), std::move(spec),
                              std::move(follow_up));
  // The session's subscription is gone by now: a channel that only viewers kept goes with
  // the last of them.
  ctx.store->forget_unwatched_channel(channel);
}
