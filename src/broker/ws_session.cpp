#include "broker/ws_session.h"

#include <array>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/stream_traits.hpp>

#include "common/console.h"
#include "common/status.h"
#include "store/viewer_summary.h"
#include "desktop/ws_follow_up.h"
#include "broker/ws_messages.h"

namespace asio = boost::asio;
namespace beast = boost::beast;

namespace {

constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);
using Clock = std::chrono::steady_clock;

// What the session's coroutines share; lives in run_viewer_session's frame, which
// outlives all three of them.
struct Session {
  Session(WsStream stream, BrokerContext& context, BroadcastReceiver<EntryEvent> rx,
          ViewerSessionSpec what)
      : ws(std::move(stream)),
        ctx(context),
        receiver(std::move(rx)),
        spec(std::move(what)),
        write_watch(ws.get_executor()) {}

  WsStream ws;
  BrokerContext& ctx;
  BroadcastReceiver<EntryEvent> receiver;
  ViewerSessionSpec spec;
  std::uint64_t id = 0;
  std::string last_surface = "browser";
  // When the write in flight began; empty between writes.
  std::optional<Clock::time_point> write_started;
  asio::steady_timer write_watch;
};

// One text message, watched by watch_writes. False when the write failed.
template <typename Buffers>
asio::awaitable<bool> write_text(Session& s, const Buffers& buffers) {
  s.write_started = Clock::now();
  auto [ec, n] = co_await s.ws.async_write(buffers, use_tuple);
  s.write_started.reset();
  co_return !ec;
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

// Reads the viewer's messages until Close, the end of the stream or a failure (every
// read failure leaves the stream unusable). Binary messages are ignored; pings are
// answered by the stream itself.
asio::awaitable<void> read_reports(Session& s) {
  beast::flat_buffer buffer;
  for (;;) {
    auto [ec, n] = co_await s.ws.async_read(buffer, use_tuple);
    if (ec) co_return;
    if (s.ws.got_text()) {
      apply_report(s, std::string_view(static_cast<const char*>(buffer.data().data()),
                                       buffer.size()));
    }
    buffer.consume(buffer.size());
  }
}

// Sends the welcome, then one `entry` message per queue item until a send fails or the
// queue closes. The entry JSON is the event's own text, shared by every session.
asio::awaitable<void> relay_entries(Session& s) {
  co_await write_text(s, asio::buffer(welcome_message()));  // a failed welcome is ignored
  // On "/ws/_all" the prefix names the entry's channel; it is rebuilt only when the
  // channel changes from one entry to the next.
  std::string prefix = entry_message_prefix(std::nullopt);
  std::optional<std::string> prefix_channel;
  for (;;) {
    BroadcastItem<EntryEvent> item = co_await s.receiver.recv();
    if (item.closed) break;
    if (!item.value) continue;  // lagged: go on with the oldest item still held
    const EntryEvent& event = *item.value;
    if (!s.spec.channel && prefix_channel != event.channel) {
      prefix = entry_message_prefix(event.channel);
      prefix_channel = event.channel;
    }
    const std::array<asio::const_buffer, 3> parts{asio::buffer(prefix),
                                                  asio::buffer(event.entry_json),
                                                  asio::buffer(ENTRY_MESSAGE_SUFFIX)};
    if (!co_await write_text(s, parts)) break;
  }
}

// Closes the connection when a write outlives its deadline: a peer that stopped
// reading ends its own session instead of holding it forever. It looks once per
// deadline period (so a stuck write ends within two periods); the writer itself
// touches no timer, which keeps each message cheap.
asio::awaitable<void> watch_writes(Session& s) {
  for (;;) {
    s.write_watch.expires_after(s.spec.write_timeout);
    auto [ec] = co_await s.write_watch.async_wait(use_tuple);
    if (ec) co_return;  // cancelled: the session is ending
    if (s.write_started && Clock::now() - *s.write_started >= s.spec.write_timeout) {
      beast::get_lowest_layer(s.ws).close();
      co_return;
    }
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

asio::awaitable<void> run_viewer_session(WsStream ws, BrokerContext& ctx,
                                         BroadcastReceiver<EntryEvent> receiver,
                                         ViewerSessionSpec spec, ZovFollowUp follow_up) {
  using namespace asio::experimental::awaitable_operators;
  Session s(std::move(ws), ctx, std::move(receiver), std::move(spec));
  s.id = ctx.connection_counter.fetch_add(1);
  ctx.store->register_viewer(s.spec.key, s.id, Viewer{"browser", std::nullopt, true});

  s.ws.read_message_max(WS_READ_MESSAGE_MAX);
  s.ws.auto_fragment(false);
  s.ws.text(true);
  try {
    // The first to finish ends the session; the others are cancelled and awaited.
    co_await (read_reports(s) || relay_entries(s) || watch_writes(s));
  } catch (...) {
    // Whatever went wrong, the viewer leaves the registry below.
    console_event("ERROR: a viewer session ended by a failure: " + current_exception_text());
  }

  ctx.store->unregister_viewer(s.spec.key, s.id);
  if (is_zov_surface(s.last_surface) && follow_up) {
    follow_up(ctx, co_await asio::this_coro::executor, s.spec.channel);
  }
}

asio::awaitable<void> ws_all_session(WsStream ws, BrokerContext& ctx) {
  auto receiver = ctx.store->entry_events().subscribe();
  ViewerSessionSpec spec{"_all", std::nullopt, WS_WRITE_TIMEOUT};
  ZovFollowUp follow_up = follow_zov_viewer;
  co_await run_viewer_session(std::move(ws), ctx, std::move(receiver), std::move(spec),
                              std::move(follow_up));
}

asio::awaitable<void> ws_channel_session(WsStream ws, BrokerContext& ctx, std::string channel) {
  auto receiver = ctx.store->subscribe_channel(channel);
  ViewerSessionSpec spec{channel, channel, WS_WRITE_TIMEOUT};
  ZovFollowUp follow_up = follow_zov_viewer;
  co_await run_viewer_session(std::move(ws), ctx, std::move(receiver), std::move(spec),
                              std::move(follow_up));
  // The session's subscription is gone by now: a channel that only viewers kept goes with
  // the last of them.
  ctx.store->forget_unwatched_channel(channel);
}
