#include "images/png_resize.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "images/png_codec.h"
#include "support/png_fixtures.h"

namespace {

using png_test::encode;

// A signature and an IHDR chunk with a correct checksum for (w, h), then `body`.
std::string png_with_header(std::uint32_t w, std::uint32_t h, std::uint8_t depth, std::uint8_t type,
                            const std::string& body) {
  return png_test::kSignature + png_test::chunk("IHDR", png_test::ihdr(w, h, depth, type)) + body;
}

TEST(FittedSize, RoundsHalvesAwayFromZeroAndKeepsOnePixel) {
  struct Case {
    const char* name;
    std::uint32_t w, h, max, nw, nh;
  } cases[] = {
      {"landscape", 3000, 2000, 1400, 1400, 933},
      {"787.5 rounds up", 1600, 900, 1400, 1400, 788},
      {"portrait", 1500, 1501, 1400, 1399, 1400},
      {"0.84 rounds to 1", 5000, 3, 1400, 1400, 1},
      {"thin line keeps one pixel", 200000, 1, 1400, 1400, 1},
      {"zero limit", 10, 20, 0, 1, 1},
  };
  for (const auto& c : cases) {
    const PngSize s = fitted_size(c.w, c.h, c.max);
    EXPECT_EQ(s.w, c.nw) << c.name;
    EXPECT_EQ(s.h, c.nh) << c.name;
  }
}

TEST(ResizePng, ShrinksToExactSides) {
  struct Case {
    const char* name;
    std::uint32_t w, h, nw, nh;
  } cases[] = {
      {"3000x2000", 3000, 2000, 1400, 933},
      {"1600x900", 1600, 900, 1400, 788},
      {"1500x1501", 1500, 1501, 1399, 1400},
      {"5000x3", 5000, 3, 1400, 1},
      {"shrink beyond one filter pass", 200000, 2, 1400, 1},
  };
  for (const auto& c : cases) {
    const std::string in = encode(png_test::grey_ramp(c.w, c.h));
    auto r = resize_png(in, 1400);
    ASSERT_TRUE(r) << c.name << ": " << r.error();
    EXPECT_EQ(r->w, c.nw) << c.name;
    EXPECT_EQ(r->h, c.nh) << c.name;
    ASSERT_TRUE(r->png) << c.name;
    const PngSize out = png_dimensions(*r->png);
    EXPECT_EQ(out.w, c.nw) << c.name;
    EXPECT_EQ(out.h, c.nh) << c.name;
    auto back = decode_png(*r->png, kMaxDecodeBytes);
    ASSERT_TRUE(back) << c.name << ": " << back.error();
    EXPECT_EQ(back->w, c.nw) << c.name;
    EXPECT_EQ(back->h, c.nh) << c.name;
  }
}

TEST(ResizePng, HandsSmallOrForeignDataBack) {
  struct Case {
    const char* name;
    std::string data;
    std::uint32_t w, h;
  } cases[] = {
      // Bodies that would not decode: proof that nothing is decoded.
      {"exactly the limit", png_with_header(1400, 1400, 8, 6, "garbage"), 1400, 1400},
      {"smaller", png_with_header(800, 600, 8, 2, "garbage"), 800, 600},
      {"no png", std::string(5000, 'x'), 0, 0},
      {"empty", "", 0, 0},
  };
  for (const auto& c : cases) {
    auto r = resize_png(c.data, 1400);
    ASSERT_TRUE(r) << c.name << ": " << r.error();
    EXPECT_FALSE(r->png) << c.name;
    EXPECT_EQ(r->w, c.w) << c.name;
    EXPECT_EQ(r->h, c.h) << c.name;
    EXPECT_EQ(r->bytes(c.data).data(), c.data.data()) << c.name;
  }
}

TEST(ResizePng, DecodeFailures) {
  struct Case {
    const char* name;
    std::string data;
    std::string contains;
  } cases[] = {
      {"corrupt body", png_with_header(3000, 2000, 8, 6, std::string(100, '\x55')), ""},
      {"signature start only", "\x89PNG" + std::string(12, '\0') + std::string("\0\0\x10\0\0\0\x10\0", 8), ""},
      {"over the memory limit", png_with_header(20000, 20000, 16, 6, ""), "memory limit"},
  };
  for (const auto& c : cases) {
    auto r = resize_png(c.data, 1400);
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().rfind("Failed to decode PNG: ", 0), 0u) << c.name << ": " << r.error();
    EXPECT_GT(r.error().size(), std::string("Failed to decode PNG: ").size()) << c.name;
    EXPECT_NE(r.error().find(c.contains), std::string::npos) << c.name << ": " << r.error();
  }
}

