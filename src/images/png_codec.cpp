#include "images/png_codec.h"

#include <libdeflate.h>
#include <spng.h>

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

namespace {

struct CtxFree {
  void operator()(spng_ctx* c) const { spng_ctx_free(c); }
};
struct CompressorFree {
  void operator()(libdeflate_compressor* c) const { libdeflate_free_compressor(c); }
};

constexpr std::size_t kChunkLimit = 64u << 20;  // ancillary chunks we are willing to hold

// The decoded layout for a header: the spng output format, channels and sample depth.
struct Layout {
  int fmt;
  int flags;
  std::uint8_t channels;
  std::uint8_t depth;
};

Layout layout_for(const spng_ihdr& ihdr, bool trns) {
  const bool deep = ihdr.bit_depth == 16;
  const std::uint8_t depth = deep ? 16 : 8;
  switch (ihdr.color_type) {
    case SPNG_COLOR_TYPE_GRAYSCALE:
      if (trns) return {deep ? SPNG_FMT_GA16 : SPNG_FMT_GA8, SPNG_DECODE_TRNS, 2, depth};
      return {deep ? SPNG_FMT_PNG : SPNG_FMT_G8, 0, 1, depth};
    case SPNG_COLOR_TYPE_TRUECOLOR:
      if (trns) return {deep ? SPNG_FMT_RGBA16 : SPNG_FMT_RGBA8, SPNG_DECODE_TRNS, 4, depth};
      return {SPNG_FMT_PNG, 0, 3, depth};
    case SPNG_COLOR_TYPE_INDEXED:
      return trns ? Layout{SPNG_FMT_RGBA8, SPNG_DECODE_TRNS, 4, 8} : Layout{SPNG_FMT_RGB8, 0, 3, 8};
    case SPNG_COLOR_TYPE_GRAYSCALE_ALPHA:
      return {SPNG_FMT_PNG, 0, 2, depth};
    default:
      return {SPNG_FMT_PNG, 0, 4, depth};
  }
}

void put_be32(std::string& out, std::uint32_t v) {
  const char b[4] = {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
                     static_cast<char>(v)};
  out.append(b, 4);
}

void put_chunk(std::string& out, const char* type, const unsigned char* body, std::size_t n) {
  put_be32(out, static_cast<std::uint32_t>(n));
  const std::size_t type_at = out.size();
  out.append(type, 4);
  if (n > 0) out.append(reinterpret_cast<const char*>(body), n);
  put_be32(out, libdeflate_crc32(0, out.data() + type_at, n + 4));
}

inline unsigned paeth(unsigned a, unsigned b, unsigned c) {
  const int p = static_cast<int>(a + b) - static_cast<int>(c);
  const int pa = std::abs(p - static_cast<int>(a));
  const int pb = std::abs(p - static_cast<int>(b));
  const int pc = std::abs(p - static_cast<int>(c));
  return (pa <= pb && pa <= pc) ? a : (pb <= pc ? b : c);
}

inline std::uint64_t cost(const unsigned char* row, std::size_t n) {
  std::uint64_t sum = 0;
  for (std::size_t i = 0; i < n; ++i) sum += static_cast<unsigned>(std::abs(static_cast<signed char>(row[i])));
  return sum;
}

// Writes the filter byte and filtered row to `out` for the filter with the smallest cost.
void filter_row(const unsigned char* cur, const unsigned char* prev, std::size_t n, std::size_t bpp,
                unsigned char* cand, unsigned char* out) {
  unsigned char* c[5] = {const_cast<unsigned char*>(cur), cand, cand + n, cand + 2 * n, cand + 3 * n};
  for (std::size_t i = 0; i < bpp; ++i) {
    c[1][i] = cur[i];
    c[2][i] = cur[i] - prev[i];
    c[3][i] = cur[i] - (prev[i] >> 1);
    c[4][i] = cur[i] - prev[i];  // paeth(0, up, 0) is up
  }
  for (std::size_t i = bpp; i < n; ++i) {
    c[1][i] = cur[i] - cur[i - bpp];
    c[2][i] = cur[i] - prev[i];
    c[3][i] = cur[i] - ((cur[i - bpp] + prev[i]) >> 1);
  }
  for (std::size_t i = bpp; i < n; ++i) c[4][i] = cur[i] - paeth(cur[i - bpp], prev[i], prev[i - bpp]);
  int best = 0;
  std::uint64_t best_cost = cost(c[0], n);
  for (int f = 1; f < 5; ++f) {
    const std::uint64_t k = cost(c[f], n);
    if (k < best_cost) best = f, best_cost = k;
  }
  out[0] = static_cast<unsigned char>(best);
  std::memcpy(out + 1, c[best], n);
}

}  // namespace

