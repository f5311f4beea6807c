#include "common/regular_file.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "common/whole_file.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

TEST(ReadRegularFile, ReadsOnlyRegularFilesWithinTheLimitAndNoLinks) {
  TempDir tmp;
  const fs::path dir = tmp.path();
  ASSERT_TRUE(write_whole_file(dir / "file", "12345").ok());
  fs::create_symlink(dir / "file", dir / "link");
  fs::create_directories(dir / "sub");
  fs::create_directory_symlink(dir / "sub", dir / "linked-dir");
  ASSERT_TRUE(write_whole_file(dir / "sub" / "inner", "x").ok());
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0644), 0);

  struct Case {
    const char* name;
    fs::path path;
    std::uint64_t limit;
    StatusCode code;
  } cases[] = {
      {"regular file", dir / "file", 5, StatusCode::ok},
      {"one byte over the limit", dir / "file", 4, StatusCode::too_large},
      {"a link to it", dir / "link", 100, StatusCode::invalid_argument},
      {"a link on the way", dir / "linked-dir" / "inner", 100, StatusCode::invalid_argument},
      {"a FIFO is never waited on", dir / "fifo", 100, StatusCode::invalid_argument},
      {"a device", "/dev/zero", 100, StatusCode::invalid_argument},
      {"a directory", dir / "sub", 100, StatusCode::invalid_argument},
      {"missing", dir / "missing", 100, StatusCode::invalid_argument},
  };
  for (const Case& c : cases) {
    auto read = read_regular_file(c.path, c.limit);
    EXPECT_EQ(read.ok() ? StatusCode::ok : read.status().code(), c.code) << c.name;
    if (read.ok()) {
      EXPECT_EQ(*read, "12345") << c.name;
    } else {
      EXPECT_EQ(read.error().rfind(c.path.string() + ": ", 0), 0u) << read.error();
    }
  }
}

}  // namespace
