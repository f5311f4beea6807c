#include "cli/cmd_io.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <memory>

#include "common/os_error.h"
#include "common/utf8.h"

namespace {

/// Reads `fd` to its end; the error number, or 0.
int read_all(int fd, std::string& out) {
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    if (n == 0) return 0;
    out.append(buf, static_cast<std::size_t>(n));
  }
}

}  // namespace

Result<std::string> read_file_bytes(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Result<std::string>::failure(os_error_text(errno));
  std::string out;
  const int err = read_all(fd, out);
  ::close(fd);
  if (err != 0) return Result<std::string>::failure(os_error_text(err));
  return out;
}

Result<std::string> read_stdin_bytes() {
  std::string out;
  const int err = read_all(STDIN_FILENO, out);
  if (err != 0) return Result<std::string>::failure(os_error_text(err));
  return out;
}

std::string resolved_path_text(const std::string& path) {
  std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr), &std::free);
  if (!resolved) return lossy_utf8(path);
  return lossy_utf8(resolved.get());
}
