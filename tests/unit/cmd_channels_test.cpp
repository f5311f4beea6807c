#include "cli/cmd_channels.h"

#include <gtest/gtest.h>

namespace {

using nlohmann::json;

constexpr std::int64_t kNow = 1'700'000'000;

const std::string kHeader = " ACTIVITY  SHOTS  WATCHING              CHANNEL";

TEST(ChannelsTable, ActivityText) {
  struct Case {
    std::int64_t last, age;
    const char* text;
  } cases[] = {
      {0, 99999, "—"},      {kNow, 0, "just now"}, {kNow, 59, "just now"}, {kNow, -300, "just now"},
      {kNow, 60, "1m ago"}, {kNow, 90, "1m ago"},  {kNow, 3599, "59m ago"}, {kNow, 3600, "1h ago"},
      {kNow, 86399, "23h ago"}, {kNow, 86400, "1d ago"}, {kNow, 10 * 86400 + 5, "10d ago"},
  };
  for (const auto& c : cases) EXPECT_EQ(activity_text(c.last, c.age), c.text) << c.age;
}

TEST(ChannelsTable, PaddingCountsCharacters) {
  EXPECT_EQ(pad_left("—", 9), "        —");
  EXPECT_EQ(pad_right("● 1/2 on-screen", 20), "● 1/2 on-screen     ");
  EXPECT_EQ(pad_right("a-very-long-watching-text", 20), "a-very-long-watching-text");
  EXPECT_EQ(pad_left("123456", 5), "123456");
}

json row(const char* channel, std::int64_t age, int viewers, int visible = 0, json surfaces = json::array()) {
  json r = {{"channel", channel}, {"shots", 4}, {"viewers", viewers}, {"visible", visible}, {"surfaces", surfaces}};
  if (age >= 0) r["last_epoch"] = kNow - age;
  return r;
}

TEST(ChannelsTable, RowsAndFooter) {
  const json rows = json::array({
      row("demo", 30, 2, 1, {"zov", "webview"}),
      row("older", 90, 0),
      json{{"channel", 5}, {"last_epoch", kNow - 7200}},
      row("empty", -1, 0),
  });
  const ConsoleLines lines = channels_table(rows, kNow, std::nullopt, 25);
  const ConsoleLines expected = {
      {LineKind::Out, kHeader},
      {LineKind::Out, " just now      4  ● 1/2 on-screen [zov, webview]  demo"},
      {LineKind::Out, "   1m ago      4  —  nobody             older"},
      {LineKind::Out, "   2h ago      0  —  nobody             ?"},
      {LineKind::Out, "        —      4  —  nobody             empty"},
      {LineKind::Out, ""},
      {LineKind::Out, "4 channels · 1 with a live viewer right now."},
  };
  EXPECT_EQ(lines, expected);
}

TEST(ChannelsTable, SinceLimitAndHint) {
  const std::string hint =
      "No channel is being watched. Shots injected now would auto-open a slim webview (or set "
      "VISTREL_NO_FORCE_OPEN=1 to suppress).";
  struct Case {
    const char* name;
    json rows;
    std::optional<std::uint64_t> since;
    std::size_t limit;
    std::size_t printed;
    std::string footer;
    bool hint;
  } cases[] = {
      {"second row too old", json::array({row("a", 60, 0), row("b", 11 * 60, 1), row("c", 5, 1)}), 10, 25, 1,
       "1 channels · 0 with a live viewer right now.", true},
      {"exactly the limit passes", json::array({row("a", 600, 0)}), 10, 25, 1,
       "1 channels · 0 with a live viewer right now.", true},
      {"first row too old", json::array({row("a", 11 * 60, 1)}), 10, 25, 0,
       "0 channels · 0 with a live viewer right now.", false},
      {"empty channel stops", json::array({row("a", -1, 1), row("b", 5, 1)}), 10, 25, 0,
       "0 channels · 0 with a live viewer right now.", false},
      {"limit counts every row", json::array({row("a", 5, 0), row("b", 6, 0), row("c", 7, 2, 0, {"zov"})}),
       std::nullopt, 1, 1, "3 channels · 1 with a live viewer right now.", false},
      {"limit zero", json::array({row("a", 5, 0)}), std::nullopt, 0, 0, "1 channels · 0 with a live viewer right now.",
       true},
      {"answer not a list", json{{"ok", true}}, std::nullopt, 25, 0, "0 channels · 0 with a live viewer right now.",
       false},
  };
  for (const auto& c : cases) {
    const ConsoleLines lines = channels_table(c.rows, kNow, c.since, c.limit);
    const std::size_t tail = c.hint ? 3 : 2;
    ASSERT_EQ(lines.size(), 1 + c.printed + tail) << c.name;
    EXPECT_EQ(lines[1 + c.printed], (ConsoleLine{LineKind::Out, ""})) << c.name;
    EXPECT_EQ(lines[2 + c.printed], (ConsoleLine{LineKind::Out, c.footer})) << c.name;
    if (c.hint) {
      EXPECT_EQ(lines.back(), (ConsoleLine{LineKind::Hint, hint})) << c.name;
    }
  }
  // A row dated in the future is counted and shows "just now".
  json future = row("soon", 0, 0);
  future["last_epoch"] = kNow + 500;
  const ConsoleLines lines = channels_table(json::array({future}), kNow, 10, 25);
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[1].text, " just now      4  —  nobody             soon");
}

}  // namespace
