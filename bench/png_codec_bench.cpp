// The stages of resize_png on one image against the alternatives: our whole-buffer decoder,
// libspng (the general decoder) and libvips' loader to decode; libvips' Lanczos3 on the decoded
// pixels; our banded writer, libspng and libvips' saver to encode (all at their fastest
// compression with every row filter tried); and both whole pipelines.
// Usage: png_codec_bench IMAGE.png [benchmark flags]
#include <benchmark/benchmark.h>
#include <spng.h>
#include <vips/vips8>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "images/png_codec.h"
#include "images/png_resize.h"

namespace {

std::string g_png;

struct Resized {
  std::string pixels;
  std::uint32_t w, h;
  std::uint8_t channels, depth;
};

const Resized& resized() {
  static const Resized r = [] {
    auto px = decode_png(g_png, kMaxDecodeBytes);
    const PngSize to = fitted_size(px->w, px->h, 1400);
    auto img = vips::VImage::new_from_memory(px->data.get(), px->size(), px->w, px->h, px->channels,
                                             VIPS_FORMAT_UCHAR)
                   .reduce(double(px->w) / to.w, double(px->h) / to.h);
    std::size_t n = 0;
    void* mem = img.write_to_memory(&n);
    Resized out{std::string(static_cast<char*>(mem), n), to.w, to.h, px->channels, px->depth};
    g_free(mem);
    return out;
  }();
  return r;
}

vips::VImage vips_view(const Resized& r) {
  auto img = vips::VImage::new_from_memory(const_cast<char*>(r.pixels.data()), r.pixels.size(), r.w, r.h,
                                           r.channels, VIPS_FORMAT_UCHAR);
  return img.copy(vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
}

vips::VOption* vips_save_options() {
  return vips::VImage::option()
      ->set("compression", 1)
      ->set("filter", VIPS_FOREIGN_PNG_FILTER_ALL)
      ->set("strip", true);
}

void BM_decode(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(decode_png(g_png, kMaxDecodeBytes));
}

void BM_decode_spng(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(decode_png_general(g_png, kMaxDecodeBytes));
}

void BM_resample(benchmark::State& state) {
  auto px = decode_png(g_png, kMaxDecodeBytes);
  const PngSize to = fitted_size(px->w, px->h, 1400);
  for (auto _ : state) {
    auto img = vips::VImage::new_from_memory(px->data.get(), px->size(), px->w, px->h, px->channels,
                                             VIPS_FORMAT_UCHAR)
                   .reduce(double(px->w) / to.w, double(px->h) / to.h);
    std::size_t n = 0;
    g_free(img.write_to_memory(&n));
  }
}

void BM_decode_vips(benchmark::State& state) {
  for (auto _ : state) {
    auto img = vips::VImage::new_from_buffer(g_png.data(), g_png.size(), "",
                                             vips::VImage::option()->set("access", VIPS_ACCESS_SEQUENTIAL));
    std::size_t n = 0;
    g_free(img.write_to_memory(&n));
  }
}

void BM_encode_ours(benchmark::State& state) {
  const Resized& r = resized();
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto png = encode_png({reinterpret_cast<const unsigned char*>(r.pixels.data()), r.w, r.h, r.channels, r.depth});
    bytes = png->size();
  }
  state.counters["out_bytes"] = static_cast<double>(bytes);
}

void BM_encode_spng(benchmark::State& state) {
  const Resized& r = resized();
  std::size_t bytes = 0;
  for (auto _ : state) {
    spng_ctx* ctx = spng_ctx_new(SPNG_CTX_ENCODER);
    spng_set_option(ctx, SPNG_ENCODE_TO_BUFFER, 1);
    spng_set_option(ctx, SPNG_IMG_COMPRESSION_LEVEL, 1);
    spng_set_option(ctx, SPNG_FILTER_CHOICE, SPNG_FILTER_CHOICE_ALL);
    spng_ihdr ihdr{r.w, r.h, 8, static_cast<std::uint8_t>(r.channels == 4 ? 6 : 2), 0, 0, 0};
    spng_set_ihdr(ctx, &ihdr);
    spng_encode_image(ctx, r.pixels.data(), r.pixels.size(), SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE);
    int err = 0;
    void* buf = spng_get_png_buffer(ctx, &bytes, &err);
    std::free(buf);
    spng_ctx_free(ctx);
  }
  state.counters["out_bytes"] = static_cast<double>(bytes);
}

void BM_encode_vips(benchmark::State& state) {
  const Resized& r = resized();
  std::size_t bytes = 0;
  for (auto _ : state) {
    VipsBlob* blob = vips_view(r).pngsave_buffer(vips_save_options());
    bytes = VIPS_AREA(blob)->length;
    vips_area_unref(VIPS_AREA(blob));
  }
  state.counters["out_bytes"] = static_cast<double>(bytes);
}

void BM_resize_png(benchmark::State& state) {
  std::size_t bytes = 0;
  for (auto _ : state) bytes = resize_png(g_png, 1400)->png->size();
  state.counters["out_bytes"] = static_cast<double>(bytes);
}

void BM_resize_all_vips(benchmark::State& state) {
  const PngSize from = png_dimensions(g_png);
  const PngSize to = fitted_size(from.w, from.h, 1400);
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto img = vips::VImage::new_from_buffer(g_png.data(), g_png.size(), "",
                                             vips::VImage::option()->set("access", VIPS_ACCESS_SEQUENTIAL));
    VipsBlob* blob = img.reduce(double(from.w) / to.w, double(from.h) / to.h).pngsave_buffer(vips_save_options());
    bytes = VIPS_AREA(blob)->length;
    vips_area_unref(VIPS_AREA(blob));
  }
  state.counters["out_bytes"] = static_cast<double>(bytes);
}

}  // namespace

BENCHMARK(BM_decode)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_decode_spng)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_decode_vips)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_resample)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_encode_ours)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_encode_spng)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_encode_vips)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_resize_png)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_resize_all_vips)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: png_codec_bench IMAGE.png [benchmark flags]\n");
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  g_png.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  if (VIPS_INIT(argv[0]) != 0) return 1;
  vips_cache_set_max(0);
  argv[1] = argv[0];
  int n = argc - 1;
  benchmark::Initialize(&n, argv + 1);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
