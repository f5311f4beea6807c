#include "images/base64.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(Base64Decode, AcceptsCanonicalInput) {
  struct Case {
    const char* name;
    std::string text;
    std::string bytes;
  } cases[] = {
      {"empty", "", ""},
      {"one byte", "QQ==", "A"},
      {"two bytes", "QUI=", "AB"},
      {"three bytes", "QUJD", "ABC"},
      {"png signature start", "iVBORw==", "\x89PNG"},
      {"long, through the fast loop", "VGhlIHF1aWNrIGJyb3duIGZveCBqdW1wcyBvdmVyIHRoZSBsYXp5IGRvZy4=",
       "The quick brown fox jumps over the lazy dog."},
      {"all symbols", "+/+/", "\xfb\xff\xbf"},
  };
  for (const auto& c : cases) {
    auto r = base64_decode(c.text);
    ASSERT_TRUE(r) << c.name << ": " << r.error();
    EXPECT_EQ(*r, c.bytes) << c.name;
  }
}

TEST(Base64Decode, ErrorTexts) {
  struct Case {
    const char* name;
    std::string text;
    std::string error;
  } cases[] = {
      {"padding missing", "QUJ", "Invalid padding"},
      {"two symbols unpadded", "QQ", "Invalid padding"},
      {"one pad where two belong", "QQ=", "Invalid padding"},
      {"one symbol", "Q", "Invalid input length: 1"},
      {"five symbols", "QUJDQ", "Invalid input length: 5"},
      {"trailing newline", "QUJD\n", "Invalid symbol 10, offset 4."},
      {"pad alone after a quad", "QUJD=", "Invalid symbol 61, offset 4."},
      {"blank inside", "QU JD", "Invalid symbol 32, offset 2."},
      {"url-safe symbol", "QUJD-_==", "Invalid symbol 45, offset 4."},
      {"pad in the middle", "QQ==QUJD", "Invalid symbol 61, offset 2."},
      {"pad in the middle of a long text", std::string(40, 'A') + "=" + std::string(23, 'A'),
       "Invalid symbol 61, offset 40."},
      {"high byte in the fast loop", std::string(20, 'A') + "\xff" + std::string(11, 'A'),
       "Invalid symbol 255, offset 20."},
      {"pad in first half of last quad", "QUJDQ===", "Invalid symbol 61, offset 5."},
      {"four pads", "QUJD====", "Invalid symbol 61, offset 4."},
      {"symbol after pad", "QQ=A", "Invalid symbol 61, offset 2."},
      {"trailing bits after one byte", "QR==", "Invalid last symbol 82, offset 1."},
      {"trailing bits after two bytes", "QUJ=", "Invalid last symbol 74, offset 2."},
      {"trailing bits after a long text", std::string(16, 'A') + "QUJ=",
       "Invalid last symbol 74, offset 18."},
  };
  for (const auto& c : cases) {
    auto r = base64_decode(c.text);
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error(), c.error) << c.name;
  }
}

TEST(Base64Encode, PadsAndRoundTrips) {
  EXPECT_EQ(base64_encode(""), "");
  EXPECT_EQ(base64_encode("A"), "QQ==");
  EXPECT_EQ(base64_encode("AB"), "QUI=");
  EXPECT_EQ(base64_encode("ABC"), "QUJD");
  std::string all;
  for (int i = 0; i < 1000; ++i) all += static_cast<char>(i * 7 % 256);
  // Every length up to a few steps of six bytes, so each tail after the wide loop shows.
  std::vector<std::size_t> lengths{998, 1000};
  for (std::size_t n = 0; n <= 40; ++n) lengths.push_back(n);
  for (std::size_t n : lengths) {
    auto r = base64_decode(base64_encode(all.substr(0, n)));
    ASSERT_TRUE(r) << n;
    EXPECT_EQ(*r, all.substr(0, n)) << n;
  }
  // A text another encoder made, past the wide loop.
  EXPECT_EQ(base64_encode("The quick brown fox jumps over the lazy dog"),
            "VGhlIHF1aWNrIGJyb3duIGZveCBqdW1wcyBvdmVyIHRoZSBsYXp5IGRvZw==");
}

// Texts of megabytes decode in pieces side by side: the bytes at every seam come out right, and
// an invalid symbol anywhere is named as the one-piece decoder names it, the first one first.
TEST(Base64Decode, LargeTextsDecodeInPiecesWithTheSameAnswers) {
  std::string bytes(6u << 20, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 2654435761u) >> 13);
  for (std::size_t n : {bytes.size(), bytes.size() - 1, bytes.size() - 2, std::size_t{(4u << 20) / 3 * 3 + 3}}) {
    auto r = base64_decode(base64_encode(std::string_view(bytes).substr(0, n)));
    ASSERT_TRUE(r) << n;
    EXPECT_TRUE(*r == std::string_view(bytes).substr(0, n)) << n;
  }
  const std::string text = base64_encode(bytes);
  struct Case {
    const char* name;
    std::vector<std::size_t> bad;  // offsets that get a '*'
    std::string error;
  } cases[] = {
      {"in the last piece", {text.size() - 100}, "Invalid symbol 42, offset " + std::to_string(text.size() - 100) + "."},
      {"in the first piece", {5}, "Invalid symbol 42, offset 5."},
      {"in two pieces: the first is named", {text.size() / 2 + 3, text.size() - 7},
       "Invalid symbol 42, offset " + std::to_string(text.size() / 2 + 3) + "."},
  };
  for (const auto& c : cases) {
    std::string damaged = text;
    for (std::size_t at : c.bad) damaged[at] = '*';
    auto r = base64_decode(damaged);
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error(), c.error) << c.name;
  }
}

}  // namespace
