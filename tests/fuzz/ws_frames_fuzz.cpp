// The frame reader of the viewer sessions, on whatever a viewer's socket may bring. The
// first input byte picks the message limit and how the rest is cut into reads; the events
// must be the same however the bytes arrive, and what they hand out must hold.

#include <algorithm>
#include <iterator>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "common/utf8.h"
#include "broker/ws_frames.h"

namespace {

// An event copied out of the reader, whose payload lasts only until its next call.
struct Seen {
  WsEvent::Kind kind;
  WsOpcode opcode;
  std::string payload;
  WsCloseCode code;
  bool operator==(const Seen&) const = default;
};

bool is_end(WsEvent::Kind kind) {
  return kind == WsEvent::Kind::close || kind == WsEvent::Kind::failure;
}

// Well-formed UTF-8 by the table of Unicode's chapter 3, written apart from common/utf8.
bool strict_utf8(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const auto b = [&](std::size_t k) { return static_cast<unsigned char>(text[i + k]); };
    const auto tail = [&](std::size_t k, unsigned lo = 0x80, unsigned hi = 0xbf) {
      return i + k < text.size() && b(k) >= lo && b(k) <= hi;
    };
    const unsigned c = b(0);
    std::size_t length = 0;
    if (c < 0x80) length = 1;
    else if (c >= 0xc2 && c <= 0xdf && tail(1)) length = 2;
    else if (c == 0xe0 && tail(1, 0xa0) && tail(2)) length = 3;
    else if (((c >= 0xe1 && c <= 0xec) || c == 0xee || c == 0xef) && tail(1) && tail(2)) length = 3;
    else if (c == 0xed && tail(1, 0x80, 0x9f) && tail(2)) length = 3;
    else if (c == 0xf0 && tail(1, 0x90) && tail(2) && tail(3)) length = 4;
    else if (c >= 0xf1 && c <= 0xf3 && tail(1) && tail(2) && tail(3)) length = 4;
    else if (c == 0xf4 && tail(1, 0x80, 0x8f) && tail(2) && tail(3)) length = 4;
    if (length == 0) return false;
    i += length;
  }
  return true;
}

// Takes every event the reader has, checking each; stops at the reader's end.
void drain(WsFrameReader& reader, std::size_t message_max, std::vector<Seen>& seen) {
  for (;;) {
    const WsEvent event = reader.next();
    if (event.kind == WsEvent::Kind::none) return;
    switch (event.kind) {
      case WsEvent::Kind::message:
        FUZZ_CHECK(event.payload.size() <= message_max);
        if (event.opcode == WsOpcode::text) FUZZ_CHECK(strict_utf8(event.payload));
        FUZZ_CHECK(is_valid_utf8(event.payload) == strict_utf8(event.payload));
        FUZZ_CHECK(event.opcode == WsOpcode::text || event.opcode == WsOpcode::binary);
        break;
      case WsEvent::Kind::ping:
      case WsEvent::Kind::pong:
        FUZZ_CHECK(event.payload.size() <= 125);
        break;
      case WsEvent::Kind::close:
        FUZZ_CHECK(event.payload.empty() || event.payload.size() == 2);
        break;
      default:
        break;
    }
    seen.push_back({event.kind, event.opcode, std::string(event.payload), event.code});
    if (is_end(event.kind)) {
      // The end stays: asked again, and after more bytes, the reader says the same.
      for (int again = 0; again < 2; ++again) {
        const WsEvent repeat = reader.next();
        FUZZ_CHECK(repeat.kind == event.kind && repeat.code == event.code);
        FUZZ_CHECK(std::string_view(repeat.payload) == seen.back().payload);
        reader.append("\x89\x80\x00\x00\x00\x00");
      }
      return;
    }
  }
}

// The events of `bytes` read in pieces whose lengths come from `seed`: 0 reads it whole,
// 1 byte by byte, anything else in pseudo-random pieces.
std::vector<Seen> read_in_pieces(std::string_view bytes, std::size_t message_max,
                                 std::uint32_t seed) {
  WsFrameReader reader(message_max);
  std::vector<Seen> seen;
  std::uint32_t state = seed * 2654435761u + 1;
  while (!bytes.empty() && (seen.empty() || !is_end(seen.back().kind))) {
    std::size_t piece = bytes.size();
    if (seed == 1) {
      piece = 1;
    } else if (seed != 0) {
      state ^= state << 13;
      state ^= state >> 17;
      state ^= state << 5;
      piece = std::min<std::size_t>(bytes.size(), 1 + state % 19);
    }
    reader.append(bytes.substr(0, piece));
    bytes.remove_prefix(piece);
    drain(reader, message_max, seen);
  }
  return seen;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  // The limit: small enough that fragments pass it, or the sessions' own.
  static constexpr std::size_t kLimits[] = {0, 7, 125, 126, 300, 65536};
  const std::size_t message_max = kLimits[data[0] % std::size(kLimits)];
  const std::uint32_t seed = data[0] / std::size(kLimits);
  const std::string_view bytes = fuzz_text(data + 1, size - 1);

  const std::vector<Seen> whole = read_in_pieces(bytes, message_max, 0);
  FUZZ_CHECK(read_in_pieces(bytes, message_max, 1) == whole);
  FUZZ_CHECK(read_in_pieces(bytes, message_max, seed + 2) == whole);
  for (std::size_t i = 0; i < whole.size(); ++i) {
    FUZZ_CHECK(!is_end(whole[i].kind) || i + 1 == whole.size());
  }
  return 0;
}
