#pragma once
// Small PNG fixtures written with libspng, independent of our own encoder, and bare PNG
// headers for code that only looks at the size.
#include <spng.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "images/base64.h"

namespace png_test {

struct Fixture {
  std::uint32_t w, h;
  std::uint8_t color_type, depth;
  std::vector<unsigned char> pixels;        // packed rows as stored in the PNG (16-bit: big-endian)
  std::vector<spng_plte_entry> palette = {};
  std::vector<std::uint8_t> palette_alpha = {};  // tRNS for palette images
  bool interlace = false;
};

inline std::string encode(const Fixture& s) {
  spng_ctx* ctx = spng_ctx_new(SPNG_CTX_ENCODER);
  spng_set_option(ctx, SPNG_ENCODE_TO_BUFFER, 1);
  spng_ihdr ihdr{s.w, s.h, s.depth, s.color_type, 0, 0, static_cast<std::uint8_t>(s.interlace ? 1 : 0)};
  spng_set_ihdr(ctx, &ihdr);
  if (!s.palette.empty()) {
    spng_plte plte{};
    plte.n_entries = static_cast<std::uint32_t>(s.palette.size());
    for (std::size_t i = 0; i < s.palette.size(); ++i) plte.entries[i] = s.palette[i];
    spng_set_plte(ctx, &plte);
  }
  if (!s.palette_alpha.empty()) {
    spng_trns trns{};
    trns.n_type3_entries = static_cast<std::uint32_t>(s.palette_alpha.size());
    for (std::size_t i = 0; i < s.palette_alpha.size(); ++i) trns.type3_alpha[i] = s.palette_alpha[i];
    spng_set_trns(ctx, &trns);
  }
  std::string out;
  if (spng_encode_image(ctx, s.pixels.data(), s.pixels.size(), SPNG_FMT_RAW, SPNG_ENCODE_FINALIZE) == 0) {
    std::size_t len = 0;
    int err = 0;
    void* buf = spng_get_png_buffer(ctx, &len, &err);
    if (buf) out.assign(static_cast<const char*>(buf), len);
    std::free(buf);
  }
  spng_ctx_free(ctx);
  return out;
}

/// Every pixel the same bytes `px` (one pixel as stored).
inline Fixture uniform(std::uint32_t w, std::uint32_t h, std::uint8_t type, std::uint8_t depth,
                    std::vector<unsigned char> px) {
  Fixture s{w, h, type, depth, {}};
  for (std::uint64_t i = 0; i < std::uint64_t{w} * h; ++i) s.pixels.insert(s.pixels.end(), px.begin(), px.end());
  return s;
}

/// Every stored byte `b`, for packed sub-byte layouts.
inline Fixture filled(std::uint32_t w, std::uint32_t h, std::uint8_t type, std::uint8_t depth, int channels,
                   unsigned char b) {
  const std::size_t row = (std::size_t{w} * channels * depth + 7) / 8;
  return Fixture{w, h, type, depth, std::vector<unsigned char>(row * h, b)};
}

/// A grey ramp with some detail, one byte per pixel.
inline Fixture grey_ramp(std::uint32_t w, std::uint32_t h) {
  Fixture s{w, h, 0, 8, std::vector<unsigned char>(std::size_t{w} * h)};
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) s.pixels[std::size_t{y} * w + x] = static_cast<unsigned char>((x + 3 * y) ^ (x >> 4));
  return s;
}

/// The signature and IHDR chunk of a PNG of w x h, without any image data: all that the
/// size rules look at.
inline std::string png_header(std::uint32_t w, std::uint32_t h) {
  std::string s("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR", 16);
  for (std::uint32_t v : {w, h})
    for (int shift = 24; shift >= 0; shift -= 8) s.push_back(static_cast<char>((v >> shift) & 0xFF));
  s.append("\x08\x06\0\0\0", 5);
  return s;
}

/// `bytes` as a PNG data URL, the form the inject and paste routes take.
inline std::string data_url(std::string_view bytes) {
  return "data:image/png;base64," + base64_encode(bytes);
}

}  // namespace png_test
