#include "images/png_chunks.h"

#include <libdeflate.h>

#include <cstring>
#include <vector>

namespace {

constexpr std::uint32_t kMaxLength = 0x7fffffffu;
constexpr std::uint32_t kMaxAncillary = 64u << 20;  // the general decoder's limit

std::uint32_t be32(const unsigned char* p) {
  return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}

bool is_letter(unsigned char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

std::uint8_t channels_of(std::uint8_t color_type) {
  switch (color_type) {
    case 0: return 1;
    case 2: return 3;
    case 4: return 2;
    case 6: return 4;
    default: return 0;  // palette and invalid types
  }
}

}  // namespace

std::optional<PlainPng> read_plain_png(std::string_view data) {
  const auto* p = reinterpret_cast<const unsigned char*>(data.data());
  const std::size_t size = data.size();
  if (size < 8 || std::memcmp(p, "\x89PNG\r\n\x1a\n", 8) != 0) return std::nullopt;
  PlainPng png;
  std::vector<std::string_view>& idat = png.idat;
  bool after_idat = false;
  bool ended = false;
  for (std::size_t at = 8; !ended;) {
    if (size - at < 12) return std::nullopt;  // truncated
    const std::uint32_t length = be32(p + at);
    if (length > kMaxLength || size - at - 12 < length) return std::nullopt;
    const unsigned char* type = p + at + 4;
    const unsigned char* body = p + at + 8;
    if (!is_letter(type[0]) || !is_letter(type[1]) || !is_letter(type[2]) || !is_letter(type[3]))
      return std::nullopt;
    if (libdeflate_crc32(0, type, std::size_t{length} + 4) != be32(body + length)) return std::nullopt;
    const std::string_view name(reinterpret_cast<const char*>(type), 4);
    const bool first = at == 8;
    if (first != (name == "IHDR")) return std::nullopt;
    if (name == "IHDR") {
      if (length != 13) return std::nullopt;
      png.w = be32(body);
      png.h = be32(body + 4);
      png.depth = body[8];
      png.channels = channels_of(body[9]);
      if (png.w == 0 || png.h == 0 || png.w > kMaxLength || png.h > kMaxLength) return std::nullopt;
      if ((png.depth != 8 && png.depth != 16) || png.channels == 0) return std::nullopt;
      if (body[10] != 0 || body[11] != 0 || body[12] != 0) return std::nullopt;  // methods, interlace
    } else if (name == "IDAT") {
      if (after_idat) return std::nullopt;  // image data comes in consecutive chunks
      idat.emplace_back(reinterpret_cast<const char*>(body), length);
    } else if (name == "IEND") {
      if (length != 0) return std::nullopt;
      ended = true;
    } else {
      // Anything critical but the chunks above (PLTE among them), and transparency, which
      // changes the decoded layout, is for the general decoder.
      if (type[0] <= 'Z' || name == "tRNS" || length > kMaxAncillary) return std::nullopt;
      if (!idat.empty()) after_idat = true;
    }
    at += std::size_t{length} + 12;
  }
  if (idat.empty()) return std::nullopt;
  return png;
}
