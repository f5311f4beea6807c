#include "broker/inject_popups.h"

#include <gtest/gtest.h>

#include "common/whole_file.h"
#include "images/base64.h"
#include "support/png_fixtures.h"
#include "support/temp_dir.h"

namespace {

using png_test::data_url;

class ChildWindows : public ::testing::Test {
 protected:
  TempDir tmp_;
  std::filesystem::path dir_ = tmp_.path() / "chan";
};

TEST_F(ChildWindows, NumbersCountDroppedElementsAndRecordsAreSorted) {
  std::string a = png_test::encode(png_test::uniform(30, 20, 2, 8, {1, 2, 3}));
  std::string b(2047, 'x');  // not a PNG: 0x0, 1 KB
  std::vector<nlohmann::json> popups{
      {{"image", data_url(a)}, {"w", 999}, {"filename", "../evil.png"}},
      5,
      {{"title", "x"}},
      {{"image", data_url(b)}, {"title", "t"}},
      {{"image", 17}},
      {{"image", "data:image/png;base64,@@"}},
      {{"image", "data:,"}},
  };
  auto records = store_child_windows(popups, dir_, "s.png");
  ASSERT_TRUE(records);
  EXPECT_EQ(records->dump(),
            R"([{"filename":"s__popup1.png","h":20,"kb":0,"w":30},)"
            R"({"filename":"s__popup4.png","h":0,"kb":1,"title":"t","w":0},)"
            R"({"filename":"s__popup7.png","h":0,"kb":0,"w":0}])");
  EXPECT_EQ(read_whole_file(dir_ / "s__popup1.png"), a);
  EXPECT_EQ(read_whole_file(dir_ / "s__popup4.png"), b);
  EXPECT_EQ(read_whole_file(dir_ / "s__popup7.png"), "");
  for (const char* absent : {"s__popup2.png", "s__popup3.png", "s__popup5.png", "s__popup6.png"}) {
    EXPECT_FALSE(std::filesystem::exists(dir_ / absent)) << absent;
  }
  EXPECT_FALSE(std::filesystem::exists(tmp_.path() / "evil.png"));
}

TEST_F(ChildWindows, NoUsableElementMeansNoRecords) {
  struct Case {
    const char* name;
    std::vector<nlohmann::json> popups;
  } cases[] = {
      {"empty", {}},
      {"only unusable", {nlohmann::json(1), nlohmann::json::object(), {{"image", "nope"}}}},
  };
  for (const auto& c : cases) EXPECT_FALSE(store_child_windows(c.popups, dir_, "s.png")) << c.name;
}

TEST_F(ChildWindows, StemDropsEveryTrailingPngAndLargeImagesStayUnchanged) {
  std::string big = png_test::encode(png_test::uniform(1800, 1600, 2, 8, {9, 9, 9}));
  auto records = store_child_windows({{{"image", data_url(big)}}}, dir_, "a.png.png");
  ASSERT_TRUE(records);
  EXPECT_EQ((*records)[0]["filename"], "a__popup1.png");
  EXPECT_EQ((*records)[0]["w"], 1800);
  EXPECT_EQ(read_whole_file(dir_ / "a__popup1.png"), big);
}

}  // namespace
