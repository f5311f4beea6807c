#pragma once
// What a viewer session sends next: the frame in progress, cut by what the socket has
// taken so far, and the control frames waiting for it. Everything a viewer can make a
// session queue is bounded here: the pong of its latest ping only (besides one already
// partly sent, which is finished first), and one close.

#include <array>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/buffer.hpp>

#include "store/app_state.h"
#include "broker/ws_frames.h"
#include "broker/ws_messages.h"

/// A pong waiting to leave: its header and the ping's payload (at most 125 bytes), held in
/// place so that answering pings allocates nothing.
struct PongFrame {
  std::array<char, 2 + 125> bytes{};
  std::size_t size = 0;
  std::string_view view() const { return {bytes.data(), size}; }
};

/// The pong answering a ping that carried `payload` (cut to 125 bytes, the most a control
/// frame holds).
PongFrame pong_frame(std::string_view payload);

/// The frame in progress is up to four parts, of which `parts[sent_parts..]` are left (the
/// first of them already cut by what was sent). They point into `event`, `header`,
/// `prefix` or `control`, all left alone until the frame is out.
struct WsOutgoing {
  std::array<boost::asio::const_buffer, 4> parts;
  std::size_t part_count = 0;
  std::size_t sent_parts = 0;
  std::shared_ptr<const EntryEvent> event;
  WsFrameHeader header;
  /// The control frame in progress; its room is kept from one frame to the next.
  std::string control;
  /// The frame in progress is a pong.
  bool staged_pong = false;
  /// Waiting for the frame in progress: the pong of the latest ping, then the close.
  std::optional<PongFrame> pending_pong;
  std::optional<std::string> pending_close;
  /// The prefix of the entry messages; on "/ws/_all" it names the entry's channel and is
  /// made again only when the channel changes from one entry to the next.
  std::string prefix = entry_message_prefix(std::nullopt);
  std::optional<std::string> prefix_channel;
};

/// Whether the frame in progress has left whole (or there is none).
inline bool frame_sent(const WsOutgoing& out) { return out.sent_parts == out.part_count; }

/// Counts `bytes` of the frame in progress as sent.
void mark_sent(WsOutgoing& out, std::size_t bytes);

/// Makes the control frame `frame` (the welcome, a pong, a close) the one in progress.
void stage_control(WsOutgoing& out, std::string_view frame, bool pong);

/// Makes `event`'s entry message the frame in progress: its header and prefix, then the
/// entry's shared JSON text. `name_channel` for a session of all channels.
void stage_entry(WsOutgoing& out, std::shared_ptr<const EntryEvent> event, bool name_channel);

/// The pong of a ping carrying `payload`. It replaces a pong that has not begun to leave,
/// in progress or waiting; a pong partly sent is finished first.
void queue_pong(WsOutgoing& out, std::string_view payload);

/// Once the frame in progress has left: makes the waiting pong, else the waiting close,
/// the frame in progress. False when none waits.
bool stage_waiting_control(WsOutgoing& out);
