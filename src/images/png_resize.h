#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/status.h"
#include "images/png_meta.h"

/// The outcome of resize_png. `png` is empty when the input was handed back untouched (no side
/// above the limit, or no PNG at all): the caller keeps using its own bytes, nothing is copied.
struct ResizedPng {
  std::optional<std::string> png;
  std::uint32_t w = 0;
  std::uint32_t h = 0;

  /// The resulting PNG bytes: the new encoding, or `input` when nothing was resized.
  std::string_view bytes(std::string_view input) const { return png ? std::string_view(*png) : input; }
};

/// The largest pixel buffer a decode may allocate.
inline constexpr std::uint64_t kMaxDecodeBytes = 512ull << 20;

/// Starts the image library (once; later calls return the first outcome). Cheapest when called
/// while the process is still single-threaded; resize_png calls it itself when needed.
bool init_image_library();

/// Sides after scaling (w, h) to fit `max`: each rounded half away from zero, at least 1.
PngSize fitted_size(std::uint32_t w, std::uint32_t h, std::uint32_t max);

/// Shrinks a PNG whose width or height exceeds `max` to fitted_size with a Lanczos3 filter and
/// re-encodes it (palette and sub-8-bit images come out as 8-bit grey/RGB/RGBA, 16-bit stays
/// 16-bit). Other data, PNG or not, is passed through with png_dimensions.
/// Errors: "Failed to decode PNG: {e}", "Failed to encode resized PNG: {e}".
Result<ResizedPng> resize_png(std::string_view data, std::uint32_t max);
