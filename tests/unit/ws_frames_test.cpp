#include "broker/ws_frames.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

// A frame as a viewer sends it: masked with `key` unless `masked` is false.
std::string client_frame(unsigned opcode, std::string_view payload, bool fin = true,
                         bool masked = true, unsigned rsv = 0) {
  const std::string key = "\x12\x34\x56\x78";
  std::string f;
  f += static_cast<char>((fin ? 0x80 : 0) | rsv | opcode);
  const char mask_bit = masked ? static_cast<char>(0x80) : 0;
  if (payload.size() < 126) {
    f += static_cast<char>(mask_bit | static_cast<char>(payload.size()));
  } else if (payload.size() <= 0xffff) {
    f += static_cast<char>(mask_bit | 126);
    f += static_cast<char>(payload.size() >> 8);
    f += static_cast<char>(payload.size() & 0xff);
  } else {
    f += static_cast<char>(mask_bit | 127);
    for (int i = 7; i >= 0; --i) f += static_cast<char>((payload.size() >> (8 * i)) & 0xff);
  }
  if (!masked) return f + std::string(payload);
  f += key;
  for (std::size_t i = 0; i < payload.size(); ++i) f += static_cast<char>(payload[i] ^ key[i % 4]);
  return f;
}

// The events up to the first `none`, written as "kind:payload" ("failure:1002").
std::vector<std::string> drain(WsFrameReader& reader) {
  std::vector<std::string> out;
  for (;;) {
    WsEvent e = reader.next();
    switch (e.kind) {
      case WsEvent::Kind::none:
        return out;
      case WsEvent::Kind::message:
        out.push_back((e.opcode == WsOpcode::text ? "text:" : "binary:") + std::string(e.payload));
        break;
      case WsEvent::Kind::ping:
        out.push_back("ping:" + std::string(e.payload));
        break;
      case WsEvent::Kind::pong:
        out.push_back("pong:" + std::string(e.payload));
        break;
      case WsEvent::Kind::close:
        out.push_back("close:" + std::to_string(e.payload.size()));
        return out;
      case WsEvent::Kind::failure:
        out.push_back("failure:" + std::to_string(static_cast<int>(e.code)));
        return out;
    }
  }
}

TEST(WsFrames, HeadersUseTheShortestLength) {
  const struct {
    std::uint64_t size;
    std::string bytes;
  } cases[] = {
      {0, std::string("\x81\x00", 2)},
      {125, "\x81\x7d"},
      {126, std::string("\x81\x7e\x00\x7e", 4)},
      {65535, "\x81\x7e\xff\xff"},
      {65536, std::string("\x81\x7f\x00\x00\x00\x00\x00\x01\x00\x00", 10)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ws_frame_header(WsOpcode::text, c.size).view(), c.bytes) << c.size;
  }
  EXPECT_EQ(ws_close_frame(WsCloseCode::too_big), std::string("\x88\x02\x03\xf1", 4));
}

TEST(WsFrames, ReadsMessagesAndControlFrames) {
  const std::string big(70000, 'b');
  const struct {
    const char* name;
    std::string bytes;
    std::vector<std::string> events;
  } cases[] = {
      {"text", client_frame(0x1, "hi"), {"text:hi"}},
      {"empty binary", client_frame(0x2, ""), {"binary:"}},
      {"two in one read", client_frame(0x1, "a") + client_frame(0x1, "b"), {"text:a", "text:b"}},
      {"fragments around a ping",
       client_frame(0x1, "he", false) + client_frame(0x9, "p") + client_frame(0x0, "llo"),
       {"ping:p", "text:hello"}},
      {"64-bit length", client_frame(0x2, big), {"binary:" + big}},
      {"pong", client_frame(0xa, "x"), {"pong:x"}},
      {"close with a code and reason, then nothing", client_frame(0x8, "\x03\xe8" "bye") +
       client_frame(0x1, "late"), {"close:2"}},
      {"close without a code", client_frame(0x8, ""), {"close:0"}},
  };
  for (const auto& c : cases) {
    WsFrameReader whole(100000);
    whole.append(c.bytes);
    EXPECT_EQ(drain(whole), c.events) << c.name;
    // The same bytes one at a time give the same events.
    WsFrameReader bytewise(100000);
    std::vector<std::string> events;
    for (char b : c.bytes) {
      bytewise.append(std::string_view(&b, 1));
      for (auto& e : drain(bytewise)) events.push_back(e);
      if (!events.empty() && events.back().starts_with("close")) break;
    }
    EXPECT_EQ(events, c.events) << c.name << ", byte by byte";
  }
}

TEST(WsFrames, RefusesBrokenFramesWithTheirCloseCode) {
  const struct {
    const char* name;
    std::string bytes;
    std::string event;
  } cases[] = {
      {"unmasked", client_frame(0x1, "x", true, false), "failure:1002"},
      {"reserved bit", client_frame(0x1, "x", true, true, 0x40), "failure:1002"},
      {"unknown opcode", client_frame(0x3, "x"), "failure:1002"},
      {"long ping", client_frame(0x9, std::string(126, 'p')), "failure:1002"},
      {"fragmented ping", client_frame(0x9, "p", false), "failure:1002"},
      {"stray continuation", client_frame(0x0, "x"), "failure:1002"},
      {"new message inside one", client_frame(0x1, "a", false) + client_frame(0x1, "b"),
       "failure:1002"},
      {"one past the limit", client_frame(0x1, std::string(17, 'x')), "failure:1009"},
      {"fragments past the limit",
       client_frame(0x1, std::string(10, 'x'), false) + client_frame(0x0, std::string(7, 'x')),
       "failure:1009"},
      {"text that is not UTF-8", client_frame(0x1, "\xc3\x28"), "failure:1007"},
      {"close of one byte", client_frame(0x8, "\x03"), "failure:1002"},
      {"close with a reserved code", client_frame(0x8, "\x03\xed"), "failure:1002"},
      {"close reason not UTF-8", client_frame(0x8, "\x03\xe8\xff"), "failure:1007"},
  };
  for (const auto& c : cases) {
    WsFrameReader reader(16);
    reader.append(c.bytes);
    EXPECT_EQ(drain(reader), std::vector<std::string>{c.event}) << c.name;
    // A failure is final, whatever comes after it.
    reader.append(client_frame(0x1, "ok"));
    EXPECT_EQ(drain(reader), std::vector<std::string>{c.event}) << c.name << ", after";
  }
  // The limit holds the whole message: exactly `message_max` bytes pass.
  WsFrameReader reader(16);
  reader.append(client_frame(0x1, std::string(16, 'x')));
  EXPECT_EQ(drain(reader), std::vector<std::string>{"text:" + std::string(16, 'x')});
}

}  // namespace
