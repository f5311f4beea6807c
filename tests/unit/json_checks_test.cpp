#include "common/json_checks.h"

#include <string>

#include <gtest/gtest.h>

namespace {

std::string levels(int n, char open, char close) {
  return std::string(static_cast<std::size_t>(n), open) + std::string(static_cast<std::size_t>(n), close);
}

TEST(JsonChecks, CountsOnlyBracketsOutsideStrings) {
  const struct {
    const char* name;
    std::string text;
    int max_depth;
    bool within;
  } cases[] = {
      {"flat values", R"({"a":1,"b":[1,2],"c":{}})", 2, true},
      {"exactly the limit", levels(64, '[', ']'), 64, true},
      {"one past the limit", levels(65, '[', ']'), 64, false},
      {"objects count too", R"({"a":{"b":{"c":1}}})", 2, false},
      {"siblings do not add up", "[[],[],[],[]]", 2, true},
      {"brackets in strings ignored", R"(["[[[[{{{{"])", 1, true},
      {"escaped quote keeps the string open", R"(["\"[[[["])", 1, true},
      {"escaped backslash closes it", R"(["\\",[[]]])", 2, false},
      {"stray closers do not go below zero", "]]]][[", 2, true},
      {"never closed still counted", std::string(100, '{'), 64, false},
      {"empty text", "", 1, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(json_nesting_within(c.text, c.max_depth), c.within) << c.name;
  }
}

TEST(JsonChecks, NumbersAreWholeJsonNumbers) {
  const struct {
    const char* name;
    std::string token;
    bool number;
  } cases[] = {
      {"integer", "12", true},
      {"beyond 64 bits", "123456789012345678901234567890", true},
      {"negative fraction with exponent", "-0.5e+10", true},
      {"zero", "0", true},
      {"leading zero", "01", false},
      {"plus sign", "+1", false},
      {"bare fraction", ".5", false},
      {"dot without digits", "1.", false},
      {"exponent without digits", "1e", false},
      {"trailing garbage after NUL", std::string("1\0*9", 4), false},
      {"blank after", "1 ", false},
      {"empty", "", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_json_number(c.token), c.number) << c.name;
}

}  // namespace
