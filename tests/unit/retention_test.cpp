#include "store/retention.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "common/whole_file.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono;

const Timestamp kNow = Timestamp(sys_days(year{2026} / 3 / 1) + seconds(5) + nanoseconds(500));
const Timestamp kCutoff30 = kNow - days(30);

// Sets the modification time of `p` itself (a link is not followed).
void set_mtime(const fs::path& p, Timestamp t) {
  auto s = floor<seconds>(t);
  struct timespec times[2];
  times[0].tv_sec = times[1].tv_sec = s.time_since_epoch().count();
  times[0].tv_nsec = times[1].tv_nsec = (t - s).count();
  ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << p;
}

class RetentionTest : public ::testing::Test {
 protected:
  void SetUp() override { state_ = AppState::create(root_.path() / "data"); }

  // A channel directory whose items carry the given times (the newest decides).
  fs::path channel(const std::string& name, std::vector<Timestamp> item_times,
                   const fs::path& under = {}) {
    fs::path dir = (under.empty() ? state_->data_dir() : under) / name;
    fs::create_directories(dir);
    int i = 0;
    for (Timestamp t : item_times) {
      fs::path f = dir / ("shot" + std::to_string(++i) + ".png");
      EXPECT_TRUE(write_whole_file(f, "png").ok());
      set_mtime(f, t);
    }
    set_mtime(dir, kNow);  // the directory's own time counts only when it is empty
    return dir;
  }

  bool exists(const std::string& name) { return fs::exists(state_->data_dir() / name); }

  TempDir home_;
  ScopedEnv home_env_{"HOME", home_.path().string()};
  ScopedEnv days_env_{RETENTION_DAYS_ENV, std::nullopt};
  TempDir root_;
  std::shared_ptr<AppState> state_;
};

TEST_F(RetentionTest, NewestItemAgainstCutoff) {
  struct Case {
    const char* name;
    std::vector<Timestamp> items;
    bool pruned;
  } cases[] = {
      {"exactly at the cutoff", {kCutoff30 - days(3), kCutoff30}, false},
      {"one nanosecond older", {kCutoff30 - days(3), kCutoff30 - nanoseconds(1)}, true},
      {"many old shots", std::vector<Timestamp>(50, kCutoff30 - days(1)), true},
      {"one recent shot among old", {kCutoff30 - days(9), kNow - hours(1)}, false},
  };
  for (const auto& c : cases) {
    channel("ch", c.items);
    auto pruned = retention_pass(*state_, kNow);
    EXPECT_EQ(!pruned.empty(), c.pruned) << c.name;
    EXPECT_EQ(exists("ch"), !c.pruned) << c.name;
    fs::remove_all(state_->data_dir() / "ch");
  }
}

TEST_F(RetentionTest, EmptyDirectoryJudgedByItsOwnTime) {
  channel("old", {});
  channel("new", {});
  set_mtime(state_->data_dir() / "old", kCutoff30 - nanoseconds(1));
  set_mtime(state_->data_dir() / "new", kCutoff30);
  EXPECT_EQ(retention_pass(*state_, kNow), (std::vector<std::string>{"old"}));
  EXPECT_TRUE(exists("new"));
}

TEST_F(RetentionTest, ViewersKeepChannels) {
  channel("a", {kCutoff30 - days(1)});
  channel("b", {kCutoff30 - days(1)});
  state_->register_viewer("_all", 1, Viewer{"browser", std::nullopt, false});
  EXPECT_TRUE(retention_pass(*state_, kNow).empty());
  state_->unregister_viewer("_all", 1);
  state_->register_viewer("a", 2, Viewer{"webview", std::nullopt, true});
  EXPECT_EQ(retention_pass(*state_, kNow), (std::vector<std::string>{"b"}));
  EXPECT_TRUE(exists("a"));
}

TEST_F(RetentionTest, DaysFromEnvironmentOrPreferences) {
  struct Case {
    const char* name;
    std::optional<std::string> env;
    std::uint64_t prefs_days;
    bool pruned;  // the channel is 10 days idle
  } cases[] = {
      {"preferences", std::nullopt, 30, false},
      {"preferences short", std::nullopt, 5, true},
      {"preferences 0 is off", std::nullopt, 0, false},
      {"env 0 is off", "0", 5, false},
      {"env overrides", "+5", 30, true},
      {"env with trailing blank ignored", "5 ", 30, false},
      {"env negative ignored", "-5", 5, true},
      {"huge env never prunes", "18446744073709551615", 5, false},
      {"past 2^63 seconds in days", "106751991167301", 5, false},
  };
  for (const auto& c : cases) {
    ScopedEnv env(RETENTION_DAYS_ENV, c.env);
    AppPrefs prefs;
    prefs.retention_days = c.prefs_days;
    state_->set_prefs(prefs);
    channel("ch", {kNow - days(10)});
    EXPECT_EQ(retention_pass(*state_, kNow).size(), c.pruned ? 1u : 0u) << c.name;
    fs::remove_all(state_->data_dir() / "ch");
  }
  AppPrefs prefs;
  prefs.retention_days = UINT64_MAX;
  state_->set_prefs(prefs);
  channel("ch", {kNow - days(365 * 200)});
  EXPECT_TRUE(retention_pass(*state_, kNow).empty());
}