Result<PngPixels> decode_png(std::string_view data, std::uint64_t max_bytes) {
  std::unique_ptr<spng_ctx, CtxFree> ctx(spng_ctx_new(0));
  if (!ctx) return Result<PngPixels>::failure("out of memory");
  spng_set_chunk_limits(ctx.get(), kChunkLimit, kChunkLimit);
  int rc = spng_set_png_buffer(ctx.get(), data.data(), data.size());
  spng_ihdr ihdr{};
  if (rc == 0) rc = spng_get_ihdr(ctx.get(), &ihdr);
  if (rc != 0) return Result<PngPixels>::failure(spng_strerror(rc));
  auto too_big = [&](const Layout& l) {
    return std::uint64_t{ihdr.width} * ihdr.height * l.channels * (l.depth / 8) > max_bytes;
  };
  auto refuse = [&](const Layout& l) {
    const std::uint64_t need = std::uint64_t{ihdr.width} * ihdr.height * l.channels * (l.depth / 8);
    return Result<PngPixels>::failure("memory limit exceeded: the pixels need " + std::to_string(need) +
                                      " bytes, more than the " + std::to_string(max_bytes) + " allowed");
  };
  // Checked on the header alone first, so that an oversized image is refused before any chunk
  // after the header is even read.
  if (const Layout plain = layout_for(ihdr, false); too_big(plain)) return refuse(plain);
  spng_trns trns{};
  rc = spng_get_trns(ctx.get(), &trns);
  if (rc != 0 && rc != SPNG_ECHUNKAVAIL) return Result<PngPixels>::failure(spng_strerror(rc));
  const Layout layout = layout_for(ihdr, rc == 0);
  if (too_big(layout)) return refuse(layout);
  std::size_t size = 0;
  rc = spng_decoded_image_size(ctx.get(), layout.fmt, &size);
  if (rc != 0) return Result<PngPixels>::failure(spng_strerror(rc));
  PngPixels px{ihdr.width, ihdr.height, layout.channels, layout.depth, nullptr};
  try {
    px.data = std::make_unique_for_overwrite<unsigned char[]>(size);
  } catch (const std::bad_alloc&) {
    return Result<PngPixels>::failure("out of memory");
  }
  if (px.size() != size) return Result<PngPixels>::failure("unexpected decoded size");
  rc = spng_decode_image(ctx.get(), px.data.get(), size, layout.fmt, layout.flags);
  if (rc != 0) return Result<PngPixels>::failure(spng_strerror(rc));
  return px;
}

Result<std::string> encode_png(const PixelView& px) {
  static_assert(std::endian::native == std::endian::little, "16-bit samples are swapped to big-endian");
  if (px.w == 0 || px.h == 0 || px.channels < 1 || px.channels > 4 || (px.depth != 8 && px.depth != 16))
    return Result<std::string>::failure("unsupported pixel layout");
  const std::size_t bpp = std::size_t{px.channels} * (px.depth / 8);
  const std::size_t n = std::size_t{px.w} * bpp;
  std::vector<unsigned char> filtered((n + 1) * px.h);
  std::vector<unsigned char> scratch(6 * n);  // four candidates, this row and the previous one
  unsigned char* cand = scratch.data();
  unsigned char* row = cand + 4 * n;
  unsigned char* prev = row + n;
  std::memset(prev, 0, n);
  for (std::uint32_t y = 0; y < px.h; ++y) {
    const unsigned char* src = px.data + y * n;
    if (px.depth == 16) {
      for (std::size_t i = 0; i < n; i += 2) row[i] = src[i + 1], row[i + 1] = src[i];
    } else {
      std::memcpy(row, src, n);
    }
    filter_row(row, prev, n, bpp, cand, filtered.data() + y * (n + 1));
    std::swap(row, prev);
  }

  std::unique_ptr<libdeflate_compressor, CompressorFree> comp(libdeflate_alloc_compressor(1));
  if (!comp) return Result<std::string>::failure("out of memory");
  std::vector<unsigned char> z(libdeflate_zlib_compress_bound(comp.get(), filtered.size()));
  const std::size_t zn = libdeflate_zlib_compress(comp.get(), filtered.data(), filtered.size(), z.data(), z.size());
  if (zn == 0) return Result<std::string>::failure("compression failed");

  static constexpr unsigned char kColorType[5] = {0, 0, 4, 2, 6};
  unsigned char ihdr[13] = {};
  for (int i = 0; i < 4; ++i) {
    ihdr[i] = static_cast<unsigned char>(px.w >> (24 - 8 * i));
    ihdr[4 + i] = static_cast<unsigned char>(px.h >> (24 - 8 * i));
  }
  ihdr[8] = px.depth;
  ihdr[9] = kColorType[px.channels];
  constexpr std::size_t kIdatMax = 1u << 30;
  std::string out;
  out.reserve(zn + 64 + zn / kIdatMax * 12);
  out.append("\x89PNG\r\n\x1a\n", 8);
  put_chunk(out, "IHDR", ihdr, sizeof ihdr);
  for (std::size_t at = 0; at < zn; at += kIdatMax) put_chunk(out, "IDAT", z.data() + at, std::min(kIdatMax, zn - at));
  put_chunk(out, "IEND", nullptr, 0);
  return out;
}
