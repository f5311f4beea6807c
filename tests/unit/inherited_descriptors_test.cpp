#include "common/inherited_descriptors.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include <gtest/gtest.h>

namespace {

bool is_open(int fd) { return fcntl(fd, F_GETFD) != -1 || errno != EBADF; }

// The way without close_range. Descriptors far above what this process holds stand in for
// inherited ones, so that closing from the first of them on touches nothing else here.
TEST(InheritedDescriptors, TheListingClosesFromTheFirstOnAndNothingBelow) {
  int pipe_fds[2];
  ASSERT_EQ(pipe(pipe_fds), 0);
  const int below = fcntl(pipe_fds[1], F_DUPFD, 900);
  ASSERT_GE(below, 900);
  const int first = fcntl(pipe_fds[1], F_DUPFD, below + 1);
  ASSERT_GT(first, below);
  const int far = fcntl(pipe_fds[1], F_DUPFD_CLOEXEC, first + 100);
  ASSERT_GT(far, first);

  ASSERT_TRUE(close_listed_descriptors(first));
  const struct {
    const char* name;
    int fd;
    bool open;
  } cases[] = {
      {"standard error", 2, true},
      {"a descriptor of the process's own", pipe_fds[0], true},
      {"just below the first", below, true},
      {"the first", first, false},
      {"far above, close-on-exec", far, false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_open(c.fd), c.open) << c.name;
  for (const int fd : {pipe_fds[0], pipe_fds[1], below}) close(fd);
}

}  // namespace
