#include "broker/inject_popups.h"

#include <gtest/gtest.h>

#include "support/png_fixtures.h"

namespace {

using png_test::data_url;

TEST(ChildWindows, NumbersCountDroppedElementsAndRecordsAreSorted) {
  std::string a = png_test::encode(png_test::uniform(30, 20, 2, 8, {1, 2, 3}));
  std::string b(2047, 'x');  // not a PNG: 0x0, 1 KB
  std::vector<nlohmann::json> popups{
      {{"image", data_url(a)}, {"w", 999}},
      5,
      {{"title", "x"}},
      {{"image", data_url(b)}, {"title", "t"}},
      {{"image", 17}},
      {{"image", "data:image/png;base64,@@"}},
      {{"image", "data:,"}},
  };
  auto windows = read_child_windows(popups);
  ASSERT_TRUE(windows);
  // The store adds each record's "filename" when it names the files.
  EXPECT_EQ(windows->records.dump(),
            R"([{"h":20,"kb":0,"w":30},)"
            R"({"h":0,"kb":1,"title":"t","w":0},)"
            R"({"h":0,"kb":0,"w":0}])");
  ASSERT_EQ(windows->images.size(), 3u);
  EXPECT_EQ(windows->images[0].number, 1u);
  EXPECT_EQ(windows->images[0].bytes, a);
  EXPECT_EQ(windows->images[1].number, 4u);
  EXPECT_EQ(windows->images[1].bytes, b);
  EXPECT_EQ(windows->images[2].number, 7u);
  EXPECT_EQ(windows->images[2].bytes, "");
}

TEST(ChildWindows, NoUsableElementMeansNoRecords) {
  struct Case {
    const char* name;
    std::vector<nlohmann::json> popups;
  } cases[] = {
      {"empty", {}},
      {"only unusable", {nlohmann::json(1), nlohmann::json::object(), {{"image", "nope"}}}},
  };
  for (auto& c : cases) EXPECT_FALSE(read_child_windows(c.popups)) << c.name;
}

TEST(ChildWindows, LargeImagesStayUnchanged) {
  std::string big = png_test::encode(png_test::uniform(1800, 1600, 2, 8, {9, 9, 9}));
  std::vector<nlohmann::json> popups{{{"image", data_url(big)}}};
  auto windows = read_child_windows(popups);
  ASSERT_TRUE(windows);
  EXPECT_EQ(windows->records[0]["w"], 1800);
  EXPECT_EQ(windows->images[0].bytes, big);
}

}  // namespace
