// PNG facts and the shrink: header facts from any bytes, a bounded decode, and a resize
// whose output has the fitted size.

#include "fuzz_support.h"
#include "images/png_codec.h"
#include "images/png_meta.h"
#include "images/png_resize.h"

namespace {

// Kept small so that one input stays quick; the limit itself is what is tested.
constexpr std::uint64_t MAX_FUZZ_DECODE_BYTES = 16u << 20;
constexpr std::uint32_t FUZZ_MAX_SIDE = 48;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  (void)fuzz_scratch_home();
  (void)init_image_library();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes = fuzz_text(data, size);
  const PngSize dims = png_dimensions(bytes);
  const std::optional<PngMeta> meta = read_png_meta(bytes);
  if (meta) {
    const std::optional<PngMeta> from_head = read_png_meta(bytes.substr(0, 26), bytes.size());
    FUZZ_CHECK(from_head && from_head->raw_bytes == meta->raw_bytes &&
               from_head->color_type == meta->color_type);
  }

  Result<PngPixels> pixels = decode_png(bytes, MAX_FUZZ_DECODE_BYTES);
  if (pixels) {
    FUZZ_CHECK(pixels->size() <= MAX_FUZZ_DECODE_BYTES);
    FUZZ_CHECK(pixels->w == dims.w && pixels->h == dims.h);
  }

  // Only images whose decode stays small are shrunk: the time per input stays bounded.
  if (std::uint64_t{dims.w} * dims.h > (1u << 20)) return 0;
  Result<ResizedPng> resized = resize_png(bytes, FUZZ_MAX_SIDE);
  if (resized && resized->png) {
    const PngSize out = png_dimensions(*resized->png);
    const PngSize fitted = fitted_size(dims.w, dims.h, FUZZ_MAX_SIDE);
    FUZZ_CHECK(out.w == fitted.w && out.h == fitted.h);
    FUZZ_CHECK(resized->w == out.w && resized->h == out.h);
  }
  return 0;
}
