#include "cli/cli_values.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

TEST(CliValues, RangedNumbers) {
  struct Case {
    const char* text;
    std::uint64_t max;
    std::uint64_t value;
    const char* error;
  };
  const Case cases[] = {
      {"0", 65535, 0, nullptr},
      {"+8820", 65535, 8820, nullptr},
      {"65535", 65535, 65535, nullptr},
      {"-0", 65535, 0, nullptr},
      {"65536", 65535, 0, "65536 is not in 0..=65535"},
      {"-3", 4294967295, 0, "-3 is not in 0..=4294967295"},
      {"", 65535, 0, "cannot parse integer from empty string"},
      {"+", 65535, 0, "invalid digit found in string"},
      {"12a", 65535, 0, "invalid digit found in string"},
      {" 1", 65535, 0, "invalid digit found in string"},
      {"9223372036854775808", 65535, 0, "number too large to fit in target type"},
      {"-9223372036854775809", 65535, 0, "number too small to fit in target type"},
      {"-9223372036854775808", 65535, 0, "-9223372036854775808 is not in 0..=65535"},
  };
  for (const auto& c : cases) {
    auto r = parse_ranged(c.text, c.max);
    if (c.error == nullptr) {
      ASSERT_TRUE(r.ok()) << c.text << r.error();
      EXPECT_EQ(*r, c.value) << c.text;
    } else {
      ASSERT_FALSE(r.ok()) << c.text;
      EXPECT_EQ(r.error(), c.error) << c.text;
    }
  }
}

TEST(CliValues, UnsignedAndDecimal) {
  EXPECT_EQ(*parse_u64("18446744073709551615"), 18446744073709551615ull);
  EXPECT_EQ(parse_u64("18446744073709551616").error(), "number too large to fit in target type");
  EXPECT_EQ(parse_u64("-1").error(), "invalid digit found in string");
  EXPECT_EQ(*parse_u64("+7"), 7u);

  struct Case {
    const char* text;
    double value;
    const char* error;
  };
  const Case cases[] = {
      {"0.35", 0.35, nullptr}, {".5", 0.5, nullptr},   {"5.", 5.0, nullptr},
      {"-1e3", -1000, nullptr}, {"+2E-1", 0.2, nullptr}, {"", 0, "cannot parse float from empty string"},
      {".", 0, "invalid float literal"}, {"1e", 0, "invalid float literal"}, {"0x10", 0, "invalid float literal"},
      {"abc", 0, "invalid float literal"},
  };
  for (const auto& c : cases) {
    auto r = parse_decimal(c.text);
    if (c.error == nullptr) {
      ASSERT_TRUE(r.ok()) << c.text;
      EXPECT_DOUBLE_EQ(*r, c.value) << c.text;
    } else {
      EXPECT_EQ(r.ok() ? std::string("ok") : r.error(), c.error) << c.text;
    }
  }
  EXPECT_TRUE(std::isinf(*parse_decimal("-Infinity")));
  EXPECT_TRUE(std::isnan(*parse_decimal("NaN")));
}

TEST(CliValues, SimilarNames) {
  const std::vector<std::string> names{"serve", "inject", "open", "paste", "resize", "health",
                                       "viewers", "channels", "install", "completions", "help"};
  EXPECT_EQ(similar_names("injct", names), std::vector<std::string>{"inject"});
  EXPECT_EQ(similar_names("chanels", names), std::vector<std::string>{"channels"});
  EXPECT_TRUE(similar_names("xyz", names).empty());
  EXPECT_DOUBLE_EQ(jaro("", ""), 1.0);
  EXPECT_DOUBLE_EQ(jaro("abc", ""), 0.0);
  EXPECT_NEAR(jaro("martha", "marhta"), 0.944444, 1e-5);
}

TEST(CliValues, Utf8) {
  EXPECT_TRUE(is_utf8("plain — ≥ text"));
  EXPECT_FALSE(is_utf8("\xff"));
  EXPECT_FALSE(is_utf8("\xc0\x80"));       // overlong
  EXPECT_FALSE(is_utf8("\xed\xa0\x80"));   // surrogate
}

}  // namespace
