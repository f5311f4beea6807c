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
      {"upper-case ASCII beside non-ASCII", "ÀB-Cd", "àb-cd.png"},
      {"ill-formed UTF-8 separates", "a\xff" "b\xc3", "a-b.png"},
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

// A name asked for never lands on another shot's sidecar, child windows or full-size copy,
// nor on a file being written, and is found again at start.
TEST(RequestedShotName, Table) {
  const char* companion = "Invalid file name: \"__popup\" and \"__full\" name a shot's child windows and full-size copy";
  struct Case {
    const char* name;
    std::string asked;
    std::string want;  // the name, or the refusal
    bool ok;
  } cases[] = {
      {"a shot's name", "v.png", "v.png", true},
      {"no extension gets one", "dup", "dup.png", true},
      {"another extension gets one", "notes.txt", "notes.txt.png", true},
      {"upper-case extension gets one", "A.PNG", "A.PNG.png", true},
      {"repeated endings count once", "x.png.png", "x.png", true},
      {"a dot file", ".hidden.png", ".hidden.png", true},
      {"a child window's name", "v__popup1.png", companion, false},
      {"inside a name", "a__popup.png.png", companion, false},
      {"a full-size copy's name", "v__full.png", companion, false},
      {"a staging name", ".vistrel-tmp-0123456789abcdef", "Invalid file name: names beginning \".vistrel-tmp-\" are kept for files being written", false},
      {"a staging prefix", ".vistrel-tmp-x.png", "Invalid file name: names beginning \".vistrel-tmp-\" are kept for files being written", false},
      {"a sidecar", "v.json", "Invalid file name", false},
      {"only the extension", ".png", "Invalid file name: nothing before \".png\"", false},
      {"only extensions", ".png.png", "Invalid file name: nothing before \".png\"", false},
      {"a path", "a/b.png", "Invalid file name", false},
      {"dot-dot", "..", "Invalid file name", false},
      {"empty", "", "Invalid file name", false},
  };
  for (const Case& c : cases) {
    Result<std::string> got = requested_shot_name(c.asked);
    ASSERT_EQ(got.ok(), c.ok) << c.name;
    if (c.ok) {
      EXPECT_EQ(*got, c.want) << c.name;
    } else {
      EXPECT_EQ(got.status().code(), StatusCode::invalid_argument) << c.name;
      EXPECT_EQ(got.error(), c.want) << c.name;
    }
  }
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