// Uniform images keep their colour through a Lanczos filter, which shows how each layout was
// decoded: palettes and sub-byte samples expanded to 8 bits, 16-bit samples kept.
TEST(ResizePng, OutputLayouts) {
  const std::vector<spng_plte_entry> palette = {{10, 20, 30, 0}, {200, 100, 50, 0}};
  auto with_palette = [&](png_test::Fixture s, std::vector<std::uint8_t> alpha) {
    s.palette = palette;
    s.palette_alpha = std::move(alpha);
    return s;
  };
  struct Case {
    const char* name;
    png_test::Fixture fixture;
    std::uint8_t depth, type;
    std::vector<unsigned char> pixel;  // first output pixel as stored in the PNG
  } cases[] = {
      {"rgba 8", png_test::uniform(40, 20, 6, 8, {1, 2, 3, 200}), 8, 6, {1, 2, 3, 200}},
      {"rgb 8", png_test::uniform(40, 20, 2, 8, {1, 2, 3}), 8, 2, {1, 2, 3}},
      {"grey+alpha 8", png_test::uniform(40, 20, 4, 8, {90, 128}), 8, 4, {90, 128}},
      {"grey+alpha 16", png_test::uniform(40, 20, 4, 16, {0x12, 0x34, 0xab, 0xcd}), 16, 4, {0x12, 0x34, 0xab, 0xcd}},
      {"rgb 16", png_test::uniform(40, 20, 2, 16, {1, 2, 3, 4, 5, 6}), 16, 2, {1, 2, 3, 4, 5, 6}},
      {"grey 16", png_test::uniform(40, 20, 0, 16, {0xfe, 0x01}), 16, 0, {0xfe, 0x01}},
      {"grey 1-bit", png_test::filled(40, 20, 0, 1, 1, 0xff), 8, 0, {255}},
      {"grey 4-bit", png_test::filled(40, 20, 0, 4, 1, 0x55), 8, 0, {0x55}},
      {"palette 4-bit", with_palette(png_test::filled(40, 20, 3, 4, 1, 0x11), {}), 8, 2, {200, 100, 50}},
      {"palette 8-bit with alpha", with_palette(png_test::filled(40, 20, 3, 8, 1, 0x01), {255, 77}), 8, 6,
       {200, 100, 50, 77}},
      {"interlaced rgb", [] { auto s = png_test::uniform(40, 20, 2, 8, {9, 8, 7}); s.interlace = true; return s; }(),
       8, 2, {9, 8, 7}},
  };
  for (const auto& c : cases) {
    const std::string in = encode(c.fixture);
    ASSERT_FALSE(in.empty()) << c.name;
    auto r = resize_png(in, 10);
    ASSERT_TRUE(r) << c.name << ": " << r.error();
    ASSERT_TRUE(r->png) << c.name;
    EXPECT_EQ(r->w, 10u) << c.name;
    EXPECT_EQ(r->h, 5u) << c.name;
    const std::string& out = *r->png;
    EXPECT_EQ(static_cast<std::uint8_t>(out[24]), c.depth) << c.name;
    EXPECT_EQ(static_cast<std::uint8_t>(out[25]), c.type) << c.name;
    // Decode with libspng's raw (big-endian) output to compare with the stored bytes.
    spng_ctx* ctx = spng_ctx_new(0);
    spng_set_png_buffer(ctx, out.data(), out.size());
    std::size_t n = 0;
    ASSERT_EQ(spng_decoded_image_size(ctx, SPNG_FMT_RAW, &n), 0) << c.name;
    std::vector<unsigned char> raw(n);
    ASSERT_EQ(spng_decode_image(ctx, raw.data(), n, SPNG_FMT_RAW, 0), 0) << c.name;
    spng_ctx_free(ctx);
    const std::vector<unsigned char> first(raw.begin(), raw.begin() + c.pixel.size());
    const std::vector<unsigned char> last(raw.end() - c.pixel.size(), raw.end());
    EXPECT_EQ(first, c.pixel) << c.name;
    EXPECT_EQ(last, c.pixel) << c.name;
  }
}

