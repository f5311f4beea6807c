#include "common/simdjson_library.h"

#include <gtest/gtest.h>
#include <simdjson.h>

#include <cstdlib>
#include <string>

namespace {

TEST(SimdjsonLibrary, Opens) {
  std::string why;
  EXPECT_TRUE(load_simdjson(&why)) << why;
}

// Numbers read through every table the opened library hands over: the powers of ten and of
// five, and the long-mantissa path that calls into the library.
TEST(SimdjsonLibrary, NumbersReadAsStrtodDoes) {
  const char* texts[] = {"0", "-0.5", "0.1", "3.14159", "1e22", "1e23", "2.2250738585072014e-308",
                         "1.7976931348623157e308", "5e-324", "123456789012345678901234567890",
                         "9007199254740993"};
  simdjson::ondemand::parser parser;
  for (const char* text : texts) {
    simdjson::padded_string json("[" + std::string(text) + "]");
    auto doc = parser.iterate(json);
    double value = 0;
    ASSERT_EQ(doc.at(0).get_double().get(value), simdjson::SUCCESS) << text;
    EXPECT_EQ(value, std::strtod(text, nullptr)) << text;
  }
}

// The separators table decides where values end; the messages table names every error.
TEST(SimdjsonLibrary, StructureAndMessages) {
  simdjson::ondemand::parser parser;
  simdjson::padded_string json(std::string(R"({"a" : [true , "x"] ,"b":null})"));
  auto doc = parser.iterate(json);
  std::string_view x;
  ASSERT_EQ(doc["a"].at(1).get_string().get(x), simdjson::SUCCESS);
  EXPECT_EQ(x, "x");

  for (int code = 0; code < simdjson::NUM_ERROR_CODES; ++code) {
    const char* message = simdjson::error_message(static_cast<simdjson::error_code>(code));
    ASSERT_NE(message, nullptr) << code;
    EXPECT_NE(std::string(message), "") << code;
  }
  EXPECT_EQ(std::string(simdjson::error_message(simdjson::SUCCESS)), "No error");
}

}  // namespace
