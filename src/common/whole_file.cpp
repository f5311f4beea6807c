#include "common/whole_file.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/huge_pages.h"

namespace {

/// Opens `path`, retrying while the call is interrupted; -1 with errno set on failure.
int open_file(const std::filesystem::path& path, int flags, mode_t mode = 0) {
  int fd;
  do {
    fd = ::open(path.c_str(), flags | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

/// Reads `fd` to its end. A regular file is read straight into a buffer of its size (a
/// multi-megabyte image would otherwise be copied and faulted in again at every doubling).
Result<std::string> read_to_end(int fd) {
  std::string out;
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
    const auto size = static_cast<std::size_t>(st.st_size);
    reserve_huge(out, size + 1);  // +1: a file that grew meanwhile shows at once
    out.resize(size + 1);
    std::size_t got = 0;
    while (got < out.size()) {
      const ssize_t n = ::read(fd, out.data() + got, out.size() - got);
      if (n > 0) {
        got += static_cast<std::size_t>(n);
      } else if (n == 0) {
        out.resize(got);
        return out;
      } else if (errno != EINTR) {
        return Status::FromErrno(errno);
      }
    }
  }
  char buf[64 * 1024];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) {
      out.append(buf, static_cast<std::size_t>(n));
    } else if (n == 0) {
      return out;
    } else if (errno != EINTR) {
      return Status::FromErrno(errno);
    }
  }
}

Status write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return Status::FromErrno(errno);
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return Status::OK();
}

/// Writes `data` through a descriptor opened with `flags` and closes it; the first failure wins.
Status write_through(const std::filesystem::path& path, int flags, std::string_view data) {
  const int fd = open_file(path, flags, 0666);
  if (fd < 0) return Status::FromErrno(errno);
  Status written = write_all(fd, data);
  if (::close(fd) != 0 && written.ok() && errno != EINTR) written = Status::FromErrno(errno);
  return written;
}

}  // namespace

Result<std::string> read_whole_file(const std::filesystem::path& path) {
  const int fd = open_file(path, O_RDONLY);
  if (fd < 0) return Status::FromErrno(errno);
  Result<std::string> out = read_to_end(fd);
  ::close(fd);
  return out;
}

Result<std::string> read_standard_input() { return read_to_end(STDIN_FILENO); }

Status write_whole_file(const std::filesystem::path& path, std::string_view data) {
  return write_through(path, O_WRONLY | O_CREAT | O_TRUNC, data);
}

Status append_to_file(const std::filesystem::path& path, std::string_view data) {
  return write_through(path, O_WRONLY | O_APPEND, data);
}
