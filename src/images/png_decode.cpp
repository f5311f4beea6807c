#include "images/png_codec.h"

#include <spng.h>

#include <bit>
#include <algorithm>
#include <cstring>
#include <new>

#include "common/huge_pages.h"
#include "images/png_chunks.h"
#include "images/png_inflate.h"
#include "images/png_unfilter.h"
#include "images/row_gate.h"

namespace {

struct CtxFree {
  void operator()(spng_ctx* c) const { spng_ctx_free(c); }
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

// The image data with its zlib header dropped, when the header is one a raw inflate may skip:
// deflate with a window of at most 32 KiB, no preset dictionary, a valid check value. The
// header may itself be split between chunks.
std::optional<std::vector<std::string_view>> raw_deflate(std::vector<std::string_view> pieces) {
  unsigned char header[2];
  std::size_t got = 0;
  auto it = pieces.begin();
  for (; it != pieces.end() && got < 2; ++it) {
    const std::size_t take = std::min<std::size_t>(2 - got, it->size());
    std::memcpy(header + got, it->data(), take);
    got += take;
    if (take < it->size()) {
      *it = it->substr(take);
      break;
    }
  }
  if (got < 2) return std::nullopt;
  const unsigned cmf = header[0], flg = header[1];
  if ((cmf & 0x0f) != 8 || (cmf >> 4) > 7 || (flg & 0x20) != 0 || (cmf * 256u + flg) % 31 != 0) return std::nullopt;
  pieces.erase(pieces.begin(), it);
  return pieces;
}

// Swaps the 16-bit samples of rows [y0, y1) from the file's big-endian order to the host's.
void swap_rows(unsigned char* p, std::size_t n, std::uint32_t y0, std::uint32_t y1) {
  const std::size_t end = n * y1;
  for (std::size_t i = n * y0; i < end; i += 2) std::swap(p[i], p[i + 1]);
}

}  // namespace

std::size_t plain_buffer_bytes(const PlainPng& plan) { return (plan.row_bytes() + 1) * plan.h + kUnfilterSlack; }

std::optional<PlainPng> plan_plain_decode(std::string_view data, std::uint64_t max_bytes) {
  static_assert(std::endian::native == std::endian::little, "16-bit samples are swapped from big-endian");
  std::optional<PlainPng> png = read_plain_png(data);
  if (!png) return std::nullopt;
  if (std::uint64_t{png->row_bytes()} * png->h > max_bytes) return std::nullopt;  // refused with the general text
  auto deflate = raw_deflate(std::move(png->idat));
  if (!deflate) return std::nullopt;
  png->idat = std::move(*deflate);
  return png;
}

// The zlib checksum is not verified: the chunk CRCs, which are, already catch damaged data.
bool run_plain_decode(const PlainPng& plan, unsigned char* buf, RowGate* gate) {
  const std::size_t n = plan.row_bytes();
  const std::size_t bpp = std::size_t{plan.channels} * (plan.depth / 8);
  std::uint32_t swapped = 0;
  // A 16-bit row is swapped once the row below it is unfiltered, which reads it as it was.
  auto rows_done = [&](std::uint32_t rows) {
    const std::uint32_t final_rows = plan.depth == 16 && rows < plan.h ? rows - (rows > 0) : rows;
    if (plan.depth == 16) swap_rows(buf, n, swapped, final_rows);
    swapped = final_rows;
    if (gate) gate->publish(final_rows);
  };
  const bool ok = inflate_rows(plan.idat, buf, plan.h, n, bpp, rows_done);
  if (!ok && gate) gate->fail();
  return ok;
}

// Inflates the image data into one buffer and unfilters it in place. Nothing when the image is
// not plain, over the limit, or its data does not inflate to exactly the rows it should hold:
// decode_png_general then decides.
std::optional<PngPixels> decode_plain_png(std::string_view data, std::uint64_t max_bytes) {
  std::optional<PlainPng> plan = plan_plain_decode(data, max_bytes);
  if (!plan) return std::nullopt;
  PngPixels px{plan->w, plan->h, plan->channels, plan->depth, nullptr};
  px.data = std::make_unique_for_overwrite<unsigned char[]>(plain_buffer_bytes(*plan));
  prefer_huge_pages(px.data.get(), plain_buffer_bytes(*plan));
  if (!run_plain_decode(*plan, px.data.get())) return std::nullopt;
  return px;
}

Result<PngPixels> decode_png(std::string_view data, std::uint64_t max_bytes) {
  try {
    if (std::optional<PngPixels> px = decode_plain_png(data, max_bytes)) return std::move(*px);
  } catch (const std::bad_alloc&) {
    // The general decoder needs less memory at once: let it try.
  }
  return decode_png_general(data, max_bytes);
}

Result<PngPixels> decode_png_general(std::string_view data, std::uint64_t max_bytes) {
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
