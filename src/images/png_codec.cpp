#include "images/png_codec.h"

#include <libdeflate.h>
#include <spng.h>

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <new>
#include <system_error>
#include <thread>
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

void put_be32(unsigned char* p, std::uint32_t v) {
  p[0] = static_cast<unsigned char>(v >> 24);
  p[1] = static_cast<unsigned char>(v >> 16);
  p[2] = static_cast<unsigned char>(v >> 8);
  p[3] = static_cast<unsigned char>(v);
}

// Writes a chunk at `at` and returns the offset after it. Without `body`, the chunk's data is
// already in place.
std::size_t put_chunk(std::string& out, std::size_t at, const char* type, const unsigned char* body,
                      std::size_t n) {
  auto* p = reinterpret_cast<unsigned char*>(out.data()) + at;
  put_be32(p, static_cast<std::uint32_t>(n));
  std::memcpy(p + 4, type, 4);
  if (body != nullptr && n > 0) std::memcpy(p + 8, body, n);
  put_be32(p + 8 + n, libdeflate_crc32(0, p + 4, n + 4));
  return at + 12 + n;
}

// Sum of the filtered bytes taken as signed values: the usual estimate of how well a row
// compresses.
inline std::uint32_t cost(const unsigned char* row, std::size_t n) {
  std::uint32_t sum = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const int v = static_cast<signed char>(row[i]);
    sum += static_cast<std::uint32_t>(v < 0 ? -v : v);
  }
  return sum;
}

// Writes the filter byte and the filtered row to `out`, choosing the filter of smallest cost.
// `cur` and `prev` are preceded by `bpp` zero bytes, so the loops need no edge cases and
// vectorise.
void filter_row(const unsigned char* __restrict cur, const unsigned char* __restrict prev, std::size_t n,
                std::size_t bpp, unsigned char* __restrict cand, unsigned char* out) {
  unsigned char* __restrict sub = cand;
  unsigned char* __restrict up = cand + n;
  unsigned char* __restrict avg = cand + 2 * n;
  unsigned char* __restrict pae = cand + 3 * n;
  const unsigned char* __restrict left = cur - bpp;
  const unsigned char* __restrict up_left = prev - bpp;
  for (std::size_t i = 0; i < n; ++i) {
    const int a = left[i], b = prev[i], c = up_left[i];
    sub[i] = static_cast<unsigned char>(cur[i] - a);
    up[i] = static_cast<unsigned char>(cur[i] - b);
    avg[i] = static_cast<unsigned char>(cur[i] - ((a + b) >> 1));
    const int pa = b > c ? b - c : c - b;
    const int pb = a > c ? a - c : c - a;
    const int pc = (a + b > 2 * c) ? a + b - 2 * c : 2 * c - a - b;
    const int pred = ((pa <= pb) & (pa <= pc)) ? a : (pb <= pc ? b : c);
    pae[i] = static_cast<unsigned char>(cur[i] - pred);
  }
  const unsigned char* rows[5] = {cur, sub, up, avg, pae};
  int best = 0;
  std::uint32_t best_cost = cost(cur, n);
  for (int f = 1; f < 5; ++f) {
    const std::uint32_t k = cost(rows[f], n);
    if (k < best_cost) best = f, best_cost = k;
  }
  out[0] = static_cast<unsigned char>(best);
  std::memcpy(out + 1, rows[best], n);
}

constexpr std::size_t kBandBytes = 1u << 20;
constexpr std::size_t kMaxBands = 4;

// Filters rows [y0, y1) into `filtered` (one filter byte and the row each).
// Scratch per band: four candidates, then this row and the previous one, each behind bpp zero bytes.
std::size_t scratch_bytes(std::size_t n, std::size_t bpp) { return 4 * n + 2 * (bpp + n); }

// Filters rows [y0, y1) into `filtered` (one filter byte and the row each); `scratch` is zeroed.
void filter_rows(const PixelView& px, std::size_t n, std::size_t bpp, std::uint32_t y0, std::uint32_t y1,
                 unsigned char* scratch, unsigned char* filtered) {
  unsigned char* cand = scratch;
  unsigned char* row = cand + 4 * n + bpp;
  unsigned char* prev = row + n + bpp;
  auto load = [&](std::uint32_t y, unsigned char* dst) {
    const unsigned char* src = px.data + std::size_t{y} * n;
    if (px.depth == 16) {
      for (std::size_t i = 0; i < n; i += 2) dst[i] = src[i + 1], dst[i + 1] = src[i];  // PNG is big-endian
    } else {
      std::memcpy(dst, src, n);
    }
  };
  if (y0 > 0) load(y0 - 1, prev);
  for (std::uint32_t y = y0; y < y1; ++y) {
    load(y, row);
    filter_row(row, prev, n, bpp, cand, filtered + std::size_t{y} * (n + 1));
    std::swap(row, prev);
  }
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
  // Rows filter independently of each other, so large images are filtered in bands on a few
  // threads; compression then runs over the whole buffer as one stream.
  const std::size_t bands = std::clamp<std::size_t>(filtered.size() / kBandBytes, 1, kMaxBands);
  const std::uint32_t band_rows = static_cast<std::uint32_t>((px.h + bands - 1) / bands);
  const std::size_t per_band = scratch_bytes(n, bpp);
  std::vector<unsigned char> scratch(per_band * bands, 0);
  std::vector<std::thread> workers;
  std::uint32_t y = band_rows;
  try {
    for (; y < px.h; y += band_rows)
      workers.emplace_back(filter_rows, px, n, bpp, y, std::min(px.h, y + band_rows),
                           scratch.data() + per_band * workers.size() + per_band, filtered.data());
  } catch (const std::system_error&) {
    // No more threads to be had: the rest is filtered here.
  }
  filter_rows(px, n, bpp, 0, std::min(px.h, band_rows), scratch.data(), filtered.data());
  if (y < px.h) filter_rows(px, n, bpp, y, px.h, scratch.data(), filtered.data());
  for (auto& t : workers) t.join();

  std::unique_ptr<libdeflate_compressor, CompressorFree> comp(libdeflate_alloc_compressor(1));
  if (!comp) return Result<std::string>::failure("out of memory");
  const std::size_t bound = libdeflate_zlib_compress_bound(comp.get(), filtered.size());
  if (bound > 0x7fffffffu) return Result<std::string>::failure("image too large for one PNG chunk");

  // Signature, IHDR, then one IDAT compressed in place and IEND.
  constexpr std::size_t kIdatData = 8 + 25 + 8;
  std::string out(kIdatData + bound + 4 + 12, '\0');
  std::memcpy(out.data(), "\x89PNG\r\n\x1a\n", 8);
  static constexpr unsigned char kColorType[5] = {0, 0, 4, 2, 6};
  unsigned char ihdr[13] = {};
  put_be32(ihdr, px.w);
  put_be32(ihdr + 4, px.h);
  ihdr[8] = px.depth;
  ihdr[9] = kColorType[px.channels];
  std::size_t at = put_chunk(out, 8, "IHDR", ihdr, sizeof ihdr);
  const std::size_t zn =
      libdeflate_zlib_compress(comp.get(), filtered.data(), filtered.size(), out.data() + kIdatData, bound);
  if (zn == 0) return Result<std::string>::failure("compression failed");
  at = put_chunk(out, at, "IDAT", nullptr, zn);
  at = put_chunk(out, at, "IEND", nullptr, 0);
  out.resize(at);
  return out;
}
