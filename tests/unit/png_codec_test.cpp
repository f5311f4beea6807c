#include "images/png_codec.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// Noisy pixels with flat runs, so every row filter gets chosen somewhere.
std::vector<unsigned char> pattern(std::size_t n) {
  std::vector<unsigned char> v(n);
  std::uint32_t x = 12345;
  for (std::size_t i = 0; i < n; ++i) {
    x = x * 1103515245 + 12345;
    v[i] = (i / 97) % 3 == 0 ? static_cast<unsigned char>(i / 50) : static_cast<unsigned char>(x >> 16);
  }
  return v;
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

TEST(EncodePng, RefusesUnknownLayouts) {
  const unsigned char px[8] = {};
  EXPECT_FALSE(encode_png({px, 1, 1, 5, 8}));
  EXPECT_FALSE(encode_png({px, 1, 1, 1, 4}));
  EXPECT_FALSE(encode_png({px, 0, 1, 1, 8}));
}

TEST(DecodePng, RefusesBeforeAllocatingOverTheLimit) {
  const unsigned char px[16] = {};
  auto png = encode_png({px, 2, 2, 4, 8});
  ASSERT_TRUE(png);
  EXPECT_TRUE(decode_png(*png, 16));
  auto r = decode_png(*png, 15);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("memory limit"), std::string::npos) << r.error();
}

}  // namespace
