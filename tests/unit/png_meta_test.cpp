#include "images/png_meta.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// A PNG signature and IHDR header with the given facts, padded to `total` bytes.
std::string png_header(std::uint32_t w, std::uint32_t h, std::uint8_t depth, std::uint8_t type,
                       std::size_t total) {
  std::string d = "\x89PNG\r\n\x1a\n";
  d += std::string("\0\0\0\x0dIHDR", 8);
  for (std::uint32_t v : {w, h})
    for (int shift = 24; shift >= 0; shift -= 8) d += static_cast<char>((v >> shift) & 0xff);
  d += static_cast<char>(depth);
  d += static_cast<char>(type);
  d.resize(std::max(total, d.size()), '\0');
  return d;
}

TEST(PngDimensions, ReadsHeaderOrGivesZero) {
  EXPECT_EQ(png_dimensions(png_header(1920, 1080, 8, 6, 24).substr(0, 24)).w, 1920u);
  EXPECT_EQ(png_dimensions(png_header(1920, 1080, 8, 6, 24).substr(0, 24)).h, 1080u);
  EXPECT_EQ(png_dimensions(png_header(1920, 1080, 8, 6, 24).substr(0, 23)).w, 0u);
  EXPECT_EQ(png_dimensions("GIF89a-not-a-png-at-all-really").h, 0u);
}

TEST(ReadPngMeta, Table) {
  struct Case {
    const char* name;
    std::uint32_t w, h;
    std::uint8_t depth, type;
    std::size_t bytes;
    const char* color;
    std::uint8_t channels;
    std::uint64_t raw;
    double ratio;
    std::uint8_t pct;
  } cases[] = {
      {"rgba 200000", 1000, 500, 8, 6, 200000, "RGBA", 4, 2000000, 10.0, 90},
      {"rgba 123456", 1000, 500, 8, 6, 123456, "RGBA", 4, 2000000, 16.2, 93},
      {"palette larger than pixels", 4, 4, 8, 3, 100, "Indexed", 1, 16, 0.2, 0},
      {"16-bit rgb", 10, 10, 16, 2, 100, "RGB", 3, 600, 6.0, 83},
      {"1-bit grey", 10, 10, 1, 0, 100, "Grayscale", 1, 100, 1.0, 0},
      {"unknown type 5", 2, 2, 8, 5, 100, "Unknown", 1, 4, 0.0, 0},
      {"grey+alpha", 3, 1, 8, 4, 30, "Grayscale+Alpha", 2, 6, 0.2, 0},
  };
  for (const auto& c : cases) {
    auto m = read_png_meta(png_header(c.w, c.h, c.depth, c.type, c.bytes));
    ASSERT_TRUE(m) << c.name;
    EXPECT_EQ(m->color_type, c.color) << c.name;
    EXPECT_EQ(m->channels, c.channels) << c.name;
    EXPECT_EQ(m->bit_depth, c.depth) << c.name;
    EXPECT_EQ(m->raw_bytes, c.raw) << c.name;
    EXPECT_EQ(m->file_bytes, c.bytes) << c.name;
    EXPECT_DOUBLE_EQ(m->compression_ratio, c.ratio) << c.name;
    EXPECT_EQ(m->compression_pct, c.pct) << c.name;
  }
}

TEST(ReadPngMeta, NoPngGivesNothing) {
  EXPECT_FALSE(read_png_meta(png_header(1, 1, 8, 6, 26).substr(0, 25)));
  EXPECT_FALSE(read_png_meta(std::string(40, 'x')));
}

TEST(ReadPngMeta, JsonKeepsWholeRatioAsDecimal) {
  auto m = read_png_meta(png_header(1000, 500, 8, 6, 200000));
  EXPECT_EQ(png_meta_json<nlohmann::ordered_json>(*m).dump(),
            R"({"bit_depth":8,"color_type":"RGBA","channels":4,"raw_bytes":2000000,)"
            R"("file_bytes":200000,"compression_ratio":10.0,"compression_pct":90})");
  EXPECT_EQ(png_meta_json<nlohmann::json>(*m).dump(),
            R"({"bit_depth":8,"channels":4,"color_type":"RGBA","compression_pct":90,)"
            R"("compression_ratio":10.0,"file_bytes":200000,"raw_bytes":2000000})");
}

}  // namespace
