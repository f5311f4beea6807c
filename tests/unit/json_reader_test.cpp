#include "cli/json_reader.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using nlohmann::json;

TEST(ParseJsonText, Values) {
  struct Case {
    const char* name;
    std::string text;
    json expected;
  } cases[] = {
      {"object keys sorted, last duplicate wins", R"( {"b":1,"a":[true,false,null],"b":2} )",
       json{{"a", {true, false, nullptr}}, {"b", 2}}},
      {"escapes and surrogate pair", R"("a\"\\\/\b\f\n\r\t\u00e9\ud83d\ude00")", json("a\"\\/\b\f\n\r\t\u00e9\U0001F600")},
      {"raw utf-8 kept", "\"\u00d7 \u3000\"", json("\u00d7 \u3000")},
      {"big unsigned", "18446744073709551615", json(18446744073709551615ull)},
      {"most negative", "-9223372036854775808", json(std::int64_t{-9223372036854775807LL - 1})},
      {"too long integer becomes double", "18446744073709551616", json(18446744073709551616.0)},
      {"fraction and exponent", "-1.5e2", json(-150.0)},
      {"underflow is zero", "1e-400", json(0.0)},
      {"deep but allowed", std::string(127, '[') + std::string(127, ']'), nullptr},
  };
  for (const auto& c : cases) {
    const auto r = parse_json_text(c.text);
    ASSERT_TRUE(r.ok()) << c.name << ": " << r.error();
    if (!c.expected.is_null()) {
      EXPECT_EQ(r.value(), c.expected) << c.name;
    }
  }
}

TEST(ParseJsonText, Messages) {
  struct Case {
    const char* name;
    std::string text;
    const char* message;
  } cases[] = {
      {"plain text", "Invalid path", "expected value at line 1 column 1"},
      {"empty", "", "EOF while parsing a value at line 1 column 0"},
      {"second line", "{\n  \"a\": x}", "expected value at line 2 column 8"},
      {"trailing characters", "1 2", "trailing characters at line 1 column 3"},
      {"open list", "[", "EOF while parsing a list at line 1 column 1"},
      {"open object", "{\"a\":1", "EOF while parsing an object at line 1 column 6"},
      {"open string", "\"abc", "EOF while parsing a string at line 1 column 4"},
      {"value after comma missing", "[1,", "EOF while parsing a value at line 1 column 3"},
      {"trailing comma in list", "[1,]", "trailing comma at line 1 column 4"},
      {"trailing comma in object", "{\"a\":1,}", "trailing comma at line 1 column 8"},
      {"list separator", "[1 2]", "expected `,` or `]` at line 1 column 4"},
      {"object separator", "{\"a\":1 \"b\":2}", "expected `,` or `}` at line 1 column 8"},
      {"key not a string", "{1:2}", "key must be a string at line 1 column 2"},
      {"colon missing", "{\"a\" 1}", "expected `:` at line 1 column 6"},
      {"bad literal", "nul!", "expected ident at line 1 column 4"},
      {"short literal", "tru", "EOF while parsing a value at line 1 column 3"},
      {"leading zero", "01", "invalid number at line 1 column 2"},
      {"minus alone", "-x", "invalid number at line 1 column 2"},
      {"dot without digits", "1.x", "invalid number at line 1 column 3"},
      {"exponent without digits", "1e", "EOF while parsing a value at line 1 column 2"},
      {"too large", "1e400", "number out of range at line 1 column 5"},
      {"bad escape", "\"\\q\"", "invalid escape at line 1 column 3"},
      {"bad hex", "\"\\u12G4\"", "invalid escape at line 1 column 7"},
      {"lone trailing surrogate", "\"\\udc00\"", "lone leading surrogate in hex escape at line 1 column 7"},
      {"leading surrogate alone", "\"\\ud800x\"", "unexpected end of hex escape at line 1 column 8"},
      {"control character", "\"a\tb\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      {"too deep", std::string(128, '['), "recursion limit exceeded at line 1 column 128"},
      {"invalid utf-8", "\"\xc3\x28\"", "invalid unicode code point at line 1 column 2"},
  };
  for (const auto& c : cases) {
    const auto r = parse_json_text(c.text);
    ASSERT_FALSE(r.ok()) << c.name;
    EXPECT_EQ(r.error(), c.message) << c.name;
  }
}

}  // namespace
