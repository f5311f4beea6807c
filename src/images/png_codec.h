#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/status.h"
#include "images/png_chunks.h"

class RowGate;

/// Packed pixel rows: 1 (grey), 2 (grey+alpha), 3 (RGB) or 4 (RGBA) channels of 8-bit or
/// host-endian 16-bit samples.
struct PngPixels {
  std::uint32_t w = 0;
  std::uint32_t h = 0;
  std::uint8_t channels = 0;
  std::uint8_t depth = 8;
  std::unique_ptr<unsigned char[]> data;

  std::size_t row_bytes() const { return std::size_t{w} * channels * (depth / 8); }
  std::size_t size() const { return row_bytes() * h; }
};

/// Decodes a PNG, expanding palette and sub-8-bit samples to 8-bit grey, RGB or RGBA (a tRNS
/// chunk becomes an alpha channel) and keeping 16-bit samples. Refuses, before allocating, an
/// image whose pixels would take more than `max_bytes`. Errors are the decoder's own text.
/// Plain 8- and 16-bit images are inflated whole and unfiltered here; the rest, and anything
/// that does not read cleanly that way, goes to decode_png_general.
Result<PngPixels> decode_png(std::string_view data, std::uint64_t max_bytes);

/// The fast path of decode_png alone: nothing when the image is not a plain 8- or 16-bit
/// image, is over `max_bytes`, or does not read cleanly that way.
std::optional<PngPixels> decode_plain_png(std::string_view data, std::uint64_t max_bytes);

/// The checks of decode_plain_png that come before inflating: nothing when it would give
/// nothing for them. The PNG's `idat` then holds the raw deflate stream of its rows (the zlib
/// header dropped), still in pieces.
std::optional<PlainPng> plan_plain_decode(std::string_view data, std::uint64_t max_bytes);

/// What the buffer given to run_plain_decode holds: the filtered rows and some slack.
std::size_t plain_buffer_bytes(const PlainPng& plan);

/// Inflates and unfilters `plan` into `buf` (plain_buffer_bytes long), leaving the pixels laid
/// out as PngPixels at its start. With a gate, publishes the rows as they become final, and
/// fails the gate when the data does not read cleanly (false).
bool run_plain_decode(const PlainPng& plan, unsigned char* buf, RowGate* gate = nullptr);

/// The same with libspng, row by row: every layout and every error text.
Result<PngPixels> decode_png_general(std::string_view data, std::uint64_t max_bytes);

/// A row-wise view of pixels to encode, laid out like PngPixels.
struct PixelView {
  const unsigned char* data = nullptr;
  std::uint32_t w = 0;
  std::uint32_t h = 0;
  std::uint8_t channels = 0;
  std::uint8_t depth = 8;
};

/// Encodes non-interlaced PNG with fast compression and a filter chosen per row (the one with
/// the smallest sum of absolute differences). With `ready`, the rows are still being written:
/// each part of the image is encoded once its rows have passed the gate, and a failed gate
/// fails the encode.
Result<std::string> encode_png(const PixelView& pixels, const RowGate* ready = nullptr);
