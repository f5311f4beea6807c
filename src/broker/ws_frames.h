#pragma once
// WebSocket framing for the viewer sessions, which own their socket once the handshake is
// done: the headers of the frames the broker sends (unmasked, never fragmented), and a
// reader of what a viewer sends (masked frames, fragmented messages, control frames).
// No extension is ever negotiated, so any reserved bit is an error.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

enum class WsOpcode : std::uint8_t {
  continuation = 0x0,
  text = 0x1,
  binary = 0x2,
  close = 0x8,
  ping = 0x9,
  pong = 0xa,
};

/// Close codes the sessions send.
enum class WsCloseCode : std::uint16_t {
  normal = 1000,
  protocol_error = 1002,
  bad_payload = 1007,
  too_big = 1009,
};

/// The header of a final, unmasked frame: at most 10 bytes.
struct WsFrameHeader {
  std::array<char, 10> bytes{};
  std::size_t size = 0;
  std::string_view view() const { return {bytes.data(), size}; }
};

/// The header of a server frame of `opcode` carrying `payload_size` bytes.
WsFrameHeader ws_frame_header(WsOpcode opcode, std::uint64_t payload_size);

/// A whole close frame: `code` and no reason.
std::string ws_close_frame(WsCloseCode code);

/// What the reader found next.
struct WsEvent {
  enum class Kind {
    none,     // more bytes are needed
    message,  // a whole text or binary message: `opcode`, `payload`
    ping,     // `payload` is to be echoed in a pong
    pong,
    close,    // the peer's close; `payload` is its code (0 or 2 bytes), to echo
    failure,  // the peer broke the protocol: close with `code`, read nothing more
  };
  Kind kind = Kind::none;
  WsOpcode opcode = WsOpcode::text;
  std::string_view payload;  // valid until the next call to the reader
  WsCloseCode code = WsCloseCode::normal;
};

/// Reads a viewer's frames: bytes go in with `append`, events come out of `next` until it
/// returns `none`. Text messages must be UTF-8; messages longer than `message_max` fail
/// with `too_big`. After a `close` or a `failure`, `next` returns it again.
class WsFrameReader {
 public:
  explicit WsFrameReader(std::size_t message_max) : message_max_(message_max) {}

  void append(std::string_view bytes) { input_.append(bytes); }
  WsEvent next();

 private:
  WsEvent fail(WsCloseCode code);

  std::size_t message_max_;
  std::string input_;        // bytes received and not yet consumed
  std::size_t consumed_ = 0;  // of input_, by the frames already returned
  std::string message_;      // the data frames of the message in progress, unmasked
  std::string control_;      // the payload of the last control frame
  bool in_message_ = false;
  WsOpcode message_opcode_ = WsOpcode::text;
  bool ended_ = false;
  WsEvent end_;
};
