#include "images/data_url.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(DecodeDataUrl, Decodes) {
  struct Case {
    const char* name;
    std::string url;
    std::string media_type;
    std::string bytes;
  } cases[] = {
      {"png", "data:image/png;base64,iVBORw==", "image/png", "\x89PNG"},
      {"no media type", "data:,QUJD", "", "ABC"},
      {"no base64 marker", "data:text/plain,QUJD", "text/plain", "ABC"},
      {"parameters dropped", "data:image/png;name=a;base64,QUJD", "image/png", "ABC"},
      {"empty body", "data:image/png;base64,", "image/png", ""},
      {"first comma splits", "data:a,QUJD", "a", "ABC"},
  };
  for (const auto& c : cases) {
    auto r = decode_data_url(c.url);
    ASSERT_TRUE(r) << c.name << ": " << r.error();
    EXPECT_EQ(r->media_type, c.media_type) << c.name;
    EXPECT_EQ(r->bytes, c.bytes) << c.name;
  }
}

TEST(DecodeDataUrl, Errors) {
  struct Case {
    const char* name;
    std::string url;
    std::string error;
  } cases[] = {
      {"upper-case scheme", "DATA:image/png;base64,QUJD", "Not a data URL"},
      {"other scheme", "http://x/a.png", "Not a data URL"},
      {"empty", "", "Not a data URL"},
      {"no comma", "data:image/png;base64", "No comma in data URL"},
      {"padding missing", "data:image/png;base64,QUJ", "Base64 decode error: Invalid padding"},
      {"comma in body", "data:,QUJD,QUJD", "Base64 decode error: Invalid symbol 44, offset 4."},
  };
  for (const auto& c : cases) {
    auto r = decode_data_url(c.url);
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error(), c.error) << c.name;
  }
}

}  // namespace