// The image data of `png` cut into IDAT chunks of the given sizes (the rest in a last one).
std::string with_idat_pieces(const std::string& png, const std::vector<std::size_t>& sizes) {
  std::string head, data, tail;
  for (std::size_t at = 8; at + 12 <= png.size();) {
    const auto* p = reinterpret_cast<const unsigned char*>(png.data()) + at;
    const std::size_t length = std::size_t{p[0]} << 24 | std::size_t{p[1]} << 16 | std::size_t{p[2]} << 8 | p[3];
    const std::string type = png.substr(at + 4, 4);
    if (type == "IDAT") data += png.substr(at + 8, length);
    else (data.empty() ? head : tail) += png.substr(at, length + 12);
    at += length + 12;
  }
  std::string out = png.substr(0, 8) + head;
  std::size_t at = 0;
  for (std::size_t size : sizes) {
    out += png_test::chunk("IDAT", data.substr(at, size));
    at += size;
  }
  return out + png_test::chunk("IDAT", data.substr(at)) + tail;
}

// The decoded pixels of a resize's output.
std::vector<unsigned char> resized_pixels(const std::string& png, std::uint32_t max) {
  auto r = resize_png(png, max);
  if (!r || !r->png) return {};
  auto px = decode_png_general(*r->png, kMaxDecodeBytes);
  if (!px) return {};
  return std::vector<unsigned char>(px->data.get(), px->data.get() + px->size());
}

// A plain PNG is resampled while it still inflates; an interlaced copy of the same pixels is
// decoded whole first. Both give the same pixels, for every layout, for data in many chunks
// (the zlib header split between two), and for images large enough to inflate on a thread of
// their own beside the resampler.
TEST(ResizePng, ResamplingWhileDecodingGivesTheWholeDecodesPixels) {
  struct Case {
    const char* name;
    std::uint32_t w, h;
    std::uint8_t type, depth, channels;
    std::vector<std::size_t> pieces;  // IDAT sizes, empty for the writer's own
    int filters = SPNG_FILTER_CHOICE_ALL;
  } cases[] = {
      {"rgb 8, small", 300, 200, 2, 8, 3, {}},
      {"rgb 8, large", 1200, 400, 2, 8, 3, {}},
      {"rgba 8, large", 900, 400, 6, 8, 4, {}},
      {"grey 8, large", 2000, 700, 0, 8, 1, {}},
      {"grey+alpha 8", 500, 300, 4, 8, 2, {}},
      {"rgb 16, large", 700, 300, 2, 16, 3, {}},
      // Every row read through the one above it, also where the rows arrive in separate steps.
      {"rgb 16, large, every row filtered up", 700, 300, 2, 16, 3, {}, SPNG_FILTER_CHOICE_UP},
      {"rgba 8, large, every row filtered paeth", 900, 400, 6, 8, 4, {}, SPNG_FILTER_CHOICE_PAETH},
      {"rgba 16", 200, 150, 6, 16, 4, {}},
      {"rgb 8, large, header split, empty and tiny chunks", 1200, 400, 2, 8, 3, {1, 0, 1, 7, 0, 4096, 3}},
  };
  for (const auto& c : cases) {
    png_test::Fixture fixture{c.w, c.h, c.type, c.depth,
                              png_test::pattern(std::size_t{c.w} * c.h * c.channels * c.depth / 8)};
    fixture.filter_choice = c.filters;
    std::string plain = png_test::encode(fixture);
    if (!c.pieces.empty()) plain = with_idat_pieces(plain, c.pieces);
    fixture.interlace = true;
    const std::string interlaced = png_test::encode(fixture);
    ASSERT_TRUE(decode_plain_png(plain, kMaxDecodeBytes)) << c.name;
    ASSERT_FALSE(decode_plain_png(interlaced, kMaxDecodeBytes)) << c.name;

    const std::vector<unsigned char> streamed = resized_pixels(plain, 160);
    ASSERT_FALSE(streamed.empty()) << c.name;
    EXPECT_EQ(streamed, resized_pixels(interlaced, 160)) << c.name;
  }
}

