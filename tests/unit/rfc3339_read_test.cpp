// The lenient RFC 3339 reader used for shot sidecars.

#include <gtest/gtest.h>

#include "common/time_text.h"

TEST(Rfc3339Read, AcceptedFormsConvertToUtc) {
  struct Case {
    const char* name;
    const char* text;
    const char* want;  // format_rfc3339(..., zulu)
  };
  const Case cases[] = {
      {"zulu", "2024-05-06T07:08:09Z", "2024-05-06T07:08:09Z"},
      {"lower t and z", "2024-05-06t07:08:09z", "2024-05-06T07:08:09Z"},
      {"blank separator", "2024-05-06 07:08:09Z", "2024-05-06T07:08:09Z"},
      {"positive offset", "2024-05-06T01:30:00+02:00", "2024-05-05T23:30:00Z"},
      {"negative offset", "2024-12-31T23:00:00-05:30", "2025-01-01T04:30:00Z"},
      {"offset without colon", "2024-05-06T07:08:09+0100", "2024-05-06T06:08:09Z"},
      {"UTC word", "2024-05-06T07:08:09UTC", "2024-05-06T07:08:09Z"},
      {"utc word after blank", "2024-05-06 07:08:09 Utc", "2024-05-06T07:08:09Z"},
      {"millis", "2024-05-06T07:08:09.5Z", "2024-05-06T07:08:09.500Z"},
      {"nanos", "2024-05-06T07:08:09.123456789+00:00", "2024-05-06T07:08:09.123456789Z"},
      {"extra digits dropped", "2024-05-06T07:08:09.1234567891Z", "2024-05-06T07:08:09.123456789Z"},
      {"leap day", "2024-02-29T00:00:00Z", "2024-02-29T00:00:00Z"},
  };
  for (const Case& c : cases) {
    const auto t = parse_rfc3339_lenient(c.text);
    ASSERT_TRUE(t.has_value()) << c.name;
    EXPECT_EQ(format_rfc3339(*t, true), c.want) << c.name;
  }
}

TEST(Rfc3339Read, RefusedForms) {
  for (const char* text :
       {"", "2024-05-06", "2024-05-06T07:08:09", "2024-05-06X07:08:09Z", "2024-5-06T07:08:09Z",
        "2024-05-06T07:08Z", "2024-05-06T07:08:09.Z", "2024-02-30T00:00:00Z",
        "2023-02-29T00:00:00Z", "2024-05-06T24:00:00Z", "2024-05-06T07:08:09+2:00",
        "2024-05-06T07:08:09Z trailing", "2024-05-06T07:08:09 GMT", "2024-13-01T00:00:00Z",
        " 2024-05-06T07:08:09Z", "1012-03-07T14:05:09.123Z", "9999-12-31T23:59:59Z",
        "0000-01-01T00:00:00Z"}) {
    EXPECT_FALSE(parse_rfc3339_lenient(text).has_value()) << text;
  }
}
