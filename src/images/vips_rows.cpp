#include "images/vips_rows.h"

#include <cstring>

namespace {

std::size_t pel_bytes(const PixelView& px) { return std::size_t{px.channels} * (px.depth / 8); }

// Copies the region's rectangle out of the rows once they are in.
int generate_rows(VipsRegion* out, void*, void* a, void*, gboolean*) {
  const auto& src = *static_cast<const RowSource*>(a);
  const VipsRect& r = out->valid;
  if (!src.gate->wait_for(static_cast<std::uint32_t>(r.top + r.height))) return -1;
  const std::size_t pel = pel_bytes(src.px);
  const std::size_t row = pel * src.px.w;
  // The region's own rows, each VIPS_REGION_LSKIP apart (the address macro would call into
  // the library, which is not linked).
  for (int y = 0; y < r.height; ++y) {
    std::memcpy(out->data + std::size_t(y) * VIPS_REGION_LSKIP(out),
                src.px.data + std::size_t(r.top + y) * row + std::size_t(r.left) * pel, std::size_t(r.width) * pel);
  }
  return 0;
}

// Where the rows a sink computes go.
struct RowSink {
  unsigned char* out;
  std::size_t row_bytes;
  RowGate* done;
};

// Copies a strip the sink computed (whole rows, in order) and lets the rows through.
int take_rows(VipsRegion* region, VipsRect* area, void* a) {
  auto& sink = *static_cast<RowSink*>(a);
  const VipsRect& v = region->valid;
  const std::size_t pel = sink.row_bytes / static_cast<std::size_t>(region->im->Xsize);
  for (int y = 0; y < area->height; ++y) {
    std::memcpy(sink.out + std::size_t(area->top + y) * sink.row_bytes + std::size_t(area->left) * pel,
                region->data + std::size_t(area->top - v.top + y) * VIPS_REGION_LSKIP(region) +
                    std::size_t(area->left - v.left) * pel,
                std::size_t(area->width) * pel);
  }
  sink.done->publish(static_cast<std::uint32_t>(area->top + area->height));
  return 0;
}

}  // namespace

bool write_rows(const VipsApi& vips, VipsImage* image, unsigned char* out, std::size_t row_bytes, RowGate& done) {
  RowSink sink{out, row_bytes, &done};
  if (vips.sink_disc(image, take_rows, &sink) == 0) return true;
  done.fail();
  return false;
}

VipsImage* source_image(const VipsApi& vips, const RowSource& src) {
  const PixelView& px = src.px;
  const VipsBandFormat format = px.depth == 16 ? VIPS_FORMAT_USHORT : VIPS_FORMAT_UCHAR;
  if (src.gate == nullptr) {
    return vips.image_new_from_memory(px.data, pel_bytes(px) * px.w * px.h, static_cast<int>(px.w),
                                      static_cast<int>(px.h), px.channels, format);
  }
  VipsImage* image = vips.image_new();
  if (image == nullptr) return nullptr;
  vips.image_init_fields(image, static_cast<int>(px.w), static_cast<int>(px.h), px.channels, format,
                         VIPS_CODING_NONE, VIPS_INTERPRETATION_MULTIBAND, 1.0, 1.0);
  VipsImage* no_inputs[] = {nullptr};
  auto* a = const_cast<RowSource*>(&src);  // vips passes it on untouched
  if (vips.image_pipeline_array(image, VIPS_DEMAND_STYLE_THINSTRIP, no_inputs) != 0 ||
      vips.image_generate(image, nullptr, generate_rows, nullptr, a, nullptr) != 0) {
    vips.object_unref(image);
    return nullptr;
  }
  return image;
}
