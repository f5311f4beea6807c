#include "common/whole_file.h"

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

TEST(WholeFile, WriteReadAndAppend) {
  TempDir dir;
  const fs::path file = dir.path() / "f.txt";
  ASSERT_TRUE(write_whole_file(file, "first\n").ok());
  ASSERT_TRUE(append_to_file(file, "second\n").ok());
  EXPECT_EQ(read_whole_file(file), std::string("first\nsecond\n"));
  ASSERT_TRUE(write_whole_file(file, "short").ok());  // truncates in place
  EXPECT_EQ(read_whole_file(file), std::string("short"));
  ASSERT_TRUE(write_whole_file(file, "").ok());
  EXPECT_EQ(read_whole_file(file), std::string());
}

TEST(WholeFile, FailuresCarryTheSystemsText) {
  TempDir dir;
  struct Case {
    const char* name;
    Status status;
    StatusCode code;
    const char* message;
  } cases[] = {
      {"read missing", read_whole_file(dir.path() / "gone").status(), StatusCode::not_found,
       "No such file or directory (os error 2)"},
      {"read a directory", read_whole_file(dir.path()).status(), StatusCode::failed, "Is a directory (os error 21)"},
      {"write into a missing directory", write_whole_file(dir.path() / "no/f", "x"), StatusCode::not_found,
       "No such file or directory (os error 2)"},
      {"append never creates", append_to_file(dir.path() / "new", "x"), StatusCode::not_found,
       "No such file or directory (os error 2)"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.status.code(), c.code) << c.name;
    EXPECT_EQ(c.status.message(), c.message) << c.name;
  }
  EXPECT_FALSE(fs::exists(dir.path() / "new"));
}

}  // namespace
