#include "broker/shot_routes.h"

#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "common/atomic_write.h"
#include "common/whole_file.h"
#include "store/app_state.h"
#include "support/temp_dir.h"
#include "support/wait_until.h"

namespace fs = std::filesystem;

namespace {

struct PathCase {
  const char* name;
  std::string channel;
  std::string filename;
  bool servable;
};

TEST(IsServableShotPath, RefusesAnythingButOneComponentEach) {
  const PathCase cases[] = {
      {"plain", "default", "a.png", true},
      {"blanks and unicode", "my chan", "\xC3\xA9t\xC3\xA9.png", true},
      {"single dot inside", "c", "a.b.png", true},
      {"two dots anywhere in file", "c", "a..png", false},
      {"two dots leading", "c", "..a.png", false},
      {"two dots in channel", "c..d", "a.png", false},
      {"dot-dot channel", "..", "a.png", false},
      {"dot channel", ".", "a.png", false},
      {"dot file", "c", ".", false},
      {"empty channel", "", "a.png", false},
      {"empty file", "c", "", false},
      {"slash in channel", "a/b", "a.png", false},
      {"absolute file", "c", "/etc/passwd", false},
      {"nul in file", "c", std::string("a\0.png", 6), false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_servable_shot_path(c.channel, c.filename), c.servable) << c.name;
  }
}

struct ClearableCase {
  const char* name;
  const char* file;
  bool clearable;
};

TEST(IsClearableShotFile, MatchesPngAndJsonExtensionsExactly) {
  const ClearableCase cases[] = {
      {"shot", "a.png", true},
      {"sidecar", "a.json", true},
      {"full copy", "a__full.png", true},
      {"child window", "a__popup2.png", true},
      {"upper case", "A.PNG", false},
      {"mixed case", "a.Json", false},
      {"other extension", "a.txt", false},
      {"no extension", "png", false},
      {"dot file only", ".png", false},
      {"double extension ending png", "a.json.png", true},
      {"png inside the name", "a.png.bak", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_clearable_shot_file(c.file), c.clearable) << c.name;
  }
}

TEST(RemoveChannelShotFiles, LeavesDirectoriesAndOtherFiles) {
  TempDir dir;
  fs::path channel = dir.path() / "c";
  fs::create_directories(channel / "nested.png");
  for (const char* name : {"a.png", "a.json", "keep.txt", ".png"}) {
    ASSERT_TRUE(write_whole_file(channel / name, "x").ok());
  }
  ASSERT_TRUE(write_whole_file(channel / "nested.png" / "deep.png", "x").ok());
  // A link named like a shot goes itself; what it leads to stays.
  ASSERT_TRUE(write_whole_file(dir.path() / "victim.png", "precious").ok());
  fs::create_symlink(dir.path() / "victim.png", channel / "link.png");
  auto opened = DirHandle::open(channel);
  ASSERT_TRUE(opened.ok()) << opened.error();
  remove_channel_shot_files(*opened);
  EXPECT_FALSE(fs::exists(channel / "a.png"));
  EXPECT_FALSE(fs::exists(channel / "a.json"));
  EXPECT_FALSE(fs::exists(fs::symlink_status(channel / "link.png")));
  EXPECT_TRUE(fs::exists(channel / "keep.txt"));
  EXPECT_TRUE(fs::exists(channel / ".png"));
  EXPECT_TRUE(fs::exists(channel / "nested.png" / "deep.png"));
  EXPECT_EQ(read_whole_file(dir.path() / "victim.png"), "precious");
}

// While shots are paused, an add puts no file in place and stores no entry until the pause ends.
TEST(WithShotsPaused, HoldsBackAddsUntilTheWorkIsDone) {
  TempDir dir;
  ScopedEnv home("HOME", dir.path().string());
  auto store = AppState::create(dir.path() / "data");
  std::atomic<bool> added{false};
  std::thread adder;
  store->with_shots_paused([&] {
    adder = std::thread([&] {
      PendingShot shot;
      shot.channel = "c";
      shot.entry.filename = "a.png";
      shot.png = "png";
      (void)store->add_entry(std::move(shot));
      added = true;
    });
    // Nothing marks an add that waits for the pause; its files staged under temporary
    // names show it got as far as that, and from there only the pause's end lets it on.
    const fs::path channel = store->data_dir() / "c";
    EXPECT_TRUE(wait_until([&] {
      std::error_code ec;
      std::size_t staged = 0;
      for (const auto& file : fs::directory_iterator(channel, ec)) {
        staged += is_temporary_file_name(file.path().filename().string()) ? 1 : 0;
      }
      return staged == 2 || added;  // the sidecar and the PNG
    }));
    EXPECT_FALSE(added.load());
    EXPECT_FALSE(fs::exists(store->data_dir() / "c" / "a.png"));
    EXPECT_TRUE(store->list_entries("c").empty());
  });
  adder.join();
  EXPECT_TRUE(added.load());
  EXPECT_EQ(store->list_entries("c").size(), 1u);
}

}  // namespace
