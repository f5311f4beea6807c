#include "images/png_resize.h"


#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "common/spare_buffers.h"
#include "common/thread_name.h"
#include "images/png_codec.h"
#include "images/row_gate.h"
#include "images/vips_library.h"
#include "images/vips_rows.h"

namespace {

// vips refuses a Lanczos kernel wider than its point limit (a shrink of about 333); larger
// shrinks run as several passes of at most this factor.
constexpr double kMaxPassShrink = 100.0;

std::string vips_failure(const VipsApi& vips) {
  std::string m = vips.error_buffer();
  vips.error_clear();
  while (!m.empty() && (m.back() == '\n' || m.back() == ' ')) m.pop_back();
  return m.empty() ? "image library error" : m;
}

/// The images of one resample, from the input to the newest step's output. Each is built
/// under the programs lock, and they go together under it once the pipeline has run.
class Pipeline {
 public:
  explicit Pipeline(const VipsApi* vips) : vips_(vips) {}
  Pipeline(const Pipeline&) = delete;
  Pipeline& operator=(const Pipeline&) = delete;
  ~Pipeline() {
    std::lock_guard<std::mutex> lock(vips_programs_mutex());
    for (auto it = images_.rbegin(); it != images_.rend(); ++it) vips_->object_unref(*it);
  }

  /// Keeps `image` as the newest output; false when there is none.
  bool add(VipsImage* image) {
    if (image == nullptr) return false;
    images_.push_back(image);
    return true;
  }
  VipsImage* last() const { return images_.back(); }

 private:
  const VipsApi* vips_;
  std::vector<VipsImage*> images_;
};

}  // namespace

bool init_image_library() { return vips_api() != nullptr; }

