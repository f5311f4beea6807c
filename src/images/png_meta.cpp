#include "images/png_meta.h"

#include <algorithm>
#include <cmath>

namespace {

bool has_png_signature(std::string_view data) {
  return data.size() >= 4 && static_cast<unsigned char>(data[0]) == 0x89 && data[1] == 'P' &&
         data[2] == 'N' && data[3] == 'G';
}

std::uint32_t be32(std::string_view data, std::size_t at) {
  auto b = [&](std::size_t i) { return static_cast<std::uint32_t>(static_cast<unsigned char>(data[at + i])); };
  return b(0) << 24 | b(1) << 16 | b(2) << 8 | b(3);
}

struct ColorType {
  const char* name;
  std::uint8_t channels;
};

ColorType color_type_of(std::uint8_t code) {
  switch (code) {
    case 0: return {"Grayscale", 1};
    case 2: return {"RGB", 3};
    case 3: return {"Indexed", 1};
    case 4: return {"Grayscale+Alpha", 2};
    case 6: return {"RGBA", 4};
    default: return {"Unknown", 1};
  }
}

}  // namespace

PngSize png_dimensions(std::string_view data) {
  if (data.size() < 24 || !has_png_signature(data)) return {};
  return {be32(data, 16), be32(data, 20)};
}

std::optional<PngMeta> read_png_meta(std::string_view data) {
  return read_png_meta(data, data.size());
}

std::optional<PngMeta> read_png_meta(std::string_view data, std::uint64_t file_bytes) {
  if (data.size() < 26 || file_bytes < data.size() || !has_png_signature(data)) return std::nullopt;
  const std::uint64_t w = be32(data, 16);
  const std::uint64_t h = be32(data, 20);
  PngMeta m;
  m.bit_depth = static_cast<std::uint8_t>(data[24]);
  const ColorType type = color_type_of(static_cast<std::uint8_t>(data[25]));
  m.color_type = type.name;
  m.channels = type.channels;
  std::uint64_t bytes_per_pixel = (std::uint64_t{m.channels} * m.bit_depth) / 8;
  if (bytes_per_pixel == 0) bytes_per_pixel = 1;
  m.raw_bytes = w * h * bytes_per_pixel;  // unsigned: wraps like the header arithmetic it mirrors
  m.file_bytes = file_bytes;
  const double raw = static_cast<double>(m.raw_bytes);
  const double file = static_cast<double>(m.file_bytes);
  m.compression_ratio = std::round(raw / file * 10.0) / 10.0;  // std::round: halves away from zero
  if (m.raw_bytes != 0) {
    const double pct = std::clamp((1.0 - file / raw) * 100.0, 0.0, 255.0);
    m.compression_pct = static_cast<std::uint8_t>(pct);
  }
  return m;
}
