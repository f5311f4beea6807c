#include "broker/ws_outgoing.h"

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

// One step of a session's writer or reader, as the outgoing frames see it.
struct Step {
  enum class Kind {
    control,  // stage_control of a text frame carrying `text`
    entry,    // stage_entry of an event of channel `text`, named
    pong,     // queue_pong(`text`)
    close,    // a close waits
    next,     // the frame in progress has left: stage_waiting_control
    send,     // the socket takes `bytes` of the frame in progress
  };
  Kind kind;
  std::string text;
  std::size_t bytes = 0;
};

using K = Step::Kind;

std::string text_frame(std::string_view text) {
  return std::string(ws_frame_header(WsOpcode::text, text.size()).view()) + std::string(text);
}

// Up to `limit` bytes of the frame in progress, counted as sent.
std::string send(WsOutgoing& out, std::size_t limit) {
  std::string taken;
  for (std::size_t i = out.sent_parts; i < out.part_count && taken.size() < limit; ++i) {
    const auto* data = static_cast<const char*>(out.parts[i].data());
    taken.append(data, std::min(out.parts[i].size(), limit - taken.size()));
  }
  mark_sent(out, taken.size());
  return taken;
}

// The server frames in `wire`, as "opcode:payload" ("pong:p1", "close:\x03\xe8").
std::vector<std::string> frames(std::string_view wire) {
  std::vector<std::string> out;
  while (wire.size() >= 2) {
    std::size_t length = static_cast<unsigned char>(wire[1]);
    std::size_t pos = 2;
    if (length == 126) {
      length = (static_cast<unsigned char>(wire[2]) << 8) | static_cast<unsigned char>(wire[3]);
      pos = 4;
    }
    const char* name = "?:";
    switch (static_cast<WsOpcode>(wire[0] & 0x0f)) {
      case WsOpcode::text: name = "text:"; break;
      case WsOpcode::pong: name = "pong:"; break;
      case WsOpcode::close: name = "close:"; break;
      default: break;
    }
    out.push_back(name + std::string(wire.substr(pos, length)));
    wire.remove_prefix(std::min(wire.size(), pos + length));
  }
  return out;
}

std::shared_ptr<const EntryEvent> event_of(const std::string& channel) {
  auto event = std::make_shared<EntryEvent>();
  event->channel = channel;
  event->entry_json = R"({"id":7})";
  return event;
}

TEST(WsOutgoing, OnlyTheLatestPongWaitsAndAPartlySentFrameIsFinishedFirst) {
  const std::string close = ws_close_frame(WsCloseCode::normal);
  const struct {
    const char* name;
    std::vector<Step> steps;
    std::vector<std::string> wire;  // every frame, once all has left
  } cases[] = {
      {"pongs behind a frame the socket has not taken: the latest only",
       {{K::control, "welcome"}, {K::pong, "p1"}, {K::pong, "p2"}, {K::pong, "p3"}},
       {"text:welcome", "pong:p3"}},
      {"pongs behind a frame partly sent: the latest only",
       {{K::control, "welcome"}, {K::send, "", 3}, {K::pong, "p1"}, {K::pong, "p2"}},
       {"text:welcome", "pong:p2"}},
      {"a pong in progress that has not begun is replaced where it stands",
       {{K::pong, "p1"}, {K::next}, {K::pong, "p2"}},
       {"pong:p2"}},
      {"a pong partly sent is finished before the next",
       {{K::pong, "p1"}, {K::next}, {K::send, "", 1}, {K::pong, "p2"}, {K::pong, "p3"}},
       {"pong:p1", "pong:p3"}},
      {"an empty ping is answered by an empty pong",
       {{K::pong, ""}},
       {"pong:"}},
      {"the close goes after the waiting pong",
       {{K::control, "welcome"}, {K::pong, "p1"}, {K::close}},
       {"text:welcome", "pong:p1", "close:" + close.substr(2)}},
      {"an entry cut across its parts, then the pong",
       {{K::entry, "c"}, {K::send, "", 1}, {K::send, "", 13}, {K::pong, "p1"}, {K::send, "", 9}},
       {"text:" R"({"channel":"c","entry":{"id":7},"type":"entry"})", "pong:p1"}},
  };
  for (const auto& c : cases) {
    WsOutgoing out;
    std::string wire;
    for (const Step& step : c.steps) {
      switch (step.kind) {
        case K::control:
          stage_control(out, text_frame(step.text), /*pong=*/false);
          break;
        case K::entry:
          stage_entry(out, event_of(step.text), /*name_channel=*/true);
          break;
        case K::pong:
          queue_pong(out, step.text);
          break;
        case K::close:
          out.pending_close = close;
          break;
        case K::next:
          ASSERT_TRUE(frame_sent(out)) << c.name;
          stage_waiting_control(out);
          break;
        case K::send:
          wire += send(out, step.bytes);
          break;
      }
    }
    // The writer's loop on a socket with room: the frame in progress, then what waits.
    do {
      wire += send(out, std::string::npos);
      ASSERT_TRUE(frame_sent(out)) << c.name;
    } while (stage_waiting_control(out));
    EXPECT_EQ(frames(wire), c.wire) << c.name;
    EXPECT_FALSE(out.event) << c.name << ": an entry sent is let go";
  }
}

TEST(WsOutgoing, PongCarriesTheWholePingPayload) {
  const std::string payload(125, 'x');
  const PongFrame pong = pong_frame(payload);
  EXPECT_EQ(pong.view(), std::string("\x8a\x7d") + payload);
  EXPECT_EQ(pong_frame("ab").view(), "\x8a\x02" "ab");
}

}  // namespace
