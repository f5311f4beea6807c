#include "broker/ws_outgoing.h"

#include <algorithm>
#include <utility>

namespace asio = boost::asio;

namespace {

// The reader refuses longer control frames; the bound is kept here too.
constexpr std::size_t CONTROL_PAYLOAD_MAX = 125;

}  // namespace

PongFrame pong_frame(std::string_view payload) {
  PongFrame pong;
  const std::size_t length = std::min(payload.size(), CONTROL_PAYLOAD_MAX);
  const WsFrameHeader header = ws_frame_header(WsOpcode::pong, length);
  std::copy_n(header.bytes.data(), header.size, pong.bytes.data());
  std::copy_n(payload.data(), length, pong.bytes.data() + header.size);
  pong.size = header.size + length;
  return pong;
}

void mark_sent(WsOutgoing& out, std::size_t bytes) {
  while (out.sent_parts < out.part_count && bytes >= out.parts[out.sent_parts].size()) {
    bytes -= out.parts[out.sent_parts].size();
    ++out.sent_parts;
  }
  if (bytes > 0 && out.sent_parts < out.part_count) out.parts[out.sent_parts] += bytes;
  if (frame_sent(out)) {
    out.event.reset();
    out.staged_pong = false;
  }
}

void stage_control(WsOutgoing& out, std::string_view frame, bool pong) {
  out.control.assign(frame);
  out.parts[0] = asio::buffer(out.control);
  out.part_count = 1;
  out.sent_parts = 0;
  out.staged_pong = pong;
}

void stage_entry(WsOutgoing& out, std::shared_ptr<const EntryEvent> event, bool name_channel) {
  if (name_channel && out.prefix_channel != event->channel) {
    out.prefix = entry_message_prefix(event->channel);
    out.prefix_channel = event->channel;
  }
  out.event = std::move(event);
  const std::size_t length =
      out.prefix.size() + out.event->entry_json.size() + ENTRY_MESSAGE_SUFFIX.size();
  out.header = ws_frame_header(WsOpcode::text, length);
  out.parts = {asio::buffer(out.header.bytes.data(), out.header.size), asio::buffer(out.prefix),
               asio::buffer(out.event->entry_json), asio::buffer(ENTRY_MESSAGE_SUFFIX)};
  out.part_count = 4;
  out.sent_parts = 0;
  out.staged_pong = false;
}

void queue_pong(WsOutgoing& out, std::string_view payload) {
  const PongFrame pong = pong_frame(payload);
  const bool untouched = out.staged_pong && out.sent_parts == 0 &&
                         out.parts[0].size() == out.control.size();
  if (untouched) {
    stage_control(out, pong.view(), /*pong=*/true);
  } else {
    out.pending_pong = pong;
  }
}

bool stage_waiting_control(WsOutgoing& out) {
  if (out.pending_pong) {
    stage_control(out, out.pending_pong->view(), /*pong=*/true);
    out.pending_pong.reset();
    return true;
  }
  if (out.pending_close) {
    stage_control(out, *out.pending_close, /*pong=*/false);
    out.pending_close.reset();
    return true;
  }
  return false;
}
