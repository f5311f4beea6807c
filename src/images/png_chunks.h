#pragma once
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

/// The image data of a PNG that the fast decoder takes: 8- or 16-bit grey, grey+alpha, RGB or
/// RGBA samples, not interlaced, no palette and no transparency chunk.
struct PlainPng {
  std::uint32_t w = 0;
  std::uint32_t h = 0;
  std::uint8_t depth = 8;
  std::uint8_t channels = 0;
  /// The contents of the IDAT chunks in order, views of the PNG data: together one zlib
  /// stream, which the inflater reads piece by piece rather than copied together.
  std::vector<std::string_view> idat;

  std::size_t row_bytes() const { return std::size_t{w} * channels * (depth / 8); }
};

/// Walks the chunks of `data` up to IEND and gathers its image data, checking every chunk's
/// CRC. Nothing when the data is anything but a well-formed PLAIN PNG (a palette, a tRNS
/// chunk, interlacing, another depth, a bad checksum, chunks out of order, a truncated
/// file...): the general decoder then decodes it or words the error.
std::optional<PlainPng> read_plain_png(std::string_view data);
