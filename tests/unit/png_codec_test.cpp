#include "images/png_codec.h"

#include <gtest/gtest.h>
#include <vips/vips.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "images/png_resize.h"
#include "images/row_gate.h"
#include "support/png_fixtures.h"

namespace {

using png_test::chunk;
using png_test::pattern;

bool same_pixels(const PngPixels& a, const PngPixels& b) {
  return a.w == b.w && a.h == b.h && a.channels == b.channels && a.depth == b.depth &&
         std::memcmp(a.data.get(), b.data.get(), a.size()) == 0;
}

int count_chunks(const std::string& png, const std::string& type) {
  int n = 0;
  for (std::size_t at = 8; at + 8 <= png.size();) {
    const auto* p = reinterpret_cast<const unsigned char*>(png.data()) + at;
    const std::size_t length = std::size_t{p[0]} << 24 | std::size_t{p[1]} << 16 | std::size_t{p[2]} << 8 | p[3];
    if (png.compare(at + 4, 4, type) == 0) ++n;
    at += length + 12;
  }
  return n;
}

TEST(EncodePng, RoundTripsEveryLayout) {
  for (std::uint8_t depth : {8, 16}) {
    for (std::uint8_t channels = 1; channels <= 4; ++channels) {
      const std::uint32_t w = 37, h = 23;
      const auto pixels = pattern(std::size_t{w} * h * channels * depth / 8);
      auto png = encode_png({pixels.data(), w, h, channels, depth});
      ASSERT_TRUE(png) << int(depth) << "/" << int(channels);
      auto back = decode_png(*png, 1 << 20);
      ASSERT_TRUE(back) << int(depth) << "/" << int(channels) << ": " << back.error();
      EXPECT_EQ(back->channels, channels);
      EXPECT_EQ(back->depth, depth);
      ASSERT_EQ(back->size(), pixels.size());
      EXPECT_EQ(std::memcmp(back->data.get(), pixels.data(), pixels.size()), 0)
          << int(depth) << "/" << int(channels);
    }
  }
}

// Large images are filtered and deflated in bands, one IDAT chunk each, joined into one zlib
// stream: libspng (which checks every CRC and the Adler-32) and libvips read it back exactly.
TEST(EncodePng, BandsJoinIntoOneStreamThatOtherDecodersRead) {
  ASSERT_TRUE(init_image_library());
  struct Case {
    const char* name;
    std::uint32_t w, h;
    std::uint8_t channels, depth;
    bool banded;
  } cases[] = {
      {"small: one band", 37, 23, 3, 8, false},
      {"rgba in bands", 1024, 600, 4, 8, true},
      {"16-bit in bands", 700, 400, 4, 16, true},
      {"tall and narrow grey", 3, 400000, 1, 8, true},
  };
  for (const auto& c : cases) {
    const auto pixels = pattern(std::size_t{c.w} * c.h * c.channels * c.depth / 8);
    auto png = encode_png({pixels.data(), c.w, c.h, c.channels, c.depth});
    ASSERT_TRUE(png) << c.name;
    EXPECT_EQ(count_chunks(*png, "IDAT") > 1, c.banded) << c.name;

    auto spng = decode_png_general(*png, 1u << 30);
    ASSERT_TRUE(spng) << c.name << ": " << spng.error();
    ASSERT_EQ(spng->size(), pixels.size()) << c.name;
    EXPECT_EQ(std::memcmp(spng->data.get(), pixels.data(), pixels.size()), 0) << c.name;

    VipsImage* img = vips_image_new_from_buffer(png->data(), png->size(), "", nullptr);
    ASSERT_NE(img, nullptr) << c.name << ": " << vips_error_buffer();
    std::size_t n = 0;
    void* mem = vips_image_write_to_memory(img, &n);
    ASSERT_NE(mem, nullptr) << c.name << ": " << vips_error_buffer();
    EXPECT_EQ(n, pixels.size()) << c.name;
    EXPECT_EQ(std::memcmp(mem, pixels.data(), std::min(n, pixels.size())), 0) << c.name;
    g_free(mem);
    g_object_unref(img);
  }
}

// Rows still being written: each band waits for its rows, so the file is the one the finished
// pixels give; a gate that fails fails the encode.
TEST(EncodePng, WaitsForRowsStillBeingWritten) {
  const std::uint32_t w = 1024, h = 600;
  const auto pixels = pattern(std::size_t{w} * h * 4);
  auto whole = encode_png({pixels.data(), w, h, 4, 8});
  ASSERT_TRUE(whole);

  std::vector<unsigned char> arriving(pixels.size());
  RowGate gate;
  std::thread writer([&] {
    for (std::uint32_t y = 0; y < h; y += 50) {
      std::memcpy(arriving.data() + std::size_t{y} * w * 4, pixels.data() + std::size_t{y} * w * 4,
                  std::size_t{50} * w * 4);
      gate.publish(y + 50);
    }
  });
  auto streamed = encode_png({arriving.data(), w, h, 4, 8}, &gate);
  writer.join();
  ASSERT_TRUE(streamed);
  EXPECT_EQ(*streamed, *whole);

  RowGate failed;
  failed.publish(100);
  failed.fail();
  EXPECT_FALSE(encode_png({pixels.data(), w, h, 4, 8}, &failed));
}

TEST(EncodePng, RefusesUnknownLayouts) {
  const unsigned char px[8] = {};
  EXPECT_FALSE(encode_png({px, 1, 1, 5, 8}));
  EXPECT_FALSE(encode_png({px, 1, 1, 1, 4}));
  EXPECT_FALSE(encode_png({px, 0, 1, 1, 8}));
}

// Every plain layout with each filter libspng writes: the whole-buffer path takes it and gives
// the general decoder's pixels. Odd widths leave tails after the vector loops; narrow images
// have rows shorter than the in-place shift.
TEST(DecodePlainPng, GivesTheGeneralDecodersPixels) {
  struct Layout {
    const char* name;
    std::uint8_t type, depth, channels;
    std::uint32_t w, h;
  } layouts[] = {
      {"grey 8", 0, 8, 1, 37, 23},          {"grey+alpha 8", 4, 8, 2, 37, 23},
      {"rgb 8", 2, 8, 3, 37, 23},           {"rgba 8", 6, 8, 4, 37, 23},
      {"grey 16", 0, 16, 1, 37, 23},        {"grey+alpha 16", 4, 16, 2, 37, 23},
      {"rgb 16", 2, 16, 3, 37, 23},         {"rgba 16", 6, 16, 4, 37, 23},
      {"rgb 8, one pixel wide", 2, 8, 3, 1, 40}, {"rgba 16, two pixels wide", 6, 16, 4, 2, 50},
      // Large enough to inflate on a second thread while the rows unfilter.
      {"rgba 8, large", 6, 8, 4, 640, 480},
  };
  struct Filter {
    const char* name;
    int choice;
  } filters[] = {{"none", SPNG_FILTER_CHOICE_NONE},   {"sub", SPNG_FILTER_CHOICE_SUB},
                 {"up", SPNG_FILTER_CHOICE_UP},       {"average", SPNG_FILTER_CHOICE_AVG},
                 {"paeth", SPNG_FILTER_CHOICE_PAETH}, {"mixed", SPNG_FILTER_CHOICE_ALL}};
  for (const auto& l : layouts) {
    for (const auto& f : filters) {
      const std::string name = std::string(l.name) + ", " + f.name;
      png_test::Fixture fixture{l.w, l.h, l.type, l.depth, pattern(std::size_t{l.w} * l.h * l.channels * l.depth / 8)};
      fixture.filter_choice = f.choice;
      const std::string png = png_test::encode(fixture);
      auto fast = decode_plain_png(png, 1 << 24);
      ASSERT_TRUE(fast) << name;
      auto general = decode_png_general(png, 1 << 24);
      ASSERT_TRUE(general) << name << ": " << general.error();
      EXPECT_TRUE(same_pixels(*fast, *general)) << name;
    }
  }
}

// Files the whole-buffer path leaves alone, or takes, and what decode_png then answers: always
// what the general decoder answers, pixels or error text.
TEST(DecodePlainPng, LeavesOtherFilesToTheGeneralDecoder) {
  using png_test::ihdr;
  using png_test::kSignature;
  using png_test::zlib;
  // 4x3 RGB rows, each a filter byte and twelve samples.
  std::string rows;
  for (int y = 0; y < 3; ++y) rows += '\0' + std::string(12, static_cast<char>(40 * y + 1));
  const std::string head = kSignature + chunk("IHDR", ihdr(4, 3, 8, 2));
  const std::string iend = chunk("IEND", "");
  const std::string z = zlib(rows);
  auto with_bad_checksum = [&] {
    std::string d = z;
    d.back() = static_cast<char>(d.back() ^ 1);  // the Adler-32
    return d;
  };
  auto with_bad_crc = [&] {
    std::string d = head + chunk("IDAT", z) + iend;
    d[d.size() - iend.size() - 1] ^= 1;
    return d;
  };
  // A 700x500 RGB image, large enough to inflate beside the unfiltering.
  std::string large_rows;
  const std::vector<unsigned char> noise = pattern(700 * 3);
  for (int y = 0; y < 500; ++y) {
    large_rows += static_cast<char>(y % 5);
    large_rows.append(reinterpret_cast<const char*>(noise.data()), noise.size());
  }
  const std::string large_head = kSignature + chunk("IHDR", ihdr(700, 500, 8, 2));
  std::string late_bad_filter = large_rows;
  late_bad_filter[450 * 2101] = 7;
  const std::string large_z = zlib(large_rows);
  png_test::Fixture palette = png_test::filled(6, 4, 3, 8, 1, 0x01);
  palette.palette = {{10, 20, 30, 0}, {200, 100, 50, 0}};
  png_test::Fixture interlaced = png_test::uniform(6, 4, 2, 8, {9, 8, 7});
  interlaced.interlace = true;
  enum Outcome { kFast, kGeneralDecodes, kGeneralFails };
  struct Case {
    const char* name;
    std::string data;
    Outcome outcome;
  } cases[] = {
      {"plain", head + chunk("IDAT", z) + iend, kFast},
      {"data in three chunks, text around them",
       head + chunk("tEXt", std::string("k\0v", 3)) + chunk("IDAT", z.substr(0, 3)) + chunk("IDAT", z.substr(3, 4)) +
           chunk("IDAT", z.substr(7)) + chunk("tEXt", std::string("k\0w", 3)) + iend,
       kFast},
      // libspng refuses this one; the chunk CRCs already vouch for the data.
      {"wrong zlib checksum", head + chunk("IDAT", with_bad_checksum()) + iend, kFast},
      {"palette", png_test::encode(palette), kGeneralDecodes},
      {"transparency chunk", head + chunk("tRNS", std::string(6, '\0')) + chunk("IDAT", z) + iend, kGeneralDecodes},
      {"interlaced", png_test::encode(interlaced), kGeneralDecodes},
      {"4-bit grey", png_test::encode(png_test::filled(6, 4, 0, 4, 1, 0x55)), kGeneralDecodes},
      {"unknown filter", head + chunk("IDAT", zlib(rows.substr(0, 13) + '\5' + rows.substr(14))) + iend,
       kGeneralFails},
      {"a row missing", head + chunk("IDAT", zlib(rows.substr(0, 26))) + iend, kGeneralFails},
      {"bad IDAT CRC (libspng does not look)", with_bad_crc(), kGeneralDecodes},
      {"data cut short", head + chunk("IDAT", z.substr(0, z.size() / 2)) + iend, kGeneralFails},
      {"a row to spare", head + chunk("IDAT", zlib(rows + rows.substr(0, 13))) + iend, kGeneralDecodes},
      {"no PNG", std::string(100, 'x'), kGeneralFails},
      {"large", large_head + chunk("IDAT", large_z) + iend, kFast},
      {"large, unknown filter in a late row", large_head + chunk("IDAT", zlib(late_bad_filter)) + iend,
       kGeneralFails},
      {"large, cut short", large_head + chunk("IDAT", large_z.substr(0, large_z.size() * 2 / 3)) + iend,
       kGeneralFails},
  };
  for (const auto& c : cases) {
    auto fast = decode_plain_png(c.data, 1 << 24);
    auto general = decode_png_general(c.data, 1 << 24);
    auto answer = decode_png(c.data, 1 << 24);
    EXPECT_EQ(fast.has_value(), c.outcome == kFast) << c.name;
    ASSERT_EQ(answer.ok(), c.outcome != kGeneralFails) << c.name << ": " << (answer ? "" : answer.error());
    if (answer && general) {
      EXPECT_TRUE(same_pixels(*answer, *general)) << c.name;
    } else if (!answer) {
      EXPECT_EQ(answer.error(), general.error()) << c.name;
    }
  }
}

TEST(DecodePng, RefusesBeforeAllocatingOverTheLimit) {
  const unsigned char px[16] = {};
  auto png = encode_png({px, 2, 2, 4, 8});
  ASSERT_TRUE(png);
  EXPECT_TRUE(decode_png(*png, 16));
  EXPECT_FALSE(decode_plain_png(*png, 15));
  auto r = decode_png(*png, 15);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("memory limit"), std::string::npos) << r.error();
}

}  // namespace