// Data that fails only after the resampler has started on the top rows: the answer is the
// general decoder's, as for data that fails at once.
TEST(ResizePng, DataFailingPartWayGivesTheGeneralDecodersError) {
  const std::uint32_t w = 1000, h = 500;
  const std::vector<unsigned char> noise = png_test::pattern(std::size_t{w} * 3);
  std::string rows;
  for (std::uint32_t y = 0; y < h; ++y) {
    rows += static_cast<char>(y % 5);
    rows.append(reinterpret_cast<const char*>(noise.data()), noise.size());
  }
  std::string bad_filter = rows;
  bad_filter[std::size_t{450} * (w * 3 + 1)] = 9;
  const std::string head = png_with_header(w, h, 8, 2, "");
  const std::string z = png_test::zlib(rows);
  struct Case {
    const char* name;
    std::string data;
  } cases[] = {
      {"unknown filter in a late row", head + png_test::chunk("IDAT", png_test::zlib(bad_filter))},
      {"cut short", head + png_test::chunk("IDAT", z.substr(0, z.size() * 3 / 4))},
      {"a row to spare", head + png_test::chunk("IDAT", png_test::zlib(rows + rows.substr(0, w * 3 + 1)))},
  };
  for (const auto& c : cases) {
    const std::string data = c.data + png_test::chunk("IEND", "");
    auto general = decode_png_general(data, kMaxDecodeBytes);
    auto r = resize_png(data, 160);
    if (general) {
      ASSERT_TRUE(r && r->png) << c.name;  // libspng takes what it can read
      continue;
    }
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error(), "Failed to decode PNG: " + general.error()) << c.name;
  }
}

// The real screenshots of the benchmarks: the whole-buffer decoder gives the general decoder's
// pixels, and a shrink gives the same pixels whichever decoder read the file (an interlaced
// copy goes through the general one), so the new path keeps the old path's output.
TEST(ResizePng, BenchScreenshotsGiveTheGeneralPathsPixels) {
  const char* named = std::getenv("BENCH_IMAGES");  // a folder, as for the benchmarks
  const std::filesystem::path dir =
      named ? std::filesystem::path(named) : std::filesystem::path(VISTREL_SOURCE_DIR) / ".." / "shared" / "bench-images";
  if (!std::filesystem::is_directory(dir)) GTEST_SKIP() << "no " << dir;
  int seen = 0;
  for (const auto& file : std::filesystem::directory_iterator(dir)) {
    if (file.path().extension() != ".png") continue;
    ++seen;
    const std::string name = file.path().filename().string();
    std::ifstream in(file.path(), std::ios::binary);
    const std::string png((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());

    auto fast = decode_plain_png(png, kMaxDecodeBytes);
    ASSERT_TRUE(fast) << name;
    auto general = decode_png_general(png, kMaxDecodeBytes);
    ASSERT_TRUE(general) << name << ": " << general.error();
    ASSERT_EQ(fast->size(), general->size()) << name;
    EXPECT_EQ(std::memcmp(fast->data.get(), general->data.get(), fast->size()), 0) << name;

    png_test::Fixture copy{general->w, general->h, static_cast<std::uint8_t>(general->channels == 4 ? 6 : 2), 8,
                           std::vector<unsigned char>(general->data.get(), general->data.get() + general->size())};
    ASSERT_TRUE(general->channels == 3 || general->channels == 4) << name;
    copy.interlace = true;
    const std::string interlaced = encode(copy);
    ASSERT_FALSE(decode_plain_png(interlaced, kMaxDecodeBytes)) << name;

    auto ours = resize_png(png, 1400);
    auto old_path = resize_png(interlaced, 1400);
    ASSERT_TRUE(ours && ours->png) << name;
    ASSERT_TRUE(old_path && old_path->png) << name;
    auto a = decode_png_general(*ours->png, kMaxDecodeBytes);
    auto b = decode_png_general(*old_path->png, kMaxDecodeBytes);
    ASSERT_TRUE(a && b) << name;
    EXPECT_EQ(a->w, 1400u) << name;
    ASSERT_EQ(a->size(), b->size()) << name;
    EXPECT_EQ(std::memcmp(a->data.get(), b->data.get(), a->size()), 0) << name;
  }
  EXPECT_GT(seen, 0) << "no PNG in " << dir;
}

}  // namespace

