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

// Read at the size the file reports, or in pieces when it reports none (a /proc file).
TEST(WholeFile, ReadsLargeFilesAndFilesWithoutASize) {
  TempDir dir;
  std::string large(3u << 20, '\0');
  for (std::size_t i = 0; i < large.size(); ++i) large[i] = static_cast<char>(i * 31 >> 3);
  ASSERT_TRUE(write_whole_file(dir.path() / "large", large).ok());
  auto read = read_whole_file(dir.path() / "large");
  ASSERT_TRUE(read);
  EXPECT_TRUE(*read == large);

  auto status = read_whole_file("/proc/self/status");
  ASSERT_TRUE(status);
  EXPECT_NE(status->find("VmRSS"), std::string::npos);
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
