#pragma once
// WebSocket viewer sessions: one per connected viewer. A session registers its viewer,
// relays every entry of its broadcast queue and applies the viewer's `hello` and `vis`
// reports. Its viewer leaves the registry as soon as a close is queued, the broker's own
// (a protocol error) or the answer to the viewer's, or else when the session ends: a
// viewer being closed no longer counts as watching. At its end the session starts, for a
// viewer last seen on zov, the disconnect follow-up.
//
// Past the handshake a session owns its socket and speaks the protocol itself. Its reader
// (viewer reports, pings, the close; first those that came with the upgrade request) and
// write watchdog are coroutines on the connection's own thread; its writer runs there too,
// woken by the broadcast queue, and sends each entry as one frame of shared parts with a
// plain non-blocking send, waiting only when the socket is full. Publishers never wait for
// a viewer: a slow socket only makes its own session fall behind in the queue, and a write
// that stays stuck past WS_WRITE_TIMEOUT (noticed within twice that) closes that
// connection, as does a close of ours left unanswered as long. A viewer cannot make its
// session hold more than the frame in progress (which may be a pong already partly sent),
// the pong of its latest ping and one close: nothing is read while a write waits for room,
// and what follows a close is dropped.
//
// A viewer whose link vanished (no FIN, no RST: a laptop closed, a cable out) is found by
// the kernel, not by pings of ours (the broker sends nothing but `welcome` and `entry`):
// keepalive probes a silent viewer socket and drops it when the probes go unanswered, and
// data sent to it may stay unacknowledged only so long. The session's pending read, or its
// wait for room, then fails and the session ends. A quiet viewer whose machine is up
// answers the probes and keeps counting.

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "store/app_state.h"
#include "http/http_types.h"
#include "broker/broker_context.h"

/// Longest message a viewer may send; a longer one ends its session.
inline constexpr std::size_t WS_READ_MESSAGE_MAX = 64 * 1024;
/// How long one message write may take before the viewer counts as gone.
inline constexpr std::chrono::seconds WS_WRITE_TIMEOUT{30};
/// How long a viewer socket may stay silent before the kernel probes it.
inline constexpr std::chrono::seconds WS_KEEPALIVE_IDLE{15};
/// The time between two probes that go unanswered.
inline constexpr std::chrono::seconds WS_KEEPALIVE_INTERVAL{5};
/// Unanswered probes that drop the connection: the last one is due when the user timeout
/// runs out too, so a silent viewer is dropped 30 s after its last sign of life either way.
inline constexpr int WS_KEEPALIVE_COUNT = 3;
/// How long data sent to a viewer (or a silent viewer's probes) may go unanswered before the
/// connection is dropped. A shot sent just before the probes would have dropped it starts
/// this again: a vanished viewer stops counting within 60 s at worst.
inline constexpr std::chrono::milliseconds WS_USER_TIMEOUT{30000};

/// Started after a viewer whose last surface was "zov" has been unregistered, with the
/// session's executor; the channel is empty for a "/ws/_all" viewer. Returns at once.
using ZovFollowUp = std::function<void(BrokerContext& ctx, const boost::asio::any_io_executor& executor,
                                       std::optional<std::string> channel)>;

/// What one session watches.
struct ViewerSessionSpec {
  /// The registry key: "_all" or the channel name.
  std::string key;
  /// The channel of a "/ws/{channel}" session; empty for "/ws/_all", whose `entry`
  /// messages name each entry's channel.
  std::optional<std::string> channel;
  /// How long one message write may take before the connection is closed.
  std::chrono::milliseconds write_timeout = WS_WRITE_TIMEOUT;
  /// The keepalive of the viewer's socket: silence before the first probe, time between
  /// probes, unanswered probes that drop it (whole seconds, at least 1).
  std::chrono::seconds keepalive_idle = WS_KEEPALIVE_IDLE;
  std::chrono::seconds keepalive_interval = WS_KEEPALIVE_INTERVAL;
  int keepalive_count = WS_KEEPALIVE_COUNT;
  /// How long sent data may stay unacknowledged (TCP_USER_TIMEOUT); it also bounds how long
  /// keepalive probes may go unanswered.
  std::chrono::milliseconds user_timeout = WS_USER_TIMEOUT;
};

/// A viewer of every channel, registered under "_all".
boost::asio::awaitable<void> ws_all_session(WsConnection connection, BrokerContext& ctx);

/// A viewer of `channel` (already checked by the route), registered under its name.
/// Creates the channel in memory when it does not exist, and forgets it again when it
/// ends as the last viewer of a channel that never held a shot.
boost::asio::awaitable<void> ws_channel_session(WsConnection connection, BrokerContext& ctx,
                                                std::string channel);

/// The session itself, on an upgraded connection and a receiver subscribed beforehand;
/// returns when the session has ended and unregistered.
boost::asio::awaitable<void> run_viewer_session(WsConnection connection, BrokerContext& ctx,
                                                BroadcastReceiver<EntryEvent> receiver,
                                                ViewerSessionSpec spec, ZovFollowUp follow_up);