TEST_F(RetentionTest, FilesInDataDirectoryUntouchedAndMemoryForgotten) {
  ASSERT_TRUE(write_whole_file(state_->data_dir() / ".prefs.json", "{}").ok());
  set_mtime(state_->data_dir() / ".prefs.json", kCutoff30 - days(100));
  ASSERT_TRUE(write_whole_file(state_->data_dir() / "loose.png", "x").ok());
  set_mtime(state_->data_dir() / "loose.png", kCutoff30 - days(100));
  channel("mem", {kCutoff30 - days(1)});
  channel("disk", {kCutoff30 - days(1)});
  auto rx = state_->subscribe_channel("mem");
  state_->subscribe_channel("kept");  // in memory, no directory: nothing to judge

  auto pruned = retention_pass(*state_, kNow);
  std::sort(pruned.begin(), pruned.end());
  EXPECT_EQ(pruned, (std::vector<std::string>{"disk", "mem"}));
  EXPECT_TRUE(exists(".prefs.json"));
  EXPECT_TRUE(exists("loose.png"));
  EXPECT_TRUE(rx.try_recv().closed);
  EXPECT_EQ(state_->channel_names(), (std::vector<std::string>{"kept"}));
}

TEST_F(RetentionTest, LinkedChannelJudgedByTargetAndRemovedAlone) {
  fs::path target = channel("target", {kCutoff30 - days(1)}, root_.path());
  fs::create_directory_symlink(target, state_->data_dir() / "link");
  set_mtime(state_->data_dir() / "link", kNow);  // the link's own time does not count
  EXPECT_EQ(retention_pass(*state_, kNow), (std::vector<std::string>{"link"}));
  EXPECT_FALSE(fs::exists(fs::symlink_status(state_->data_dir() / "link")));
  EXPECT_TRUE(fs::exists(target / "shot1.png"));

  fs::create_directory_symlink(target, state_->data_dir() / "link");
  ASSERT_TRUE(write_whole_file(target / "fresh.png", "x").ok());
  EXPECT_TRUE(retention_pass(*state_, kNow).empty());
}

// Links inside an idle channel directory go themselves; what they lead to stays.
TEST_F(RetentionTest, PruningFollowsNoLinkInsideAChannel) {
  fs::path outside = channel("outside", {kNow}, root_.path());
  fs::path dir = channel("idle", {kCutoff30 - days(1)});
  fs::create_directories(dir / "sub");
  fs::create_directory_symlink(outside, dir / "linked-dir");
  fs::create_directory_symlink(outside, dir / "sub" / "linked-dir");
  fs::create_symlink(outside / "shot1.png", dir / "linked.png");
  for (const char* item : {"sub/linked-dir", "linked-dir", "linked.png", "sub"}) set_mtime(dir / item, kCutoff30 - days(1));
  set_mtime(dir, kNow);

  EXPECT_EQ(retention_pass(*state_, kNow), (std::vector<std::string>{"idle"}));
  EXPECT_FALSE(exists("idle"));
  EXPECT_EQ(read_whole_file(outside / "shot1.png"), "png");
}

TEST_F(RetentionTest, FailedRemovalIsNotNamed) {
  if (::geteuid() == 0) GTEST_SKIP() << "root removes read-only directories";
  fs::path dir = channel("stuck", {});
  fs::create_directory(dir / "sub");
  ASSERT_TRUE(write_whole_file(dir / "sub" / "f", "x").ok());
  set_mtime(dir / "sub" / "f", kCutoff30 - days(2));
  set_mtime(dir / "sub", kCutoff30 - days(2));
  fs::permissions(dir / "sub", fs::perms::owner_read | fs::perms::owner_exec);
  auto pruned = retention_pass(*state_, kNow);
  fs::permissions(dir / "sub", fs::perms::owner_all);
  EXPECT_TRUE(pruned.empty());
  EXPECT_TRUE(exists("stuck"));
}

TEST_F(RetentionTest, ReportLineNamesChannelsInListingOrder) {
  channel("a", {kCutoff30 - days(1)});
  channel("b", {kCutoff30 - days(2)});
  std::vector<std::string> listed;
  for (const auto& item : fs::directory_iterator(state_->data_dir())) {
    listed.push_back(item.path().filename().string());
  }
  testing::internal::CaptureStdout();
  auto pruned = retention_pass(*state_, kNow);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(pruned, listed);
  EXPECT_EQ(out, "OK: Retention: pruned 2 idle channel(s): " + listed[0] + ", " + listed[1] + "\n");

  testing::internal::CaptureStdout();
  EXPECT_TRUE(retention_pass(*state_, kNow).empty());
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");  // nothing pruned: nothing printed
}

}  // namespace
