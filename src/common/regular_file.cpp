#include "common/regular_file.h"

#include <cerrno>
#include <string>
#include <utility>

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "common/os_error.h"

namespace {

constexpr int kOpenFlags = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;

// A descriptor closed with the object.
struct Fd {
  int fd;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// Opens without following any symbolic link in the path where the kernel can check that
// (openat2), else without following one at the last component.
int open_without_links(const std::filesystem::path& path) {
  open_how how{};
  how.flags = kOpenFlags;
  how.resolve = RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
  const long fd = ::syscall(SYS_openat2, AT_FDCWD, path.c_str(), &how, sizeof how);
  if (fd >= 0 || errno != ENOSYS) return static_cast<int>(fd);
  return ::open(path.c_str(), kOpenFlags | O_NOFOLLOW);
}

// Opens `relative` below the directory `dir_fd` without following any link and without
// leaving it: openat2 where the kernel has it, else one component at a time.
int open_below(int dir_fd, const std::string& relative) {
  open_how how{};
  how.flags = kOpenFlags;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
  const long fd = ::syscall(SYS_openat2, dir_fd, relative.c_str(), &how, sizeof how);
  if (fd >= 0 || errno != ENOSYS) return static_cast<int>(fd);
  Fd at{::dup(dir_fd)};
  std::string_view rest = relative;
  for (;;) {
    const std::size_t slash = rest.find('/');
    const std::string name(rest.substr(0, slash));
    if (name.empty() || name == "." || name == "..") {
      errno = EXDEV;
      return -1;
    }
    if (slash == std::string_view::npos) return ::openat(at.fd, name.c_str(), kOpenFlags | O_NOFOLLOW);
    Fd next{::openat(at.fd, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)};
    if (next.fd < 0) return -1;
    std::swap(at.fd, next.fd);
    rest.remove_prefix(slash + 1);
  }
}

}  // namespace

OpenFile::~OpenFile() {
  if (fd_ >= 0) ::close(fd_);
}

Result<OpenFile> open_regular_file_below(const std::filesystem::path& dir, std::string_view relative) {
  const std::string shown = (dir / relative).string();
  Fd base{::open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC)};
  if (base.fd < 0) return Status::FromErrno(errno, shown);
  Fd file{open_below(base.fd, std::string(relative))};
  if (file.fd < 0) {
    const int err = errno;
    // openat2 says ELOOP for a link; the fallback's O_NOFOLLOW says ELOOP or ENOTDIR.
    if (err == ELOOP || err == EXDEV) {
      return Status::InvalidArgument(shown + ": a symbolic link is not followed");
    }
    return Status(StatusCode::invalid_argument, shown + ": " + os_error_text(err));
  }
  struct stat st {};
  if (::fstat(file.fd, &st) != 0) return Status::FromErrno(errno, shown);
  if (!S_ISREG(st.st_mode)) return Status::InvalidArgument(shown + ": not a regular file");
  OpenFile opened(file.fd, static_cast<std::uint64_t>(st.st_size));
  file.fd = -1;
  return opened;
}

Result<std::string> read_regular_file(const std::filesystem::path& path, std::uint64_t limit) {
  const std::string shown = path.string();
  Fd file{open_without_links(path)};
  if (file.fd < 0) {
    const int err = errno;
    if (err == ELOOP) return Status::InvalidArgument(shown + ": a symbolic link is not followed");
    return Status(StatusCode::invalid_argument, shown + ": " + os_error_text(err));
  }
  struct stat st {};
  if (::fstat(file.fd, &st) != 0) return Status::FromErrno(errno, shown);
  if (!S_ISREG(st.st_mode)) return Status::InvalidArgument(shown + ": not a regular file");
  if (static_cast<std::uint64_t>(st.st_size) > limit) {
    return Status::TooLarge(shown + ": larger than " + std::to_string(limit) + " bytes");
  }
  // A regular file never blocks; the bound also holds should it grow while it is read.
  std::string out;
  out.reserve(static_cast<std::size_t>(st.st_size));
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(file.fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Status(StatusCode::invalid_argument, shown + ": " + os_error_text(errno));
    }
    if (n == 0) break;
    if (out.size() + static_cast<std::size_t>(n) > limit) {
      return Status::TooLarge(shown + ": larger than " + std::to_string(limit) + " bytes");
    }
    out.append(buf, static_cast<std::size_t>(n));
  }
  return out;
}
