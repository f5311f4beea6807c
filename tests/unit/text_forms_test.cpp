// Small text helpers: UTF-8 checks, RFC 3339 times, decimal numbers from the environment.
#include <gtest/gtest.h>

#include "common/time_text.h"
#include "common/utf8.h"
#include "store/env_number.h"

namespace {

using namespace std::chrono;

TEST(Utf8, ValidityAndLossyReplacement) {
  struct Case {
    const char* name;
    std::string in;
    bool valid;
    std::string lossy;
  } cases[] = {
      {"ascii", "abc", true, "abc"},
      {"multi-byte", "ß€😀", true, "ß€😀"},
      {"lone continuation", "a\x80z", false, "a\uFFFDz"},
      {"truncated three-byte", "a\xE2\x82z", false, "a\uFFFDz"},
      {"overlong", "\xC0\xAF", false, "\uFFFD\uFFFD"},
      {"surrogate", "\xED\xA0\x80", false, "\uFFFD\uFFFD\uFFFD"},
      {"past U+10FFFF", "\xF4\x90\x80\x80", false, "\uFFFD\uFFFD\uFFFD\uFFFD"},
      {"cut at end", "x\xF0\x9F\x98", false, "x\uFFFD"},
      {"0xFF", "\xFF", false, "\uFFFD"},
      // Long plain runs are checked a word at a time: a fault just past one still counts.
      {"ascii, two words", "abcdefghABCDEFGH", true, "abcdefghABCDEFGH"},
      {"fault after a word", "abcdefgh\x80", false, "abcdefgh\uFFFD"},
      {"fault ending a word", "abcdefg\xFF" "abcdefgh", false, "abcdefg\uFFFD" "abcdefgh"},
      {"multi-byte between words", "abcdefgh\xC3\xA9" "abcdefgh\xE2\x82", false,
       "abcdefgh\xC3\xA9" "abcdefgh\uFFFD"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_valid_utf8(c.in), c.valid) << c.name;
    EXPECT_EQ(lossy_utf8(c.in), c.lossy) << c.name;
  }
}

TEST(Rfc3339, FractionDigitsAndOffset) {
  const Timestamp base = Timestamp(sys_days(year{2026} / 3 / 1) + hours(9) + minutes(15) + seconds(2));
  struct Case {
    const char* name;
    nanoseconds fraction;
    bool zulu;
    const char* want;
  } cases[] = {
      {"whole second", nanoseconds(0), true, "2026-03-01T09:15:02Z"},
      {"millis", milliseconds(250), true, "2026-03-01T09:15:02.250Z"},
      {"micros", microseconds(250001), true, "2026-03-01T09:15:02.250001Z"},
      {"nanos", nanoseconds(250000001), true, "2026-03-01T09:15:02.250000001Z"},
      {"offset form", milliseconds(250), false, "2026-03-01T09:15:02.250+00:00"},
      {"offset whole", nanoseconds(0), false, "2026-03-01T09:15:02+00:00"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(format_rfc3339(base + c.fraction, c.zulu), c.want) << c.name;
  }
  EXPECT_EQ(format_rfc3339(Timestamp(sys_days(year{1969} / 12 / 31) + hours(23) + minutes(59) +
                                     seconds(59) + milliseconds(500)),
                           true),
            "1969-12-31T23:59:59.500Z");
  EXPECT_EQ(format_utc(base, "%Y-%m-%dT%H-%M-%S"), "2026-03-01T09-15-02");
}

TEST(ParseU64Text, Table) {
  struct Case {
    const char* text;
    std::optional<std::uint64_t> want;
  } cases[] = {
      {"3", 3},
      {"+3", 3},
      {"007", 7},
      {"18446744073709551615", UINT64_MAX},
      {"18446744073709551616", std::nullopt},
      {"", std::nullopt},
      {"+", std::nullopt},
      {"-", std::nullopt},
      {"-3", std::nullopt},
      {"-0", std::nullopt},
      {"++3", std::nullopt},
      {"3 ", std::nullopt},
      {" 3", std::nullopt},
      {"3a", std::nullopt},
      {"1e3", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_u64_text(c.text), c.want) << "'" << c.text << "'";
}

}  // namespace
