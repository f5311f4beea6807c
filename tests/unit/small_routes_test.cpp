#include "broker/small_routes.h"

#include <algorithm>
#include <regex>

#include <gtest/gtest.h>

#include "common/console.h"
#include "common/version.h"
#include "http/extract.h"
#include "http/http_answers.h"
#include "support/temp_dir.h"

namespace {

TEST(ConsoleLogLine, ReplacesLineBreaksAndCutsOnCharacterBoundary) {
  const std::string snowman = "\xE2\x98\x83";  // 3 bytes
  struct Case {
    const char* name;
    std::string line;
    std::string printed;
  } cases[] = {
      {"CR LF become two blanks", "a\r\nb", "a  b"},
      {"lone LF and CR", "\na\rb\n", " a b "},
      {"short line unchanged", "hello", "hello"},
      {"exactly 300 bytes whole", std::string(300, 'x'), std::string(300, 'x')},
      {"301 ASCII bytes cut to 300", std::string(301, 'x'), std::string(300, 'x')},
      {"straddling character dropped", std::string(299, 'a') + snowman, std::string(299, 'a')},
      {"character ending at 300 kept", std::string(297, 'a') + snowman + "z",
       std::string(297, 'a') + snowman},
      {"line breaks counted after replacement", std::string(299, 'a') + "\n\n",
       std::string(299, 'a') + " "},
  };
  for (const auto& c : cases) EXPECT_EQ(console_log_line(c.line), c.printed) << c.name;
}

TEST(ConsoleTimestamp, FollowsTz) {
  const std::regex shape(R"(\d\d-\d\d \d\d:\d\d:\d\d)");
  std::string utc, ahead;
  {
    ScopedEnv tz("TZ", "UTC0");
    utc = console_timestamp();
  }
  {
    ScopedEnv tz("TZ", "XYZ-5");  // a POSIX rule: five hours ahead of UTC
    ahead = console_timestamp();
  }
  EXPECT_TRUE(std::regex_match(utc, shape)) << utc;
  EXPECT_TRUE(std::regex_match(ahead, shape)) << ahead;
  int utc_hour = std::stoi(utc.substr(6, 2));
  int ahead_hour = std::stoi(ahead.substr(6, 2));
  // Allow for the minute turning over between the two calls.
  int diff = (ahead_hour - utc_hour + 24) % 24;
  EXPECT_TRUE(diff == 5 || diff == 6) << utc << " / " << ahead;
}

TEST(AgentPrompt, IsTwentyOneLinesEachEnded) {
  std::string_view text = agent_prompt_text();
  ASSERT_FALSE(text.empty());
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 21);
  EXPECT_EQ(text.back(), '\n');
  EXPECT_EQ(text.substr(0, 50), "Use 'vistrel inject' for all screenshot logging.\n\n");
  EXPECT_NE(text.find("\n  vistrel inject -c CHANNEL -d \"what and why\" -s zov_screenshot "
                      "--orig-w 1920 --orig-h 1080 SHRUNK.png\n"),
            std::string_view::npos);
  EXPECT_TRUE(text.ends_with(
      "\nThe description becomes the filename -- say what you are looking at and why.\n"));
}

TEST(JsonContentType, AcceptsJsonAndItsSubtypes) {
  struct Case {
    const char* name;
    const char* value;  // nullptr: no header
    bool json;
  } cases[] = {
      {"missing", nullptr, false},
      {"plain json", "application/json", true},
      {"with charset", "application/json; charset=utf-8", true},
      {"upper case", "Application/JSON", true},
      {"problem+json", "application/problem+json", true},
      {"text", "text/plain", false},
      {"json as prefix only", "application/jsonx", false},
      {"other top type", "text/json", false},
      {"empty", "", false},
  };
  for (const auto& c : cases) {
    HttpRequest req;
    if (c.value) req.set(http::field::content_type, c.value);
    EXPECT_EQ(is_json_content_type(req), c.json) << c.name;
  }
}

TEST(HeaderValue, RefusesControlCharacters) {
  EXPECT_TRUE(is_valid_header_value("/log/a b/"));
  EXPECT_TRUE(is_valid_header_value("/log/\xC3\xA9/"));
  EXPECT_TRUE(is_valid_header_value("a\tb"));
  EXPECT_FALSE(is_valid_header_value("/log/a\nb/"));
  EXPECT_FALSE(is_valid_header_value("/log/a\rb/"));
  EXPECT_FALSE(is_valid_header_value(std::string_view("a\0b", 3)));
  EXPECT_FALSE(is_valid_header_value("a\x7f"));
}

TEST(JsonAnswers, GenericObjectsSortKeysRecordsKeepOrder) {
  nlohmann::json generic;
  generic["ok"] = false;
  generic["error"] = "missing filename";
  Response a = json_answer(generic);
  EXPECT_EQ(a.body(), R"({"error":"missing filename","ok":false})");
  EXPECT_EQ(a[http::field::content_type], "application/json");

  nlohmann::ordered_json record;
  record["ok"] = true;
  record["b"] = 1;
  record["a"] = "\xFF";
  EXPECT_EQ(json_answer(record).body(), "{\"ok\":true,\"b\":1,\"a\":\"\xEF\xBF\xBD\"}");
}

}  // namespace

TEST(HealthJsonText, WritesWhatTheJsonLibraryWritesInDeclaredOrder) {
  struct Case {
    const char* name;
    HealthResponse health;
  };
  const Case cases[] = {
      {"no channels", {true, std::string(VISTREL_VERSION), 8820, "/home/u/.vistrel", {}}},
      {"channels", {true, std::string(VISTREL_VERSION), 1, "/d", {"default", "a b", "écran-日本"}}},
      {"quotes, backslashes and control characters",
       {true, std::string(VISTREL_VERSION), 65535, "C:\\data \"x\"\n\t\x01\x1f\x7f", {"\b\f\r", "tab\there"}}},
      {"not ok", {false, "", 0, "", {""}}},
  };
  for (const Case& c : cases) {
    nlohmann::ordered_json expected;
    expected["ok"] = c.health.ok;
    expected["version"] = c.health.version;
    expected["port"] = c.health.port;
    expected["data_dir"] = c.health.data_dir;
    expected["channels"] = c.health.channels;
    EXPECT_EQ(health_json_text(c.health), json_text(expected)) << c.name;
  }
}

TEST(HealthJsonText, ReplacesBytesThatAreNotUtf8) {
  HealthResponse health{true, std::string(VISTREL_VERSION), 8820, "/d\xff", {"ch\xc3"}};
  EXPECT_EQ(health_json_text(health),
            "{\"ok\":true,\"version\":\"" + health.version + "\",\"port\":8820,\"data_dir\":\"/d\xef\xbf\xbd\","
            "\"channels\":[\"ch\xef\xbf\xbd\"]}");
}
