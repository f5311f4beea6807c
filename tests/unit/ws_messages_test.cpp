#include "broker/ws_messages.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "common/version.h"
#include "store/viewer_summary.h"
#include "broker/ws_routes.h"

namespace {

const std::string kWelcome = R"({"type":"welcome","version":")" + std::string(VISTREL_VERSION) + R"("})";

struct HelloCase {
  const char* name;
  const char* text;
  const char* surface;
  std::optional<std::string> session;
  bool visible;
};

TEST(WsMessages, HelloTakesItsDefaults) {
  const HelloCase cases[] = {
      {"all given", R"({"type":"hello","surface":"zov","session":"s1","visible":false})", "zov",
       "s1", false},
      {"keys in any order", R"({"visible":false,"session":"s","surface":"webview","type":"hello"})",
       "webview", "s", false},
      {"nothing but type", R"({"type":"hello"})", "browser", std::nullopt, true},
      {"empty surface kept", R"({"type":"hello","surface":""})", "", std::nullopt, true},
      {"surface not a string", R"({"type":"hello","surface":5})", "browser", std::nullopt, true},
      {"surface null", R"({"type":"hello","surface":null})", "browser", std::nullopt, true},
      {"visible as text false", R"({"type":"hello","visible":"false"})", "browser", std::nullopt,
       true},
      {"visible zero", R"({"type":"hello","visible":0})", "browser", std::nullopt, true},
      {"visible null", R"({"type":"hello","visible":null})", "browser", std::nullopt, true},
      {"session not a string", R"({"type":"hello","session":7})", "browser", std::nullopt, true},
      {"any surface word", R"({"type":"hello","surface":"Zov mobile"})", "Zov mobile",
       std::nullopt, true},
      {"unknown keys ignored", R"({"type":"hello","x":[{"y":1}],"surface":"mobile"})", "mobile",
       std::nullopt, true},
  };
  for (const auto& c : cases) {
    auto message = parse_viewer_message(c.text);
    ASSERT_TRUE(message) << c.name;
    auto* hello = std::get_if<HelloMessage>(&*message);
    ASSERT_NE(hello, nullptr) << c.name;
    EXPECT_EQ(hello->surface, c.surface) << c.name;
    EXPECT_EQ(hello->session, c.session) << c.name;
    EXPECT_EQ(hello->visible, c.visible) << c.name;
  }
}

TEST(WsMessages, VisTakesItsDefault) {
  const struct {
    const char* name;
    const char* text;
    bool visible;
  } cases[] = {
      {"hidden", R"({"type":"vis","visible":false})", false},
      {"shown", R"({"type":"vis","visible":true})", true},
      {"absent", R"({"type":"vis"})", true},
      {"text false", R"({"type":"vis","visible":"false"})", true},
      {"null", R"({"type":"vis","visible":null})", true},
  };
  for (const auto& c : cases) {
    auto message = parse_viewer_message(c.text);
    ASSERT_TRUE(message) << c.name;
    auto* vis = std::get_if<VisMessage>(&*message);
    ASSERT_NE(vis, nullptr) << c.name;
    EXPECT_EQ(vis->visible, c.visible) << c.name;
  }
}

TEST(WsMessages, IgnoresWhatIsNotAReport) {
  const struct {
    const char* name;
    std::string text;
  } cases[] = {
      {"plain text", "hello"},
      {"empty", ""},
      {"array", R"(["hello"])"},
      {"number", "42"},
      {"string", R"("hello")"},
      {"null", "null"},
      {"no type", R"({"surface":"zov"})"},
      {"type not a string", R"({"type":1})"},
      {"type in other case", R"({"type":"Hello"})"},
      {"other type", R"({"type":"ping"})"},
      {"welcome echoed", kWelcome},
      {"trailing garbage", R"({"type":"hello"} x)"},
      {"cut short", R"({"type":"hel)"},
      {"invalid UTF-8 in a string", "{\"type\":\"hello\",\"surface\":\"\xff\"}"},
      {"deep nesting", std::string(100000, '[') + std::string(100000, ']')},
      {"hello holding deep nesting", R"({"type":"hello","x":)" + std::string(100000, '[') +
                                         std::string(100000, ']') + "}"},
  };
  for (const auto& c : cases) EXPECT_FALSE(parse_viewer_message(c.text)) << c.name;
}

TEST(WsMessages, BrokerTextsAreCompactWithSortedKeys) {
  EXPECT_EQ(welcome_message(), kWelcome);

  const std::string entry = R"({"a":1,"z":"x"})";
  const struct {
    const char* name;
    std::optional<std::string> channel;
  } cases[] = {{"channel session", std::nullopt},
               {"plain channel", "demo"},
               {"quotes and controls", "a\"b\\c\n"},
               {"non-ASCII", "caf\xc3\xa9"}};
  for (const auto& c : cases) {
    std::optional<std::string_view> channel;
    if (c.channel) channel = *c.channel;
    std::string text = entry_message_prefix(channel) + entry + std::string(ENTRY_MESSAGE_SUFFIX);
    nlohmann::json expected = {{"entry", nlohmann::json::parse(entry)}, {"type", "entry"}};
    if (c.channel) expected["channel"] = *c.channel;
    EXPECT_EQ(text, expected.dump()) << c.name;
  }
}

TEST(WsMessages, ZovSurfaceIsExact) {
  EXPECT_TRUE(is_zov_surface("zov"));
  for (const char* other : {"Zov", "ZOV", "zov ", " zov", "zo", "", "browser"}) {
    EXPECT_FALSE(is_zov_surface(other)) << other;
  }
  EXPECT_FALSE(is_zov_surface(std::string_view("zov\0", 4)));
}

TEST(WsMessages, ViewerChannelNamesAreOneComponent) {
  const struct {
    const char* name;
    std::string channel;
    bool ok;
  } cases[] = {
      {"plain", "demo", true},
      {"blank inside", "a b", true},
      {"dots inside", "a..b", true},
      {"underscore prefix", "_allx", true},
      {"empty", "", false},
      {"dot", ".", false},
      {"dot dot", "..", false},
      {"slash", "a/b", false},
      {"leading slash", "/etc", false},
      {"NUL", std::string("a\0b", 3), false},
      {"all key", "_all", false},
      {"app key", "_app", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_viewer_channel_name(c.channel), c.ok) << c.name;
    PathParams params;
    params.items.emplace_back("channel", c.channel);
    auto refusal = ws_channel_refusal(params);
    EXPECT_EQ(refusal.has_value(), !c.ok) << c.name;
    if (refusal) {
      EXPECT_EQ(refusal->result(), http::status::bad_request) << c.name;
    }
  }
}

}  // namespace
