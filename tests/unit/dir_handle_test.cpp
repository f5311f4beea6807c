#include "common/dir_handle.h"

#include <algorithm>
#include <vector>

#include <gtest/gtest.h>

#include "common/whole_file.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

// A directory "in" to work in and, beside it, "outside" with a file that must survive.
class DirHandleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(in());
    fs::create_directories(outside());
    ASSERT_TRUE(write_whole_file(outside() / "victim.png", "precious").ok());
    auto opened = DirHandle::open(in());
    ASSERT_TRUE(opened.ok()) << opened.error();
    dir_ = std::move(opened).value();
  }

  fs::path in() const { return tmp_.path() / "in"; }
  fs::path outside() const { return tmp_.path() / "outside"; }
  bool victim_survives() const { return read_whole_file(outside() / "victim.png") == "precious"; }

  TempDir tmp_;
  DirHandle dir_;
};

TEST_F(DirHandleTest, NamesListEverythingButDotsEveryTime) {
  EXPECT_TRUE(dir_.names().empty());
  for (const char* name : {"a.png", ".hidden", "b"}) ASSERT_TRUE(write_whole_file(in() / name, "x").ok());
  fs::create_directories(in() / "sub");
  for (int round = 0; round < 2; ++round) {  // each listing starts from the top
    std::vector<std::string> names = dir_.names();
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{".hidden", "a.png", "b", "sub"})) << round;
  }
}

TEST_F(DirHandleTest, RemoveFileTakesLinksNeverWhatTheyLeadTo) {
  fs::create_symlink(outside() / "victim.png", in() / "file-link.png");
  fs::create_directory_symlink(outside(), in() / "dir-link");
  ASSERT_TRUE(write_whole_file(in() / "plain.png", "x").ok());
  fs::create_directories(in() / "sub.png");

  EXPECT_TRUE(dir_.remove_file("file-link.png"));
  EXPECT_TRUE(dir_.remove_file("dir-link"));
  EXPECT_TRUE(dir_.remove_file("plain.png"));
  EXPECT_FALSE(dir_.remove_file("sub.png"));  // a directory stays
  EXPECT_FALSE(dir_.remove_file("missing"));
  EXPECT_EQ(dir_.names(), std::vector<std::string>{"sub.png"});
  EXPECT_TRUE(victim_survives());
}

TEST_F(DirHandleTest, RemoveTreeFollowsNoLink) {
  // A channel directory with files, a nested directory, and links out at every level.
  const fs::path channel = in() / "c";
  fs::create_directories(channel / "nested");
  ASSERT_TRUE(write_whole_file(channel / "a.png", "x").ok());
  ASSERT_TRUE(write_whole_file(channel / "nested" / "b.png", "x").ok());
  fs::create_directory_symlink(outside(), channel / "out");
  fs::create_directory_symlink(outside(), channel / "nested" / "out");
  fs::create_symlink(outside() / "victim.png", channel / "victim.png");
  fs::create_directory_symlink(outside(), in() / "linked");

  EXPECT_TRUE(dir_.remove_tree("c"));
  EXPECT_TRUE(dir_.remove_tree("linked"));  // the link goes alone
  EXPECT_FALSE(dir_.remove_tree("missing"));
  EXPECT_TRUE(dir_.names().empty());
  EXPECT_TRUE(victim_survives());
  EXPECT_EQ(fs::directory_iterator(outside())->path().filename(), "victim.png");
}

TEST_F(DirHandleTest, RemoveTreeStopsAtItsDepth) {
  fs::path deep = in() / "top";
  for (int i = 0; i <= MAX_REMOVE_DEPTH; ++i) deep /= "d";
  fs::create_directories(deep);
  EXPECT_FALSE(dir_.remove_tree("top"));
  EXPECT_TRUE(fs::exists(in() / "top"));
  fs::remove_all(in() / "top" / "d" / "d");
  EXPECT_TRUE(dir_.remove_tree("top"));
  EXPECT_TRUE(dir_.names().empty());
}

}  // namespace
