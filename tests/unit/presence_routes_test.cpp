#include "broker/presence_routes.h"

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;

Viewer v(std::string surface, std::optional<std::string> session, bool visible) {
  return Viewer{std::move(surface), std::move(session), visible};
}

TEST(ViewerStatusJson, WritesSortedKeysAndNullNote) {
  ViewerSummary facts = summarize_viewers({v("zov", "s", true), v("webview", std::nullopt, false)});
  EXPECT_EQ(viewer_status_json("c", facts, std::nullopt).dump(),
            R"({"canvas_pref":null,"channel":"c","has_viewers":true,"surfaces":["zov","webview"],)"
            R"("viewers":2,"visible":1,"visible_surfaces":["zov"],"zov_sessions":["s"]})");
  EXPECT_EQ(viewer_status_json("c", ViewerSummary{}, "zov")["canvas_pref"], "zov");
  EXPECT_EQ(viewer_status_json("c", ViewerSummary{}, std::nullopt)["has_viewers"], false);
}

struct RowCase {
  const char* name;
  Timestamp stamp;
  const char* last;
  std::int64_t epoch;
};

TEST(ChannelRowJson, DatesWithOffsetAndWholeSeconds) {
  const Timestamp base = std::chrono::sys_days{std::chrono::year{2024} / 1 / 2} + 3h + 4min + 5s;
  const RowCase cases[] = {
      {"whole second", base, "2024-01-02T03:04:05+00:00", 1704164645},
      {"milliseconds", base + 120ms, "2024-01-02T03:04:05.120+00:00", 1704164645},
      {"microseconds", base + 999999us, "2024-01-02T03:04:05.999999+00:00", 1704164645},
      {"nanoseconds", base + 1ns, "2024-01-02T03:04:05.000000001+00:00", 1704164645},
  };
  for (const auto& c : cases) {
    auto row = channel_row_json(ChannelSummary{"c", 3, c.stamp, "cli"}, ViewerSummary{});
    EXPECT_EQ(row["last"], c.last) << c.name;
    EXPECT_EQ(row["last_epoch"], c.epoch) << c.name;
    EXPECT_EQ(row["shots"], 3) << c.name;
    EXPECT_EQ(row["source"], "cli") << c.name;
  }
  EXPECT_EQ(channel_row_json(ChannelSummary{"e", 0, std::nullopt, std::nullopt}, ViewerSummary{})
                .dump(),
            R"({"channel":"e","last":null,"last_epoch":0,"shots":0,"source":null,)"
            R"("surfaces":[],"viewers":0,"visible":0})");
}

struct SortCase {
  const char* name;
  std::vector<nlohmann::json> rows;
  std::vector<std::string> order;
};

nlohmann::json row(const char* name, nlohmann::json epoch) {
  nlohmann::json out{{"channel", name}};
  if (!epoch.is_discarded()) out["last_epoch"] = epoch;
  return out;
}

TEST(SortChannelRows, NewestFirstKeepingTies) {
  const nlohmann::json missing = nlohmann::json::value_t::discarded;
  const SortCase cases[] = {
      {"newest first", {row("a", 1), row("b", 3), row("c", 2)}, {"b", "c", "a"}},
      {"ties keep their order", {row("x", 5), row("y", 5), row("z", 7), row("w", 5)},
       {"z", "x", "y", "w"}},
      {"empty channels last in order", {row("e1", 0), row("d", 10), row("e2", 0)},
       {"d", "e1", "e2"}},
      {"missing or non-integer counts as zero",
       {row("m", missing), row("s", "9"), row("f", 1.5), row("n", 1)}, {"n", "m", "s", "f"}},
      {"before 1970 after empty", {row("old", -5), row("e", 0)}, {"e", "old"}},
      {"unsigned beyond int64 counts as zero", {row("big", UINT64_MAX), row("one", 1)},
       {"one", "big"}},
  };
  for (const auto& c : cases) {
    std::vector<nlohmann::json> rows = c.rows;
    sort_channel_rows(rows);
    std::vector<std::string> order;
    for (const auto& r : rows) order.push_back(r["channel"]);
    EXPECT_EQ(order, c.order) << c.name;
  }
}

}  // namespace
