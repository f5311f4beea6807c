#pragma once
// Small PNG fixtures written with libspng, independent of our own encoder, bare PNG headers
// for code that only looks at the size, and hand-made chunks for decoders' edge cases.
#include <libdeflate.h>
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
  int filter_choice = SPNG_FILTER_CHOICE_ALL;   // libspng's filters to try on each row
};

inline std::string encode(const Fixture& s) {
  spng_ctx* ctx = spng_ctx_new(SPNG_CTX_ENCODER);
  spng_set_option(ctx, SPNG_ENCODE_TO_BUFFER, 1);
  spng_ihdr ihdr{s.w, s.h, s.depth, s.color_type, 0, 0, static_cast<std::uint8_t>(s.interlace ? 1 : 0)};
  spng_set_ihdr(ctx, &ihdr);
  spng_set_option(ctx, SPNG_FILTER_CHOICE, s.filter_choice);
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

/// Noisy samples with flat runs, so that every row filter has something to do.
inline std::vector<unsigned char> pattern(std::size_t n) {
  std::vector<unsigned char> v(n);
  std::uint32_t x = 12345;
  for (std::size_t i = 0; i < n; ++i) {
    x = x * 1103515245 + 12345;
    v[i] = (i / 97) % 3 == 0 ? static_cast<unsigned char>(i / 50) : static_cast<unsigned char>(x >> 16);
  }
  return v;
}

/// A chunk: length, type, data and CRC.
inline std::string chunk(const std::string& type, const std::string& data) {
  std::string c;
  for (int shift = 24; shift >= 0; shift -= 8) c += static_cast<char>((data.size() >> shift) & 0xff);
  const std::string body = type + data;
  const std::uint32_t crc = libdeflate_crc32(0, body.data(), body.size());
  c += body;
  for (int shift = 24; shift >= 0; shift -= 8) c += static_cast<char>((crc >> shift) & 0xff);
  return c;
}

/// An IHDR chunk's data.
inline std::string ihdr(std::uint32_t w, std::uint32_t h, std::uint8_t depth, std::uint8_t type) {
  std::string d;
  for (std::uint32_t v : {w, h})
    for (int shift = 24; shift >= 0; shift -= 8) d += static_cast<char>((v >> shift) & 0xff);
  return d + static_cast<char>(depth) + static_cast<char>(type) + std::string(3, '\0');
}

/// `rows` (filter bytes included, as the image data holds them) as a zlib stream.
inline std::string zlib(const std::string& rows) {
  libdeflate_compressor* c = libdeflate_alloc_compressor(6);
  std::string z(libdeflate_zlib_compress_bound(c, rows.size()), '\0');
  z.resize(libdeflate_zlib_compress(c, rows.data(), rows.size(), z.data(), z.size()));
  libdeflate_free_compressor(c);
  return z;
}

inline const std::string kSignature("\x89PNG\r\n\x1a\n", 8);

}  // namespace png_test

