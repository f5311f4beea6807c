#include "common/json_nesting.h"

#include <string>

#include <gtest/gtest.h>

namespace {

std::string levels(int n, char open, char close) {
  return std::string(static_cast<std::size_t>(n), open) + std::string(static_cast<std::size_t>(n), close);
}

TEST(JsonNesting, CountsOnlyBracketsOutsideStrings) {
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

}  // namespace
