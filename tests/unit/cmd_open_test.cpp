#include "cli/cmd_open.h"

#include <gtest/gtest.h>

namespace {

using json = nlohmann::json;

OpenArgs flags(bool zov, bool skinny, bool webview, std::optional<double> ratio = std::nullopt) {
  OpenArgs a;
  a.channel = "c";
  a.zov = zov;
  a.skinny = skinny;
  a.webview = webview;
  a.ratio = ratio;
  return a;
}

TEST(OpenChoice, FlagsThenTheDefaultCanvas) {
  const json zov_default{{"default_canvas", "zov"}, {"webview_width", 20}};
  const struct {
    const char* name;
    OpenArgs args;
    std::optional<json> prefs;
    bool zov;
    const char* reason;
  } cases[] = {
      {"default zov", flags(false, false, false), zov_default, true, "followed default"},
      {"--zov wins over --webview", flags(true, false, true), json{{"default_canvas", "webview"}}, true, "--zov"},
      {"--skinny over a zov default", flags(false, true, false), zov_default, false, "explicit webview"},
      {"--webview", flags(false, false, true), zov_default, false, "explicit webview"},
      {"no broker", flags(false, false, false), std::nullopt, false, "followed default"},
      {"ZOV is not zov", flags(false, false, false), json{{"default_canvas", "ZOV"}}, false, "followed default"},
      {"default not a text", flags(false, false, false), json{{"default_canvas", 1}}, false, "followed default"},
  };
  for (const auto& c : cases) {
    const OpenChoice choice = choose_open_canvas(c.args, c.prefs ? &*c.prefs : nullptr);
    EXPECT_EQ(choice.zov, c.zov) << c.name;
    EXPECT_EQ(choice.reason, c.reason) << c.name;
  }
}

TEST(OpenChoice, WebviewShareFromRatioOrPreference) {
  const struct {
    const char* name;
    std::optional<double> ratio;
    const char* width;  // as the broker's answer writes it
    double expected;
  } cases[] = {
      {"35", std::nullopt, "35", 0.35},    {"5", std::nullopt, "5", 0.1},       {"90", std::nullopt, "90", 0.5},
      {"20", std::nullopt, "20", 0.2},     {"20.5", std::nullopt, "20.5", 0.2}, {"text", std::nullopt, "\"20\"", 0.2},
      {"-3", std::nullopt, "-3", 0.2},     {"--ratio 0.9", 0.9, "35", 0.9},     {"--ratio 2", 2.0, "35", 2.0},
  };
  for (const auto& c : cases) {
    const json prefs = json::parse(std::string(R"({"webview_width":)") + c.width + "}");
    EXPECT_DOUBLE_EQ(choose_open_canvas(flags(false, true, false, c.ratio), &prefs).ratio, c.expected) << c.name;
  }
  EXPECT_DOUBLE_EQ(choose_open_canvas(flags(false, false, false), nullptr).ratio, 0.2);
}

}  // namespace
