#include "cli/install_files.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

#include "common/utf8.h"

namespace {

int write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return 0;
}

int open_retrying(const std::string& path, int flags, mode_t mode = 0) {
  int fd;
  do {
    fd = ::open(path.c_str(), flags | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

}  // namespace

int read_whole_file(const std::string& path, std::string& out) {
  out.clear();
  const int fd = open_retrying(path, O_RDONLY);
  if (fd < 0) return errno;
  char buf[64 * 1024];
  int err = 0;
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) {
      out.append(buf, static_cast<std::size_t>(n));
    } else if (n == 0) {
      break;
    } else if (errno != EINTR) {
      err = errno;
      break;
    }
  }
  ::close(fd);
  return err;
}

int write_whole_file(const std::string& path, std::string_view data) {
  const int fd = open_retrying(path, O_WRONLY | O_CREAT | O_TRUNC, 0666);
  if (fd < 0) return errno;
  int err = write_all(fd, data);
  if (::close(fd) != 0 && err == 0 && errno != EINTR) err = errno;
  return err;
}

int append_to_existing_file(const std::string& path, std::string_view data) {
  const int fd = open_retrying(path, O_WRONLY | O_APPEND);
  if (fd < 0) return errno;
  const int err = write_all(fd, data);
  ::close(fd);
  return err;
}

int set_mode(const std::string& path, unsigned mode) {
  int rc;
  do {
    rc = ::chmod(path.c_str(), static_cast<mode_t>(mode));
  } while (rc != 0 && errno == EINTR);
  return rc == 0 ? 0 : errno;
}

void create_directories(const std::string& path) {
  std::error_code ec;
  std::filesystem::create_directories(path, ec);
}

std::string home_dir() {
  const char* home = std::getenv("HOME");
  if (home == nullptr || !is_valid_utf8(home)) return "/home/kevo";
  return home;
}
