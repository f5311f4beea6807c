#pragma once
// A viewer on a bare socket, for what a WebSocket client library never sends: frames in
// the same write as the upgrade request, frames cut anywhere, pings from a viewer that
// never reads.
//
//   RawViewer viewer(port);
//   viewer.send(upgrade_request("/ws/_all") + client_frame(WsOpcode::ping, "p"));
//   EXPECT_EQ(viewer.read_status(), 101u);
//   auto welcome = viewer.read_frame();   // then the pong

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "broker/ws_frames.h"

/// The upgrade request for `target` on 127.0.0.1, as a viewer's browser sends it, with
/// `extra_fields` (whole field lines) after its own.
std::string upgrade_request(std::string_view target, std::string_view extra_fields = {});

/// A frame as a viewer sends it: masked, and final unless `fin` is false.
std::string client_frame(WsOpcode opcode, std::string_view payload, bool fin = true);

/// One frame the broker sent.
struct ServerFrame {
  WsOpcode opcode = WsOpcode::text;
  std::string payload;
};

class RawViewer {
 public:
  /// Connects to 127.0.0.1:`port`.
  explicit RawViewer(std::uint16_t port);
  ~RawViewer();
  RawViewer(const RawViewer&) = delete;
  RawViewer& operator=(const RawViewer&) = delete;

  /// The socket, for tests that drive it themselves (non-blocking sends, say).
  int fd() const { return fd_; }
  /// Sends all of `bytes` in one write as far as the socket takes it; false on failure.
  bool send(std::string_view bytes);
  /// The status of the answer to the upgrade request; 0 when no head came within `limit`.
  unsigned read_status(std::chrono::milliseconds limit = std::chrono::seconds(10));
  /// The next frame; nothing when none came within `limit` or the connection ended.
  std::optional<ServerFrame> read_frame(std::chrono::milliseconds limit = std::chrono::seconds(10));
  /// Whether the broker ends the connection within `limit` with nothing more sent first.
  bool read_end(std::chrono::milliseconds limit = std::chrono::seconds(10));

 private:
  // Reads more into `in_` until `deadline`; false when nothing more can come.
  bool receive(std::chrono::steady_clock::time_point deadline);

  int fd_ = -1;
  std::string in_;
  bool ended_ = false;  // the connection has ended: nothing more comes
};
