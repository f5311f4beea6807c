#include "broker/ws_frames.h"

#include "common/utf8.h"

namespace {

std::uint64_t big_endian(std::string_view bytes) {
  std::uint64_t value = 0;
  for (char c : bytes) value = (value << 8) | static_cast<unsigned char>(c);
  return value;
}

bool is_known_opcode(unsigned op) {
  return op <= 0x2 || (op >= 0x8 && op <= 0xa);
}

// The codes a peer may send in a close frame.
bool is_valid_close_code(std::uint64_t code) {
  return (code >= 1000 && code <= 1003) || (code >= 1007 && code <= 1014) ||
         (code >= 3000 && code <= 4999);
}

void unmask(std::string& out, std::string_view masked, std::string_view key) {
  const std::size_t start = out.size();
  out.append(masked);
  for (std::size_t i = 0; i < masked.size(); ++i) out[start + i] ^= key[i % 4];
}

}  // namespace

WsFrameHeader ws_frame_header(WsOpcode opcode, std::uint64_t payload_size) {
  WsFrameHeader h;
  h.bytes[0] = static_cast<char>(0x80 | static_cast<unsigned>(opcode));
  if (payload_size < 126) {
    h.bytes[1] = static_cast<char>(payload_size);
    h.size = 2;
  } else if (payload_size <= 0xffff) {
    h.bytes[1] = 126;
    h.bytes[2] = static_cast<char>(payload_size >> 8);
    h.bytes[3] = static_cast<char>(payload_size);
    h.size = 4;
  } else {
    h.bytes[1] = 127;
    for (int i = 0; i < 8; ++i) h.bytes[2 + i] = static_cast<char>(payload_size >> (56 - 8 * i));
    h.size = 10;
  }
  return h;
}

std::string ws_close_frame(WsCloseCode code) {
  const auto value = static_cast<std::uint16_t>(code);
  std::string frame(ws_frame_header(WsOpcode::close, 2).view());
  frame += static_cast<char>(value >> 8);
  frame += static_cast<char>(value & 0xff);
  return frame;
}

WsEvent WsFrameReader::fail(WsCloseCode code) {
  ended_ = true;
  end_ = WsEvent{};
  end_.kind = WsEvent::Kind::failure;
  end_.code = code;
  return end_;
}

WsEvent WsFrameReader::next() {
  if (ended_) return end_;
  input_.erase(0, consumed_);
  consumed_ = 0;
  for (;;) {
    const std::string_view in = std::string_view(input_).substr(consumed_);
    if (in.size() < 2) return {};
    const auto b0 = static_cast<unsigned char>(in[0]);
    const auto b1 = static_cast<unsigned char>(in[1]);
    const bool fin = (b0 & 0x80) != 0;
    const unsigned op = b0 & 0x0f;
    if ((b0 & 0x70) != 0 || !is_known_opcode(op) || (b1 & 0x80) == 0) {
      return fail(WsCloseCode::protocol_error);  // reserved bits, unknown opcode, unmasked
    }
    std::uint64_t length = b1 & 0x7f;
    std::size_t pos = 2;
    if (length == 126) {
      if (in.size() < 4) return {};
      length = big_endian(in.substr(2, 2));
      pos = 4;
    } else if (length == 127) {
      if (in.size() < 10) return {};
      length = big_endian(in.substr(2, 8));
      if (length >> 63) return fail(WsCloseCode::protocol_error);
      pos = 10;
    }
    const auto opcode = static_cast<WsOpcode>(op);
    const bool control = op >= 0x8;
    if (control && (!fin || length > 125)) return fail(WsCloseCode::protocol_error);
    if (!control) {
      if ((opcode == WsOpcode::continuation) != in_message_) {
        return fail(WsCloseCode::protocol_error);  // a stray continuation or a missing one
      }
      const std::size_t held = in_message_ ? message_.size() : 0;
      if (length > message_max_ - held) return fail(WsCloseCode::too_big);
    }
    if (in.size() - pos < 4 || in.size() - pos - 4 < length) return {};
    const std::string_view key = in.substr(pos, 4);
    const std::string_view masked = in.substr(pos + 4, length);
    consumed_ += pos + 4 + length;

    if (control) {
      control_.clear();
      unmask(control_, masked, key);
      WsEvent event;
      event.payload = control_;
      if (opcode == WsOpcode::ping) {
        event.kind = WsEvent::Kind::ping;
        return event;
      }
      if (opcode == WsOpcode::pong) {
        event.kind = WsEvent::Kind::pong;
        return event;
      }
      if (control_.size() == 1) return fail(WsCloseCode::protocol_error);
      if (control_.size() >= 2) {
        if (!is_valid_close_code(big_endian(std::string_view(control_).substr(0, 2)))) {
          return fail(WsCloseCode::protocol_error);
        }
        if (!is_valid_utf8(std::string_view(control_).substr(2))) {
          return fail(WsCloseCode::bad_payload);
        }
        control_.resize(2);
      }
      event.kind = WsEvent::Kind::close;
      event.payload = control_;
      ended_ = true;
      end_ = event;
      return event;
    }

    if (!in_message_) {
      message_.clear();
      message_opcode_ = opcode;
      in_message_ = true;
    }
    unmask(message_, masked, key);
    if (!fin) continue;
    in_message_ = false;
    if (message_opcode_ == WsOpcode::text && !is_valid_utf8(message_)) {
      return fail(WsCloseCode::bad_payload);
    }
    WsEvent event;
    event.kind = WsEvent::Kind::message;
    event.opcode = message_opcode_;
    event.payload = message_;
    return event;
  }
}
