#include "common/atomic_write.h"

#include <algorithm>
#include <vector>

#include <gtest/gtest.h>

#include "common/whole_file.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& item : fs::directory_iterator(dir)) out.push_back(item.path().filename());
  std::sort(out.begin(), out.end());
  return out;
}

class AtomicWrite : public ::testing::Test {
 protected:
  TempDir tmp_;
  DirHandle dir() {
    auto d = DirHandle::open(tmp_.path());
    EXPECT_TRUE(d.ok());
    return std::move(d).value();
  }
};

TEST_F(AtomicWrite, CommitPlacesEveryFileAndLeavesNoTemporary) {
  ASSERT_TRUE(write_whole_file(tmp_.path() / "b", "old").ok());
  DirHandle d = dir();
  StagedFiles files(d);
  ASSERT_TRUE(files.stage("a", "first").ok());
  ASSERT_TRUE(files.stage("b", "second").ok());
  ASSERT_TRUE(files.stage("empty", "").ok());
  // Before the commit only temporaries exist, and the old file is untouched.
  EXPECT_EQ(read_whole_file(tmp_.path() / "b"), "old");
  for (const std::string& name : names_in(tmp_.path())) {
    EXPECT_TRUE(name == "b" || is_temporary_file_name(name)) << name;
  }
  ASSERT_TRUE(files.commit().ok());
  EXPECT_EQ(names_in(tmp_.path()), (std::vector<std::string>{"a", "b", "empty"}));
  EXPECT_EQ(read_whole_file(tmp_.path() / "a"), "first");
  EXPECT_EQ(read_whole_file(tmp_.path() / "b"), "second");
  EXPECT_EQ(read_whole_file(tmp_.path() / "empty"), "");
}

TEST_F(AtomicWrite, UncommittedOrFailedSetsLeaveNothing) {
  DirHandle d = dir();
  {
    StagedFiles files(d);
    ASSERT_TRUE(files.stage("a", "x").ok());
  }  // dropped without a commit
  EXPECT_TRUE(names_in(tmp_.path()).empty());

  StagedFiles files(d);
  ASSERT_TRUE(files.stage("placed-first", "x").ok());
  ASSERT_TRUE(files.stage(std::string(300, 'n'), "x").ok());  // the rename will refuse it
  Status s = files.commit();
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.code(), StatusCode::invalid_argument);
  EXPECT_NE(s.message().find("File name too long (os error 36)"), std::string::npos) << s.message();
  EXPECT_TRUE(names_in(tmp_.path()).empty());
}

TEST_F(AtomicWrite, PlantedLinksAreReplacedNotFollowed) {
  ASSERT_TRUE(write_whole_file(tmp_.path() / "victim", "precious").ok());
  fs::create_symlink(tmp_.path() / "victim", tmp_.path() / "target");
  ASSERT_TRUE(write_file_atomically(tmp_.path() / "target", "new").ok());
  EXPECT_FALSE(fs::is_symlink(tmp_.path() / "target"));
  EXPECT_EQ(read_whole_file(tmp_.path() / "target"), "new");
  EXPECT_EQ(read_whole_file(tmp_.path() / "victim"), "precious");

  fs::create_directories(tmp_.path() / "real");
  fs::create_directory_symlink(tmp_.path() / "real", tmp_.path() / "linked");
  DirHandle d = dir();
  auto child = d.open_child("linked", true);
  ASSERT_FALSE(child.ok());
  EXPECT_EQ(child.status().code(), StatusCode::invalid_argument);
  ASSERT_TRUE(write_whole_file(tmp_.path() / "file", "x").ok());
  EXPECT_FALSE(d.open_child("file", true).ok());
  auto made = d.open_child("made", true);
  ASSERT_TRUE(made.ok()) << made.error();
  EXPECT_TRUE(fs::is_directory(tmp_.path() / "made"));
  EXPECT_TRUE(d.open_child("made", false).ok());
}

TEST(TemporaryFileName, OnlyThePrefixAndSixteenHexDigits) {
  struct Case {
    const char* name;
    bool temporary;
  } cases[] = {
      {".vistrel-tmp-0123456789abcdef", true},  {".vistrel-tmp-0123456789ABCDEF", false},
      {".vistrel-tmp-0123456789abcde", false},  {".vistrel-tmp-0123456789abcdef0", false},
      {".vistrel-tmp-abc.png", false},          {"vistrel-tmp-0123456789abcdef", false},
      {"a.png", false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_temporary_file_name(c.name), c.temporary) << c.name;
}

}  // namespace
