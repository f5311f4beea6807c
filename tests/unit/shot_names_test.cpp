#include "store/shot_names.h"

#include <gtest/gtest.h>

#include "common/whole_file.h"
#include "support/temp_dir.h"

namespace {

// 2026-03-01T09:15:02.250Z
const Timestamp kNow = Timestamp(std::chrono::sys_days(std::chrono::year{2026} / 3 / 1) +
                                 std::chrono::hours(9) + std::chrono::minutes(15) +
                                 std::chrono::seconds(2) + std::chrono::milliseconds(250));

TEST(ShotFileName, Table) {
  const std::string a59(59, 'a');
  struct Case {
    const char* name;
    std::string description;
    std::string want;
  } cases[] = {
      {"words and punctuation", "Login Page: Error!", "login-page-error.png"},
      {"leading dashes stay, trailing go", " --Notes-- ", "--notes.png"},
      {"nothing left", "???", "shot-2026-03-01T09-15-02.png"},
      {"only dashes", "---", "shot-2026-03-01T09-15-02.png"},
      {"empty", "", "shot-2026-03-01T09-15-02.png"},
      {"non-ASCII letters", "Straße Ω", "straße-ω.png"},
      {"final sigma", "ΟΔΟΣ ΟΔΟΣ", "οδος-οδος.png"},
      {"dotted capital I: its combining dot is no letter", "İx", "i-x.png"},
      {"numbers of other kinds", "Ⅻ ² ٣", "ⅻ-²-٣.png"},
      {"underscore and dot separate", "a_b.c", "a-b-c.png"},
      {"70 letters", std::string(70, 'x'), std::string(60, 'x') + ".png"},
      {"cut before a two-byte letter", a59 + "é and more", a59 + ".png"},
      {"cut ending in dashes", std::string(58, 'y') + " --- z", std::string(58, 'y') + ".png"},
      {"exactly 60 bytes kept", std::string(58, 'q') + "é", std::string(58, 'q') + "é.png"},
      {"emoji is no letter", "🙂 hi", "hi.png"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(shot_file_name(c.description, kNow), c.want) << c.name;
  }
}

TEST(ShotStem, RemovesEveryTrailingPng) {
  EXPECT_EQ(shot_stem("a.png"), "a");
  EXPECT_EQ(shot_stem("a.png.png"), "a");
  EXPECT_EQ(shot_stem("a.jpg"), "a.jpg");
  EXPECT_EQ(shot_stem(".png"), "");
}

TEST(UniqueShotName, Table) {
  struct Case {
    const char* name;
    std::vector<std::string> taken;
    std::string want;
  } cases[] = {
      {"free", {}, "a.png"},
      {"first taken", {"a.png"}, "a-2.png"},
      {"two taken", {"a.png", "a-2.png"}, "a-3.png"},
      {"gap reused", {"a.png", "a-3.png"}, "a-2.png"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    for (const auto& t : c.taken) ASSERT_TRUE(write_whole_file(dir.path() / t, "x").ok());
    EXPECT_EQ(unique_shot_name(dir.path(), "a.png", kNow), c.want) << c.name;
  }
}

TEST(UniqueShotName, TimeNameWhenAllNumbersTakenAndNeverAnOlderShot) {
  TempDir dir;
  ASSERT_TRUE(write_whole_file(dir.path() / "a.png", "x").ok());
  for (int i = 2; i <= 99; ++i) {
    ASSERT_TRUE(write_whole_file(dir.path() / ("a-" + std::to_string(i) + ".png"), "x").ok());
  }
  EXPECT_EQ(unique_shot_name(dir.path(), "a.png", kNow), "a-091502.png");
  ASSERT_TRUE(write_whole_file(dir.path() / "a-091502.png", "x").ok());
  EXPECT_EQ(unique_shot_name(dir.path(), "a.png", kNow), "a-091502-2.png");
}

TEST(UniqueShotName, DanglingLinkCountsAsTaken) {
  TempDir dir;
  std::filesystem::create_symlink(dir.path() / "nowhere", dir.path() / "a.png");
  EXPECT_EQ(unique_shot_name(dir.path(), "a.png", kNow), "a-2.png");
}

}  // namespace
