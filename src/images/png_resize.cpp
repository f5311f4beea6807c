#include "images/png_resize.h"

#include <vips/vips8>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <memory>
#include <system_error>

#include "images/png_codec.h"

namespace {

// vips refuses a Lanczos kernel wider than its point limit (a shrink of about 333); larger
// shrinks run as several passes of at most this factor.
constexpr double kMaxPassShrink = 100.0;

bool single_threaded() {
  std::error_code ec;
  std::size_t threads = 0;
  for (std::filesystem::directory_iterator it("/proc/self/task", ec), end; !ec && it != end; it.increment(ec))
    ++threads;
  return !ec && threads == 1;
}

bool start_vips() {
  // At start libvips loads its optional format modules (ImageMagick, poppler, ...) from below
  // VIPSHOME, which is most of its start-up time and memory. We never load files through it,
  // so VIPSHOME points nowhere while it starts, if that can be done safely: changing the
  // environment is only safe while no other thread may read it.
  const bool redirect = std::getenv("VIPSHOME") == nullptr && single_threaded();
  if (redirect) setenv("VIPSHOME", "/dev/null", 1);
  const int rc = VIPS_INIT("kevo-vistrel");
  if (redirect) unsetenv("VIPSHOME");
  if (rc != 0) return false;
  vips_cache_set_max(0);  // every image is seen once; cached operations would only hold memory
  return true;
}

std::string vips_message(const std::exception& e) {
  std::string m = e.what();
  while (!m.empty() && (m.back() == '\n' || m.back() == ' ')) m.pop_back();
  return m.empty() ? "image library error" : m;
}

}  // namespace

bool init_image_library() {
  static const bool ready = start_vips();
  return ready;
}

namespace {

// Sides of each pass on the way from `from` to `to`.
std::uint32_t next_side(std::uint32_t from, std::uint32_t to) {
  if (static_cast<double>(from) / to <= kMaxPassShrink) return to;
  return std::max<std::uint32_t>(to, static_cast<std::uint32_t>(std::lround(from / kMaxPassShrink)));
}

struct GFree {
  void operator()(void* p) const { g_free(p); }
};
using VipsBuffer = std::unique_ptr<unsigned char, GFree>;

// Lanczos3 resample of decoded pixels to exactly (w, h), in the same pixel layout.
Result<VipsBuffer> resample(const PngPixels& px, std::uint32_t w, std::uint32_t h) {
  if (!init_image_library()) return Result<VipsBuffer>::failure("image library unavailable");
  try {
    vips::VImage img = vips::VImage::new_from_memory(
        px.data.get(), px.size(), static_cast<int>(px.w), static_cast<int>(px.h), px.channels,
        px.depth == 16 ? VIPS_FORMAT_USHORT : VIPS_FORMAT_UCHAR);
    // vips' fixed-point 16-bit path drifts by several levels; resample those in float.
    const bool deep = px.depth == 16;
    if (deep) img = img.cast(VIPS_FORMAT_FLOAT);
    std::uint32_t cw = px.w, ch = px.h;
    while (cw != w || ch != h) {
      const std::uint32_t nw = next_side(cw, w), nh = next_side(ch, h);
      img = img.reduce(static_cast<double>(cw) / nw, static_cast<double>(ch) / nh,
                       vips::VImage::option()->set("kernel", VIPS_KERNEL_LANCZOS3));
      cw = nw, ch = nh;
    }
    if (deep) img = img.round(VIPS_OPERATION_ROUND_RINT).cast(VIPS_FORMAT_USHORT);
    if (img.width() != static_cast<int>(w) || img.height() != static_cast<int>(h))
      return Result<VipsBuffer>::failure("resampled to " + std::to_string(img.width()) + "x" +
                                          std::to_string(img.height()) + " instead of " +
                                          std::to_string(w) + "x" + std::to_string(h));
    std::size_t size = 0;
    VipsBuffer out(static_cast<unsigned char*>(img.write_to_memory(&size)));
    if (size != std::size_t{w} * h * px.channels * (px.depth / 8))
      return Result<VipsBuffer>::failure("unexpected resampled size");
    return out;
  } catch (const std::exception& e) {
    return Result<VipsBuffer>::failure(vips_message(e));
  }
}

}  // namespace

PngSize fitted_size(std::uint32_t w, std::uint32_t h, std::uint32_t max) {
  const double s = std::min(static_cast<double>(max) / w, static_cast<double>(max) / h);
  auto side = [s](std::uint32_t v) {
    const double r = std::round(static_cast<double>(v) * s);  // halves away from zero
    return static_cast<std::uint32_t>(std::clamp(r, 1.0, 4294967295.0));
  };
  return {side(w), side(h)};
}

namespace {

Result<ResizedPng> decode_resample_encode(std::string_view data, PngSize size, std::uint32_t max) {
  auto px = decode_png(data, kMaxDecodeBytes);
  if (!px) return Result<ResizedPng>::failure("Failed to decode PNG: " + px.error());
  // The decoder read the same header (it insists on IHDR right after the signature).
  const PngSize to = fitted_size(size.w, size.h, max);
  auto pixels = resample(*px, to.w, to.h);
  if (!pixels) return Result<ResizedPng>::failure("Failed to encode resized PNG: " + pixels.error());
  px->data.reset();  // the source pixels are no longer needed while encoding
  auto png = encode_png({pixels->get(), to.w, to.h, px->channels, px->depth});
  if (!png) return Result<ResizedPng>::failure("Failed to encode resized PNG: " + png.error());
  return ResizedPng{std::move(png).value(), to.w, to.h};
}

}  // namespace

Result<ResizedPng> resize_png(std::string_view data, std::uint32_t max) {
  const PngSize size = png_dimensions(data);
  if (size.w == 0 || (size.w <= max && size.h <= max)) return ResizedPng{std::nullopt, size.w, size.h};
  try {
    return decode_resample_encode(data, size, max);
  } catch (const std::bad_alloc&) {
    return Result<ResizedPng>::failure("Failed to encode resized PNG: out of memory");
  }
}