namespace {

// Sides of each pass on the way from `from` to `to`.
std::uint32_t next_side(std::uint32_t from, std::uint32_t to) {
  if (static_cast<double>(from) / to <= kMaxPassShrink) return to;
  return std::max<std::uint32_t>(to, static_cast<std::uint32_t>(std::lround(from / kMaxPassShrink)));
}

// Builds the operations that take `src` to exactly (w, h) onto `p`; false when vips refuses
// one (the reason is in its error buffer). Call under the programs lock.
bool build_resample(const VipsApi& vips, Pipeline& p, const RowSource& src, std::uint32_t w, std::uint32_t h) {
  const PixelView& px = src.px;
  if (!p.add(source_image(vips, src))) return false;
  auto step = [&p](auto&& op) {
    VipsImage* out = nullptr;
    return op(p.last(), &out) == 0 && p.add(out);
  };
  // vips' fixed-point 16-bit path drifts by several levels; resample those in float.
  const bool deep = px.depth == 16;
  if (deep && !step([&](VipsImage* in, VipsImage** out) { return vips.cast(in, out, VIPS_FORMAT_FLOAT, nullptr); }))
    return false;
  std::uint32_t cw = px.w, ch = px.h;
  while (cw != w || ch != h) {
    const std::uint32_t nw = next_side(cw, w), nh = next_side(ch, h);
    const double hshrink = static_cast<double>(cw) / nw, vshrink = static_cast<double>(ch) / nh;
    if (!step([&](VipsImage* in, VipsImage** out) {
          return vips.reduce(in, out, hshrink, vshrink, "kernel", VIPS_KERNEL_LANCZOS3, nullptr);
        }))
      return false;
    cw = nw, ch = nh;
  }
  return !deep ||
         (step([&](VipsImage* in, VipsImage** out) { return vips.round(in, out, VIPS_OPERATION_ROUND_RINT, nullptr); }) &&
          step([&](VipsImage* in, VipsImage** out) { return vips.cast(in, out, VIPS_FORMAT_USHORT, nullptr); }));
}

// Lanczos3 resample of `src` to exactly `to`, in the same pixel layout, into `out` (packed
// rows), publishing the rows to `done` as they are written.
Status resample_rows(const RowSource& src, PngSize to, unsigned char* out, RowGate& done) {
  const PixelView& px = src.px;
  std::string why;
  const VipsApi* vips = vips_api(&why);
  if (vips == nullptr) return Status::Failed("image library unavailable: " + why);
  Pipeline pipeline(vips);
  {
    std::lock_guard<std::mutex> lock(vips_programs_mutex());
    if (!build_resample(*vips, pipeline, src, to.w, to.h)) return Status::Failed(vips_failure(*vips));
  }
  VipsImage* img = pipeline.last();
  const int got_w = vips->image_get_width(img), got_h = vips->image_get_height(img);
  if (got_w != static_cast<int>(to.w) || got_h != static_cast<int>(to.h))
    return Status::Failed("resampled to " + std::to_string(got_w) + "x" + std::to_string(got_h) + " instead of " +
                          std::to_string(to.w) + "x" + std::to_string(to.h));
  // The pipeline runs outside the lock: that is where the time goes.
  if (!write_rows(*vips, img, out, std::size_t{to.w} * px.channels * (px.depth / 8), done))
    return Status::Failed(vips_failure(*vips));
  return Status::OK();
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

Result<ResizedPng> resample_failure(const std::string& why) {
  return Result<ResizedPng>::failure("Failed to encode resized PNG: " + why);
}

// Resamples `src` to `to` and encodes the result, the encoder's bands starting as soon as the
// resampler has written their rows. Threads of its own never let an exception out.
Result<ResizedPng> resample_and_encode(const RowSource& src, PngSize to) {
  const PixelView& px = src.px;
  const SpareBuffer pixels(std::size_t{to.w} * to.h * px.channels * (px.depth / 8));
  RowGate resampled;
  const PixelView view{pixels.get(), to.w, to.h, px.channels, px.depth};
  auto encode = [&view](const RowGate* ready) {
    try {
      return encode_png(view, ready);
    } catch (const std::bad_alloc&) {
      return Result<std::string>::failure("out of memory");
    }
  };
  Result<std::string> png = Result<std::string>::failure("not encoded");
  std::thread encoder;
  try {
    encoder = std::thread([&png, &encode, &resampled] {
      name_this_thread("vistrel-encode");
      png = encode(&resampled);
    });
  } catch (const std::system_error&) {
    // No thread to be had: the encode follows the resample here.
  }
  const bool beside = encoder.joinable();
  Status done = Status::OK();
  try {
    done = resample_rows(src, to, pixels.get(), resampled);
  } catch (const std::bad_alloc&) {
    done = Status::Failed("out of memory");
  }
  if (!done.ok()) resampled.fail();  // the encoder stops waiting
  if (beside) encoder.join();
  if (!done.ok()) return resample_failure(done.message());
  if (!beside) png = encode(nullptr);
  if (!png) return resample_failure(png.error());
  return ResizedPng{std::move(png).value(), to.w, to.h};
}

// A plain PNG is resampled while it decodes: the resampler's threads take the top rows while
// the bottom ones still inflate. Nothing when the image is not plain or its data does not read
// cleanly that way: the general decoder then decides, as for any other image.
std::optional<Result<ResizedPng>> resize_plain(std::string_view data, PngSize to) {
  std::optional<PlainPng> plan = plan_plain_decode(data, kMaxDecodeBytes);
  if (!plan) return std::nullopt;
  std::optional<SpareBuffer> rows;
  try {
    rows.emplace(plain_buffer_bytes(*plan));
  } catch (const std::bad_alloc&) {
    return std::nullopt;  // the general decoder needs less memory at once
  }
  RowGate gate;
  auto decode = [&plan, &rows, &gate] {
    try {
      run_plain_decode(*plan, rows->get(), &gate);
    } catch (const std::bad_alloc&) {
      gate.fail();  // the general decoder needs less memory at once
    }
  };
  std::thread decoder;
  try {
    decoder = std::thread([&decode] {
      name_this_thread("vistrel-decode");
      decode();
    });
  } catch (const std::system_error&) {
    decode();  // no thread to be had: decode first
  }
  const RowSource src{{rows->get(), plan->w, plan->h, plan->channels, plan->depth}, &gate};
  Result<ResizedPng> resized = Result<ResizedPng>::failure("not resized");
  try {
    resized = resample_and_encode(src, to);
  } catch (const std::bad_alloc&) {
    resized = resample_failure("out of memory");
  }
  if (decoder.joinable()) decoder.join();
  if (!gate.wait_for(plan->h)) return std::nullopt;
  return resized;
}

Result<ResizedPng> decode_resample_encode(std::string_view data, PngSize size, std::uint32_t max) {
  start_loading_vips();  // a first resize loads the library while the image decodes
  // The decoder read the same header (it insists on IHDR right after the signature).
  const PngSize to = fitted_size(size.w, size.h, max);
  if (std::optional<Result<ResizedPng>> plain = resize_plain(data, to)) return std::move(*plain);
  auto px = decode_png_general(data, kMaxDecodeBytes);
  if (!px) return Result<ResizedPng>::failure("Failed to decode PNG: " + px.error());
  return resample_and_encode(RowSource{{px->data.get(), px->w, px->h, px->channels, px->depth}, nullptr}, to);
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
